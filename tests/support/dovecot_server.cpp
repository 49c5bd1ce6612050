#include "dovecot_server.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace listora::test {

namespace fs = std::filesystem;

std::string MakeTestCertificate(const std::string& folder) {
    const std::string cert = folder + "/cert.pem", key = folder + "/key.pem";
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
        "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
        key + "' -out '" + cert + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
    return cert;
}

DovecotServer::DovecotServer(bool tls, std::string user, std::string password) : user_(std::move(user)) {
    if (::access("/usr/sbin/dovecot", X_OK) != 0)
        throw std::runtime_error("/usr/sbin/dovecot is missing (packages dovecot-imapd, dovecot-pop3d)");
    // As root, Dovecot runs its login and mail processes as its own users; as anyone else, all of
    // them run as that user.
    std::string internal, login;
    // As root, the dovecot and dovenull users must exist, the mail files belong to dovecot, and
    // the temporary folder is opened to 0755 so those users can enter it.
    if (::geteuid() == 0) {
        const passwd* d = ::getpwnam("dovecot");
        if (!d || !::getpwnam("dovenull")) throw std::runtime_error("the users dovecot and dovenull are missing");
        internal = "dovecot";
        login = "dovenull";
        mailUid_ = d->pw_uid;
        mailGid_ = d->pw_gid;
        ::chmod(dir_.path().c_str(), 0755);
    } else {
        const passwd* me = ::getpwuid(::getuid());
        internal = login = me ? me->pw_name : "nobody";
        mailUid_ = ::getuid();
        mailGid_ = ::getgid();
    }
    const group* g = ::getgrgid(mailGid_);
    // Falls back to the internal user's name when the group id has no name.
    const std::string internalGroup = g ? g->gr_name : internal;
    for (const char* sub : {"run", "log", "mail"}) fs::create_directories(dir_.file(sub));
    ::chmod(dir_.file("run").c_str(), 0755);
    for (const char* f : {"", "/cur", "/new", "/tmp"}) fs::create_directories(maildir("INBOX") + f);
    if (::geteuid() == 0) {
        for (const auto& e : fs::recursive_directory_iterator(dir_.file("mail")))
            if (::chown(e.path().c_str(), mailUid_, mailGid_) != 0) throw std::runtime_error("chown failed");
        if (::chown(dir_.file("mail").c_str(), mailUid_, mailGid_) != 0) throw std::runtime_error("chown failed");
    }
    // Two calls may return the same free port, so the loops draw again until the ports differ.
    imapPort_ = FreeLoopbackPort();
    pop3Port_ = FreeLoopbackPort();
    while (pop3Port_ == imapPort_) pop3Port_ = FreeLoopbackPort();
    if (tls) {
        caFile_ = MakeTestCertificate(dir_.path());
        ::chmod(dir_.file("key.pem").c_str(), 0644);  // read by Dovecot's own users
        imapsPort_ = FreeLoopbackPort();
        while (imapsPort_ == imapPort_ || imapsPort_ == pop3Port_) imapsPort_ = FreeLoopbackPort();
    }
    {
        std::ofstream passwd(dir_.file("passwd"));
        // passwd-file line: name, {PLAIN} password, then empty remaining fields.
        passwd << user_ << ":{PLAIN}" << password << "::::::\n";
    }
    ::chmod(dir_.file("passwd").c_str(), 0644);
    std::ofstream conf(dir_.file("dovecot.conf"));
    // instance_name includes the PID and IMAP port, so servers started at the same time get
    // distinct instances.
    conf << "protocols = imap pop3\nlisten = 127.0.0.1\n"
         << "base_dir = " << dir_.file("run") << "\nstate_dir = " << dir_.file("run") << "\n"
         << "instance_name = listora-test-" << ::getpid() << "-" << imapPort_ << "\n"
         << "default_internal_user = " << internal << "\ndefault_internal_group = " << internalGroup << "\n"
         << "default_login_user = " << login << "\n"
         << "first_valid_uid = 1\nfirst_valid_gid = 0\n"
         << "log_path = " << dir_.file("log/dovecot.log") << "\n"
         << "auth_mechanisms = plain login\n";
    if (tls) {
        // The leading "<" makes Dovecot read the certificate and key from the files. With TLS on,
        // plaintext authentication is refused outside TLS.
        conf << "ssl = yes\nssl_cert = <" << caFile_ << "\nssl_key = <" << dir_.file("key.pem") << "\n"
             << "disable_plaintext_auth = yes\n";
    } else {
        conf << "ssl = no\ndisable_plaintext_auth = no\n";
    }
    // The static userdb gives every user the same uid, gid and home. mail_location matches the
    // layout maildir() builds.
    conf << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << dir_.file("passwd") << "\n}\n"
         << "userdb {\n  driver = static\n  args = uid=" << mailUid_ << " gid=" << mailGid_
         << " home=" << dir_.file("mail") << "/%u\n}\n"
         << "mail_location = maildir:" << dir_.file("mail") << "/%u/Maildir\n"
         << "service imap-login {\n  chroot =\n  inet_listener imap {\n    address = 127.0.0.1\n    port = "
         << imapPort_ << "\n  }\n  inet_listener imaps {\n    address = 127.0.0.1\n    port = " << imapsPort_
         << "\n  }\n}\n"
         << "service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    address = 127.0.0.1\n    port = "
         << pop3Port_ << "\n  }\n  inet_listener pop3s {\n    port = 0\n  }\n}\n"
         << "service anvil {\n  chroot =\n}\n";
    conf.close();
    // -F keeps Dovecot in the foreground, so the child's PID is Dovecot's master process.
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/sbin/dovecot", "-F", "-c", dir_.file("dovecot.conf")});
    // Waits up to 15 s per port; on failure the log path is given for the cause.
    if (!WaitForPort(imapPort_, 15) || !WaitForPort(pop3Port_, 15))
        throw std::runtime_error("Dovecot did not start; see " + dir_.file("log/dovecot.log"));
}

DovecotServer::~DovecotServer() {
    if (process_) {
        // SIGTERM goes to the master alone, followed by up to 10 s to exit. If it exits, wait
        // reaps it, and the ChildProcess destructor then sends nothing.
        process_->signal(SIGTERM);
        process_->wait(10);
    }
}

std::string DovecotServer::maildir(const std::string& folder) const {
    const std::string base = dir_.file("mail") + "/" + user_ + "/Maildir";
    // INBOX is the Maildir root, and any other folder is a dot-prefixed subfolder: "Sent" maps to
    // .../Maildir/.Sent.
    return folder == "INBOX" ? base : base + "/." + folder;
}

void DovecotServer::deliver(const std::string& bytes, const std::string& folder) {
    const std::string box = maildir(folder);
    // Creates the folder's Maildir directories on demand, owned by the mail user when running as
    // root.
    for (const char* f : {"", "/cur", "/new", "/tmp"}) {
        fs::create_directories(box + f);
        if (::geteuid() == 0 && ::chown((box + f).c_str(), mailUid_, mailGid_) != 0)
            throw std::runtime_error("chown failed");
    }
    // The name has the form <seconds>.P<pid>Q<n>.listora-test. The counter keeps names distinct
    // within one second.
    const std::string name = box + "/new/" + std::to_string(::time(nullptr)) + ".P" + std::to_string(::getpid()) + "Q" +
                             std::to_string(++delivered_) + ".listora-test";
    {
        std::ofstream out(name, std::ios::binary);
        out << bytes;
    }
    if (::geteuid() == 0 && ::chown(name.c_str(), mailUid_, mailGid_) != 0) throw std::runtime_error("chown failed");
}

// Counts every file in cur and new. A missing folder sets ec, the loop sees nothing, and the count
// is 0.
std::size_t DovecotServer::count(const std::string& folder) const {
    std::size_t n = 0;
    for (const char* sub : {"/cur", "/new"}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(maildir(folder) + sub, ec)) {
            (void)e;
            ++n;
        }
    }
    return n;
}

std::size_t DovecotServer::unread(const std::string& folder) const {
    std::size_t n = 0;
    for (const char* sub : {"/cur", "/new"}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(maildir(folder) + sub, ec)) {
            const std::string name = e.path().filename().string();
            const std::size_t info = name.find(":2,");
            // Maildir flags follow ":2,". A file counts as unread unless its flags contain S:
            // "x:2,RS" is read and "x:2,R" is unread. A file in new with no flag part counts as
            // unread.
            if (info == std::string::npos || name.find('S', info) == std::string::npos) ++n;
        }
    }
    return n;
}

}  // namespace listora::test
