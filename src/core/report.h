// Reports of a profile, computed from its lists and journals each time (nothing is stored twice):
// per send what became of its letters, per week who came and who left, and the subscribers over
// time; and the same as an SVG picture that any viewer shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/store/data_folder.h"
#include "core/store/suppression.h"
#include "core/text/strings.h"

namespace listora {

struct SendReport {
    std::string journal, subject;
    // When it started: the local date and time written in the journal's name, in seconds since
    // 1970-01-01 00:00 counted as if that time were UTC (read back as UTC, it gives the local
    // time as written); 0 when the name holds none.
    std::int64_t started = 0;
    std::size_t recipients = 0, sent = 0, refused = 0, unknown = 0, notTried = 0;
    std::size_t hardBounces = 0, softBounces = 0, complaints = 0, senderSide = 0;
    std::size_t unsubscribed7Days = 0;  // recipients who unsubscribed within 7 days after it
};

// The parts a send's bar is made of, in order, with the colour each is drawn in.
struct SendPart {
    const char* name;
    const char* colour;
    std::size_t SendReport::*count;
};
inline constexpr SendPart kSendParts[] = {{"sent", "#3a8d3f", &SendReport::sent},
                                          {"refused", "#c0392b", &SendReport::refused},
                                          {"unknown", "#e6a23c", &SendReport::unknown},
                                          {"not tried", "#9e9e9e", &SendReport::notTried}};

struct WeekReport {
    std::string week;  // its Monday, "YYYY-MM-DD"
    std::size_t subscribed = 0, unsubscribed = 0;
    std::size_t subscribers = 0;  // at the week's end
};

struct ProfileReport {
    std::string profileId;
    std::size_t subscribers = 0, suppressed = 0;
    std::vector<SendReport> sends;  // oldest first
    std::vector<WeekReport> weeks;  // from the first dated record or unsubscription, oldest first
};

// `subscribers` in their text form; `suppressed` the profile's suppression list.
ProfileReport BuildReport(const DataFolder& folder, const std::string& profileId, const Lines& subscribers,
                          const SuppressionList& suppressed);

// The report as an SVG document: the sends as stacked bars, the weeks as columns of who came and
// who left, and the subscribers over time as a line. With `send` (an index into report.sends)
// only that send's bar and numbers.
std::string ReportSvg(const ProfileReport& report, std::ptrdiff_t send = -1);

}  // namespace listora
