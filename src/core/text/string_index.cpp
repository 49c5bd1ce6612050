#include "core/text/string_index.h"

#include <cstring>
#include <functional>

#include "core/text/strings.h"

namespace listora {

namespace {

std::size_t Capacity(std::size_t expected) {
    std::size_t c = 16;
    while (c < expected * 2) c *= 2;  // at most half full
    return c;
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
        h = 0xcbf29ce484222325ULL;  // FNV-1a over the lower-cased bytes
        for (char c : key) {
            const auto b = static_cast<unsigned char>(c);
            h = (h ^ ((b >= 'A' && b <= 'Z') ? b + 32u : b)) * 0x100000001b3ULL;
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
            return {s.id, true};
        }
        if (s.hash == h && same(keys_[s.id], key)) return {s.id, false};
    }
}

std::uint32_t StringIndex::find(std::string_view key) const {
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
