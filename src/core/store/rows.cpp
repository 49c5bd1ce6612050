/*
 * Works on sets of table rows, which are indexes into a list of lines: copying or deleting the
 * checked entries, mapping a selection onto a reloaded list, and substring search. FindIndex keeps
 * one lower-case copy of the searched text, plus each row's start offset. find returns nothing
 * until build has run, and clear frees both buffers.
 */
#include "core/store/rows.h"

#include "core/store/post_unit.h"

#include <algorithm>
#include <cstring>

#include "core/text/string_index.h"

namespace listora {

Lines SelectedEntries(const Lines& list, const std::vector<std::size_t>& rows) {
    Lines out;
    out.reserve(rows.size());
    for (std::size_t row : rows) out.push_back(list.at(row));
    return out;
}

std::size_t DeleteRows(Lines& list, const std::vector<std::size_t>& rows) {
    // Marking first and then compacting in one pass keeps the cost linear and drops repeats: rows
    // {2, 2, 9} on a five-entry list delete one entry and return 1.
    std::vector<bool> drop(list.size());
    std::size_t count = 0;
    for (std::size_t row : rows) {
        if (row < drop.size() && !drop[row]) {
            drop[row] = true;
            ++count;
        }
    }
    if (count == 0) return 0;
    std::size_t out = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (drop[i]) continue;
        if (out != i) list[out] = std::move(list[i]);  // never move a string onto itself
        ++out;
    }
    list.resize(out);
    return count;
}

std::vector<std::size_t> RemapRows(const Lines& picked, const Lines& now) {
    StringIndex texts(picked.size());
    std::vector<std::size_t> wanted;  // how many rows of each distinct picked text are still to find
    // Copies of a text are counted so that each copy takes its own row: picked {"a", "a"} against
    // now {"b", "a", "c", "a", "a"} gives rows 1 and 3.
    for (const std::string& p : picked) {
        const auto [id, added] = texts.insert(p);
        if (added) wanted.push_back(0);
        ++wanted[id];
    }
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < now.size() && rows.size() < picked.size(); ++i) {
        const std::uint32_t id = texts.find(now[i]);
        if (id == StringIndex::kMissing || wanted[id] == 0) continue;
        --wanted[id];
        rows.push_back(i);
    }
    return rows;
}

void FindIndex::clear() {
    text_.clear();
    text_.shrink_to_fit();
    starts_.clear();
    starts_.shrink_to_fit();
    built_ = false;
}

void FindIndex::build(const Lines& list, bool records) {
    clear();
    starts_.reserve(list.size());
    text_.reserve(list.size() * (records ? 40 : 24));
    std::string scratch;
    auto append = [this](std::string_view field) {
        for (char c : field) {
            // Only A to Z are lowered.
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            // The row's end and the fields' border never occur inside a field.
            text_.push_back(c == '\n' ? ' ' : c == '\x01' ? ' ' : c);
        }
    };
    for (const std::string& entry : list) {
        starts_.push_back(static_cast<std::uint32_t>(text_.size()));
        // Records search only the e-mail and name fields, joined by byte 1 so that the border
        // between them stays marked.
        if (records) {
            append(PostUnitFieldValue(entry, 1, scratch));
            text_.push_back('\x01');
            append(PostUnitFieldValue(entry, 2, scratch));
        } else {
            append(entry);
        }
        text_.push_back('\n');
    }
    built_ = true;
}

std::vector<std::size_t> FindIndex::find(std::string_view needle) const {
    std::vector<std::size_t> rows;
    if (needle.empty() || !built_) return rows;
    const std::string lower = ToLowerAscii(needle);
    // Stored fields have line feeds and byte 1 turned into spaces, so a needle holding either
    // could only match across a border; it finds nothing instead.
    if (lower.find_first_of("\n\x01") != std::string::npos) return rows;
    const char* const begin = text_.data();
    const char* p = begin;
    const char* const end = begin + text_.size();
    while (p < end) {
        const void* hit = memmem(p, static_cast<std::size_t>(end - p), lower.data(), lower.size());
        if (!hit) break;
        const auto at = static_cast<std::uint32_t>(static_cast<const char*>(hit) - begin);
        // upper_bound finds the first row that starts after the hit, so the row before it holds
        // the hit: starts {0, 10, 25} and a hit at 12 give row 1.
        const std::size_t row =
            static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin()) - 1;
        rows.push_back(row);
        // On to the next row.
        p = row + 1 < starts_.size() ? begin + starts_[row + 1] : end;
    }
    return rows;
}

}  // namespace listora
