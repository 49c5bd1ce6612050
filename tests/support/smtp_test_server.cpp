#include "smtp_test_server.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace listora::test {

namespace fs = std::filesystem;

std::string Delivered::header(const std::string& name) const {
    const std::string head = data.substr(0, data.find("\r\n\r\n"));
    std::size_t pos = 0;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(pos, end - pos);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && line.compare(0, colon, name) == 0) {
            std::string value = line.substr(colon + 1);
            // Unfold continuation lines.
            while (end + 2 < head.size() && (head[end + 2] == ' ' || head[end + 2] == '\t')) {
                const std::size_t next = std::min(head.find("\r\n", end + 2), head.size());
                value += head.substr(end + 2, next - end - 2);
                end = next;
            }
            const std::size_t first = value.find_first_not_of(' ');
            return first == std::string::npos ? std::string() : value.substr(first);
        }
        pos = end + 2;
    }
    return {};
}

std::string Delivered::body() const {
    const std::size_t at = data.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : data.substr(at + 4);
}

SmtpTestServer::SmtpTestServer(bool tls, std::string user, std::string password) {
    std::vector<std::string> args{"/usr/bin/python3", std::string(LISTORA_TEST_SUPPORT_DIR) + "/smtp_server.py",
                                  "--folder", dir_.path(), "--user", user, "--password", password,
                                  "--lifetime", "300"};
    if (tls) {
        caFile_ = dir_.file("cert.pem");
        const std::string cmd =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
            "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" + dir_.file("key.pem") +
            "' -out '" + caFile_ + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
        for (const std::string& a : {std::string("--cert"), caFile_, std::string("--key"), dir_.file("key.pem")})
            args.push_back(a);
    }
    fs::create_directories(dir_.file("mail"));
    args[3] = dir_.file("mail");
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start /usr/bin/python3");
    }
    // Wait for "READY <port>", at most 20 s.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (line.rfind("READY ", 0) != 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the SMTP test server did not start: " + line);
    }
    port_ = std::atoi(line.c_str() + 6);
}

SmtpTestServer::~SmtpTestServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::vector<Delivered> SmtpTestServer::messages(std::size_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<Delivered> out;
    while (true) {
        out.clear();
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(dir_.file("mail")))
            if (e.path().extension() == ".eml") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) {
            Delivered d;
            d.data = dir_.read("mail/" + f.filename().string());
            std::string env = dir_.read("mail/" + f.stem().string() + ".env");
            std::size_t pos = 0;
            bool first = true;
            while (pos < env.size()) {
                const std::size_t nl = env.find('\n', pos);
                const std::string l = env.substr(pos, nl - pos);
                if (first) d.mailFrom = l; else d.rcptTo.push_back(l);
                first = false;
                pos = nl == std::string::npos ? env.size() : nl + 1;
            }
            out.push_back(std::move(d));
        }
        if (out.size() >= expected || std::chrono::steady_clock::now() > deadline) return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace listora::test
