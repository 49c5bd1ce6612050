#include "core/text/string_index.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/text/strings.h"

namespace listora {

namespace {

// The bytes "A" to "Z" of a word turned "a" to "z", eight at once; every other byte as it is.
std::uint64_t LowerAsciiWord(std::uint64_t x) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const std::uint64_t seven = x & ~kHigh;                        // each byte's low seven bits
    const std::uint64_t atLeastA = seven + 0x3f3f3f3f3f3f3f3fULL;  // high bit: >= 'A'
    const std::uint64_t aboveZ = seven + 0x2525252525252525ULL;    // high bit: > 'Z'
    const std::uint64_t upper = atLeastA & ~aboveZ & ~x & kHigh;   // and an ASCII byte
    return x | (upper >> 2);                                       // 0x80 >> 2 is the case bit
}

std::size_t Capacity(std::size_t expected) {
    std::size_t c = 16;
    while (c < expected * 2) c *= 2;  // at most half full
    return c;
}

std::uint64_t LengthBit(std::string_view key) {
    return std::uint64_t{1} << (key.size() < 63 ? key.size() : 63);
}

}  // namespace

StringIndex::StringIndex(std::size_t expected, Case mode)
    : mode_(mode), slots_(Capacity(expected)), mask_(slots_.size() - 1) {
    keys_.reserve(expected);
}

std::uint64_t StringIndex::hash(std::string_view key) const {
    std::uint64_t h;
    if (mode_ == Case::Exact) {
        h = std::hash<std::string_view>{}(key);
    } else {
        // Eight lower-cased bytes at a time, the last word padded with zeros, and the length.
        h = 0xcbf29ce484222325ULL ^ key.size();
        for (std::size_t at = 0; at < key.size(); at += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, key.data() + at, std::min<std::size_t>(8, key.size() - at));
            h = (h ^ LowerAsciiWord(word)) * 0x9e3779b97f4a7c15ULL;
            h ^= h >> 29;
        }
    }
    // Mixed once more: the low bits pick the slot.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

std::pair<std::uint32_t, bool> StringIndex::insert(std::string_view key) {
    if ((keys_.size() + 1) * 2 > slots_.size()) grow();
    const std::uint64_t h = hash(key);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
        Slot& s = slots_[i];
        if (s.id == kMissing) {
            s.hash = h;
            s.id = static_cast<std::uint32_t>(keys_.size());
            keys_.push_back(key);
            lengths_ |= LengthBit(key);
            return {s.id, true};
        }
        if (s.hash == h && same(keys_[s.id], key)) return {s.id, false};
    }
}

std::uint32_t StringIndex::find(std::string_view key) const {
    if ((lengths_ & LengthBit(key)) == 0) return kMissing;
    const std::uint64_t h = hash(key);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
        const Slot& s = slots_[i];
        if (s.id == kMissing) return kMissing;
        if (s.hash == h && same(keys_[s.id], key)) return s.id;
    }
}

bool StringIndex::same(std::string_view a, std::string_view b) const {
    return mode_ == Case::Exact ? a == b : EqualsIgnoreCase(a, b);
}

void StringIndex::grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
        if (s.id == kMissing) continue;
        std::size_t i = s.hash & mask_;
        while (slots_[i].id != kMissing) i = (i + 1) & mask_;
        slots_[i] = s;
    }
}

}  // namespace listora
