// Local time stamps in the program's fixed patterns, and the injectable clock and letter source
// that make records, IDs and dates exact in tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace listora {

using TimePoint = std::chrono::system_clock::time_point;

// Seconds since the epoch: of a time point, and of now (the one reading of the wall clock for
// journals, caps and pauses).
std::int64_t UnixSeconds(TimePoint t);
std::int64_t NowSeconds();

// The time a long piece of work reads: a steady clock for its waits and rates, and the wall clock
// in seconds since the epoch for what it records and its hourly and daily windows. Tests give one
// that moves only when told.
class TimeSource {
public:
    virtual ~TimeSource() = default;
    virtual std::chrono::steady_clock::time_point steady() const { return std::chrono::steady_clock::now(); }
    virtual std::int64_t seconds() const { return NowSeconds(); }
    // Waits until seconds() reaches `until`, or the stop flag is set (checked ten times a second).
    virtual void sleepUntil(std::int64_t until, const std::atomic<bool>* stop) const;
};
// The machine's own clocks.
const TimeSource& SystemTime();

// "yyyy/mm/dd/hh:nn:ss", the date of a subscriber record.
std::string FormatRecordDate(TimePoint t);
// "nnsszzz": minutes, seconds, milliseconds.
std::string FormatMinuteStamp(TimePoint t);
// "yymmddhhnn".
std::string FormatImportStamp(TimePoint t);

struct Environment {
    std::function<TimePoint()> now = [] { return std::chrono::system_clock::now(); };
    std::function<std::string(std::size_t)> randomLetters;  // RandomLetters when empty

    std::string letters(std::size_t n) const;
    // "nnsszzz" + three random letters: new profile and server IDs.
    std::string newShortId() const;
};

}  // namespace listora
