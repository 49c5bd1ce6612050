// Reports that cannot be tied to one of our letters: kept for the user to judge, never acted on.
// A report moves somebody only when it carries our signature for that letter and address; the
// others (forged, altered, about letters sent before letters were signed, or from a mail system
// that returns nothing of the letter) wait in ID + "_bounce_review.txt" until the user confirms
// the addresses to suppress or dismisses them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/data_folder.h"

namespace listora {

// One line a report: "key TAB time TAB cause TAB status TAB addresses (comma-separated) TAB why
// TAB the remote server's words".
std::string ReviewFileName(std::string_view profileId);

struct ReviewEntry {
    std::string key;  // the report's Message-ID, or a hash of its bytes
    std::int64_t time = 0;
    std::string cause;  // CauseWord
    std::string status;
    std::vector<std::string> addresses;  // what the report names, lower case
    std::string why;                     // why it was not acted on
    std::string words;                   // the remote server's words
};

std::vector<ReviewEntry> LoadReview(const DataFolder& folder, std::string_view profileId);
// Adds the entries whose key is not listed yet. Throws FileError.
void AddToReview(const DataFolder& folder, std::string_view profileId, const std::vector<ReviewEntry>& entries);
// Takes the entries at these places (0-based, as LoadReview gives them) off the list. Throws FileError.
void RemoveFromReview(const DataFolder& folder, std::string_view profileId, const std::vector<std::size_t>& places);

}  // namespace listora
