// A hash index of byte strings for the list tools' linear-time passes over a million lines:
// open addressing with the hash kept in the slot, so a lookup that misses rarely touches the
// strings themselves. The keys are views; the caller keeps the strings alive and unmoved.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace listora {

class StringIndex {
public:
    static constexpr std::uint32_t kMissing = 0xffffffffu;

    enum class Case { Exact, IgnoreAscii };  // IgnoreAscii: "A" to "Z" equal "a" to "z"

    explicit StringIndex(std::size_t expected = 0, Case mode = Case::Exact);

    // The id of `key` (ids count 0, 1, 2, … in order of first insertion) and whether it was new.
    std::pair<std::uint32_t, bool> insert(std::string_view key);
    // The id of `key`, or kMissing.
    std::uint32_t find(std::string_view key) const;
    std::size_t size() const { return keys_.size(); }

private:
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t id = kMissing;
    };
    std::uint64_t hash(std::string_view key) const;
    bool same(std::string_view a, std::string_view b) const;
    void grow();

    Case mode_;

    std::vector<Slot> slots_;
    std::vector<std::string_view> keys_;
    std::size_t mask_ = 0;
    // Bit n set when a key of n bytes was inserted (bit 63: 63 or more): a lookup in a small
    // index, of the few addresses being added, skips the hash of nearly every line it is asked of.
    std::uint64_t lengths_ = 0;
};

}  // namespace listora
