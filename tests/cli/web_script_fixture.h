// The web-site script under PHP's built-in server, set up as the README tells its owner, with a
// profile of the program pointing at it.
#pragma once

#include <sodium.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "cli_fixture.h"
#include "core/server/script_client.h"
#include "core/store/site_keys.h"
#include "http_post.h"

namespace listora {

class WebScriptTest : public CliTest {
protected:
    void SetUp() override {
        std::filesystem::copy_file(LISTORA_WEB_SCRIPT, site.file("listora.php"));
        // The owner's configuration, as the README shows it.
        test::ChildProcess hash({"/usr/bin/php", "-r", "echo password_hash('s3cret&=', PASSWORD_DEFAULT), \"\\n\";"});
        const std::string h = hash.readLine(20);
        ASSERT_FALSE(h.empty());
        account = "$config['account'] = 'owner';\n$config['password_hash'] = '" + h +
                  "';\n$config['profiles'] = ['Shop'];\n$config['data_dir'] = '" + queue.path() + "';\n";
        site.write("listora.config.php", "<?php\n" + account);
        port = StartPhp(4);
        ASSERT_NE(port, 0);
        url = "http://127.0.0.1:" + std::to_string(port) + "/listora.php";
        ASSERT_EQ(Run({"profile", "add", "Shop", "--login", "owner", "--password", "s3cret&=", "--url", url}).code, 0);
        ASSERT_EQ(Run({"profile", "fields", "Shop", "userEmail=E-mail", "userName=Name", "userSect2=City"}).code, 0);
        // The profile's link secret, pasted as the Form codes page shows it. Most tests are of the
        // exchange itself, so subscriptions go straight to the queue unless a test turns the
        // confirmation on.
        // They hold the script's own address too, so that one paste makes confirmation work.
        const Result lines = Run({"forms", "Shop", "--config"});
        ASSERT_EQ(lines.code, 0) << lines.err;
        ASSERT_EQ(lines.out.rfind("<?php\n", 0), 0u) << lines.out;  // a whole file, as README says
        ASSERT_NE(lines.out.find("\n$config['public_url'] = '" + url + "';\n"), std::string::npos) << lines.out;
        SaveConfig(lines.out, "$config['confirm'] = false;\n");
    }

    // The owner's configuration as the README has it: the file the program printed, the account
    // below it, then `extra`.
    void SaveConfig(const std::string& file, const std::string& extra) {
        site.write("listora.config.php", file + account + "$config['posts_per_ip_per_hour'] = 100000;\n" + extra);
    }

    // PHP's built-in server on the site folder with `workers` workers; its access log (each
    // request's method and URL, as a web server's log keeps them) goes to accessLog(). Returns the
    // port, 0 when it did not start.
    int StartPhp(int workers) {
        const int p = test::FreeLoopbackPort();
        logStart = std::filesystem::exists(logs.file("php.log")) ? std::filesystem::file_size(logs.file("php.log")) : 0;
        // PHP's mail() hands each message to this command: a file per message.
        php = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"/usr/bin/php", "-d", "sendmail_path=cat > " + mailDir.path() + "/m-$$.eml",
                                     // A changed configuration counts at the next request, not up to
                                     // two seconds later, as the opcode cache would have it.
                                     "-d", "opcache.revalidate_freq=0", "-S", "127.0.0.1:" + std::to_string(p), "-t",
                                     site.path()},
            std::vector<std::string>{"PHP_CLI_SERVER_WORKERS=" + std::to_string(workers)}, logs.file("php.log"));
        logPath = logs.file("php.log");
        return test::WaitForPort(p, 20) ? p : 0;
    }
    std::string accessLog() const {
        std::ifstream in(logPath, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Waits until the server last started has closed every connection it accepted, that is until
    // each request has ended, with what it does after its answer (the mails); false when that
    // takes longer than `seconds`.
    bool WaitUntilIdle(int seconds = 60) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        auto count = [](const std::string& log, const std::string& what) {
            std::size_t n = 0;
            for (std::size_t pos = log.find(what); pos != std::string::npos; pos = log.find(what, pos + 1)) ++n;
            return n;
        };
        for (;;) {
            const std::string log = accessLog().substr(logStart);
            if (count(log, " Accepted\n") == count(log, " Closing\n")) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the poll's pace; the log is the event
        }
    }

    // A form posted by a visitor at `source` (an IPv4 or IPv6 address), as a web server would run
    // the script for it: the built-in server sees every visitor at 127.0.0.1.
    test::HttpResult PostFrom(const std::string& source, const std::map<std::string, std::string>& fields) {
        if (!std::filesystem::exists(site.file("from.php")))
            site.write("from.php",
                       "<?php\n$_SERVER['REMOTE_ADDR'] = (string)$_GET['from'];\nunset($_GET['from']);\n"
                       "require __DIR__ . '/listora.php';\n");
        return test::PostForm(url.substr(0, url.rfind('/')) + "/from.php?from=" + PercentEncode(source), fields);
    }

    // Adds assignments to the script's configuration; each request reads it anew.
    void Configure(const std::string& lines) {
        site.write("listora.config.php", site.read("listora.config.php") + lines);
    }

    // The unsubscribe link a message to `email` carries.
    std::string SignedLink(const std::string& email) {
        const std::string token = UnsubscribeToken(LinkSecretOf(DataFolder(data.path()), "Shop"), "Shop", email);
        return url + "?step=unsubscribe&account=owner&profile=Shop&token=" + token;
    }
    // The link of a message sent by an earlier version: the address in the clear beside an HMAC of
    // the profile and the address in lower case.
    std::string EarlierSignedLink(const std::string& email) {
        std::string lower = email;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string secret = LinkSecretOf(DataFolder(data.path()), "Shop");
        const std::string message = "Shop\n" + lower;
        unsigned char mac[crypto_auth_hmacsha256_BYTES];
        crypto_auth_hmacsha256_state state;
        crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
        crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
        crypto_auth_hmacsha256_final(&state, mac);
        char b64[64];
        sodium_bin2base64(b64, sizeof b64, mac, sizeof mac, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
        return url + "?step=unsubscribe&account=owner&profile=Shop&email=" + PercentEncode(email) + "&token=" + b64;
    }

    // Moves every waiting subscription's time of posting and of its mail `seconds` into the
    // past, as if that time had passed; returns how many there were.
    int AgePendingSubscriptions(long seconds) {
        int aged = 0;
        const std::regex times("\"pending\",([0-9]+),(.*),([0-9]+),(\"[A-Za-z0-9_-]*\")\\]");
        for (const auto& entry : std::filesystem::directory_iterator(queue.path() + "/addresses")) {
            const std::string name = "addresses/" + entry.path().filename().string();
            std::string text = queue.read(name);
            std::smatch m;
            if (!std::regex_search(text, m, times)) continue;
            const std::string posted = std::to_string(std::stol(m.str(1)) - seconds);
            const std::string mailed = std::to_string(std::stol(m.str(3)) - seconds);
            queue.write(name, std::regex_replace(text, times, "\"pending\"," + posted + ",$2," + mailed + ",$4]"));
            ++aged;
        }
        return aged;
    }

    // The mails the script has handed to the mail command, as written, once every request so
    // far has ended (the mails go after the answers).
    std::vector<std::string> Mails() {
        EXPECT_TRUE(WaitUntilIdle());
        std::vector<std::string> mails;
        for (const auto& entry : std::filesystem::directory_iterator(mailDir.path()))
            mails.push_back(mailDir.read(entry.path().filename().string()));
        return mails;
    }
    // The first link of a mail with this step.
    static std::string LinkIn(const std::string& mail, const std::string& step) {
        std::smatch m;
        const std::regex link("http://[^ \r\n]*\\?step=" + step + "&[^ \r\n]*");
        return std::regex_search(mail, m, link) ? m.str() : std::string();
    }

    // The input names and hidden values of a generated form, posted as a browser would.
    std::map<std::string, std::string> FormFields(const std::string& code) {
        std::map<std::string, std::string> fields;
        const std::regex hidden("NAME=\"([a-z]+)\" VALUE=\"([^\"]*)\"");
        for (std::sregex_iterator it(code.begin(), code.end(), hidden), end; it != end; ++it)
            fields[(*it)[1]] = (*it)[2];
        const std::regex input("name=\"([A-Za-z0-9]+)\"");
        for (std::sregex_iterator it(code.begin(), code.end(), input), end; it != end; ++it)
            fields.emplace((*it)[1], "");
        return fields;
    }

    test::TempDir site, queue, mailDir, logs;
    std::unique_ptr<test::ChildProcess> php;
    int port = 0;
    std::string url, logPath;
    std::size_t logStart = 0;  // where the log of the server last started begins
    std::string account;       // the owner's account lines of the configuration
};

}  // namespace listora
