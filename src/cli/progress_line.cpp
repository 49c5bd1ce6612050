/*
 * Shows the progress of long work on standard error. On a terminal it keeps one line that is
 * redrawn in place; otherwise it prints a plain line from time to time, and SetQuiet silences it
 * for the whole process. update throttles what it prints and remembers the last count shown. note
 * ends an open line before printing its own. The destructor prints any count that was held back
 * off a terminal and closes a line left open.
 */
#include "progress_line.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "core/text/pace.h"

namespace listora::cli {
namespace {

// This flag belongs to the process, not to a ProgressLine, so every ProgressLine and every caller
// of Quiet sees the same setting.
bool g_quiet = false;

}  // namespace

void SetQuiet(bool quiet) {
    g_quiet = quiet;
}
bool Quiet() {
    return g_quiet;
}

ProgressLine::ProgressLine(std::string verb, std::string noun)
    : verb_(std::move(verb)),
      noun_(std::move(noun)),
      terminal_(::isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

ProgressLine::~ProgressLine() {
    // Off a terminal the last count always shows, also of work that stopped short of its total.
    if (!terminal_ && pending_ && !g_quiet) std::cerr << text(pendingDone_, pendingTotal_) << '\n' << std::flush;
    endLine();
}

std::string ProgressLine::text(std::size_t done, std::size_t total) const {
    std::string s = verb_ + " " + std::to_string(done) + " of " + std::to_string(total) + " " + noun_;
    s += PaceText(done, total, std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
    if (!detail_.empty()) s += ", " + detail_;
    return s;
}

void ProgressLine::update(std::size_t done, std::size_t total) {
    // A repeated count is ignored. lastDone_ starts at the largest size_t, so the first update
    // always gets past this check.
    if (g_quiet || done == lastDone_) return;
    const auto now = std::chrono::steady_clock::now();
    const bool end = done >= total;
    if (terminal_) {
        // The 100 ms throttle is skipped for the final count and for the very first update, which
        // still sees the starting value in lastDone_.
        if (!end && now - last_ < std::chrono::milliseconds(100) && lastDone_ != static_cast<std::size_t>(-1)) return;
        // The carriage return goes back to the start of the line, and ESC [K clears what is left
        // of the old, possibly longer, text.
        std::cerr << "\r\033[K" << text(done, total) << std::flush;
        open_ = true;
        if (end) endLine();
    } else {
        // A line every five seconds and one at the end.
        if (now - last_ < std::chrono::seconds(5) && !end) {
            // A held-back count is printed by the destructor if no later line shows it, so output
            // that is not a terminal ends with where the work stopped.
            pending_ = true;
            pendingDone_ = done;
            pendingTotal_ = total;
            return;
        }
        std::cerr << text(done, total) << '\n' << std::flush;
        pending_ = false;
    }
    last_ = now;
    lastDone_ = done;
}

void ProgressLine::note(const std::string& text) {
    if (g_quiet) return;
    // Ends an in-place progress line first, so the note gets a line of its own instead of
    // overwriting the count.
    endLine();
    std::cerr << text << '\n' << std::flush;
}

void ProgressLine::endLine() {
    if (!open_) return;
    std::cerr << '\n' << std::flush;
    open_ = false;
}

}  // namespace listora::cli
