// What the site's script stores for a text when the profile's sealing is on: a sealed box to the
// public key, in base64. The tests make items as a site would; the program only opens them.
#pragma once

#include <sodium.h>

#include <string>
#include <string_view>

namespace listora::test {

inline std::string SealForTest(std::string_view text, std::string_view publicKey) {
    if (sodium_init() < 0) return {};
    std::string box(text.size() + crypto_box_SEALBYTES, '\0');
    crypto_box_seal(reinterpret_cast<unsigned char*>(box.data()), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), reinterpret_cast<const unsigned char*>(publicKey.data()));
    std::string out(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(box.data()), box.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

}  // namespace listora::test
