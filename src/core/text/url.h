// The texts of URLs: values percent-encoded for a query or a form body, and addresses made safe
// to send as they stand.
#pragma once

#include <string>
#include <string_view>

namespace listora {

// Percent-encodes every byte but the unreserved characters (letters, digits, "-", ".", "_", "~").
std::string PercentEncode(std::string_view value);
// Percent-encodes the bytes that may not stand in a URL at all (blanks, controls, non-ASCII,
// quotes, angle brackets, …) and keeps everything else, "?", "&", "=", "%" and "/" included.
std::string EncodeUrlText(std::string_view url);

}  // namespace listora
