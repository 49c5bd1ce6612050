/*
 * Builds consent events and keeps them in a per-profile tab-separated file. AppendConsent writes
 * each event as a CR LF-ended line durably; ReadConsent parses the lines back with
 * ParseConsentLine and drops exact repeats. ConsentOfRecord and ConsentOfUnsubscription build
 * events from the key=value items a site script sends. Each time, source and page passes through a
 * check that turns a malformed time or source into kNoRecord and blanks control characters in the
 * page.
 */
#include "core/store/consent.h"

#include <cctype>
#include <unordered_set>

#include "core/store/inbox.h"
#include "core/store/record_items.h"
#include "core/text/strings.h"
#include "core/text/tabbed.h"
#include "core/text/text_file.h"

namespace listora {

namespace {

// A time as the script writes it, "YYYY-MM-DD HH:MM:SS"; anything else is no record.
std::string TimeOrNoRecord(std::string_view value) {
    // A 'd' stands for any digit and every other character must match exactly; a value one
    // character short, or with '/' where '-' stands, becomes kNoRecord.
    static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
    if (value.size() != kShape.size()) return std::string(kNoRecord);
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(value[i])) != 0;
        if (kShape[i] == 'd' ? !digit : value[i] != kShape[i]) return std::string(kNoRecord);
    }
    return std::string(value);
}

// A network address, IPv4 or IPv6; anything else is no record.
std::string SourceOrNoRecord(std::string_view value) {
    // 45 is the longest textual IPv6 address; only the characters are checked (hex digits, dots,
    // colons), not the address's shape.
    if (value.empty() || value.size() > 45) return std::string(kNoRecord);
    for (char c : value)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '.' && c != ':') return std::string(kNoRecord);
    return std::string(value);
}

// A page's address as given, without control characters, at most 500 bytes.
std::string PageOf(std::string_view value) {
    // The cut to 500 bytes comes first, then control characters and DEL become spaces, so a tab or
    // line break cannot split the stored line.
    std::string page(value.substr(0, 500));
    for (char& c : page)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
    return page;
}

// any is set once a known consent key appears, even with an empty value; ConsentOfRecord uses it
// to tell a record from an older script.
struct SiteItems {
    std::string postAt, postFrom, confirmAt, confirmFrom, page, at, from;
    bool any = false;
};

SiteItems ReadSiteItems(std::string_view text) {
    SiteItems s;
    std::string scratch;
    // Items without '=' and unknown keys are skipped; a key given twice keeps its last value.
    ForEachItem(text, scratch, [&](std::string_view item) {
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) return;
        const std::string_view key = item.substr(0, eq), value = item.substr(eq + 1);
        std::string* target = key == "consentPostAt"        ? &s.postAt
                              : key == "consentPostFrom"    ? &s.postFrom
                              : key == "consentConfirmAt"   ? &s.confirmAt
                              : key == "consentConfirmFrom" ? &s.confirmFrom
                              : key == "consentPage"        ? &s.page
                              : key == "consentAt"          ? &s.at
                              : key == "consentFrom"        ? &s.from
                                                            : nullptr;
        if (!target) return;
        target->assign(value);
        s.any = true;
    });
    return s;
}

}  // namespace

std::string ConsentFileName(std::string_view profileId) {
    return std::string(profileId) + "_consent.txt";
}

std::string ConsentLine(const ConsentEvent& e) {
    std::string line = JoinTabbed({e.address, e.event, e.when, e.from, e.page, e.detail});
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

std::optional<ConsentEvent> ParseConsentLine(std::string_view line) {
    const std::vector<std::string> f = SplitTabbed(line);
    // Exactly six fields with a non-empty address and event make an event; any other line, a blank
    // one included, gives nothing.
    if (f.size() != 6 || f[0].empty() || f[1].empty()) return std::nullopt;
    return ConsentEvent{f[0], f[1], f[2], f[3], f[4], f[5]};
}

void AppendConsent(const DataFolder& folder, std::string_view profileId, const std::vector<ConsentEvent>& events) {
    std::string bytes;
    for (const ConsentEvent& e : events) {
        AppendTabbed(bytes, {e.address, e.event, e.when, e.from, e.page, e.detail});
        // The last byte AppendTabbed wrote is overwritten with CR and an LF follows, so each event
        // ends in CR LF.
        bytes.back() = '\r';
        bytes += '\n';
    }
    AppendLinesDurably(folder, ConsentFileName(profileId), std::move(bytes));
}

std::vector<ConsentEvent> ReadConsent(const DataFolder& folder, std::string_view profileId, std::string_view address) {
    std::vector<ConsentEvent> events;
    const std::string wanted = ToLowerAscii(address);
    std::unordered_set<std::string> seen;
    // Repeats are found on the whole raw line, so only exact copies are dropped and the first copy
    // keeps its place.
    for (const std::string& line : ReadInbox(folder.file(ConsentFileName(profileId)))) {
        std::optional<ConsentEvent> e = ParseConsentLine(line);
        if (!e || (!wanted.empty() && ToLowerAscii(e->address) != wanted)) continue;
        // A merge cut short writes its events again: one of each.
        if (seen.insert(line).second) events.push_back(std::move(*e));
    }
    return events;
}

std::vector<ConsentEvent> ConsentOfRecord(std::string_view recordText, std::string_view address) {
    const SiteItems s = ReadSiteItems(recordText);
    const std::string who = ToLowerAscii(Trim(address));
    if (!s.any) return {{who, "subscribed", std::string(kNoRecord), std::string(kNoRecord), {}, {}}};
    std::vector<ConsentEvent> events{
        {who, "subscribed", TimeOrNoRecord(s.postAt), SourceOrNoRecord(s.postFrom), PageOf(s.page), {}}};
    // A confirmed event is added only when a confirm time or source came; it carries no page.
    if (!s.confirmAt.empty() || !s.confirmFrom.empty())
        events.push_back({who, "confirmed", TimeOrNoRecord(s.confirmAt), SourceOrNoRecord(s.confirmFrom), {}, {}});
    return events;
}

std::vector<ConsentEvent> ConsentOfUnsubscription(std::string_view item, std::string& address) {
    const std::size_t cut = item.find(kItemSeparator);
    // Without the separator the whole item is the address and the event's time and source are
    // kNoRecord.
    address = ToLowerAscii(Trim(item.substr(0, cut)));
    if (cut == std::string_view::npos)
        return {{address, "unsubscribed", std::string(kNoRecord), std::string(kNoRecord), {}, {}}};
    const SiteItems s = ReadSiteItems(item.substr(cut + 1));
    return {{address, "unsubscribed", TimeOrNoRecord(s.at), SourceOrNoRecord(s.from), PageOf(s.page), {}}};
}

}  // namespace listora
