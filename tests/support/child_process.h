// A program the tests start themselves and end by its PID.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace listora::test {

class ChildProcess {
public:
    // Starts args[0] with the arguments and the extra environment entries ("NAME=value"); its
    // standard output can be read with readLine(). `errorFile`: its standard error goes there.
    ChildProcess(std::vector<std::string> args, std::vector<std::string> extraEnv = {},
                 const std::string& errorFile = {});
    ~ChildProcess();  // SIGTERM to its process group, SIGKILL after 5 s
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of its output, waiting at most `seconds`; empty when none came.
    std::string readLine(int seconds);
    pid_t pid() const { return pid_; }
    // Sends `signal` to the process itself (not its group).
    void signal(int signal);
    // Waits at most `seconds` for it to end: its wait status, or -1 while it still runs. `peakKb`
    // receives its largest resident size.
    int wait(int seconds, long* peakKb = nullptr);

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

// A free TCP port on 127.0.0.1 (free when asked; the caller binds it soon after).
int FreeLoopbackPort();
// Waits until something accepts connections on 127.0.0.1:port, at most `seconds`.
bool WaitForPort(int port, int seconds);

}  // namespace listora::test
