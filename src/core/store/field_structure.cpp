/*
 * Builds, loads and edits the tag=name lines of a profile's field structure; a missing or empty
 * file gives the fourteen default lines with empty names.
 */
#include "core/store/field_structure.h"

#include "core/text/text_file.h"

namespace listora {

Lines DefaultFieldStructure() {
    Lines lines;
    lines.reserve(kFieldTags.size());
    for (std::string_view tag : kFieldTags) lines.push_back(std::string(tag) + "=");
    return lines;
}

Lines LoadFieldStructure(const std::string& path) {
    Lines lines;
    ReadLinesIfExists(path, lines);
    if (lines.empty()) lines = DefaultFieldStructure();
    return lines;
}

void SetGivenName(Lines& structure, std::size_t index, std::string_view tag, std::string_view givenName) {
    // at() throws std::out_of_range for an index past the structure's lines.
    structure.at(index) = std::string(tag) + "=" + Trim(givenName);
}

}  // namespace listora
