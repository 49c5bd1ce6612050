// The suppression list of a profile: addresses that must never be mailed, each with the date and
// the reason it was suppressed. Every address that unsubscribes lands here and stays when it is
// removed from the subscribers; a new opt-in through the site's form lifts it, but only one made
// after the suppression (a record dated before it, fetched later, lifts nothing).
// File: ID + "_suppress.txt", one "address TAB date TAB reason" a line, saved atomically, 0600.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/text/strings.h"

namespace listora {

std::string SuppressFileName(std::string_view profileId);

inline constexpr std::string_view kReasonUnsubscribed = "unsubscribed";
inline constexpr std::string_view kReasonByHand = "suppressed by hand";

struct SuppressedAddress {
    std::string address, date, reason;
};

class SuppressionList {
public:
    // Replaces the entries with the file's; a missing file gives an empty list. Throws FileError.
    void load(const std::string& path);
    void save(const std::string& path) const;

    // Letter case is ignored throughout.
    bool contains(std::string_view address) const;
    // False when the address is already listed (its first date and reason stay).
    bool add(std::string_view address, std::string_view date, std::string_view reason);
    bool remove(std::string_view address);
    // The entry of an address, or null.
    const SuppressedAddress* entry(std::string_view address) const;

    const std::vector<SuppressedAddress>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

private:
    std::ptrdiff_t find(std::string_view address) const;
    void reindex();
    std::vector<SuppressedAddress> entries_;
    std::unordered_map<std::string, std::size_t> index_;  // lower-cased address -> entry
};

// Parses one line of the file; false for a line with no address.
bool ParseSuppressedLine(std::string_view line, SuppressedAddress& out);

}  // namespace listora
