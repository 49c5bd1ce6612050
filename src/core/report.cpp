/*
 * Builds a profile's report from its subscriber lines, its suppression list and its journals, and
 * draws that report as SVG. BuildReport turns record dates and unsubscription dates into day
 * numbers (days since 1970-01-01), groups them by the Monday of their week, and fills in every
 * week between the first and the last. It then reads each journal through ForEachJournal into one
 * SendReport. ReportSvg only reads the finished ProfileReport and draws a legend, one stacked bar
 * per send and, when all sends are shown, a weekly chart. The date helpers work in whole days
 * only, so no time zone or clock enters the weeks.
 */
#include "core/report.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "core/send/journal.h"
#include "core/send/journal_index.h"
#include "core/store/post_unit.h"
#include "core/text/address.h"

namespace listora {

namespace {

// Days since 1970-01-01 of a civil date (Howard Hinnant's algorithm): no time zone involved.
long DaysFromCivil(int y, int m, int d) {
    // Months are shifted so that the year starts in March and the leap day falls last, which makes
    // January and February count with the year before. Trace for 1970-01-01: y becomes 1969, era
    // is 4, yoe 369, doy 306 and doe 135080, and 4 × 146097 + 135080 − 719468 gives 0.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, written as "YYYY-MM-DD". Trace for 0: z is 719468, era 4, doe
// 135080, yoe 369, doy 306 and mp 10. That gives day 1, month 1 and year 369 + 1600 + 1, so the
// result is "1970-01-01".
std::string CivilFromDays(long z) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const long d = doy - (153 * mp + 2) / 5 + 1;
    const long m = mp + (mp < 10 ? 3 : -9);
    const long y = yoe + era * 400 + (m <= 2);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04ld-%02ld-%02ld", y, m, d);
    return buf;
}

// The day of a record date "yyyy/mm/dd/hh:nn:ss"; false when it is none.
bool DayOf(std::string_view date, long& day) {
    // Only the shape, the digits and the ranges 1–12 and 1–31 are checked, so a 31st of a shorter
    // month passes. Anything after the tenth character, such as the time, is ignored.
    if (date.size() < 10 || date[4] != '/' || date[7] != '/') return false;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (date[i] < '0' || date[i] > '9') return false;
    const int y = std::stoi(std::string(date.substr(0, 4))), m = std::stoi(std::string(date.substr(5, 2))),
              d = std::stoi(std::string(date.substr(8, 2)));
    if (m < 1 || m > 12 || d < 1 || d > 31) return false;
    day = DaysFromCivil(y, m, d);
    return true;
}

long MondayOf(long day) {
    // C++'s remainder keeps the sign of a negative day, so adding 7 and taking % 7 again brings it
    // into 0–6. Day 0 gives 3, so its Monday is three days earlier, day −3. Day 4, itself a
    // Monday, gives 0 and stays where it is.
    return day - ((day + 3) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
}

// The journal's start, from its name "yyyymmdd-hhmmss-mmm-ID.journal", as a day and as seconds
// (UTC-free: the day is what the report shows).
bool StartOf(const std::string& name, long& day, std::int64_t& seconds) {
    // The name's first 15 characters must read "yyyymmdd-hhmmss", and position 8 may hold any
    // character. On failure, day and seconds keep whatever the caller set. The seconds are day ×
    // 86400 plus the time of day as written: day 1 at 02:00:30 gives 86400 + 7230 = 93630.
    if (name.size() < 15) return false;
    for (std::size_t i = 0; i < 15; ++i)
        if (i != 8 && (name[i] < '0' || name[i] > '9')) return false;
    day = DaysFromCivil(std::stoi(name.substr(0, 4)), std::stoi(name.substr(4, 2)), std::stoi(name.substr(6, 2)));
    seconds = day * 86400 + std::stoi(name.substr(9, 2)) * 3600 + std::stoi(name.substr(11, 2)) * 60 +
              std::stoi(name.substr(13, 2));
    return true;
}

// Makes text fit for SVG content and attribute values. The four markup characters become entities,
// control characters other than tab are dropped, and bytes from 128 up pass unchanged.
std::string Escaped(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else if (static_cast<unsigned char>(c) >= 32 || c == '\t')
            out += c;
    }
    return out;
}

// Writes a coordinate or width with one decimal place, for example 12.34 becomes "12.3".
std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

}  // namespace

ProfileReport BuildReport(const DataFolder& folder, const std::string& profileId, const Lines& subscribers,
                          const SuppressionList& suppressed) {
    ProfileReport r;
    r.profileId = profileId;
    r.subscribers = subscribers.size();
    // This counts every suppression entry, whatever its reason. Only the unsubscriptions below
    // enter the weeks.
    r.suppressed = suppressed.entries().size();
    // Who unsubscribed when, by address.
    std::unordered_map<std::string, long> unsubscribedOn;
    std::map<long, WeekReport> weeks;
    for (const SuppressedAddress& e : suppressed.entries()) {
        long day = 0;
        // Only unsubscriptions with a readable date count. Each such entry counts in its week,
        // while an address listed twice keeps in the map the day of its later entry.
        if (e.reason != kReasonUnsubscribed || !DayOf(e.date, day)) continue;
        unsubscribedOn[ToLowerAscii(e.address)] = day;
        ++weeks[MondayOf(day)].unsubscribed;
    }
    std::vector<long> joined, leftListed, leftGone;
    joined.reserve(subscribers.size());
    std::unordered_map<std::string, bool> listed;  // of the unsubscribed: still on the list
    // Every unsubscribed address starts as gone from the list. The scan of the subscribers below
    // marks those it still finds.
    for (const auto& [address, day] : unsubscribedOn) listed[address] = false;
    std::string scratch;
    for (const std::string& line : subscribers) {
        if (!listed.empty()) {
            // Field 1 of each record is trimmed and lower-cased, as the unsubscribed addresses
            // were keyed. The lookup is skipped entirely when nobody unsubscribed.
            const auto it = listed.find(ToLowerAscii(Trim(PostUnitFieldValue(line, 1, scratch))));
            if (it != listed.end()) it->second = true;
        }
        long day = 0;
        // Field 6 is read as the record's date. A record without a readable date still counts in
        // r.subscribers, but in no week and not in the weekly totals.
        if (!DayOf(PostUnitFieldValue(line, 6, scratch), day)) continue;
        joined.push_back(day);
        ++weeks[MondayOf(day)].subscribed;
    }
    // An unsubscribed address still on the list goes to leftListed, to be subtracted from those
    // who joined. One no longer on the list has no join date here, so it goes to leftGone and is
    // counted as a subscriber only until the day it left.
    for (const auto& [address, day] : unsubscribedOn) (listed[address] ? leftListed : leftGone).push_back(day);
    // The weeks from the first to the last known, none left out. The subscribers at a week's end:
    // those on the list who had joined by then and had not left, and those who left the list since.
    if (!weeks.empty()) {
        // Sorting lets upTo count by binary search the days up to and including a week's Sunday.
        for (std::vector<long>* v : {&joined, &leftListed, &leftGone}) std::sort(v->begin(), v->end());
        auto upTo = [](const std::vector<long>& v, long end) {
            return static_cast<std::size_t>(std::upper_bound(v.begin(), v.end(), end) - v.begin());
        };
        // A week without any event gets a zeroed WeekReport, so the weeks run on without gaps.
        for (long monday = weeks.begin()->first; monday <= weeks.rbegin()->first; monday += 7) {
            WeekReport w = weeks.count(monday) ? weeks[monday] : WeekReport{};
            w.week = CivilFromDays(monday);
            const long end = monday + 6;
            // leftBy is capped at joinedBy so the unsigned subtraction cannot go below zero.
            // Example for a week ending on day 20, with joined {5, 12, 25}, leftListed {15} and
            // leftGone {30}: 2 joined − 1 left + 1 not yet gone = 2.
            const std::size_t joinedBy = upTo(joined, end), leftBy = std::min(joinedBy, upTo(leftListed, end));
            w.subscribers = joinedBy - leftBy + (leftGone.size() - upTo(leftGone, end));
            r.weeks.push_back(std::move(w));
        }
    }
    ForEachJournal(folder, profileId, [&](const std::string& path, const JournalContent& j) {
        SendReport s;
        // The text after the last '/', or the whole path when it holds none.
        s.journal = path.substr(path.rfind('/') + 1);
        s.subject = j.letter.message.subject;
        long startDay = 0;
        // When the name holds no start, startDay stays 0 and s.started keeps its 0.
        StartOf(s.journal, startDay, s.started);
        const Counts c = j.counts();
        s.recipients = c.recipients();
        s.sent = c.sent;
        // Temporary and permanent refusals form one part of the bar. unknown and notTried keep
        // their own parts.
        s.refused = c.temporary + c.permanent;
        s.unknown = c.unknown;
        s.notTried = c.notTried;
        for (const JournalBounce& b : j.bounces) {
            if (b.kind == "hard")
                ++s.hardBounces;
            else if (b.kind == "soft")
                ++s.softBounces;
            else if (b.kind == "complaint")
                ++s.complaints;
        }
        for (const JournalContent::SenderRefused& x : j.senderRefusals) s.senderSide += x.letters;
        for (std::size_t i = 0; i < j.recipients.size(); ++i) {
            // Only recipients whose last outcome is Sent can count as having left after this send.
            if (!j.last[i] || j.last[i]->kind != Outcome::Sent) continue;
            const std::string address = JournalAddress(j, i, scratch);
            if (address.empty()) continue;
            const auto it = unsubscribedOn.find(ToLowerAscii(address));
            // The window runs from the start day to seven days later, both ends included. For a
            // send started on day D, an unsubscription on D + 7 counts and one on D + 8 does not.
            // The time of day plays no part.
            if (it != unsubscribedOn.end() && it->second >= startDay && it->second <= startDay + 7)
                ++s.unsubscribed7Days;
        }
        r.sends.push_back(std::move(s));
    });
    return r;
}

// A negative `only` draws every send and the weekly chart. Any other value draws just that index's
// bar. An index past the end draws no bar, only the "No send yet." line.
std::string ReportSvg(const ProfileReport& r, std::ptrdiff_t only) {
    // Each row: the bar, then its caption in the gap below it, clear of the next bar.
    const int width = 900, barsTop = 70, barHeight = 22, gap = 24;
    std::vector<const SendReport*> sends;
    for (std::size_t i = 0; i < r.sends.size(); ++i)
        if (only < 0 || static_cast<std::size_t>(only) == i) sends.push_back(&r.sends[i]);
    // Each row takes 46 px. With three sends, barsHeight is 138 and weeksTop 268, and with the
    // weekly chart the height is 268 + 220 + 40 = 528.
    const int barsHeight = static_cast<int>(sends.size()) * (barHeight + gap);
    const bool weeks = only < 0 && !r.weeks.empty();
    const int weeksTop = barsTop + barsHeight + 60, weeksHeight = weeks ? 220 : 0;
    const int height = weeksTop + weeksHeight + 40;
    std::string svg =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
        std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) +
        " " + std::to_string(height) +
        "\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"12\">\n"
        "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"20\" y=\"28\" font-size=\"18\" font-weight=\"bold\">Profile " + Escaped(r.profileId) + ": " +
           std::to_string(r.subscribers) + " subscribers, " + std::to_string(r.suppressed) + " suppressed</text>\n";
    // The sends: a bar each, its parts in proportion to its recipients.
    int x = 20;
    // The legend has one swatch and name per part, 100 px apart, starting at x = 20.
    for (const SendPart& p : kSendParts) {
        svg += "<rect x=\"" + std::to_string(x) + "\" y=\"42\" width=\"12\" height=\"12\" fill=\"" + p.colour + "\"/>";
        svg += "<text x=\"" + std::to_string(x + 16) + "\" y=\"52\">" + p.name + "</text>\n";
        x += 100;
    }
    // Bars start at x = 260, after the subject, and their full width is 900 − 260 − 40 = 600 px.
    const int labelWidth = 260, barWidth = width - labelWidth - 40;
    for (std::size_t i = 0; i < sends.size(); ++i) {
        const SendReport& s = *sends[i];
        const int y = barsTop + static_cast<int>(i) * (barHeight + gap);
        // Only the subject's first 34 bytes are shown beside the bar.
        svg += "<text x=\"20\" y=\"" + std::to_string(y + 15) + "\">" + Escaped(s.subject.substr(0, 34)) + "</text>\n";
        double at = labelWidth;
        for (const SendPart& p : kSendParts) {
            // Each part's width is its share of the recipients: 80 sent of 100 gives 480 px. With
            // no recipients every width is 0 and the row shows only its caption. Parts of width
            // zero are skipped, and `at` moves on by each drawn width so the parts sit side by
            // side.
            const double w =
                s.recipients ? barWidth * static_cast<double>(s.*p.count) / static_cast<double>(s.recipients) : 0;
            if (w <= 0) continue;
            svg += "<rect x=\"" + Num(at) + "\" y=\"" + std::to_string(y) + "\" width=\"" + Num(w) + "\" height=\"" +
                   std::to_string(barHeight) + "\" fill=\"" + p.colour + "\"><title>" + p.name + ": " +
                   std::to_string(s.*p.count) + "</title></rect>\n";
            at += w;
        }
        // The caption sits 12 px below the bar, inside the 24 px gap before the next row.
        svg += "<text x=\"" + std::to_string(labelWidth + 4) + "\" y=\"" + std::to_string(y + barHeight + 12) +
               "\" font-size=\"10\" fill=\"#444\">" + std::to_string(s.sent) + " of " + std::to_string(s.recipients) +
               " sent; bounces " + std::to_string(s.hardBounces) + " hard, " + std::to_string(s.softBounces) +
               " soft; complaints " + std::to_string(s.complaints) + "; refused for the sender " +
               std::to_string(s.senderSide) + "; left within 7 days " + std::to_string(s.unsubscribed7Days) +
               "</text>\n";
    }
    if (sends.empty()) svg += "<text x=\"20\" y=\"" + std::to_string(barsTop + 15) + "\">No send yet.</text>\n";
    // The weeks: who came (up) and who left (down), and the subscribers as a line.
    if (weeks) {
        // The axis lies 140 px below weeksTop. New subscriptions rise up to 120 px above it and
        // departures fall up to 60 px below it.
        const int left = 60, right = width - 60, axis = weeksTop + 140;
        // Starting both maxima at 1 keeps the divisions below off zero when every week is empty.
        std::size_t most = 1, mostTotal = 1;
        for (const WeekReport& w : r.weeks) {
            most = std::max({most, w.subscribed, w.unsubscribed});
            mostTotal = std::max(mostTotal, w.subscribers);
        }
        // The 780 px between the margins are split evenly, and each column takes the middle 70% of
        // its slot. Ten weeks give slots of 78 px and columns of 54.6 px, with the first column
        // starting at 71.7.
        const double step = static_cast<double>(right - left) / static_cast<double>(r.weeks.size());
        svg += "<text x=\"20\" y=\"" + std::to_string(weeksTop - 20) +
               "\" font-size=\"14\" font-weight=\"bold\">Each week: new subscriptions (green), unsubscriptions "
               "(red); subscribers (line)</text>\n";
        svg += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + std::to_string(axis) + "\" x2=\"" +
               std::to_string(right) + "\" y2=\"" + std::to_string(axis) + "\" stroke=\"#888\"/>\n";
        std::string line;
        for (std::size_t i = 0; i < r.weeks.size(); ++i) {
            const WeekReport& w = r.weeks[i];
            const double x0 = left + step * static_cast<double>(i) + step * 0.15, bw = step * 0.7;
            const double up = 120.0 * static_cast<double>(w.subscribed) / static_cast<double>(most);
            // Departures use the same scale `most` as arrivals, but at half the height. A week
            // with `most` departures therefore reaches 60 px, matching the tick at axis + 60 that
            // is labelled `most`.
            const double down = 60.0 * static_cast<double>(w.unsubscribed) / static_cast<double>(most);
            if (up > 0)
                svg += "<rect x=\"" + Num(x0) + "\" y=\"" + Num(axis - up) + "\" width=\"" + Num(bw) + "\" height=\"" +
                       Num(up) + "\" fill=\"#3a8d3f\"><title>" + w.week + ": " + std::to_string(w.subscribed) +
                       " new</title></rect>\n";
            if (down > 0)
                svg += "<rect x=\"" + Num(x0) + "\" y=\"" + std::to_string(axis) + "\" width=\"" + Num(bw) +
                       "\" height=\"" + Num(down) + "\" fill=\"#c0392b\"><title>" + w.week + ": " +
                       std::to_string(w.unsubscribed) + " left</title></rect>\n";
            // The subscriber line has its own scale, with its highest week 120 px above the axis.
            // It has one point at the centre of each week's column.
            const double ty = axis - 120.0 * static_cast<double>(w.subscribers) / static_cast<double>(mostTotal);
            line += (line.empty() ? "" : " ") + Num(x0 + bw / 2) + "," + Num(ty);
        }
        svg += "<polyline points=\"" + line + "\" fill=\"none\" stroke=\"#2a5db0\" stroke-width=\"2\"/>\n";
        // The scales: people a week on the left (up new, down left), subscribers on the right.
        auto tick = [&](double y, const std::string& leftText, const std::string& rightText) {
            svg += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + Num(y) + "\" x2=\"" + std::to_string(right) +
                   "\" y2=\"" + Num(y) + "\" stroke=\"#ddd\"/>\n";
            svg += "<text x=\"" + std::to_string(left - 6) + "\" y=\"" + Num(y + 4) +
                   "\" font-size=\"10\" text-anchor=\"end\">" + leftText + "</text>\n";
            if (!rightText.empty())
                svg += "<text x=\"" + std::to_string(right + 4) + "\" y=\"" + Num(y + 4) +
                       "\" font-size=\"10\" fill=\"#2a5db0\">" + rightText + "</text>\n";
        };
        tick(axis - 120.0, std::to_string(most), std::to_string(mostTotal));
        // The middle tick shows half of each scale, by integer division. The left label is left
        // out when most is 1, where half would read 0.
        tick(axis - 60.0, most >= 2 ? std::to_string(most / 2) : std::string(), std::to_string(mostTotal / 2));
        tick(axis, "0", "0");
        tick(axis + 60.0, std::to_string(most), {});
        // The first and last Mondays are written under the axis. The right one starts 70 px before
        // the axis ends.
        svg += "<text x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(axis + 80) + "\">" +
               r.weeks.front().week + "</text>\n<text x=\"" + std::to_string(right - 70) + "\" y=\"" +
               std::to_string(axis + 80) + "\">" + r.weeks.back().week + "</text>\n";
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace listora
