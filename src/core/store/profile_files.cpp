/*
 * Builds a profile's file names from its ID and a suffix in kProfileFiles, and tells whether a
 * folder entry is one of those files.
 */
#include "core/store/profile_files.h"

#include "core/text/strings.h"

namespace listora {

std::string ProfileFileName(std::string_view profileId, const ProfileFile& file) {
    return std::string(profileId) + std::string(file.suffix);
}

bool IsProfileFileName(std::string_view name) {
    const std::string lower = ToLowerAscii(name);
    // A name only counts when something comes before the suffix; case is ignored, so
    // "Main_SUBSCR.txt" matches.
    for (const ProfileFile& f : kProfileFiles)
        if (lower.size() > f.suffix.size() &&
            lower.compare(lower.size() - f.suffix.size(), f.suffix.size(), f.suffix) == 0)
            return true;
    return false;
}

}  // namespace listora
