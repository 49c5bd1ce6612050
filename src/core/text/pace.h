// How long work takes and has left, in words: for progress lines and windows alike.
#pragma once

#include <cstddef>
#include <string>

namespace listora {

// "1:04", "1:02:03".
std::string ClockText(long long seconds);
// " (45/s, 1:04 left)" for `done` of `total` after `seconds`; empty in the first second, before
// the first and from the last on.
std::string PaceText(std::size_t done, std::size_t total, double seconds);
// "30 s", "2 min", "1 h 5 min": a wait, rounded up to the minute from 90 seconds on.
std::string WaitText(long long seconds);

}  // namespace listora
