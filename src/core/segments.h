// Segments: named rules over a profile's subscribers, kept in the profile's "_segments.txt", and
// the rows of the subscriber list that match one. Conditions look at a field of the profile's form,
// the record's date, the address's domain, and the send history in the profile's journals.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/data_folder.h"
#include "core/text/clock.h"
#include "core/text/strings.h"

namespace listora {

enum class SegmentOp {
    Equals,
    Contains,
    StartsWith,
    EndsWith,
    IsEmpty,
    IsOneOf,  // the value: a comma-separated list
    Before,   // dates: "YYYY-MM-DD" against the record's date
    After,
    WithinDays,   // the record's date within the last N days
    Received,     // the send history: the letter of journal J was sent to the address
    MailedSince,  // any letter was sent to the address since a date
    SoftBounced,  // a soft bounce came back for the address
};

struct SegmentCondition {
    bool negate = false;
    std::string subject;  // a field ("userName" or "name"), "date", "domain"; empty for the history
    SegmentOp op = SegmentOp::Equals;
    std::string value;
    bool operator==(const SegmentCondition&) const = default;
};

struct Segment {
    std::string name;
    bool any = false;  // any condition matches, else all must
    std::vector<SegmentCondition> conditions;
    bool operator==(const Segment&) const = default;
};

// "userName contains ann", "not domain is-one-of a.org,b.org", "date within-days 30",
// "received 20261213-104200-123-shop.journal", "not mailed-since 2026-11-01", "soft-bounced".
// Letter case of the words is ignored; `error` says what is wrong with a text that is no condition.
std::optional<SegmentCondition> ParseCondition(std::string_view text, std::string& error);
std::string ConditionText(const SegmentCondition& condition);
// "all of: ..." or "any of: ...".
std::string SegmentText(const Segment& segment);

// The profile's segments, in the order they were added; an empty list when there is no file.
// Throws FileError when the file cannot be read.
std::vector<Segment> LoadSegments(const DataFolder& folder, std::string_view profileId);
void SaveSegments(const DataFolder& folder, std::string_view profileId, const std::vector<Segment>& segments);

// What the profile's journals say of each address: the journals whose letter it got, when it was
// last sent a letter, whether a soft bounce came back.
class SendHistory {
public:
    static SendHistory Read(const DataFolder& folder, std::string_view profileId);
    bool received(std::string_view address, std::string_view journal) const;
    std::int64_t lastSent(std::string_view address) const;  // 0 when never
    bool softBounced(std::string_view address) const;

private:
    struct Entry {
        std::vector<std::uint32_t> journals;
        std::int64_t lastSent = 0;
        bool soft = false;
    };
    std::vector<std::string> journalNames_;
    std::vector<std::string> addresses_;  // lower-cased
    std::vector<Entry> entries_;
    const Entry* find(std::string_view address) const;
};

// The rows of `subscribers` (records in their text form) that match `segment`, in order. `history`
// is needed only for the history conditions (NeedsHistory); `now` is the time "within the last N
// days" counts back from. A condition on a field of no record matches as an empty value.
bool NeedsHistory(const Segment& segment);
std::vector<std::size_t> MatchingRows(const Lines& subscribers, const Segment& segment, const SendHistory* history,
                                      TimePoint now);

// Why a segment cannot be saved under `name` (empty name, a tab or line end in it); empty when it can.
std::string SegmentNameProblem(std::string_view name);

}  // namespace listora
