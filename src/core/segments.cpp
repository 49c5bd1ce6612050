/*
 * Defines named segments of a profile's subscribers and picks out the subscriber rows they match.
 * A condition is typed as text, checked by ParseCondition and printed back by ConditionText. A
 * profile's segments are kept in one file: a magic line, then one tab-separated line per segment
 * holding its name, its mode and its condition texts, which LoadSegments parses again. Conditions
 * on the send history read a SendHistory built once from the profile's journals and sorted by
 * address. MatchingRows prepares each condition once, then tests every record, folding letter case
 * through GLib for non-ASCII text.
 */
#include "core/segments.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <unordered_map>

#include "core/send/journal.h"
#include "core/send/journal_index.h"
#include "core/store/post_unit.h"
#include "core/store/profile_files.h"
#include "core/text/address.h"
#include "core/text/tabbed.h"
#include "core/text/text_file.h"

namespace listora {

namespace {

struct OpWord {
    SegmentOp op;
    const char* word;
};
// One table serves both directions. ParseCondition matches typed words against it
// case-insensitively, and WordOf turns an op back into its word, so saved text reads back as the
// same condition.
constexpr OpWord kOps[] = {
    {SegmentOp::Equals, "is"},
    {SegmentOp::Contains, "contains"},
    {SegmentOp::StartsWith, "starts-with"},
    {SegmentOp::EndsWith, "ends-with"},
    {SegmentOp::IsEmpty, "is-empty"},
    {SegmentOp::IsOneOf, "is-one-of"},
    {SegmentOp::Before, "before"},
    {SegmentOp::After, "after"},
    {SegmentOp::WithinDays, "within-days"},
    {SegmentOp::Received, "received"},
    {SegmentOp::MailedSince, "mailed-since"},
    {SegmentOp::SoftBounced, "soft-bounced"},
};

// Falls back to "is" for an op the table lacks.
const char* WordOf(SegmentOp op) {
    for (const OpWord& w : kOps)
        if (w.op == op) return w.word;
    return "is";
}

// The date ops apply only to the subject "date". The history ops take no subject and read the send
// journals instead.
bool IsDateOp(SegmentOp op) {
    return op == SegmentOp::Before || op == SegmentOp::After || op == SegmentOp::WithinDays;
}
bool IsHistoryOp(SegmentOp op) {
    return op == SegmentOp::Received || op == SegmentOp::MailedSince || op == SegmentOp::SoftBounced;
}

// "YYYY-MM-DD" of a real day.
bool IsDay(std::string_view v) {
    // Checks only the shape, a month from 1 to 12 and a day from 1 to 31, so a 30th of February
    // passes. DayStart and the date preparation in MatchingRows call std::stoi on fixed positions
    // and rely on this check having been made.
    if (v.size() != 10 || v[4] != '-' || v[7] != '-') return false;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (!std::isdigit(static_cast<unsigned char>(v[i]))) return false;
    const int month = std::stoi(std::string(v.substr(5, 2))), day = std::stoi(std::string(v.substr(8, 2)));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Letter case set aside the way people mean it: ASCII quickly, any other script by Unicode's case
// folding (composed first, so that "é" typed either way is one letter).
std::string Fold(std::string_view s) {
    // Plain ASCII is only lower-cased. Text that is not valid UTF-8, or cannot be normalized,
    // falls back to the same ASCII lower-casing and keeps its other bytes as they are. Condition
    // values and record fields both pass through Fold, so they fold alike.
    bool ascii = true;
    for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 128;
    if (ascii) return ToLowerAscii(s);
    if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return ToLowerAscii(s);
    gchar* composed = g_utf8_normalize(s.data(), static_cast<gssize>(s.size()), G_NORMALIZE_NFC);
    if (!composed) return ToLowerAscii(s);
    gchar* folded = g_utf8_casefold(composed, -1);
    // When case folding yields nothing, the composed text is used unfolded. Both GLib strings are
    // freed after the copy.
    std::string out(folded ? folded : composed);
    g_free(folded);
    g_free(composed);
    return out;
}

// The field index of a subject, or -1; "domain" reads the e-mail field.
int FieldOfSubject(std::string_view subject) {
    // Tags are tried first, then the record's own field names. The result is -1 when neither knows
    // the subject, which ParseCondition reports as no field.
    if (EqualsIgnoreCase(subject, "domain")) return PostUnitFieldIndex("email");
    const int tag = FieldOfTag(subject);
    if (tag >= 0) return tag;
    return PostUnitFieldIndex(subject);
}

std::int64_t DayStart(std::string_view day) {
    // Returns the local midnight of a "YYYY-MM-DD" day. Setting tm_isdst to -1 lets mktime decide
    // whether daylight saving applies on that day.
    std::tm tm{};
    tm.tm_year = std::stoi(std::string(day.substr(0, 4))) - 1900;
    tm.tm_mon = std::stoi(std::string(day.substr(5, 2))) - 1;
    tm.tm_mday = std::stoi(std::string(day.substr(8, 2)));
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

std::string SegmentsPath(const DataFolder& folder, std::string_view profileId) {
    // The suffix comes from the profile-file table when it lists "_segments.txt". Otherwise the
    // name is the lower-cased profile ID with that suffix.
    for (const ProfileFile& f : kProfileFiles)
        if (f.suffix == "_segments.txt") return folder.file(ProfileFileName(profileId, f));
    return folder.file(ToLowerAscii(profileId) + "_segments.txt");
}

// LoadSegments refuses any file whose first line is not exactly this.
constexpr std::string_view kMagic = "listora-segments 1";

// Returns a view into the same text, trimmed of spaces and tabs only.
std::string_view TrimmedView(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

}  // namespace

// Reads "[not] FIELD OPERATOR VALUE" or "[not] HISTORY-OP [VALUE]". Words are split at spaces and
// tabs, and the value is the whole trimmed rest, spaces inside it included. For example, "not
// domain is-one-of a.org, b.org" gives negate, subject "domain", op IsOneOf and value "a.org,
// b.org". On failure it returns nullopt and puts the reason in `error`.
std::optional<SegmentCondition> ParseCondition(std::string_view text, std::string& error) {
    std::vector<std::string> words;
    std::string rest(Trim(text));
    auto take = [&]() {
        const std::size_t space = rest.find_first_of(" \t");
        std::string word = rest.substr(0, space);
        rest = space == std::string::npos ? std::string() : Trim(rest.substr(space));
        return word;
    };
    SegmentCondition c;
    std::string first = take();
    // "not" is recognized in any case, but only once: the word after it is taken as the subject.
    if (EqualsIgnoreCase(first, "not")) {
        c.negate = true;
        first = take();
    }
    if (first.empty()) {
        error =
            "a condition is 'FIELD OPERATOR VALUE', 'received JOURNAL', 'mailed-since YYYY-MM-DD' or 'soft-bounced'";
        return std::nullopt;
    }
    // History ops are tried first, so their words are never read as a field name.
    for (const OpWord& w : kOps) {
        if (!IsHistoryOp(w.op) || !EqualsIgnoreCase(first, w.word)) continue;
        c.op = w.op;
        c.value = rest;
        // Each history op has its own rule for its value: soft-bounced takes none, received takes
        // any journal name, and mailed-since takes a day.
        if (c.op == SegmentOp::SoftBounced && !c.value.empty()) {
            error = "'soft-bounced' takes no value";
            return std::nullopt;
        }
        if (c.op == SegmentOp::Received && c.value.empty()) {
            error = "'received' needs the journal of the send (see 'listora-cli sends')";
            return std::nullopt;
        }
        if (c.op == SegmentOp::MailedSince && !IsDay(c.value)) {
            error = "'mailed-since' needs a day as YYYY-MM-DD";
            return std::nullopt;
        }
        return c;
    }
    c.subject = first;
    // 'date' has no field index here. MatchingRows maps it to the record's date field.
    if (!EqualsIgnoreCase(first, "date") && FieldOfSubject(first) < 0) {
        error = "'" + first +
                "' is no field: use a tag of the form (userName, userCompany, userSect0 ...), "
                "'date' or 'domain'";
        return std::nullopt;
    }
    // 'date' and 'domain' are stored in lower case so later tests can use ==. Other subjects keep
    // the case they were typed in.
    if (EqualsIgnoreCase(first, "date")) c.subject = "date";
    if (EqualsIgnoreCase(first, "domain")) c.subject = "domain";
    const std::string op = take();
    bool known = false;
    for (const OpWord& w : kOps) {
        if (IsHistoryOp(w.op)) continue;
        // "=" and "equals" are further spellings of "is", and ConditionText writes them back as
        // "is".
        if (EqualsIgnoreCase(op, w.word) ||
            (w.op == SegmentOp::Equals && (op == "=" || EqualsIgnoreCase(op, "equals")))) {
            c.op = w.op;
            known = true;
        }
    }
    if (!known) {
        error = "'" + op +
                "' is no operator: use is, contains, starts-with, ends-with, is-empty, is-one-of, "
                "before, after or within-days";
        return std::nullopt;
    }
    c.value = rest;
    // A date op on a subject other than 'date' is refused, and so is 'date' with any op other than
    // a date op or is-empty. Both "userName before …" and "date contains x" fail here.
    if (IsDateOp(c.op) != (c.subject == "date") && c.op != SegmentOp::IsEmpty) {
        error = c.subject == "date" ? "a date is compared with before, after, within-days or is-empty"
                                    : "before, after and within-days compare the record's date ('date')";
        return std::nullopt;
    }
    if (c.op == SegmentOp::IsEmpty && !c.value.empty()) {
        error = "'is-empty' takes no value";
        return std::nullopt;
    }
    if ((c.op == SegmentOp::Before || c.op == SegmentOp::After) && !IsDay(c.value)) {
        error = "'" + op + "' needs a day as YYYY-MM-DD";
        return std::nullopt;
    }
    if (c.op == SegmentOp::WithinDays) {
        // Allowing at most five digits keeps std::stoi in range. Together with the test for at
        // least 1, this allows 1 to 99999 and refuses "0" and "00".
        const bool digits = !c.value.empty() && c.value.size() <= 5 &&
                            std::all_of(c.value.begin(), c.value.end(), [](char ch) { return std::isdigit(ch) != 0; });
        if (!digits || std::stoi(c.value) < 1) {
            error = "'within-days' needs a number of days from 1 to 99999";
            return std::nullopt;
        }
    }
    // Catches ops that need a value but got none, such as "userName contains".
    if (c.value.empty() && c.op != SegmentOp::IsEmpty) {
        error = "'" + op + "' needs a value";
        return std::nullopt;
    }
    return c;
}

// Produces the text form that ParseCondition reads back, and history ops carry no subject. A
// negated date condition prints as "not date before YYYY-MM-DD".
std::string ConditionText(const SegmentCondition& c) {
    std::string s = c.negate ? "not " : "";
    if (!IsHistoryOp(c.op)) s += c.subject + " ";
    s += WordOf(c.op);
    if (!c.value.empty()) s += " " + c.value;
    return s;
}

// A one-line summary: "all of: " or "any of: ", followed by the conditions joined with "; ".
std::string SegmentText(const Segment& segment) {
    std::string s = segment.any ? "any of: " : "all of: ";
    for (std::size_t i = 0; i < segment.conditions.size(); ++i)
        s += (i ? "; " : "") + ConditionText(segment.conditions[i]);
    return s;
}

// An empty result means the name is acceptable. Tabs and line breaks are refused because the name
// is stored as one tab-separated field of one line. The 100 limit counts bytes, not characters.
std::string SegmentNameProblem(std::string_view name) {
    if (Trim(name).empty()) return "A segment needs a name.";
    if (name.find_first_of("\t\r\n") != std::string_view::npos) return "A segment's name is one line without tabs.";
    if (name.size() > 100) return "A segment's name is at most 100 characters.";
    return {};
}

std::vector<Segment> LoadSegments(const DataFolder& folder, std::string_view profileId) {
    const std::string path = SegmentsPath(folder, profileId);
    Lines lines;
    std::vector<Segment> out;
    // A missing file and an empty one both mean no segments.
    if (!ReadLinesIfExists(path, lines)) return out;
    if (lines.empty()) return out;
    if (lines[0] != kMagic) throw FileError(path, "not a segments file of this program");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // Blank lines are skipped. Any other line must start with "segment" and hold a name and a
        // mode, or the whole load throws.
        if (lines[i].empty()) continue;
        const std::vector<std::string> f = SplitTabbed(lines[i]);
        if (f.size() < 3 || f[0] != "segment")
            throw FileError(path, "line " + std::to_string(i + 1) + " is no segment");
        Segment s;
        s.name = f[1];
        // Only "any" selects any-of; every other mode word reads as all-of.
        s.any = f[2] == "any";
        for (std::size_t k = 3; k < f.size(); ++k) {
            std::string error;
            // Conditions are parsed again exactly as when typed, so a hand-edited file is held to
            // the same rules. The error names the 1-based line of the file.
            std::optional<SegmentCondition> c = ParseCondition(f[k], error);
            if (!c) throw FileError(path, "line " + std::to_string(i + 1) + ": " + error);
            s.conditions.push_back(std::move(*c));
        }
        out.push_back(std::move(s));
    }
    return out;
}

// Rebuilds the whole file from `segments`, magic line first, and writes it through AtomicFile with
// write, then commit.
void SaveSegments(const DataFolder& folder, std::string_view profileId, const std::vector<Segment>& segments) {
    std::string bytes = std::string(kMagic) + "\n";
    for (const Segment& s : segments) {
        std::vector<std::string> fields = {"segment", s.name, s.any ? "any" : "all"};
        for (const SegmentCondition& c : s.conditions) fields.push_back(ConditionText(c));
        bytes += JoinTabbed(fields);
    }
    EnsureFolder(folder.dir());
    AtomicFile file(SegmentsPath(folder, profileId), FileAccess::Private);
    file.write(bytes);
    file.commit();
}

// Reads each journal of the profile once. For each lower-cased address it keeps the journals whose
// last outcome for that address was Sent, the latest such outcome time, and whether a soft bounce
// names it. Addresses with neither are left out. `index` maps an address to its slot in the
// parallel vectors addresses_ and entries_ while they are filled.
SendHistory SendHistory::Read(const DataFolder& folder, std::string_view profileId) {
    SendHistory h;
    std::unordered_map<std::string, std::size_t> index;
    auto entry = [&](std::string_view address) -> Entry& {
        std::string key = ToLowerAscii(address);
        auto [it, fresh] = index.try_emplace(key, h.entries_.size());
        if (fresh) {
            h.addresses_.push_back(std::move(key));
            h.entries_.emplace_back();
        }
        return h.entries_[it->second];
    };
    std::string scratch;
    ForEachJournal(folder, profileId, [&](const std::string& path, const JournalContent& j) {
        // Journals are numbered in the order ForEachJournal gives them. Entries store these
        // numbers, and journalNames_ turns them back into file names.
        const auto journal = static_cast<std::uint32_t>(h.journalNames_.size());
        h.journalNames_.push_back(path.substr(path.rfind('/') + 1));
        auto addressOf = [&](std::size_t i) { return JournalAddress(j, i, scratch); };
        for (std::size_t i = 0; i < j.recipients.size(); ++i) {
            const auto& o = j.last[i];
            if (!o || o->kind != Outcome::Sent) continue;
            const std::string address = addressOf(i);
            if (address.empty()) continue;
            Entry& e = entry(address);
            // All recipients of one journal are scanned before the next journal starts. Comparing
            // with the last stored number therefore keeps each journal once per address, even when
            // the address appears twice in it.
            if (e.journals.empty() || e.journals.back() != journal) e.journals.push_back(journal);
            e.lastSent = std::max(e.lastSent, o->time);
        }
        for (const JournalBounce& b : j.bounces) {
            // A bounce whose index lies outside the recipients is skipped.
            if (b.kind != "soft" || b.index >= j.recipients.size()) continue;
            const std::string address = addressOf(b.index);
            if (!address.empty()) entry(address).soft = true;
        }
    });
    // Sorted by address, for the lookups.
    std::vector<std::size_t> order(h.addresses_.size());
    // The two vectors are reordered together through one permutation of indexes. find can then
    // binary-search addresses_ and read the same position in entries_.
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return h.addresses_[a] < h.addresses_[b]; });
    std::vector<std::string> addresses;
    std::vector<Entry> entries;
    for (std::size_t i : order) {
        addresses.push_back(std::move(h.addresses_[i]));
        entries.push_back(std::move(h.entries_[i]));
    }
    h.addresses_ = std::move(addresses);
    h.entries_ = std::move(entries);
    return h;
}

const SendHistory::Entry* SendHistory::find(std::string_view address) const {
    // The key is trimmed and lower-cased to match Read's keys. The pointer returned stays valid as
    // long as the history lives unchanged.
    const std::string key = ToLowerAscii(Trim(address));
    const auto it = std::lower_bound(addresses_.begin(), addresses_.end(), key);
    return it != addresses_.end() && *it == key ? &entries_[static_cast<std::size_t>(it - addresses_.begin())]
                                                : nullptr;
}

bool SendHistory::received(std::string_view address, std::string_view journal) const {
    const Entry* e = find(address);
    if (!e) return false;
    for (std::uint32_t k : e->journals) {
        // The journal may be named with or without ".journal". "X" matches "X.journal" because the
        // name is longer, starts with "X", and its remainder is exactly ".journal".
        const std::string& name = journalNames_[k];
        // The journal as `sends` names it, with or without its ".journal".
        if (name == journal || (name.size() > journal.size() && name.compare(0, journal.size(), journal) == 0 &&
                                name.compare(journal.size(), std::string::npos, ".journal") == 0))
            return true;
    }
    return false;
}

std::int64_t SendHistory::lastSent(std::string_view address) const {
    const Entry* e = find(address);
    // Returns 0 for an address never sent to, so mailed-since holds for it only when the day's
    // start is 0 or less.
    return e ? e->lastSent : 0;
}

bool SendHistory::softBounced(std::string_view address) const {
    const Entry* e = find(address);
    return e && e->soft;
}

// Lets a caller read the journals only when some condition needs them.
bool NeedsHistory(const Segment& segment) {
    return std::any_of(segment.conditions.begin(), segment.conditions.end(),
                       [](const SegmentCondition& c) { return IsHistoryOp(c.op); });
}

// Returns the indexes of the matching rows, in row order.
std::vector<std::size_t> MatchingRows(const Lines& subscribers, const Segment& segment, const SendHistory* history,
                                      TimePoint now) {
    // Each condition prepared once: its field, its value folded, its day in the record's pattern.
    struct Prepared {
        const SegmentCondition* c;
        int field = -1;
        bool domain = false;
        std::string value;               // folded; a day as "yyyy/mm/dd"; a moment as a record date
        std::vector<std::string> oneOf;  // folded
        std::int64_t since = 0;
    };
    const int emailField = PostUnitFieldIndex("email"), dateField = PostUnitFieldIndex("date");
    std::vector<Prepared> prepared;
    // One bit for each field a condition reads, handed to ParsePostUnitFields with every record.
    std::uint32_t wanted = 0;
    for (const SegmentCondition& c : segment.conditions) {
        Prepared p{&c};
        if (IsHistoryOp(c.op)) {
            p.field = emailField;
            // mailed-since keeps the local midnight of its day, and received keeps its journal
            // name in value. The email field supplies the address to look up.
            if (c.op == SegmentOp::MailedSince) p.since = DayStart(c.value);
            p.value = c.value;
        } else if (c.subject == "date") {
            p.field = dateField;
            // within-days N becomes the moment N × 24 hours before now, written as a record date
            // so that both sides of the comparison below are texts of the same pattern. before and
            // after turn "YYYY-MM-DD" into "YYYY/MM/DD", the pattern of a record date's first ten
            // characters.
            if (c.op == SegmentOp::WithinDays)
                p.value = FormatRecordDate(now - std::chrono::hours(24) * std::stoi(c.value));
            else if (c.op != SegmentOp::IsEmpty)
                p.value = c.value.substr(0, 4) + "/" + c.value.substr(5, 2) + "/" + c.value.substr(8, 2);
        } else {
            p.field = FieldOfSubject(c.subject);
            p.domain = c.subject == "domain";
            p.value = Fold(Trim(c.value));
            // The value is split at commas, and each item is trimmed and folded, with empty items
            // dropped: "A.org, ,b.org" gives "a.org" and "b.org". The loop runs while at ≤ size so
            // that the text after the last comma is taken too.
            if (c.op == SegmentOp::IsOneOf) {
                std::size_t at = 0;
                while (at <= c.value.size()) {
                    const std::size_t comma = std::min(c.value.find(',', at), c.value.size());
                    const std::string item = Fold(Trim(std::string_view(c.value).substr(at, comma - at)));
                    if (!item.empty()) p.oneOf.push_back(item);
                    at = comma + 1;
                }
            }
        }
        if (p.field >= 0) wanted |= 1u << p.field;
        prepared.push_back(std::move(p));
    }
    std::vector<std::size_t> rows;
    PostUnitValues values{};
    std::string scratch;
    for (std::size_t row = 0; row < subscribers.size(); ++row) {
        ParsePostUnitFields(subscribers[row], wanted, values, scratch);
        // All-of starts true and stops at the first false condition. Any-of starts false and stops
        // at the first true one. With no conditions, all-of matches every row and any-of none.
        bool matched = !segment.any;
        for (const Prepared& p : prepared) {
            const SegmentCondition& c = *p.c;
            // Fields are trimmed of spaces and tabs before any test. A condition without a field
            // sees empty text.
            const std::string_view raw =
                TrimmedView(p.field >= 0 ? values[static_cast<std::size_t>(p.field)] : std::string_view());
            bool m = false;
            if (IsHistoryOp(c.op)) {
                const std::string_view address = raw;
                // Without a history, every history condition is false, so its negated form is true
                // for every row.
                if (history) {
                    if (c.op == SegmentOp::Received) m = history->received(address, c.value);
                    if (c.op == SegmentOp::MailedSince) m = history->lastSent(address) >= p.since;
                    if (c.op == SegmentOp::SoftBounced) m = history->softBounced(address);
                }
            } else if (p.field == dateField && c.subject == "date") {
                const std::string_view date = raw;
                // Record dates compare as text, which orders them in time because every part has a
                // fixed width. before and after compare the day only and exclude the day itself,
                // while within-days compares the whole date with the moment. Dates shorter than
                // ten characters fail all three.
                if (c.op == SegmentOp::IsEmpty)
                    m = date.empty();
                else if (date.size() >= 10 && c.op == SegmentOp::Before)
                    m = date.substr(0, 10) < p.value;
                else if (date.size() >= 10 && c.op == SegmentOp::After)
                    m = date.substr(0, 10) > p.value;
                else if (date.size() >= 10 && c.op == SegmentOp::WithinDays)
                    m = date >= p.value;
            } else {
                std::string_view v = raw;
                if (p.domain) {
                    // For 'domain' the text tested is what follows the last '@', or nothing when
                    // there is no '@'.
                    const std::size_t at = v.rfind('@');
                    v = at == std::string_view::npos ? std::string_view() : v.substr(at + 1);
                }
                const std::string folded = Fold(v);
                switch (c.op) {
                    case SegmentOp::Equals:
                        m = folded == p.value;
                        break;
                    case SegmentOp::Contains:
                        m = folded.find(p.value) != std::string::npos;
                        break;
                    case SegmentOp::StartsWith:
                        m = folded.compare(0, p.value.size(), p.value) == 0;
                        break;
                    case SegmentOp::EndsWith:
                        m = folded.size() >= p.value.size() &&
                            folded.compare(folded.size() - p.value.size(), p.value.size(), p.value) == 0;
                        break;
                    case SegmentOp::IsEmpty:
                        m = folded.empty();
                        break;
                    case SegmentOp::IsOneOf:
                        m = std::find(p.oneOf.begin(), p.oneOf.end(), folded) != p.oneOf.end();
                        break;
                    default:
                        break;
                }
            }
            // not is applied to each condition before the all/any combination.
            if (c.negate) m = !m;
            if (segment.any && m) {
                matched = true;
                break;
            }
            if (!segment.any && !m) {
                matched = false;
                break;
            }
        }
        if (matched) rows.push_back(row);
    }
    return rows;
}

}  // namespace listora
