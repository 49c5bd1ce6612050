// The progress of long work (check, send, add, dedup, bounces) on standard error: on a terminal
// one line that updates in place (count, total, rate, time left); otherwise a plain line every
// five seconds and always one at the end, where the work got to; nothing with --quiet. Standard
// output keeps the results.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace listora::cli {

// --quiet, anywhere on the command line: no progress and no chatter, only results and errors.
void SetQuiet(bool quiet);
bool Quiet();

class ProgressLine {
public:
    // "Sent", "messages": "Sent 120 of 3000 messages (45/s, 1:04 left)".
    ProgressLine(std::string verb, std::string noun);
    ~ProgressLine();  // ends a line left open on the terminal
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void update(std::size_t done, std::size_t total);
    // Words shown after the count from the next update on ("3 of 4 connections open").
    void setDetail(std::string detail) { detail_ = std::move(detail); }
    // A line of its own (a pause, a server's cap), shown above the progress.
    void note(const std::string& text);

private:
    std::string text(std::size_t done, std::size_t total) const;
    void endLine();

    std::string verb_, noun_, detail_;
    bool terminal_, open_ = false;
    std::chrono::steady_clock::time_point start_, last_;
    std::size_t lastDone_ = static_cast<std::size_t>(-1);
    std::size_t pendingDone_ = 0, pendingTotal_ = 0;  // off a terminal: the count not yet shown
    bool pending_ = false;
};

}  // namespace listora::cli
