// Local time stamps in the program's fixed patterns, and the injectable clock and letter source
// that make records, IDs and dates exact in tests.
#pragma once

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
