// The profile record, its text form, and the lines of "profiles.txt" (ID=record).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/text/strings.h"

namespace listora {

struct RProfileUnit {
    std::string login, password, scriptURL, serverKind, comment;
    bool operator==(const RProfileUnit&) const = default;
};

// The five fields, each followed by the character 3; a line break inside a field (CR LF, or a lone
// CR or LF) is written as " :: ".
std::string ProfileUnitToText(const RProfileUnit& record);
// Five or more complete parts give the fields (" :: " read back as CR LF); fewer give an empty
// record.
RProfileUnit TextToProfileUnit(std::string_view text);

// A line of the profile list: ID + "=" + record text.
std::string ProfileLine(std::string_view id, const RProfileUnit& record);
std::string_view ProfileIdOf(std::string_view line);  // empty when the line has no "="
RProfileUnit ProfileRecordOf(std::string_view line);

constexpr std::ptrdiff_t kNotFound = -1;
// The last line whose ID equals `id` exactly (opening a profile).
std::ptrdiff_t FindProfileExact(const Lines& profiles, std::string_view id);
// The last line whose ID equals `id` without regard to letter case (deleting, duplicate check).
std::ptrdiff_t FindProfileAnyCase(const Lines& profiles, std::string_view id);
// The first line whose ID equals `id` exactly (the editor's save in edit mode).
std::ptrdiff_t FindFirstProfileExact(const Lines& profiles, std::string_view id);

// The first line of a stored comment.
std::string FirstCommentLine(std::string_view comment);

}  // namespace listora
