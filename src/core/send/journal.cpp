/*
 * Finds a profile's send journals in the data folder's "sends" directory, parses one into a
 * JournalContent, and turns its parts back into words. ParseJournal expects a magic first line,
 * then header lines (recipients, structure, letter settings) up to "ready", which sizes the
 * per-recipient outcome and server arrays. After that, event, sender, connections, bounce and
 * outcome lines update the content, and the latest outcome line for a recipient wins. Attempt
 * lines record which server was tried, so a later Sent line can note it. JournalServerOf and
 * JournalSentServer read those servers back.
 */
#include "core/send/journal.h"

#include "core/store/post_unit.h"
#include "core/text/address.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/letter/message_tags.h"
#include "core/text/clock.h"
#include "core/text/strings.h"
#include "core/text/tabbed.h"
#include "core/text/text_file.h"

namespace listora {

namespace {

// Eight date digits, a dash, six time digits, a dash and three millisecond digits: 8+1+6+1+3 = 19.
// Every journal name begins with such a stamp.
constexpr std::size_t kStampSize = 19;  // yyyymmdd-hhmmss-mmm

// Accepts only 1 to 12 decimal digits whose value is below `limit`, with leading zeros allowed.
// For example, "3" with limit 5 gives 3, while "7" fails. On failure `index` is left as it was.
bool ParseIndex(const std::string& text, std::size_t limit, std::size_t& index) {
    if (text.empty() || text.size() > 12) return false;
    std::size_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::size_t>(c - '0');
    }
    if (v >= limit) return false;
    index = v;
    return true;
}

// Any non-digit, including a sign, yields 0, and empty text also gives 0. Growth stops once the
// value passes 10^12: "1234567890123" (13 digits) is returned as is, but a 14th digit makes the
// result 0.
long long ParseNumber(const std::string& text) {
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || v > 1000000000000LL) return 0;
        v = v * 10 + (c - '0');
    }
    return v;
}

// The single letter is later cast straight to Outcome, so only these letters may pass.
bool IsOutcome(const std::string& tag) {
    // strchr finds the string's own end too: a NUL is no outcome.
    return tag.size() == 1 && tag[0] != '\0' && std::strchr("ASTPNKUX", tag[0]) != nullptr;
}

}  // namespace

// A recipient with no recorded outcome counts as NotTried.
Counts JournalContent::counts() const {
    Counts c;
    for (const auto& o : last) c.add(o ? o->kind : Outcome::NotTried);
    return c;
}

std::string SendsFolder(const DataFolder& folder) {
    return PathJoin(folder.dir(), "sends");
}

// Returns full paths sorted by name. Since names start with the stamp, this is oldest first. An
// empty profileId lists the journals of every profile, and an unopenable folder gives an empty
// list.
Lines ListJournals(const DataFolder& folder, std::string_view profileId) {
    Lines names;
    const std::string dir = SendsFolder(folder);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    std::string tail = "-";
    tail += profileId;
    tail += kJournalSuffix;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // "yyyymmdd-hhmmss-mmm" + "-ID.journal"; a profile whose ID ends another's cannot match.
        const bool match =
            profileId.empty()
                ? name.size() > kStampSize + 1 + kJournalSuffix.size() && name[kStampSize] == '-' &&
                      name.compare(name.size() - kJournalSuffix.size(), kJournalSuffix.size(), kJournalSuffix) == 0
                : name.size() == kStampSize + tail.size() && name.compare(kStampSize, tail.size(), tail) == 0;
        if (match) names.push_back(PathJoin(dir, name));
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// With no name given, returns the newest journal, which is the last after the sort. Otherwise the
// name is tried as a path, then inside the sends folder, then with the journal suffix added.
// Returns empty when none of these exists.
std::string FindJournal(const DataFolder& folder, std::string_view profileId, std::string_view given) {
    if (given.empty()) {
        const Lines all = ListJournals(folder, profileId);
        return all.empty() ? std::string() : all.back();
    }
    const std::string name(given);
    if (FileExists(name)) return name;
    const std::string inFolder = PathJoin(SendsFolder(folder), name);
    if (FileExists(inFolder)) return inFolder;
    if (FileExists(inFolder + std::string(kJournalSuffix))) return inFolder + std::string(kJournalSuffix);
    return {};
}

JournalContent ParseJournal(std::string_view bytes) {
    JournalContent j;
    // A line cut short by a crash is no line.
    const std::size_t lastEnd = bytes.rfind('\n');
    // Only text up to the last newline is kept: "a\nb" keeps "a\n", and bytes with no newline at
    // all become empty, giving an invalid result.
    bytes = bytes.substr(0, lastEnd == std::string_view::npos ? 0 : lastEnd + 1);
    bool header = true;
    bool first = true;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\n', start);
        const std::string_view line = bytes.substr(start, end - start);
        start = end + 1;
        if (first) {
            first = false;
            // A wrong first line returns the content empty, with valid still false.
            if (line != kJournalMagic) return j;
            continue;
        }
        const std::vector<std::string> f = SplitTabbed(line);
        const std::string& tag = f[0];
        if (header) {
            CurrentMessage& m = j.letter.message;
            if (tag == "ready") {
                // Only "ready" makes the journal valid. Both arrays get one slot per recipient
                // seen so far, and ParseIndex later rejects any index beyond that count.
                header = false;
                j.valid = true;
                j.last.assign(j.recipients.size(), std::nullopt);
                j.serverOf.assign(j.recipients.size(), 0);
            } else if (tag == "recipient" && f.size() >= 2) {
                j.recipients.push_back(f[1]);
            } else if (tag == "structure" && f.size() >= 2) {
                j.letter.structure.push_back(f[1]);
            } else if (tag == "letter" && f.size() >= 3) {
                const std::string& key = f[1];
                const std::string& v = f[2];
                if (key == "list")
                    j.letter.imported = v == "imported";
                else if (key == "mode")
                    m.mode = v == "html" ? "html" : "text";
                else if (key == "body")
                    (m.mode == "html" ? m.htmlBody : m.textBody) = v;
                else if (key == "page")
                    m.htmlPath = v;
                else if (key == "givenText")
                    m.htmlText = v;
                else if (key == "picturesFrom")
                    m.picturesFrom = v;
                else if (key == "subject")
                    m.subject = v;
                else if (key == "from")
                    m.replyEmail = v;
                else if (key == "fromName")
                    m.replyName = v;
                else if (key == "listUnsubscribe")
                    m.listUnsubscribe = v == "yes";
                else if (key == "login")
                    j.letter.login = v;
                else if (key == "profile")
                    j.letter.profileId = v;
                else if (key == "scriptUrl")
                    j.letter.scriptUrl = v;
                else if (key == "idTag")
                    j.letter.idTag = v;
                else if (key == "server" && f.size() >= 4) {
                    j.letter.serverId = v;
                    j.letter.serverName = f[3];
                } else if (key == "pool" && f.size() >= 4) {
                    j.letter.poolIds.push_back(v);
                    j.letter.poolNames.push_back(f[3]);
                }
            }
            continue;
        }
        if (tag == "event" && f.size() >= 2) {
            // Each event replaces the previous event, its detail and the pause time, so only the
            // last event describes the send.
            j.lastEvent = EventNamed(f[1]);
            j.lastEventDetail = f.size() > 3 ? f[3] : std::string();
            j.pausedUntil = 0;
            if (j.lastEvent == JournalEvent::Paused) {
                if (f.size() > 4) {
                    j.pausedUntil = ParseNumber(f[4]);
                } else if (const std::size_t until = j.lastEventDetail.rfind("until "); until != std::string::npos) {
                    j.pausedUntil = ParseNumber(j.lastEventDetail.substr(until + 6));  // older journals
                }
            }
            // A new schedule clears an earlier cancel, and a later cancel sets it again.
            if (j.lastEvent == JournalEvent::Scheduled && f.size() > 3) {
                j.scheduledAt = ParseNumber(f[3]);
                j.cancelled = false;
            }
            if (j.lastEvent == JournalEvent::Cancelled) j.cancelled = true;
            continue;
        }
        if (tag == "sender" && f.size() >= 5) {
            const std::size_t letters = static_cast<std::size_t>(std::max(0LL, ParseNumber(f[3])));
            // Refusals merge by domain and status: their letter counts add up and the latest text
            // wins.
            auto same = std::find_if(
                j.senderRefusals.begin(), j.senderRefusals.end(),
                [&](const JournalContent::SenderRefused& x) { return x.domain == f[1] && x.status == f[2]; });
            if (same == j.senderRefusals.end()) {
                j.senderRefusals.push_back({f[1], f[2], f[4], letters});
            } else {
                same->letters += letters;
                same->text = f[4];
            }
            continue;
        }
        if (tag == "connections" && f.size() >= 3) {
            // Only the highest values seen are kept, and % 1000 keeps each below 1000.
            j.peakConnections = std::max(j.peakConnections, static_cast<int>(ParseNumber(f[1]) % 1000));
            j.connectionLimit = std::max(j.connectionLimit, static_cast<int>(ParseNumber(f[2]) % 1000));
            continue;
        }
        if (tag == "bounce" && f.size() >= 7) {
            JournalBounce b;
            // A bounce for a recipient index outside the list is dropped.
            if (!ParseIndex(f[1], j.recipients.size(), b.index)) continue;
            b.time = ParseNumber(f[2]);
            b.status = f[3];
            b.kind = f[4];
            b.hard = f[4] == "hard" || f[4] == "complaint";
            b.text = f[5];
            b.key = f[6];
            // The same index and key seen again is ignored, so a repeated bounce line counts once.
            const bool seen = std::any_of(j.bounces.begin(), j.bounces.end(),
                                          [&](const JournalBounce& x) { return x.index == b.index && x.key == b.key; });
            if (!seen) j.bounces.push_back(std::move(b));
            continue;
        }
        std::size_t index = 0;
        // Every other line must be an outcome letter with a valid recipient index, or it is
        // skipped.
        if (!IsOutcome(tag) || f.size() < 3 || !ParseIndex(f[1], j.recipients.size(), index)) continue;
        RecipientOutcome o;
        o.kind = static_cast<Outcome>(tag[0]);
        o.time = ParseNumber(f[2]);
        if (f.size() > 3) o.code = static_cast<int>(ParseNumber(f[3]) % 1000);
        if (f.size() > 4) o.enhanced = f[4];
        if (f.size() > 5) o.text = f[5];
        if (o.kind == Outcome::Attempt) {
            o.code = 0;  // an attempt's fourth field names its server
            o.enhanced.clear();
            o.text.clear();
            std::uint8_t server = 0;
            if (f.size() > 3 && !f[3].empty()) {
                auto at = std::find(j.attemptServers.begin(), j.attemptServers.end(), f[3]);
                // Servers are numbered 1 to 255 to fit a uint8, with 0 meaning none. Once the
                // table is full, a new server name gets 0, and the helpers then fall back to
                // letter.serverId.
                if (at == j.attemptServers.end() && j.attemptServers.size() < 255) {
                    j.attemptServers.push_back(f[3]);
                    at = j.attemptServers.end() - 1;
                }
                if (at != j.attemptServers.end()) server = static_cast<std::uint8_t>(at - j.attemptServers.begin() + 1);
            }
            j.serverOf[index] = server;
            j.last[index] = std::move(o);
            continue;
        }
        // The server recorded is whichever the recipient's latest Attempt line named, or 0 if
        // there was none.
        if (o.kind == Outcome::Sent) {
            j.sentTimes.push_back(o.time);
            j.sentServer.push_back(j.serverOf[index]);
        }
        // A NotTried line clears whatever outcome the recipient had.
        if (o.kind == Outcome::NotTried) {
            j.last[index].reset();
        } else {
            j.last[index] = std::move(o);
        }
    }
    return j;
}

JournalContent ReadJournal(const std::string& path) {
    std::string bytes;
    // A missing file throws, while a file that is no journal still returns, with valid false.
    if (!ReadFileIfExists(path, bytes)) throw FileError(path, "No such file or directory");
    return ParseJournal(bytes);
}

std::string_view JournalEntry(const JournalContent& j, std::size_t i, std::string& scratch) {
    // For an imported list the stored line is the entry itself. Otherwise it is field 1 of the
    // post unit, possibly built in `scratch`, so the view lives only as long as `scratch` and `j`.
    return j.letter.imported ? std::string_view(j.recipients[i]) : PostUnitFieldValue(j.recipients[i], 1, scratch);
}

std::string JournalAddress(const JournalContent& j, std::size_t i, std::string& scratch) {
    // Empty when the entry is not exactly one address.
    OneAddress one = ParseOneAddress(JournalEntry(j, i, scratch));
    return one.ok ? std::move(one.address) : std::string();
}

const std::string& JournalServerOf(const JournalContent& j, std::size_t i) {
    // `i` is a recipient index. Unknown or zero server numbers fall back to the letter's own
    // server.
    const std::uint8_t s = i < j.serverOf.size() ? j.serverOf[i] : 0;
    return s > 0 && s <= j.attemptServers.size() ? j.attemptServers[s - 1] : j.letter.serverId;
}

const std::string& JournalSentServer(const JournalContent& j, std::size_t k) {
    // `k` indexes sentTimes and sentServer, one entry per Sent line in file order.
    const std::uint8_t s = k < j.sentServer.size() ? j.sentServer[k] : 0;
    return s > 0 && s <= j.attemptServers.size() ? j.attemptServers[s - 1] : j.letter.serverId;
}

// Example: code 550, enhanced "5.1.1" and text "550 5.1.1 User unknown". The code prefix is cut,
// leaving "5.1.1 User unknown", then the status prefix, leaving "User unknown". The result is
// "refused 550 5.1.1 User unknown".
std::string DescribeOutcome(const std::optional<RecipientOutcome>& o) {
    if (!o) return "not tried";
    auto reply = [&] {
        // The server's words mostly begin with the code and the status already: once is enough.
        std::string r;
        const std::string code = o->code > 0 ? std::to_string(o->code) : std::string();
        std::string_view text = o->text;
        auto startsWith = [&](std::string_view head) {
            return !head.empty() && text.substr(0, head.size()) == head &&
                   (text.size() == head.size() || text[head.size()] == ' ' || text[head.size()] == '-');
        };
        if (startsWith(code)) {
            // The min covers text that is exactly the code, with no space after it.
            text.remove_prefix(std::min(text.size(), code.size() + 1));
        }
        if (!code.empty()) r += " " + code;
        if (startsWith(o->enhanced)) text.remove_prefix(std::min(text.size(), o->enhanced.size() + 1));
        if (!o->enhanced.empty()) r += " " + o->enhanced;
        if (!text.empty()) r += " " + std::string(text);
        return r;
    };
    switch (o->kind) {
        case Outcome::Sent:
            return "sent" + reply();
        case Outcome::Temporary:
            return "refused for now" + reply();
        case Outcome::Permanent:
            return "refused" + reply();
        case Outcome::NotOneAddress:
            return "not one address";
        case Outcome::Skipped:
            return "skipped (" + o->text + ")";
        case Outcome::Attempt:
            return "unknown (the program stopped while this message was under way)";
        case Outcome::Unknown:
            return "unknown (no reply after the message)" + reply();
        case Outcome::NotTried:
            return "not tried";
    }
    return {};
}

namespace {

// One table serves both directions, EventWord and EventNamed.
constexpr std::pair<JournalEvent, std::string_view> kEventWords[] = {
    {JournalEvent::Scheduled, "scheduled"}, {JournalEvent::Started, "started"},
    {JournalEvent::Resumed, "resumed"},     {JournalEvent::Retry, "retry"},
    {JournalEvent::Paused, "paused"},       {JournalEvent::Stopped, "stopped"},
    {JournalEvent::Failed, "failed"},       {JournalEvent::Finished, "finished"},
    {JournalEvent::Cancelled, "cancelled"},
};

}  // namespace

std::string_view EventWord(JournalEvent event) {
    for (const auto& [e, word] : kEventWords)
        if (e == event) return word;
    return {};
}

JournalEvent EventNamed(std::string_view word) {
    for (const auto& [e, w] : kEventWords)
        if (w == word) return e;
    // An unknown word gives Other, and an empty one gives None.
    return word.empty() ? JournalEvent::None : JournalEvent::Other;
}

bool EndsTheSend(JournalEvent event) {
    // Paused, Scheduled, Cancelled and the other events leave the send open.
    return event == JournalEvent::Finished || event == JournalEvent::Stopped || event == JournalEvent::Failed;
}

}  // namespace listora
