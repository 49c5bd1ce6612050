// A bounce in plain words: each recipient they name tied to its own failure code, and judged on the
// words around that code.
#include "core/bounce/report_parts.h"

#include <map>

#include "core/bounce/report.h"
#include "core/text/strings.h"

namespace listora::detail {

namespace {

// The words of a plain bounce about the failure whose code stands at `at`: its line, the lines of
// a reply that goes on ("550-5.1.1 ...", deeper indented), and where the line holds little but
// the code ("<mx.example.org #5.1.1>"), the lines just before it. Lines that echo the sending
// side's commands (">>> MAIL FROM:<...>") are no reason and are left out.
bool EchoesCommand(std::string_view line) {
    const std::string l = Lower(Trim(line.substr(0, 300)));
    // After a time stamp, too: " Sat 2026-12-12 10:00:02: --> MAIL From:<...>".
    const std::string_view start = std::string_view(l).substr(0, 48);
    if (start.find(">>>") != std::string_view::npos || start.find("-->") != std::string_view::npos) return true;
    return StartsWithAny(l, {"rcpt to", "mail from", "helo", "ehlo", "data", "quit", "rset"});
}

std::size_t Indent(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i;
}

// The words of a line: tokens with three letters in a row (a run of non-ASCII bytes counts),
// leaving out addresses and host names ("<mx.example.org", "#5.1.1>", "pat@example.org").
int WordsIn(std::string_view line) {
    int words = 0, run = 0;
    bool counted = false, name = false;
    auto close = [&] {
        if (counted && !name) ++words;
        run = 0, counted = false, name = false;
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            close();
            continue;
        }
        if (c == '@' || (c == '.' && i + 1 < line.size() && IsDomainChar(line[i + 1]) && run > 0)) name = true;
        const bool letter = IsLetter(c) || static_cast<unsigned char>(c) >= 0x80;
        run = letter ? run + 1 : 0;
        if (run >= 3) counted = true;
    }
    close();
    return words;
}

std::string WordsAround(std::string_view text, std::size_t at) {
    auto lineAt = [&](std::size_t start) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        return std::pair<std::size_t, std::size_t>{start, end};
    };
    const std::size_t before = text.rfind('\n', at);
    const auto [start, end] = lineAt(before == std::string_view::npos ? 0 : before + 1);
    const std::string_view line = text.substr(start, end - start);
    std::string words = OneLine(line);
    // A reply that goes on.
    const int code = SmtpCodeIn(line);
    const std::string digits = code ? std::to_string(code) : std::string();
    std::size_t next = end + 1;
    for (int n = 0; n < 5 && next < text.size(); ++n) {
        const auto [s, e] = lineAt(next);
        const std::string_view more = text.substr(s, e - s);
        std::string t = Trim(more);
        if (t.rfind("<<<", 0) == 0) t = Trim(std::string_view(t).substr(3));
        const bool sameReply =
            !digits.empty() && t.size() > 3 && t.compare(0, 3, digits) == 0 && (t[3] == '-' || t[3] == ' ');
        if (t.empty() || !(sameReply || Indent(more) > Indent(line)) || EchoesCommand(more)) break;
        words += ' ' + OneLine(more);
        next = e + 1;
    }
    // A line with no words of its own: the reason stands just before it.
    if (WordsIn(line) < 2) {
        std::string earlier;
        std::size_t end0 = start;
        for (int n = 0; n < 3 && end0 > 0; ++n) {
            const std::size_t prevEnd = end0 - 1;  // the '\n' before the line
            const std::size_t b = text.rfind('\n', prevEnd == 0 ? 0 : prevEnd - 1);
            const std::size_t s = b == std::string_view::npos || prevEnd == 0 ? 0 : b + 1;
            const std::string_view prev = text.substr(s, prevEnd - s);
            if (Trim(prev).empty()) break;
            if (!EchoesCommand(prev)) earlier = OneLine(prev) + ' ' + earlier;
            end0 = s;
        }
        words = earlier + words;
    }
    return words;
}

// Where the first failure's code stands in text[from, to): an enhanced 4.x.x or 5.x.x code, else
// an SMTP reply of 400 or more (read as "5.0.0"), whichever the text has; none gives at = npos.
struct Failure {
    std::string status;
    std::size_t at = std::string::npos;
};
Failure FailureIn(std::string_view text, std::size_t from, std::size_t to) {
    const std::string_view part = text.substr(from, to - from);
    std::size_t at = 0;
    std::string status = EnhancedCodeIn(part, "45", &at);
    if (!status.empty()) return {status, from + at};
    for (std::size_t off = 0; off < part.size();) {
        const int code = SmtpCodeIn(part.substr(off), &at);
        if (code == 0) break;
        if (code >= 400) return {std::to_string(code / 100) + ".0.0", from + off + at};
        off += at + 3;
    }
    return {};
}

// Whether the address at `at` is a Message-ID the words quote ("Message-ID: <...>").
bool QuotedAsMessageId(std::string_view lowerText, std::size_t at) {
    const std::size_t lineStart = lowerText.rfind('\n', at == 0 ? 0 : at - 1);
    std::size_t from = lineStart == std::string_view::npos ? 0 : lineStart + 1;
    if (at > from + 80) from = at - 80;
    const std::string_view before = lowerText.substr(from, at - from);
    return ContainsAny(before, {"message-id", "message id", "msgid", "in-reply-to", "references:"});
}

}  // namespace

bool ReadPlainBounce(const std::string& humanText, const std::string& from, const std::string& subject,
                     const std::string& ourAddress, BounceReport& r) {
    // Only the server's own words: a copy of the message that follows them names other
    // addresses (its sender, its Message-ID).
    std::string text = humanText;
    if (const std::size_t cut = CopyStarts(text); cut != std::string::npos) text.resize(cut);
    const std::string lowerSubject = Lower(subject), lowerText = Lower(text);
    const bool later =
        ContainsAny(lowerSubject, {"delay", "will retr", "will be retr", "warning", "temporar", "verzöger", "retard",
                                   "retras", "ritard", "vertraag", "atras"}) ||
        ContainsAny(lowerText, {"delay", "will retr", "will be retr", "warning: ", "temporar", "still trying",
                                "will keep trying", "verzöger", "weiterhin versucht", "erneut versucht",
                                "nouvelle tentative", "seguirá intentando", "continuerà a tentare"});
    // Without a report, a 4.x.x notice that says it goes on trying is a delay; one that says
    // the server gave up has failed.
    const bool gaveUp =
        ContainsAny(lowerText, {"gave up", "giving up", "permanent", "too long", "expired", "could not be delivered",
                                "could not deliver", "did not reach", "cannot be reached", "could not be reached",
                                "time limit", "failed", "aufgegeben", "abandon"});
    const std::string fromAddress = AddressIn(from);
    const std::string returnedId = Lower(r.returnedMessageId);
    // The recipients, in the order they are first named, and every place each is named.
    std::vector<Placed> found;
    std::map<std::string, std::size_t> recipientOf;
    std::vector<std::pair<std::size_t, std::size_t>> named;  // (where, which recipient)
    for (Placed& p : AddressesIn(text)) {
        const std::string a = Lower(p.address);
        const std::string local = a.substr(0, a.find('@'));
        if (a == ourAddress || a == fromAddress || a == r.returnedFrom || a == returnedId || local == "postmaster" ||
            local == "mailer-daemon" || QuotedAsMessageId(lowerText, p.at))
            continue;
        const auto [it, added] = recipientOf.try_emplace(a, found.size());
        if (added) found.push_back({a, p.at});
        named.emplace_back(p.at, it->second);
    }
    // Each line's failure code belongs to the recipient named on that line, else to the one
    // named last before it ("RCPT To:<pat@...>" and then "550 5.1.1 ..."); a code before any
    // recipient is named belongs to all. A recipient takes the first code that is its own, so
    // a notice about two recipients gives each its own reason, and one refused because of the
    // sender is never judged on another's "user unknown".
    std::vector<Failure> own(found.size());
    Failure shared;
    std::size_t next = 0, latest = std::string::npos;
    for (std::size_t lineStart = 0; lineStart < text.size();) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        while (next < named.size() && named[next].first < lineStart) latest = named[next++].second;
        const Failure f = FailureIn(text, lineStart, lineEnd);
        if (f.at != std::string::npos) {
            std::size_t owner = latest;
            if (next < named.size() && named[next].first < lineEnd) owner = named[next].second;
            if (owner == std::string::npos) {
                if (shared.at == std::string::npos) shared = f;
            } else if (own[owner].at == std::string::npos) {
                own[owner] = f;
            }
        }
        lineStart = lineEnd + 1;
    }
    // Each code, or each recipient's part of a notice without one, is judged once: recipients
    // that share it share the judgement.
    std::map<std::pair<std::size_t, std::size_t>, BouncedRecipient> judged;
    auto judge = [&](const std::string& address, const Failure& f, std::size_t partStart, std::string_view words) {
        const auto key = f.at != std::string::npos ? std::make_pair(f.at, std::string::npos)
                                                   : std::make_pair(std::string::npos, partStart);
        auto [known, added] = judged.try_emplace(key);
        if (added) {
            std::string status = f.status;
            if (status.empty()) status = later ? "4.0.0" : "5.0.0";
            const std::string action = StatusClass(status) == '4' && (later || !gaveUp) ? "delayed" : "failed";
            // The words around the code, and where there are none, the recipient's part of the
            // notice (or all of it).
            const std::string judgedOn = f.at != std::string::npos ? WordsAround(text, f.at) : OneLine(words, 4000);
            known->second = Judged({}, status, action, judgedOn);
            known->second.diagnostic = OneLine(f.at != std::string::npos ? judgedOn : words);
        }
        BouncedRecipient b = known->second;
        b.address = address;
        r.recipients.push_back(std::move(b));
    };
    if (found.empty()) {
        const Failure whole = FailureIn(text, 0, text.size());
        for (const std::string& a : r.returnedTo) judge(a, whole, 0, text);
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Failure& f = own[i].at != std::string::npos ? own[i] : shared;
        // Without a code, the words from where the recipient is first named to where the next
        // one is decide; for a single recipient, all of them.
        const std::size_t end = i + 1 < found.size() ? found[i + 1].at : text.size();
        const bool alone = found.size() == 1;
        const std::string_view part =
            alone ? std::string_view(text) : std::string_view(text).substr(found[i].at, end - found[i].at);
        judge(found[i].address, f, alone ? 0 : found[i].at, part);
    }
    if (r.recipients.empty()) return false;
    r.kind = BounceKind::Bounce;
    return true;
}

}  // namespace listora::detail
