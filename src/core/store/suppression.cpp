/*
 * Keeps a profile's suppression list in memory as entries in file order plus an index from
 * lower-cased address to position, reads and writes it as tab-separated lines, and merges in what
 * another program changed in the same file. A person erased on request is held only as a keyed
 * BLAKE2b mark made with the folder's erasure key, which ErasureKey reads or creates. The same
 * key, decoded to bytes, seals each address written to the forget file. ForgetRequests hands back
 * the lines it read so that RemoveForgetRequests can later drop exactly those. Any removal from
 * the entries shifts positions, so reindex must follow before find is trusted again.
 */
#include "core/store/suppression.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <vector>

#include "core/store/folder_lock.h"
#include "core/text/text_file.h"

namespace listora {

namespace {

// A field may hold no tab or line end, or the line would split.
std::string Field(std::string_view text) {
    // Trims first, then turns separators into blanks so the field keeps its column, e.g. "a\tb"
    // becomes "a b".
    std::string out(Trim(text));
    for (char& c : out)
        if (c == '\t' || c == '\r' || c == '\n' || c == '\0') c = ' ';
    return out;
}

}  // namespace

// The key is kept as hex text, 2 × 32 = 64 digits. Only the length is checked here; a file of
// another length counts as missing and, with `make`, is overwritten by a fresh key.
std::string ErasureKey(const std::string& folder, bool make) {
    const std::string path = (std::filesystem::path(folder) / kErasureKeyFile).string();
    std::string key;
    if (ReadFileIfExists(path, key)) {
        key = Trim(key);
        if (key.size() == 2 * crypto_generichash_KEYBYTES) return key;
    }
    if (!make) return {};
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
    unsigned char bytes[crypto_generichash_KEYBYTES];
    randombytes_buf(bytes, sizeof bytes);
    // sodium_bin2hex writes a closing NUL, hence the extra byte that pop_back removes.
    std::string hex(2 * sizeof bytes + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, sizeof bytes);
    hex.pop_back();
    WriteLines(path, {hex}, FileAccess::Private);
    return hex;
}

std::string ErasedMark(std::string_view key, std::string_view address) {
    // Initialised once per process; if that fails, every call throws.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium cannot be initialised");
    const std::string text = ToLowerAscii(Trim(address));
    unsigned char hash[32];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       reinterpret_cast<const unsigned char*>(key.data()), key.size());
    char hex[2 * sizeof hash + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return "erased:" + std::string(hex);
}

namespace {

// Decodes the 64 hex digits to the 32 bytes secretbox needs; a non-hex digit or a short text, e.g.
// 62 digits giving 31 bytes, throws.
std::array<unsigned char, crypto_secretbox_KEYBYTES> BoxKey(const std::string& hexKey) {
    std::array<unsigned char, crypto_secretbox_KEYBYTES> key{};
    std::size_t len = 0;
    if (sodium_hex2bin(key.data(), key.size(), hexKey.data(), hexKey.size(), nullptr, &len, nullptr) != 0 ||
        len != key.size())
        throw std::runtime_error("the erasure key is not whole");
    return key;
}

// Only the file name is lower-cased here, not ForgetFileName's result.
std::string ForgetPath(const std::string& folder, std::string_view profileId) {
    return (std::filesystem::path(folder) / ToLowerAscii(ForgetFileName(profileId))).string();
}

}  // namespace

std::string ForgetFileName(std::string_view profileId) {
    return std::string(profileId) + "_forget.txt";
}

// Each line is nonce (24 bytes), MAC (16), then the ciphertext, all in hex. With a random nonce
// the same address gives a different line each time. The whole file is read and written back with
// one line added.
void AddForgetRequest(const std::string& folder, std::string_view profileId, std::string_view address) {
    const auto key = BoxKey(ErasureKey(folder, true));
    const std::string text = ToLowerAscii(Trim(address));
    std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + text.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(text.data()),
                          text.size(), out, key.data());
    std::string hex(2 * sealed.size() + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), out, sealed.size());
    hex.pop_back();
    Lines lines;
    ReadLinesIfExists(ForgetPath(folder, profileId), lines);
    lines.push_back(hex);
    WriteLines(ForgetPath(folder, profileId), lines, FileAccess::Private);
}

// `read` receives every line before any is decoded, including ones that later fail, so removing
// them later clears those too. Without a key nothing opens and the result is empty, while `read`
// still holds the lines.
Lines ForgetRequests(const std::string& folder, std::string_view profileId, Lines* read) {
    Lines lines, addresses;
    if (read) read->clear();
    if (!ReadLinesIfExists(ForgetPath(folder, profileId), lines)) return addresses;
    if (read) *read = lines;
    const std::string hexKey = ErasureKey(folder, false);
    if (hexKey.empty()) return addresses;
    const auto key = BoxKey(hexKey);
    for (const std::string& line : lines) {
        // Odd or non-hex lines fail hex2bin, and lines too short for nonce and MAC fail the length
        // test; both are skipped.
        std::vector<unsigned char> sealed(line.size() / 2);
        std::size_t len = 0;
        if (sodium_hex2bin(sealed.data(), sealed.size(), line.data(), line.size(), nullptr, &len, nullptr) != 0 ||
            len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
            continue;
        std::string text(len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
        // A line sealed under another key fails authentication and is passed over.
        if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(text.data()),
                                       sealed.data() + crypto_secretbox_NONCEBYTES, len - crypto_secretbox_NONCEBYTES,
                                       sealed.data(), key.data()) == 0)
            addresses.push_back(std::move(text));
    }
    return addresses;
}

// The lock covers the whole read-modify-write. Each line of `read` cancels one equal line, so a
// duplicate added after the read survives. An emptied file is deleted rather than left empty.
void RemoveForgetRequests(const std::string& folder, std::string_view profileId, const Lines& read) {
    const FolderLock lock(folder);
    const std::string path = ForgetPath(folder, profileId);
    Lines lines;
    if (!ReadLinesIfExists(path, lines)) return;
    std::multiset<std::string_view> told(read.begin(), read.end());
    Lines left;
    for (std::string& line : lines) {
        if (const auto it = told.find(line); it != told.end()) {
            told.erase(it);
            continue;
        }
        left.push_back(std::move(line));
    }
    if (left.empty())
        RemoveFileIfExists(path);
    else
        WriteLines(path, left, FileAccess::Private);
}

std::string SuppressFileName(std::string_view profileId) {
    return std::string(profileId) + "_suppress.txt";
}

bool ParseSuppressedLine(std::string_view line, SuppressedAddress& out) {
    const std::size_t t1 = line.find('\t');
    out.address = Trim(line.substr(0, t1));
    out.date.clear();
    out.reason.clear();
    if (t1 != std::string_view::npos) {
        const std::string_view rest = line.substr(t1 + 1);
        const std::size_t t2 = rest.find('\t');
        out.date = Trim(rest.substr(0, t2));
        if (t2 != std::string_view::npos) out.reason = Trim(rest.substr(t2 + 1));
    }
    return !out.address.empty();
}

// The erasure key comes from the list file's folder and is never made here. Addresses equal but
// for case keep only the first line.
void SuppressionList::load(const std::string& path) {
    Lines lines;
    ReadLinesIfExists(path, lines);
    erasureKey_ = ErasureKey(std::filesystem::path(path).parent_path().string(), false);
    entries_.clear();
    index_.clear();
    erasedCount_ = 0;
    SuppressedAddress entry;
    for (const std::string& line : lines) {
        if (!ParseSuppressedLine(line, entry)) continue;
        if (!index_.emplace(ToLowerAscii(entry.address), entries_.size()).second) continue;
        erasedCount_ += entry.reason == kReasonErased ? 1 : 0;
        entries_.push_back(entry);
    }
}

// Rebuilds positions and the erased count after entries were erased or taken in.
void SuppressionList::reindex() {
    index_.clear();
    erasedCount_ = 0;
    for (const SuppressedAddress& e : entries_) erasedCount_ += e.reason == kReasonErased ? 1 : 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(ToLowerAscii(entries_[i].address), i);
}

void SuppressionList::save(const std::string& path) const {
    Lines lines;
    lines.reserve(entries_.size());
    for (const SuppressedAddress& e : entries_) lines.push_back(e.address + '\t' + e.date + '\t' + e.reason);
    WriteLines(path, lines, FileAccess::Private);
}

// Returns the position, or -1 when absent.
std::ptrdiff_t SuppressionList::find(std::string_view address) const {
    const auto it = index_.find(ToLowerAscii(Trim(address)));
    return it == index_.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
}

bool SuppressionList::contains(std::string_view address) const {
    return find(address) >= 0 || erased(address);
}

bool SuppressionList::erased(std::string_view address) const {
    // Hashed only when someone was erased: a send asks this of every recipient.
    if (erasureKey_.empty() || erasedCount_ == 0) return false;
    // Marks are stored through add like addresses; sodium_bin2hex gives lower-case hex, so the
    // lower-cased index key equals the mark.
    return index_.count(ErasedMark(erasureKey_, address)) > 0;
}

// The plain entry goes first so the address is no longer held in the clear; a mark already present
// keeps its first date.
void SuppressionList::addErased(std::string_view address, std::string_view date) {
    if (erasureKey_.empty()) throw std::logic_error("no erasure key");
    remove(address);
    add(ErasedMark(erasureKey_, address), date, kReasonErased);
}

// Fields are cleaned before the lookup, so the stored address is what find sees.
bool SuppressionList::add(std::string_view address, std::string_view date, std::string_view reason) {
    const std::string a = Field(address);
    if (a.empty() || find(a) >= 0) return false;
    index_.emplace(ToLowerAscii(a), entries_.size());
    entries_.push_back({a, Field(date), Field(reason)});
    erasedCount_ += entries_.back().reason == kReasonErased ? 1 : 0;
    return true;
}

const SuppressedAddress* SuppressionList::entry(std::string_view address) const {
    const std::ptrdiff_t at = find(address);
    return at < 0 ? nullptr : &entries_[static_cast<std::size_t>(at)];
}

// Only the address is lower-cased; date and reason stay as stored.
std::string SuppressedEntryKey(const SuppressedAddress& entry) {
    return ToLowerAscii(entry.address) + '\t' + entry.date + '\t' + entry.reason;
}

std::vector<std::string> SuppressionList::entryKeys() const {
    std::vector<std::string> keys;
    keys.reserve(entries_.size());
    for (const SuppressedAddress& e : entries_) keys.push_back(SuppressedEntryKey(e));
    // Sorted so takeIn can binary_search it.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Example: base {a, b}; here {a, c} (b lifted, c added); other {a, b, d}. a is in base and in
// other, so it stays; c is not in base, so it stays. Of other's entries a and b are in base and
// are skipped, so b stays lifted, and d joins. Result {a, c, d}.
void SuppressionList::takeIn(const SuppressionList& other, const std::vector<std::string>& base) {
    if (erasureKey_.empty()) erasureKey_ = other.erasureKey_;
    auto before = [&base](const SuppressedAddress& e) {
        return std::binary_search(base.begin(), base.end(), SuppressedEntryKey(e));
    };
    std::erase_if(entries_, [&](const SuppressedAddress& e) {
        if (e.reason != kReasonErased && other.erased(e.address)) return true;
        return before(e) && other.find(e.address) < 0;
    });
    // Must precede add: erase_if shifted positions, and add relies on find.
    reindex();
    for (const SuppressedAddress& e : other.entries_)
        if (!before(e)) add(e.address, e.date, e.reason);
}

bool SuppressionList::remove(std::string_view address) {
    const std::ptrdiff_t at = find(address);
    if (at < 0) return false;
    // Later entries shift down, so the index is rebuilt.
    entries_.erase(entries_.begin() + at);
    reindex();
    return true;
}

}  // namespace listora
