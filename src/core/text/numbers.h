// Whole numbers out of setting texts.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace listora {

// A setting's text that is not what its setting takes.
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decimal, optional sign, within 32 bits; anything else (also the empty text) throws
// ConversionError.
std::int32_t ParseInt32(std::string_view text);

}  // namespace listora
