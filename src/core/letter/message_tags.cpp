/*
 * Makes and reads the tags that tie a letter to its send and recipient. MessageIdLocal and
 * VerpSender write "ls.TAG.PLACE.SIGNATURE" into a Message-ID or an envelope sender, where
 * Signature is an HMAC over the tag, the place and the lower-cased address. TagOfMessageId and
 * TagOfVerp cut that form back out through Parse, which checks only its shape. TagSignedFor then
 * recomputes the signature for a given address and key to confirm the tag.
 */
#include "core/letter/message_tags.h"

#include <sodium.h>

#include <cstdio>
#include <ctime>

namespace listora {

namespace {

std::string Hex(const unsigned char* bytes, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

bool IsHex(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return !s.empty();
}

bool ParsePlace(std::string_view s, std::size_t& out) {
    // Accepts only digits, one to 12 of them; "007" reads as 7.
    if (s.empty() || s.size() > 12) return false;
    std::size_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::size_t>(c - '0');
    }
    out = v;
    return true;
}

constexpr std::size_t kSignatureDigits = 16;

// 16 hexadecimal digits of HMAC-SHA-256 over "TAG.PLACE.address" (the address in lower case),
// keyed by a hash of the profile's report key.
std::string Signature(std::string_view tag, std::size_t place, std::string_view address, std::string_view key) {
    // Returns an empty string when there is no key or libsodium cannot start; callers read that as
    // no signature.
    if (sodium_init() < 0 || key.empty()) return {};
    unsigned char mac_key[crypto_auth_hmacsha256_KEYBYTES];
    // The MAC key is a BLAKE2b hash of the report key, keyed by the fixed 18-byte string, so the
    // report key itself never keys the HMAC.
    crypto_generichash(mac_key, sizeof mac_key, reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                       reinterpret_cast<const unsigned char*>("listora-report-tag"), 18);
    std::string text = std::string(tag) + "." + std::to_string(place) + ".";
    for (char c : address) text += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac_key);
    // Keeps the first 8 of the 32 MAC bytes, written as 16 hex digits.
    return Hex(mac, kSignatureDigits / 2);
}

// "ls", TAG, PLACE, and a last part (the signature, or a time in letters made before), split at dots.
MessageTag Parse(std::string_view local) {
    MessageTag t;
    if (local.substr(0, 3) != "ls.") return t;
    local.remove_prefix(3);
    const std::size_t a = local.find('.');
    if (a == std::string_view::npos) return t;
    const std::size_t b = local.find('.', a + 1);
    if (b == std::string_view::npos) return t;
    const std::string_view tag = local.substr(0, a), place = local.substr(a + 1, b - a - 1);
    // ok stays false unless the tag is exactly 16 lower-case hex digits and the place is digits.
    // The last part is kept as it is, so a time from an unsigned Message-ID parses too. For
    // example, "ls.0123456789abcdef.42.x" gives place 42 and signature "x".
    if (tag.size() != 16 || !IsHex(tag) || !ParsePlace(place, t.place)) return t;
    t.tag.assign(tag);
    t.signature.assign(local.substr(b + 1));
    t.ok = true;
    return t;
}

}  // namespace

std::string NewSendTag() {
    unsigned char bytes[8];
    if (sodium_init() >= 0) {
        randombytes_buf(bytes, sizeof bytes);
    } else {
        // Without libsodium, the tag is the current time's 8 bytes, low byte first.
        const auto t = static_cast<unsigned long long>(std::time(nullptr));
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(t >> (8 * i));
    }
    return Hex(bytes, sizeof bytes);
}

std::string MessageIdLocal(std::string_view tag, std::size_t place, std::string_view address, std::string_view key) {
    const std::string signature = Signature(tag, place, address, key);
    if (!signature.empty()) return "ls." + std::string(tag) + "." + std::to_string(place) + "." + signature;
    char time[24];
    std::snprintf(time, sizeof time, "%llx", static_cast<unsigned long long>(std::time(nullptr)));
    return "ls." + std::string(tag) + "." + std::to_string(place) + "." + time;
}

std::string VerpSender(std::string_view from, std::string_view tag, std::size_t place, std::string_view address,
                       std::string_view key) {
    const std::size_t at = from.rfind('@');
    // A from with a space, angle bracket or quote, with no @, or with nothing before the @, is
    // returned unchanged.
    if (key.empty() || tag.empty() || at == std::string_view::npos || at == 0 ||
        from.find_first_of(" <>\"") != std::string_view::npos)
        return std::string(from);
    return std::string(from.substr(0, at)) + "+ls." + std::string(tag) + "." + std::to_string(place) + "." +
           Signature(tag, place, address, key) + std::string(from.substr(at));
}

MessageTag TagOfMessageId(std::string_view id) {
    while (!id.empty() && (id.front() == '<' || id.front() == ' ')) id.remove_prefix(1);
    const std::size_t at = id.rfind('@');
    if (at == std::string_view::npos) return {};
    return Parse(id.substr(0, at));
}

MessageTag TagOfVerp(std::string_view address) {
    const std::size_t at = address.rfind('@');
    if (at == std::string_view::npos) return {};
    const std::string_view local = address.substr(0, at);
    // The last "+ls." wins; substr(plus + 1) keeps "ls." for Parse.
    const std::size_t plus = local.rfind("+ls.");
    if (plus == std::string_view::npos) return {};
    return Parse(local.substr(plus + 1));
}

bool TagSignedFor(const MessageTag& t, std::string_view address, std::string_view key) {
    if (!t.ok || t.signature.size() != kSignatureDigits || address.empty()) return false;
    const std::string want = Signature(t.tag, t.place, address, key);
    // sodium_memcmp takes the same time wherever the digits differ; an empty recomputed signature
    // never matches.
    return want.size() == kSignatureDigits && sodium_memcmp(t.signature.data(), want.data(), kSignatureDigits) == 0;
}

}  // namespace listora
