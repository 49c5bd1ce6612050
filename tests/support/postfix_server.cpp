/*
 * Starts a private Postfix instance for one test. The constructor writes main.cf, master.cf and
 * two rejection tables into a TempDir, runs postfix start with that configuration folder, then
 * waits for the master's PID file and the SMTP port. Every transport is discard, so delivered and
 * logHas learn what arrived only by polling the maillog file in the same folder. stop signals the
 * master by PID and waits for it to exit before removing a queue kept under /dev/shm. Any start
 * failure calls stop and throws with the log text attached.
 */
#include "postfix_server.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

#include "child_process.h"

namespace listora::test {

namespace fs = std::filesystem;

std::string PostfixServer::unavailable() {
    // The checks run in order, so the first missing requirement is the one reported; an empty
    // result means a start may be tried.
    if (::access("/usr/sbin/postfix", X_OK) != 0) return "/usr/sbin/postfix is missing (package postfix)";
    if (::geteuid() != 0) return "a private Postfix needs root (its master runs as root)";
    if (!::getpwnam("postfix")) return "the user postfix is missing";
    return {};
}

PostfixServer::PostfixServer(PostfixOptions options) {
    if (const std::string why = unavailable(); !why.empty()) throw std::runtime_error(why);
    const std::string d = dir_.path();
    ::chmod(d.c_str(), 0755);
    for (const char* sub : {"conf", "data"}) fs::create_directories(dir_.file(sub));
    // The queue in memory where the machine has it: Postfix syncs every queue file, and on a disk
    // that, not the client, would set the pace.
    queue_ = fs::is_directory("/dev/shm") ? "/dev/shm/listora-postfix" + d.substr(d.rfind('/') + 1) : d + "/queue";
    fs::create_directories(queue_);
    const passwd* pf = ::getpwnam("postfix");
    // The data folder is handed to the postfix user, which main.cf names as mail_owner.
    if (::chown(dir_.file("data").c_str(), pf->pw_uid, pf->pw_gid) != 0) throw std::runtime_error("chown failed");
    port_ = FreeLoopbackPort();
    {
        std::ofstream refuse(dir_.file("conf/refuse"));
        // Each line is a texthash entry mapping an address to REJECT; check_recipient_access
        // consults it at RCPT TO.
        for (const std::string& r : options.refuseRecipients) refuse << r << " REJECT 5.1.1 no such user here\n";
        std::ofstream headers(dir_.file("conf/header_checks"));
        // Regex metacharacters in the address are backslash-escaped. For example, "a.b+c@x"
        // becomes /^To:.*a\.b\+c@x/ and matches only literally.
        for (const std::string& r : options.refuseLettersTo)
            headers << "/^To:.*" << std::regex_replace(r, std::regex(R"([.+*?()\[\]{}|^$\\])"), R"(\$&)")
                    << "/ REJECT 5.7.1 this letter is refused\n";
    }
    std::ofstream main(dir_.file("conf/main.cf"));
    main << "compatibility_level = 3.6\n"
         << "queue_directory = " << queue_ << "\n"
         << "data_directory = " << d << "/data\n"
         << "mail_owner = postfix\nsetgid_group = postdrop\n"
         << "myhostname = receiver.listora.test\nmydomain = listora.test\n"
         << "inet_interfaces = 127.0.0.1\ninet_protocols = ipv4\n"
         << "mydestination =\nmynetworks = 127.0.0.0/8\nrelay_domains = static:ALL\n"
         << "smtpd_recipient_restrictions = check_recipient_access texthash:" << d
         << "/conf/refuse, permit_mynetworks, reject\n"
         << "header_checks = regexp:" << d
         << "/conf/header_checks\n"
         // Every letter is discarded: nothing leaves the machine.
         << "default_transport = discard\nlocal_transport = discard\n"
         << "relay_transport = discard\nvirtual_transport = discard\n"
         << "maillog_file_prefixes = " << d << "\nmaillog_file = " << d << "/maillog\n"
         << "smtpd_banner = $myhostname ESMTP\n"
         // No address lookups that would wait for a network.
         << "smtpd_client_connection_count_limit = 0\nsmtpd_client_connection_rate_limit = 0\n"
         << "default_process_limit = 100\n";
    // Closing flushes the file before postfix start reads it.
    main.close();
    std::ofstream master(dir_.file("conf/master.cf"));
    // smtpd listens only on the chosen loopback port; the other lines declare the internal
    // services the master runs.
    master << "127.0.0.1:" << port_ << " inet n - n - - smtpd\n"
           << "pickup unix n - n 60 1 pickup\ncleanup unix n - n - 0 cleanup\n"
           << "qmgr unix n - n 300 1 qmgr\nrewrite unix - - n - - trivial-rewrite\n"
           << "bounce unix - - n - 0 bounce\ndefer unix - - n - 0 bounce\ntrace unix - - n - 0 bounce\n"
           << "verify unix - - n - 1 verify\nflush unix n - n 1000? 0 flush\n"
           << "proxymap unix - - n - - proxymap\ndiscard unix - - n - - discard\n"
           << "anvil unix - - n - 1 anvil\nscache unix - - n - 1 scache\n"
           << "postlog unix-dgram n - n - 1 postlogd\nerror unix - - n - - error\n"
           << "retry unix - - n - - error\n";
    master.close();
    const std::string start = "/usr/sbin/postfix -c '" + d + "/conf' start >'" + d + "/start.log' 2>&1";
    if (std::system(start.c_str()) != 0) {
        stop();
        throw std::runtime_error("the private Postfix did not start: " + dir_.read("start.log") + log());
    }
    // Tries master.pid up to 100 times, 50 ms apart (5 s), because the file may be absent or empty
    // just after start returns.
    for (int i = 0; i < 100 && masterPid_ <= 0; ++i) {
        std::ifstream pid(queue_ + "/pid/master.pid");
        if (!(pid >> masterPid_)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The log is read before stop runs, and the error message carries it.
    if (masterPid_ <= 0 || !WaitForPort(port_, 10)) {
        const std::string why = log();
        stop();
        throw std::runtime_error("the private Postfix does not listen on port " + std::to_string(port_) + ": " + why);
    }
}

PostfixServer::~PostfixServer() {
    stop();
}

void PostfixServer::stop() {
    if (masterPid_ > 0) {
        ::kill(masterPid_, SIGTERM);
        // The master ends its own processes; the folders go once it has.
        for (int i = 0; i < 200 && ::kill(masterPid_, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::error_code ignored;
    // Only a queue under /dev/shm is removed here; a queue inside the scratch folder goes with the
    // TempDir.
    if (queue_.rfind("/dev/shm/", 0) == 0) fs::remove_all(queue_, ignored);
}

std::string PostfixServer::log() const {
    const std::string text = dir_.read("maillog");
    // TempDir::read's "<missing>" marker becomes empty text, so a log not yet written reads as
    // holding no lines.
    return text == "<missing>" ? std::string() : text;
}

bool PostfixServer::logHas(const std::string& text, int seconds) const {
    // Makes seconds*10 checks 100 ms apart, then one last check after the final sleep.
    for (int i = 0; i < seconds * 10; ++i) {
        if (log().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return log().find(text) != std::string::npos;
}

std::map<std::string, int> PostfixServer::delivered(std::size_t expected, int seconds) const {
    // Each "status=sent" discard line counts once for the address in to=<...>. For example, two
    // such lines for a@x give {"a@x": 2}.
    static const std::regex kDiscarded(R"(postfix/discard\[\d+\]: \w+: to=<([^>]*)>.*status=sent)");
    std::map<std::string, int> got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        // The counts are rebuilt from the whole log on each pass, so a pass never counts a line
        // twice.
        got.clear();
        std::size_t total = 0;
        const std::string text = log();
        for (std::sregex_iterator it(text.begin(), text.end(), kDiscarded), end; it != end; ++it) {
            ++got[(*it)[1].str()];
            ++total;
        }
        if (total >= expected || std::chrono::steady_clock::now() >= until) return got;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace listora::test
