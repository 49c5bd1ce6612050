/*
 * Manages a profile's secrets in the data folder and the outputs built from them. Link and report
 * keys are 32 random bytes, written once in hex and read back from the first line of their files.
 * The seal key file holds an on/off line and a libsodium box key pair in base64. Tokens join their
 * fields and XOR them with an HMAC-SHA256 key stream. They are prefixed with a 16-byte IV that is
 * itself an HMAC of the plain text, so opening a token also checks it. ConfigLines turns the link
 * secret and public key into PHP configuration lines.
 */
#include "core/store/site_keys.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/text/strings.h"
#include "core/text/text_file.h"
#include "core/text/unique_fd.h"

namespace listora {

namespace {

// The static is set by the first call alone; a failed initialisation is remembered and makes every
// later call throw as well.
void InitSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium cannot be initialised");
}

// sodium_bin2hex writes a terminating NUL, hence the extra byte that pop_back removes.
std::string Hex(std::string_view bytes) {
    std::string out(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    out.pop_back();
    return out;
}

// Any decoding failure gives an empty string, which the callers read as no key.
std::string FromHex(std::string_view hex) {
    std::string out(hex.size() / 2, '\0');
    std::size_t len = 0;
    if (sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), hex.data(), hex.size(), nullptr, &len,
                       nullptr) != 0)
        return {};
    out.resize(len);
    return out;
}

std::string ToBase64(std::string_view bytes, int variant) {
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      variant);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Fails unless the whole text decodes; the buffer allows three bytes per four characters plus a
// spare group.
std::optional<std::string> FromBase64(std::string_view text, int variant) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, &end, variant) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

// Writes a new file whole, or leaves the one that another program made first: the bytes go to a
// temporary file that is linked to the name only if the name is free. False when it was taken.
bool CreateWhole(const std::string& path, std::string_view bytes) {
    // The process ID in the temporary name stops two programs writing the same file from sharing
    // one temporary file.
    const std::string temp = path + ".new" + std::to_string(::getpid());
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) throw FileError(temp, FileReason(errno));
    try {
        WriteFully(fd.get(), bytes, temp);
    } catch (...) {
        fd.reset();
        ::unlink(temp.c_str());
        throw;
    }
    // The name is linked only after the data is synced and the file closed, so the name never
    // shows a partial file.
    const bool synced = ::fsync(fd.get()) == 0 && fd.close();
    const int linked = synced ? ::link(temp.c_str(), path.c_str()) : -1;
    // errno is kept before unlink, which may change it; a failed fsync or close leaves its own
    // error here.
    const int error = errno;
    ::unlink(temp.c_str());
    if (linked == 0) return true;
    if (error == EEXIST) return false;
    throw FileError(path, std::strerror(error));
}

std::string FirstLine(const std::string& path) {
    std::string text;
    if (!ReadFileIfExists(path, text)) return {};
    return Trim(text.substr(0, text.find('\n')));
}

// Three lines: on or off, the public key and the secret key, both in padded standard base64, as
// ParseSealKeys reads them.
std::string SealKeysText(const SealKeys& keys) {
    return std::string(keys.on ? "on" : "off") + "\n" + ToBase64(keys.publicKey, sodium_base64_VARIANT_ORIGINAL) +
           "\n" + ToBase64(keys.secretKey, sodium_base64_VARIANT_ORIGINAL) + "\n";
}

}  // namespace

SealKeys ParseSealKeys(std::string_view text) {
    Lines lines;
    SplitLines(text, lines);
    SealKeys keys;
    if (lines.size() < 3) return keys;
    const auto pk = FromBase64(Trim(lines[1]), sodium_base64_VARIANT_ORIGINAL);
    const auto sk = FromBase64(Trim(lines[2]), sodium_base64_VARIANT_ORIGINAL);
    // Bad base64 or a key of the wrong length gives the default record, just as too few lines do.
    if (!pk || !sk || pk->size() != crypto_box_PUBLICKEYBYTES || sk->size() != crypto_box_SECRETKEYBYTES) return keys;
    // Anything on the first line other than "on" means sealing is off.
    keys.on = Trim(lines[0]) == "on";
    keys.publicKey = *pk;
    keys.secretKey = *sk;
    return keys;
}

std::string LinkSecretFileName(std::string_view profileId) {
    return std::string(profileId) + "_link.key";
}
std::string SealKeyFileName(std::string_view profileId) {
    return std::string(profileId) + "_seal.key";
}

std::string ReportKeyFileName(std::string_view profileId) {
    return std::string(profileId) + "_report.key";
}

namespace {

// The 32 bytes in hex on the first line of `path`; empty when the file is not there. A file that
// is there but holds no key is an error that says `whatToDo`.
std::string KeyInFile(const std::string& path, const char* whatToDo) {
    // A missing file, an empty first line and bad hex all decode to empty; whether the file exists
    // tells them apart.
    const std::string key = FromHex(FirstLine(path));
    if (key.empty() && FileExists(path)) throw FileError(path, whatToDo);
    return key;
}

// The key in `path`, made of 32 random bytes on first use.
std::string KeyMadeOnce(const std::string& path, const char* whatToDo) {
    std::string key = KeyInFile(path, whatToDo);
    if (!key.empty()) return key;
    InitSodium();
    key.resize(32);
    randombytes_buf(key.data(), key.size());
    // The result of CreateWhole is not needed: whichever write won, the key is read back from the
    // file.
    CreateWhole(path, Hex(key) + "\n");
    return KeyInFile(path, whatToDo);  // ours, or the one another program made first
}

constexpr const char* kNoLinkSecret =
    "it holds no link secret; delete it to make a new one, then paste the new configuration line into the "
    "site's script";

}  // namespace

// Never creates the secret; empty when the profile has none yet.
std::string ExistingLinkSecret(const DataFolder& folder, std::string_view profileId) {
    return KeyInFile(folder.file(LinkSecretFileName(profileId)), kNoLinkSecret);
}

// Creates and writes the secret on first use.
std::string LinkSecretOf(const DataFolder& folder, std::string_view profileId) {
    return KeyMadeOnce(folder.file(LinkSecretFileName(profileId)), kNoLinkSecret);
}

std::string ReportKeyOf(const DataFolder& folder, std::string_view profileId) {
    return KeyMadeOnce(folder.file(ReportKeyFileName(profileId)),
                       "it holds no key; delete it to make a new one (reports about letters sent before are then "
                       "listed for review instead of acted on)");
}

namespace {

using Mac = std::array<unsigned char, crypto_auth_hmacsha256_BYTES>;

Mac HmacSha256(std::string_view key, std::string_view message) {
    Mac mac;
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    crypto_auth_hmacsha256_final(&state, mac.data());
    return mac;
}

std::string_view Bytes(const Mac& mac) {
    return {reinterpret_cast<const char*>(mac.data()), mac.size()};
}

constexpr std::size_t kTokenIv = 16;

// The IV key is derived from the secret under its own label, apart from the stream key. The IV
// depends on the whole plain text, so equal fields always give equal tokens.
std::string TokenIv(std::string_view secret, std::string_view plain) {
    const Mac key = HmacSha256(secret, "listora token mac");
    return std::string(Bytes(HmacSha256(Bytes(key), plain)).substr(0, kTokenIv));
}

// XORs `text` with the key stream of the IV.
void ApplyStream(std::string_view secret, std::string_view iv, std::string& text) {
    const Mac key = HmacSha256(secret, "listora token stream");
    std::string block(iv);
    block.resize(iv.size() + 4);
    // Each block of stream is the HMAC of the IV followed by a 4-byte big-endian counter, giving
    // 32 bytes: a 70-byte text uses counters 0, 1 and 2.
    for (std::size_t at = 0, counter = 0; at < text.size(); ++counter) {
        for (int b = 0; b < 4; ++b) block[iv.size() + b] = static_cast<char>((counter >> (24 - 8 * b)) & 0xff);
        const Mac stream = HmacSha256(Bytes(key), block);
        for (std::size_t i = 0; i < stream.size() && at < text.size(); ++i, ++at)
            text[at] = static_cast<char>(text[at] ^ stream[i]);
    }
}

}  // namespace

// Fields are joined by line feeds, and OpenSealedToken splits the text at each one.
std::string SealedToken(std::string_view secret, const std::vector<std::string>& fields) {
    InitSodium();
    std::string plain;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) plain += '\n';
        plain += fields[i];
    }
    const std::string iv = TokenIv(secret, plain);
    ApplyStream(secret, iv, plain);
    // URL-safe base64 without padding, so the token needs no escaping in a link.
    return ToBase64(iv + plain, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::optional<std::vector<std::string>> OpenSealedToken(std::string_view secret, std::string_view token) {
    InitSodium();
    // An empty secret, or a token outside 24 to 1400 characters, is refused before decoding; the
    // decoded bytes must also be longer than the 16-byte IV.
    if (secret.empty() || token.size() < 24 || token.size() > 1400) return std::nullopt;
    std::string bytes(token.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), token.data(), token.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
        length <= kTokenIv)
        return std::nullopt;
    bytes.resize(length);
    const std::string iv = bytes.substr(0, kTokenIv);
    std::string plain = bytes.substr(kTokenIv);
    // The same XOR recovers the text, then the IV is recomputed from it; only a constant-time
    // match accepts the token, so a wrong secret or altered token gives nothing.
    ApplyStream(secret, iv, plain);
    const std::string expected = TokenIv(secret, plain);
    if (sodium_memcmp(expected.data(), iv.data(), kTokenIv) != 0) return std::nullopt;
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
        const std::size_t end = plain.find('\n', start);
        fields.push_back(plain.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return fields;
}

std::string UnsubscribeToken(std::string_view secret, std::string_view profileId, std::string_view address) {
    return SealedToken(secret, {"unsubscribe", std::string(profileId), std::string(address)});
}

std::string TestUnsubscribeToken(std::string_view secret, std::string_view profileId) {
    return SealedToken(secret, {"test-unsubscribe", std::string(profileId)});
}

// No file gives a default record; a file that is there but does not parse throws, rather than
// reading as no keys.
SealKeys LoadSealKeys(const DataFolder& folder, std::string_view profileId) {
    const std::string path = folder.file(SealKeyFileName(profileId));
    std::string text;
    if (!ReadFileIfExists(path, text)) return {};
    SealKeys keys = ParseSealKeys(text);
    if (!keys.exist()) throw FileError(path, "it holds no sealing keys");
    return keys;
}

// Makes a key pair on first use, then brings the on/off line to the requested state, rewriting the
// file only when it differs.
SealKeys SetSealing(const DataFolder& folder, std::string_view profileId, bool on) {
    InitSodium();
    const std::string path = folder.file(SealKeyFileName(profileId));
    SealKeys keys = LoadSealKeys(folder, profileId);
    if (!keys.exist()) {
        keys.publicKey.resize(crypto_box_PUBLICKEYBYTES);
        keys.secretKey.resize(crypto_box_SECRETKEYBYTES);
        crypto_box_keypair(reinterpret_cast<unsigned char*>(keys.publicKey.data()),
                           reinterpret_cast<unsigned char*>(keys.secretKey.data()));
        keys.on = on;
        // When another program wrote the file first, its keys are used, and its on/off state is
        // corrected below if needed.
        if (!CreateWhole(path, SealKeysText(keys))) keys = LoadSealKeys(folder, profileId);
    }
    if (keys.on != on) {
        keys.on = on;
        // An existing file is rewritten through AtomicFile with FileAccess::Private, since it
        // holds the secret key.
        AtomicFile file(path, FileAccess::Private);
        file.write(SealKeysText(keys));
        file.commit();
    }
    return keys;
}

bool LooksSealed(std::string_view item) {
    // A sealed box adds 48 bytes, 64 characters of base64 at least.
    if (item.size() < 64 || item.size() % 4 != 0) return false;
    // Up to two trailing '=' are padding; every other character must be in the standard base64
    // alphabet, so URL-safe text is rejected.
    std::size_t end = item.size();
    while (end > item.size() - 2 && item[end - 1] == '=') --end;
    for (std::size_t i = 0; i < end; ++i) {
        const char c = item[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'))
            return false;
    }
    return true;
}

// Nothing is returned without keys, or for an item that does not look sealed, is shorter than the
// seal overhead, or fails to open.
std::optional<std::string> OpenSealed(std::string_view item, const SealKeys& keys) {
    if (!keys.exist() || !LooksSealed(item)) return std::nullopt;
    InitSodium();
    const auto box = FromBase64(item, sodium_base64_VARIANT_ORIGINAL);
    if (!box || box->size() < crypto_box_SEALBYTES) return std::nullopt;
    std::string text(box->size() - crypto_box_SEALBYTES, '\0');
    if (crypto_box_seal_open(reinterpret_cast<unsigned char*>(text.data()),
                             reinterpret_cast<const unsigned char*>(box->data()), box->size(),
                             reinterpret_cast<const unsigned char*>(keys.publicKey.data()),
                             reinterpret_cast<const unsigned char*>(keys.secretKey.data())) != 0)
        return std::nullopt;
    return text;
}

std::string ConfigLines(const DataFolder& folder, std::string_view profileId, std::string_view scriptUrl) {
    const std::string id(profileId);
    std::string out;
    // The URL line is written only when the trimmed URL is non-empty; a'b is written 'a\'b'.
    if (const std::string url = Trim(scriptUrl); !url.empty()) {
        // A PHP string in single quotes: only the backslash and the quote need one before them.
        std::string quoted;
        for (char c : url) {
            if (c == '\\' || c == '\'') quoted += '\\';
            quoted += c;
        }
        out += "$config['public_url'] = '" + quoted + "';\n";
    }
    // LinkSecretOf creates the link secret here if the profile has none.
    out += "$config['link_secrets']['" + id + "'] = '" + Hex(LinkSecretOf(folder, profileId)) + "';\n";
    const SealKeys keys = LoadSealKeys(folder, profileId);
    // The public key is written only while sealing is on; the secret key is never written here.
    if (keys.on)
        out += "$config['seal_keys']['" + id + "'] = '" + ToBase64(keys.publicKey, sodium_base64_VARIANT_ORIGINAL) +
               "';\n";
    return out;
}

std::string ConfigFile(const DataFolder& folder, std::string_view profileId, std::string_view scriptUrl) {
    return "<?php\n"
           "// listora.config.php: keep it beside listora.php. It holds secrets; the line above makes\n"
           "// PHP run it rather than show it. Your account ($config['account'], 'password_hash',\n"
           "// 'profiles') may be set here too, below these lines.\n" +
           ConfigLines(folder, profileId, scriptUrl);
}

}  // namespace listora
