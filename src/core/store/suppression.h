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
inline constexpr std::string_view kReasonErased = "erased on request";

// A person erased on request is kept in the suppression list only as a keyed hash of the address,
// "erased:" + 64 hex digits, so that a later import or an old backup cannot mail them again. The
// key is the data folder's, in "erasure.key" (made at the first erasure, 0600).
inline constexpr std::string_view kErasureKeyFile = "erasure.key";
// The data folder's erasure key; made when missing and `make`, else empty when missing. Throws
// FileError.
std::string ErasureKey(const std::string& folder, bool make);
// The mark of an address under `key` (letter case and blanks around aside).
std::string ErasedMark(std::string_view key, std::string_view address);
// What the site is to forget of persons erased on request, until a check has told it: ID +
// "_forget.txt", each address sealed with the erasure key, so that the file names nobody.
std::string ForgetFileName(std::string_view profileId);
void AddForgetRequest(const std::string& folder, std::string_view profileId, std::string_view address);
// The addresses waiting to be told (those that no longer open are passed over); with `read`,
// also every line of the file as it was read.
Lines ForgetRequests(const std::string& folder, std::string_view profileId, Lines* read = nullptr);
// Takes the lines `read` (as ForgetRequests gave them) out of the file once the site was told,
// under the folder lock: a request an erasure added meanwhile stays for the next check.
void RemoveForgetRequests(const std::string& folder, std::string_view profileId, const Lines& read);

struct SuppressedAddress {
    std::string address, date, reason;
};

class SuppressionList {
public:
    // Replaces the entries with the file's; a missing file gives an empty list. The erasure key of
    // the file's folder comes with them. Throws FileError.
    void load(const std::string& path);
    void save(const std::string& path) const;

    // Letter case is ignored throughout. An erased person's address is contained too.
    bool contains(std::string_view address) const;
    // Whether the address is that of a person erased on request.
    bool erased(std::string_view address) const;
    // Keeps the address as erased: its plain entry goes, its mark comes. Needs the key (load() of
    // a folder that has one, or setErasureKey).
    void addErased(std::string_view address, std::string_view date);
    void setErasureKey(std::string key) { erasureKey_ = std::move(key); }
    // False when the address is already listed (its first date and reason stay).
    bool add(std::string_view address, std::string_view date, std::string_view reason);
    bool remove(std::string_view address);
    // The entries as keys (SuppressedEntryKey), sorted: what a later takeIn() stands on.
    std::vector<std::string> entryKeys() const;
    // Carries into this list, which holds a change not written yet, what another program changed
    // in the file (`other`) since `base` (entryKeys() as last read or written here): an entry
    // gained there (or suppressed there again) joins, one taken out there and untouched here goes,
    // and the plain entry of a person `other` keeps as erased goes. What was added or lifted here
    // stays so.
    void takeIn(const SuppressionList& other, const std::vector<std::string>& base);
    // The entry of an address, or null.
    const SuppressedAddress* entry(std::string_view address) const;

    const std::vector<SuppressedAddress>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

private:
    std::ptrdiff_t find(std::string_view address) const;
    void reindex();
    std::vector<SuppressedAddress> entries_;
    std::unordered_map<std::string, std::size_t> index_;  // lower-cased address -> entry
    std::string erasureKey_;
    std::size_t erasedCount_ = 0;
};

// An entry as one key: its address in lower case, its date and its reason.
std::string SuppressedEntryKey(const SuppressedAddress& entry);

// Parses one line of the file; false for a line with no address.
bool ParseSuppressedLine(std::string_view line, SuppressedAddress& out);

}  // namespace listora
