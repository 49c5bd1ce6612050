// A clock and letters fixed for the tests, so that IDs and dates are exact.
#pragma once

#include <ctime>
#include <string>

#include "core/text/clock.h"

namespace listora::test {

// The local time year/month/day hour:minute:second.millisecond.
inline TimePoint LocalTime(int year, int month, int day, int hour, int minute, int second, int millisecond = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(millisecond);
}

// An environment whose clock stands at `now` and whose random letters are all `letter`.
inline Environment FixedEnvironment(TimePoint now, char letter) {
    Environment env;
    env.now = [now] { return now; };
    env.randomLetters = [letter](std::size_t n) { return std::string(n, letter); };
    return env;
}

}  // namespace listora::test
