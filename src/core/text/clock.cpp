/*
 * Turns time points into seconds since the epoch and into local-time stamps, and supplies the
 * machine clock behind TimeSource and the injectable clock and letters behind Environment. Each
 * Format function first splits a time point into a local calendar time and its milliseconds
 * through ToLocal, then prints fixed-width fields.
 */
#include "core/text/clock.h"

#include <cstdio>
#include <ctime>
#include <thread>

#include "core/text/strings.h"

namespace listora {

std::int64_t UnixSeconds(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::int64_t NowSeconds() {
    return UnixSeconds(std::chrono::system_clock::now());
}

// A null stop pointer waits on the clock alone; an `until` already reached returns without
// sleeping.
void TimeSource::sleepUntil(std::int64_t until, const std::atomic<bool>* stop) const {
    while (seconds() < until && !(stop && stop->load())) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

const TimeSource& SystemTime() {
    static const TimeSource system;
    return system;
}

namespace {

struct Local {
    std::tm tm{};
    int millis = 0;
};

Local ToLocal(TimePoint t) {
    Local out;
    const auto secs = std::chrono::time_point_cast<std::chrono::seconds>(t);
    out.millis = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(t - secs).count());
    // Before the epoch the cast truncates toward zero and leaves a negative remainder; this keeps
    // millis in 0 to 999.
    if (out.millis < 0) out.millis += 1000;
    const std::time_t tt = std::chrono::system_clock::to_time_t(secs);
    // localtime_r fills this struct rather than a shared static one, so stamps can be made on
    // several threads at once.
    localtime_r(&tt, &out.tm);
    return out;
}

}  // namespace

std::string FormatRecordDate(TimePoint t) {
    const Local l = ToLocal(t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d/%02d:%02d:%02d", l.tm.tm_year + 1900, l.tm.tm_mon + 1, l.tm.tm_mday,
                  l.tm.tm_hour, l.tm.tm_min, l.tm.tm_sec);
    return buf;
}

std::string FormatMinuteStamp(TimePoint t) {
    const Local l = ToLocal(t);
    char buf[32];
    // Minute 5, second 7 and 42 ms print as "0507042".
    std::snprintf(buf, sizeof buf, "%02d%02d%03d", l.tm.tm_min, l.tm.tm_sec, l.millis);
    return buf;
}

std::string FormatImportStamp(TimePoint t) {
    const Local l = ToLocal(t);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d", (l.tm.tm_year + 1900) % 100, l.tm.tm_mon + 1, l.tm.tm_mday,
                  l.tm.tm_hour, l.tm.tm_min);
    return buf;
}

std::string Environment::letters(std::size_t n) const {
    return randomLetters ? randomLetters(n) : RandomLetters(n);
}

std::string Environment::newShortId() const {
    return FormatMinuteStamp(now()) + letters(3);
}

}  // namespace listora
