// The web-site script under PHP's built-in server, set up as the README tells its owner, with a
// profile of the program pointing at it.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <regex>

#include "child_process.h"
#include "cli_fixture.h"

namespace listora {

class WebScriptTest : public CliTest {
protected:
    void SetUp() override {
        std::filesystem::copy_file(LISTORA_WEB_SCRIPT, site.file("listora.php"));
        // The owner's configuration, as the README shows it.
        test::ChildProcess hash({"/usr/bin/php", "-r", "echo password_hash('s3cret&=', PASSWORD_DEFAULT), \"\\n\";"});
        const std::string h = hash.readLine(20);
        ASSERT_FALSE(h.empty());
        site.write("listora.config.php", "<?php\n$config['account'] = 'owner';\n$config['password_hash'] = '" +
                                             h + "';\n$config['profiles'] = ['Shop'];\n$config['data_dir'] = '" +
                                             queue.path() + "';\n");
        port = test::FreeLoopbackPort();
        php = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"/usr/bin/php", "-S", "127.0.0.1:" + std::to_string(port), "-t", site.path()},
            std::vector<std::string>{"PHP_CLI_SERVER_WORKERS=4"});
        ASSERT_TRUE(test::WaitForPort(port, 20));
        url = "http://127.0.0.1:" + std::to_string(port) + "/listora.php";
        ASSERT_EQ(Run({"profile", "add", "Shop", "--login", "owner", "--password", "s3cret&=", "--url", url}).code, 0);
        ASSERT_EQ(Run({"profile", "fields", "Shop", "userEmail=E-mail", "userName=Name", "userSect2=City"}).code, 0);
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

    test::TempDir site, queue;
    std::unique_ptr<test::ChildProcess> php;
    int port = 0;
    std::string url;
};

}  // namespace listora
