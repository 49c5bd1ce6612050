/*
 * Keeps each profile's review list as a text file with one tab-separated line per entry.
 * LoadReview parses every line and skips the malformed ones. AddToReview and RemoveFromReview each
 * load the whole list, change it in memory and rewrite the whole file through Save. Places given
 * to RemoveFromReview therefore count from a LoadReview of the same file contents. LineOf blanks
 * the separators inside fields so that splitting a line gives back the same fields.
 */
#include "core/bounce/review.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "core/text/text_file.h"

namespace listora {

namespace {

// A field of a line: no tab, comma (in the address list) or line end inside.
std::string Clean(std::string_view s, bool comma = false) {
    // Tab, CR and LF, and the comma when asked, become a space, so a field can't end the line or
    // shift the columns: "a\tb" is stored as "a b".
    std::string out;
    for (char c : s) out += (c == '\t' || c == '\r' || c == '\n' || (comma && c == ',')) ? ' ' : c;
    return out;
}

std::string LineOf(const ReviewEntry& e) {
    std::string addresses;
    for (const std::string& a : e.addresses) {
        if (!addresses.empty()) addresses += ',';
        addresses += Clean(a, true);
    }
    // The field order must match what LoadReview reads as f[0] to f[6], and the time is written as
    // a decimal number.
    return Clean(e.key) + '\t' + std::to_string(e.time) + '\t' + Clean(e.cause) + '\t' + Clean(e.status) + '\t' +
           addresses + '\t' + Clean(e.why) + '\t' + Clean(e.words);
}

void Save(const DataFolder& folder, std::string_view profileId, const std::vector<ReviewEntry>& entries) {
    Lines lines;
    lines.reserve(entries.size());
    for (const ReviewEntry& e : entries) lines.push_back(LineOf(e));
    WriteLines(folder.file(ReviewFileName(profileId)), lines, FileAccess::Private);
}

}  // namespace

std::string ReviewFileName(std::string_view profileId) {
    return std::string(profileId) + "_bounce_review.txt";
}

std::vector<ReviewEntry> LoadReview(const DataFolder& folder, std::string_view profileId) {
    Lines lines;
    ReadLinesIfExists(folder.file(ReviewFileName(profileId)), lines);
    std::vector<ReviewEntry> out;
    for (const std::string& line : lines) {
        Lines f;
        // A line with fewer than seven fields, or with an empty key, is dropped without notice.
        SplitByDelimiter(line + "\t", '\t', f);
        if (f.size() < 7 || f[0].empty()) continue;
        // atoll reads a time that isn't a number as 0. The addresses are filled in just below.
        ReviewEntry e{f[0], std::atoll(f[1].c_str()), f[2], f[3], {}, f[5], f[6]};
        Lines a;
        SplitByDelimiter(f[4] + ",", ',', a);
        for (std::string& x : a)
            if (!x.empty()) e.addresses.push_back(std::move(x));
        out.push_back(std::move(e));
    }
    return out;
}

void AddToReview(const DataFolder& folder, std::string_view profileId, const std::vector<ReviewEntry>& entries) {
    if (entries.empty()) return;
    std::vector<ReviewEntry> all = LoadReview(folder, profileId);
    std::set<std::string> keys;
    for (const ReviewEntry& e : all) keys.insert(e.key);
    for (const ReviewEntry& e : entries)
        if (keys.insert(Clean(e.key)).second) all.push_back(e);
    Save(folder, profileId, all);
}

void RemoveFromReview(const DataFolder& folder, std::string_view profileId, const std::vector<std::size_t>& places) {
    if (places.empty()) return;
    std::vector<ReviewEntry> all = LoadReview(folder, profileId), kept;
    const std::set<std::size_t> gone(places.begin(), places.end());
    // A place beyond the list is ignored, and a place given twice removes only one entry.
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!gone.count(i)) kept.push_back(std::move(all[i]));
    Save(folder, profileId, kept);
}

}  // namespace listora
