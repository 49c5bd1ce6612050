/*
 * Starts a test program with posix_spawn in a process group of its own. The program's standard
 * output is piped back, and its standard error optionally goes to a file. readLine collects pipe
 * output in pending_ and hands out one line per call. wait polls for the program's exit while
 * sampling its peak resident size from /proc, then reaps it and sets pid_ to -1. The destructor
 * later ends the whole group, using pid_ to find it. Two loopback helpers let tests pick a port
 * for a server and wait until it listens.
 */
#include "child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

// posix_spawn takes an explicit environment, so the parent's is copied from here.
extern char** environ;

namespace listora::test {

ChildProcess::ChildProcess(std::vector<std::string> args, std::vector<std::string> extraEnv,
                           const std::string& errorFile) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the pipe's write end becomes standard output, and the unused read end is
    // closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (!errorFile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<char*> argv;
    // argv points into the strings of `args`, which stays alive until posix_spawn has returned.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A group of its own, so that ending it also ends the workers it forks.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Process group 0 makes the child's group id equal its PID, so -pid_ addresses the whole
    // group.
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (std::string& e : extraEnv) env.push_back(std::move(e));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn does not search PATH, so args[0] must be a path to the program.
    const int rc = posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    out_ = out[0];
    // The constructor throws here, so the destructor does not run and the read end is closed by
    // hand.
    if (rc != 0) {
        ::close(out_);
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    }
}

// After SIGTERM, the destructor checks for exit 50 times at 100 ms intervals, 5 s in all. If
// wait() already reaped the child, pid_ is -1 and no signal is sent.
ChildProcess::~ChildProcess() {
    if (out_ >= 0) ::close(out_);
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);  // the group this process leads
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            ::kill(-pid_, SIGKILL);  // any worker that outlived its parent
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

// Only the leader is signalled; workers in its group get nothing.
void ChildProcess::signal(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
}

namespace {

// The process's peak resident size so far, from /proc (the rusage of a spawned child would also
// count the parent's memory, which the child shared until it started its program).
long PeakResidentKb(pid_t pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    // 0 when the status file cannot be opened or has no VmHWM line.
    if (!f) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

}  // namespace

int ChildProcess::wait(int seconds, long* peakKb) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    long peak = 0;
    while (true) {
        int status = 0;
        // Peeks first, so that the last reading comes from the finished program before it is reaped.
        siginfo_t info{};
        // WNOWAIT reports an exited child without reaping it, so pid_ still names it while /proc
        // is read.
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
            peak = std::max(peak, PeakResidentKb(pid_));
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            if (peakKb) *peakKb = peak;
            ::kill(-pid_, SIGKILL);  // any worker that outlived it
            // Marks the child as reaped, so signal() and the destructor send nothing more.
            pid_ = -1;
            return status;
        }
        peak = std::max(peak, PeakResidentKb(pid_));
        // On timeout the child keeps running, and wait may be called again.
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Reads in 100 ms poll slices until pending_ holds a newline or the deadline passes; end of file
// or a read error stops early. With pending_ "ready\nab", the call returns "ready" and keeps "ab"
// for the next call.
std::string ChildProcess::readLine(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (pending_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[512];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) break;
        pending_.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t nl = pending_.find('\n');
    if (nl == std::string::npos) return {};
    std::string line = pending_.substr(0, nl);
    pending_.erase(0, nl + 1);
    return line;
}

int FreeLoopbackPort() {
    // Binding to port 0 lets the kernel choose a port. It is released at close, so another process
    // may take it before the caller binds it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool WaitForPort(int port, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // A fresh socket is used for each attempt, retried every 50 ms.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace listora::test
