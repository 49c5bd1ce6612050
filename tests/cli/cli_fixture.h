// Runs the real listora-cli on a scratch data folder.
#pragma once

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace listora {

// Exit status of the run, or -1 when the process did not exit normally, as after a signal; out and
// err hold the whole standard output and standard error.
struct Result {
    int code = -1;
    std::string out, err;
};

// Wraps the text in single quotes for the shell and writes each single quote inside as '\'' so it
// cannot end the quoting; for example it's becomes 'it'\''s'.
inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// What a run gets besides its arguments: standard input, the environment, another data folder.
struct RunWith {
    std::string input;
    std::vector<std::string> env;  // NAME=VALUE
    std::optional<std::string> dataDir;
};
inline RunWith Stdin(std::string input) {
    RunWith w;
    w.input = std::move(input);
    return w;
}
// Env and InFolder both build on Stdin, so each can also take standard input.
inline RunWith Env(std::vector<std::string> env, std::string input = {}) {
    RunWith w = Stdin(std::move(input));
    w.env = std::move(env);
    return w;
}
inline RunWith InFolder(std::string dataDir, std::string input = {}) {
    RunWith w = Stdin(std::move(input));
    w.dataDir = std::move(dataDir);
    return w;
}

class CliTest : public ::testing::Test {
protected:
    // Builds one shell command line, runs it with std::system and collects the outcome; every
    // piece is passed through Quote, so spaces, quotes and newlines in arguments reach the program
    // unchanged.
    Result Run(const std::vector<std::string>& args, const RunWith& with = {}) {
        std::string cmd = "env";
        for (const auto& e : with.env) cmd += " " + Quote(e);
        // Without an explicit folder, every run uses the fixture's own data folder, so runs in one
        // test share state.
        cmd += " " + Quote(LISTORA_CLI) + " --data-dir " + Quote(with.dataDir.value_or(data.path()));
        for (const auto& a : args) cmd += " " + Quote(a);
        // Written before every run, so a run with no input reads an empty file, not what the last
        // run was given.
        io.write("in", with.input);
        // The redirections truncate out and err, so each result holds only this run's output.
        cmd += " >" + Quote(io.file("out")) + " 2>" + Quote(io.file("err")) + " <" + Quote(io.file("in"));
        Result r;
        const int status = std::system(cmd.c_str());
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = io.read("out");
        r.err = io.read("err");
        return r;
    }
    void AddShop() {
        ASSERT_EQ(Run({"profile", "add", "Shop", "--login", "bob", "--password", "pw", "--url", "http://site/s.php",
                       "--comment", "Main list\nsecond line"})
                      .code,
                  0);
    }
    // The test's own SMTP server on 127.0.0.1, named "Test", plain (no TLS).
    void AddPlainServer(int port) {
        const Result r = Run({"servers", "add", "--name", "Test", "--host", "127.0.0.1", "--port", std::to_string(port),
                              "--security", "none"});
        ASSERT_EQ(r.code, 0) << r.err;
    }
    // Kept apart so that input and output files in io never show up in a snapshot of data.
    test::TempDir data, io;
};

}  // namespace listora
