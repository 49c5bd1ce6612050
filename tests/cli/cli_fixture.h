// Runs the real listora-cli on a scratch data folder.
#pragma once

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace listora {

struct Result {
    int code = -1;
    std::string out, err;
};

inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class CliTest : public ::testing::Test {
protected:
    Result Run(const std::vector<std::string>& args) {
        std::string cmd = Quote(LISTORA_CLI) + " --data-dir " + Quote(data.path());
        for (const auto& a : args) cmd += " " + Quote(a);
        cmd += " >" + Quote(io.file("out")) + " 2>" + Quote(io.file("err")) + " </dev/null";
        Result r;
        const int status = std::system(cmd.c_str());
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = io.read("out");
        r.err = io.read("err");
        return r;
    }
    void AddShop() {
        ASSERT_EQ(Run({"profile", "add", "Shop", "--login", "bob", "--password", "pw", "--url",
                       "http://site/s.php", "--comment", "Main list\nsecond line"})
                      .code,
                  0);
    }
    test::TempDir data, io;
};

}  // namespace listora
