// The subscriber record and its one-line text form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text/clock.h"

namespace listora {

constexpr std::size_t kPostUnitFieldCount = 18;

struct RPostUnit {
    std::string ID, email, name, company, psw, category, date;
    std::string sect0, sect1, sect2, sect3, sect4, sect5, sect6, sect7, sect8, sect9;
    std::string status;

    // The keys in record order, spelled as they are written.
    static const std::array<std::string_view, kPostUnitFieldCount> kKeys;
    std::string& field(std::size_t i);
    const std::string& field(std::size_t i) const;

    bool operator==(const RPostUnit&) const = default;
};

// Index of the field named `key` (letter case ignored), or -1.
int PostUnitFieldIndex(std::string_view key);
// The index of "email" in RPostUnit::kKeys, the item a record is known by.
inline constexpr std::size_t kEmailField = 1;

// All fields empty, then `date` := the time in the record pattern and `status` := "new".
void NewPostUnit(RPostUnit& record, TimePoint now);
std::string PostUnitToText(const RPostUnit& record);
RPostUnit TextToPostUnit(std::string_view text);

// The allocation-free form used when a whole list is rewritten: the eighteen values of a line as
// views into `text` or `scratch`, and the text form appended straight to `out`.
using PostUnitValues = std::array<std::string_view, kPostUnitFieldCount>;
void ParsePostUnit(std::string_view text, PostUnitValues& values, std::string& scratch);
// The same, reading only until every field of the `wanted` bit mask (1 << field index) is known;
// the other values may stay empty.
constexpr std::uint32_t kAllPostUnitFields = (1u << kPostUnitFieldCount) - 1;
void ParsePostUnitFields(std::string_view text, std::uint32_t wanted, PostUnitValues& values, std::string& scratch);
void AppendPostUnitText(std::string& out, const PostUnitValues& values);

// The value of one field (an index into RPostUnit::kKeys) as TextToPostUnit reads it, found
// without reading the rest of the line.
std::string_view PostUnitFieldValue(std::string_view text, std::size_t field, std::string& scratch);
// The record's e-mail address, without the blanks around it.
std::string PostUnitAddress(std::string_view text, std::string& scratch);

// True when `line` is exactly the text form of its own record with the given status ("old": as a
// save writes it, so it is saved unchanged without being parsed and rebuilt; "new": as a check
// brings it, so a save only turns its last three letters into "old"). It may answer false
// for an unusual line that is in fact in that form (one holding a doubled quote); the caller then
// takes the slow path, which gives the same result.
bool IsSavedPostUnitText(std::string_view line, std::string_view status = "old");

// Index into RPostUnit's fields of the field a structure tag names ("userEmail" is 1), or -1.
int FieldOfTag(std::string_view tag);

}  // namespace listora
