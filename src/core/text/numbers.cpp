/*
 * Parses a signed decimal text into a 32-bit integer, throwing ConversionError naming the text for
 * anything else.
 */
#include "core/text/numbers.h"

#include <limits>
#include <string>

namespace listora {

std::int32_t ParseInt32(std::string_view text) {
    auto fail = [&] { return ConversionError("'" + std::string(text) + "' is not a valid integer value"); };
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    if (digits.empty()) throw fail();
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') throw fail();
        value = value * 10 + (c - '0');
        // One past the maximum is let through so that "-2147483648" can be negated into range;
        // checking inside the loop also stops a long digit string before the 64-bit value could
        // overflow.
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) throw fail();
    }
    if (negative) value = -value;
    // A positive "2147483648" passes the loop and is rejected here.
    if (value > std::numeric_limits<std::int32_t>::max()) throw fail();
    return static_cast<std::int32_t>(value);
}

}  // namespace listora
