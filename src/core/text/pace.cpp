/*
 * Turns second counts into short texts for progress lines and waits.
 */
#include "core/text/pace.h"

#include <cstdio>

namespace listora {

std::string ClockText(long long seconds) {
    char buf[32];
    // 3723 s prints "1:02:03"; under an hour the minutes are not padded, so 64 s prints "1:04".
    if (seconds >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", seconds / 60, seconds % 60);
    return buf;
}

std::string PaceText(std::size_t done, std::size_t total, double seconds) {
    if (seconds < 1 || done == 0 || done >= total) return {};
    const double rate = static_cast<double>(done) / seconds;
    // The items left at the average rate so far, rounded to the nearest second: 450 of 3330 after
    // 10 s is 45/s, and 2880 / 45 gives 64 s, shown as "1:04".
    const auto left = static_cast<long long>(static_cast<double>(total - done) / rate + 0.5);
    char buf[64];
    std::snprintf(buf, sizeof buf, " (%.0f/s, %s left)", rate, ClockText(left).c_str());
    return buf;
}

std::string WaitText(long long seconds) {
    if (seconds < 90) return std::to_string(seconds < 0 ? 0 : seconds) + " s";
    // Rounded up: 91 s becomes 2 min, and 3900 s becomes 65 min, shown as "1 h 5 min"; a whole
    // number of hours drops the minutes.
    const long long minutes = (seconds + 59) / 60;
    if (minutes < 60) return std::to_string(minutes) + " min";
    return std::to_string(minutes / 60) + " h" + (minutes % 60 ? " " + std::to_string(minutes % 60) + " min" : "");
}

}  // namespace listora
