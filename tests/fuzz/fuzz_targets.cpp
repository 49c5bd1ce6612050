#include "fuzz_targets.h"
#include "core/bounce/report.h"

#include <cctype>
#include <cmath>
#include <string>

#include "../support/seal_for_test.h"
#include "core/bounce/letter_check.h"
#include "core/letter/html_letter.h"
#include "core/letter/message_tags.h"
#include "core/letter/personalise.h"
#include "core/letter/picture_check.h"
#include "core/lists/import.h"
#include "core/lists/table_import.h"
#include "core/send/journal.h"
#include "core/send/send_mail.h"
#include "core/server/form_codes.h"
#include "core/server/receive_job.h"
#include "core/smtp/smtp_host.h"
#include "core/smtp/smtp_protocol.h"
#include "core/store/consent.h"
#include "core/store/field_structure.h"
#include "core/store/general_settings.h"
#include "core/store/inbox.h"
#include "core/store/post_unit.h"
#include "core/store/profile_unit.h"
#include "core/store/site_keys.h"
#include "core/store/suppression.h"
#include "core/text/address.h"
#include "core/text/catalogue.h"
#include "core/text/json.h"
#include "core/text/text_file.h"

namespace listora::fuzz {

namespace {

std::string_view Text(const std::uint8_t* d, std::size_t n) {
    return {reinterpret_cast<const char*>(d), n};
}

// A record as writing leaves it: CR and LF become spaces.
RPostUnit Written(RPostUnit r) {
    for (std::size_t i = 0; i < kPostUnitFieldCount; ++i)
        for (char& c : r.field(i))
            if (c == '\r' || c == '\n') c = ' ';
    return r;
}

// text -> record -> text -> record gives the same record (as written); the save's shortcut and
// the reading of single fields agree with the full parse.
int PostUnit(const std::uint8_t* d, std::size_t n) {
    const std::string_view text = Text(d, n);
    const RPostUnit r1 = TextToPostUnit(text);
    const std::string t2 = PostUnitToText(r1);
    LISTORA_FUZZ_CHECK(t2.find_first_of("\r\n") == std::string::npos);
    if (!r1.ID.empty()) LISTORA_FUZZ_CHECK(TextToPostUnit(t2) == Written(r1));
    std::string scratch;
    for (std::size_t f : {0u, 1u, 17u}) LISTORA_FUZZ_CHECK(PostUnitFieldValue(text, f, scratch) == r1.field(f));
    if (IsSavedPostUnitText(text)) {
        RPostUnit old = r1;
        old.status = "old";
        LISTORA_FUZZ_CHECK(PostUnitToText(old) == text);
    }
    return 0;
}

int ProfileUnit(const std::uint8_t* d, std::size_t n) {
    const RProfileUnit r1 = TextToProfileUnit(Text(d, n));
    const RProfileUnit r2 = TextToProfileUnit(ProfileUnitToText(r1));
    LISTORA_FUZZ_CHECK(TextToProfileUnit(ProfileUnitToText(r2)) == r2);
    const std::string line = ProfileLine("Id1", r2);
    LISTORA_FUZZ_CHECK(ProfileIdOf(line) == "Id1");
    return 0;
}

int SmtpHost(const std::uint8_t* d, std::size_t n) {
    RSMTPHost h;
    try {
        h = TextToSMTPHost(Text(d, n));
    } catch (const ConversionError&) {
        return 0;
    }
    const RSMTPHost h2 = TextToSMTPHost(SMTPHostToText(h));
    LISTORA_FUZZ_CHECK(TextToSMTPHost(SMTPHostToText(h2)) == h2);
    LISTORA_FUZZ_CHECK(SMTPHostToText(h2).find_first_of("\r\n") == std::string::npos);
    return 0;
}

// Settings and catalogue look-ups: the first line's key is looked up in the rest; the "profile"
// and "welcome" edits touch no other line.
int Lookups(const std::uint8_t* d, std::size_t n) {
    Lines lines;
    SplitLines(Text(d, n), lines);
    if (lines.empty()) return 0;
    const std::string key(KeyOf(lines.front()));
    const std::ptrdiff_t at = FindKey(lines, key);
    if (at >= 0) LISTORA_FUZZ_CHECK(LookupValue(lines, key) == ValueOf(lines[static_cast<std::size_t>(at)]));
    Catalogue c;
    c.lines() = lines;
    (void)c.text(key);
    GeneralSettings s;
    s.lines() = lines;
    const std::size_t before = s.lines().size();
    s.setProfile(key);
    LISTORA_FUZZ_CHECK(s.value("profile") == key);
    LISTORA_FUZZ_CHECK(s.lines().size() <= before + 1);
    auto hasWelcomeNo = [&] {
        for (const std::string& l : s.lines())
            if (EqualsIgnoreCase(l, "welcome=no")) return true;
        return false;
    };
    s.setSkipStartDialog(true);
    LISTORA_FUZZ_CHECK(hasWelcomeNo());
    s.setSkipStartDialog(false);
    LISTORA_FUZZ_CHECK(!hasWelcomeNo());
    return 0;
}

// A read reply cut at the character 5: items never hold CR, LF or NUL, and the collecting keeps
// a subset without repeats.
int ReplyCut(const std::uint8_t* d, std::size_t n) {
    Lines items;
    const std::size_t count = CutReplyItems(Text(d, n), items);
    std::size_t ends = 0;
    for (std::size_t i = 0; i < n; ++i) ends += d[i] == 5;
    LISTORA_FUZZ_CHECK(count == ends);
    LISTORA_FUZZ_CHECK(items.size() <= ends);  // empty items are counted, not kept
    for (const std::string& item : items) {
        LISTORA_FUZZ_CHECK(!item.empty());
        LISTORA_FUZZ_CHECK(item.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
    }
    const Lines records = CollectReceived(ReceiveKind::Subscribers, items);
    const Lines addresses = CollectReceived(ReceiveKind::Unsubscribers, items);
    LISTORA_FUZZ_CHECK(records.size() <= items.size() && addresses.size() <= items.size());
    return 0;
}

// The import splitter: the lines joined by LF give back the text up to its first NUL, with every
// line end made LF and no final one.
int ImportSplit(const std::uint8_t* d, std::size_t n) {
    std::string_view text = Text(d, n);
    text = text.substr(0, text.find('\0'));
    Lines lines;
    SplitLines(text, lines);
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
    std::string expected;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            expected += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            expected += text[i];
        }
    }
    if (!expected.empty() && expected.back() == '\n') expected.pop_back();
    LISTORA_FUZZ_CHECK(joined == expected);
    return 0;
}

// Personalisation ends, whatever the values hold, and no tag that a value brought in is replaced.
int Personalisation(const std::uint8_t* d, std::size_t n) {
    const std::string_view text = Text(d, n);
    const std::size_t cut = text.find('\x03');
    const std::string body(text.substr(0, cut));
    RPostUnit r = TextToPostUnit(cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1));
    const std::string out = Personalise(body, DefaultFieldStructure(), r);
    if (body.find("<!=") == std::string::npos) LISTORA_FUZZ_CHECK(out == body);
    CurrentMessage m;
    m.mode = "text";
    m.textBody = body;
    (void)BuildTemplate(m, r.email, r.name);
    return 0;
}

// The form codes: every line ends with CR LF, and the line counts follow the used fields.
int FormCodes(const std::uint8_t* d, std::size_t n) {
    Lines parts;
    SplitLines(Text(d, n), parts);
    FormSource s;
    if (parts.size() > 0) s.scriptUrl = parts[0];
    if (parts.size() > 1) s.login = parts[1];
    if (parts.size() > 2) s.profileId = parts[2];
    if (parts.size() > 3) s.structure.assign(parts.begin() + 3, parts.end());
    std::size_t used = 0;
    for (const std::string& l : s.structure) used += l.find('=') != std::string::npos && l.find('=') + 1 < l.size();
    for (const std::string& code : {CreateSubscriptionCode(s), CreateUnsubscriptionCode(s)}) {
        LISTORA_FUZZ_CHECK(code.size() >= 2 && code.compare(code.size() - 2, 2, "\r\n") == 0);
    }
    // Values holding line breaks add lines of their own; count only when none do.
    const std::string all = s.scriptUrl + s.login + s.profileId;
    bool breaks = all.find_first_of("\r\n") != std::string::npos;
    for (const std::string& l : s.structure) breaks = breaks || l.find_first_of("\r\n") != std::string::npos;
    if (!breaks) {
        const std::string sub = CreateSubscriptionCode(s);
        std::size_t lines = 0;
        for (std::size_t p = sub.find("\r\n"); p != std::string::npos; p = sub.find("\r\n", p + 2)) ++lines;
        LISTORA_FUZZ_CHECK(lines == 20 + 2 * used);
    }
    return 0;
}

// The inbox after a crash: only whole lines count, none empty, and a torn tail changes nothing.
int Inbox(const std::uint8_t* d, std::size_t n) {
    const std::string_view bytes = Text(d, n);
    const Lines lines = ParseInbox(bytes);
    for (const std::string& l : lines) {
        LISTORA_FUZZ_CHECK(!l.empty());
        LISTORA_FUZZ_CHECK(l.find_first_of("\r\n") == std::string::npos);
    }
    const std::size_t lastEnd = bytes.rfind('\n');
    if (lastEnd != std::string_view::npos)
        LISTORA_FUZZ_CHECK(ParseInbox(bytes.substr(0, lastEnd + 1)) == lines);
    else
        LISTORA_FUZZ_CHECK(lines.empty());
    return 0;
}

// One address a line: what is taken is a valid address, taken again as itself, and a name never
// carries a second address.
int Address(const std::uint8_t* d, std::size_t n) {
    const OneAddress one = ParseOneAddress(Text(d, n));
    if (!one.ok) {
        LISTORA_FUZZ_CHECK(one.address.empty());
        return 0;
    }
    LISTORA_FUZZ_CHECK(IsValidAddress(one.address));
    LISTORA_FUZZ_CHECK(one.name.find_first_of("@<>\t") == std::string::npos);
    const OneAddress again = ParseOneAddress(one.address);
    LISTORA_FUZZ_CHECK(again.ok && again.address == one.address && again.name.empty());
    return 0;
}

// Suppression lines: a parsed entry saved and read back is the same entry, and letter case
// never makes a second one.
int SuppressedLine(const std::uint8_t* d, std::size_t n) {
    SuppressedAddress e;
    if (!ParseSuppressedLine(Text(d, n), e)) return 0;
    SuppressionList list;
    LISTORA_FUZZ_CHECK(list.add(e.address, e.date, e.reason));
    LISTORA_FUZZ_CHECK(!list.add(ToLowerAscii(e.address), "x", "y"));
    LISTORA_FUZZ_CHECK(list.contains(ToLowerAscii(e.address)));
    const SuppressedAddress& kept = list.entries().front();
    const std::string line = kept.address + '\t' + kept.date + '\t' + kept.reason;
    SuppressedAddress back;
    LISTORA_FUZZ_CHECK(ParseSuppressedLine(line, back));
    LISTORA_FUZZ_CHECK(back.address == kept.address && back.date == kept.date && back.reason == kept.reason);
    LISTORA_FUZZ_CHECK(list.remove(kept.address) && list.empty());
    return 0;
}

// What a site says of a person's consent, in a record or an unsubscription it hands over: any
// bytes give events whose time and source are either of their shape or "no record", whose page
// holds no control character, and which the consent file reads back as they were.
int ConsentItem(const std::uint8_t* d, std::size_t n) {
    const std::string_view item = Text(d, n);
    std::string address;
    std::vector<ConsentEvent> events = ConsentOfRecord(item, "a@x.org");
    LISTORA_FUZZ_CHECK(!events.empty() && events.size() <= 2);
    for (ConsentEvent& e : ConsentOfUnsubscription(item, address)) events.push_back(std::move(e));
    LISTORA_FUZZ_CHECK(address.find('\x03') == std::string::npos);
    for (const ConsentEvent& e : events) {
        LISTORA_FUZZ_CHECK(e.when == kNoRecord || (e.when.size() == 19 && e.when[4] == '-' && e.when[10] == ' '));
        LISTORA_FUZZ_CHECK(e.from == kNoRecord ||
                           e.from.find_first_not_of("0123456789abcdefABCDEF.:") == std::string::npos);
        LISTORA_FUZZ_CHECK(e.page.size() <= 500);
        for (char c : e.page) LISTORA_FUZZ_CHECK(static_cast<unsigned char>(c) >= 32 && c != 127);
        if (!e.address.empty()) LISTORA_FUZZ_CHECK(ParseConsentLine(ConsentLine(e)) == e);
    }
    return 0;
}

// A send journal after a crash: any bytes parse; each recipient has at most one last outcome;
// the counts add up to the recipients; a torn tail changes nothing.
int Journal(const std::uint8_t* d, std::size_t n) {
    const std::string_view bytes = Text(d, n);
    const JournalContent j = ParseJournal(bytes);
    LISTORA_FUZZ_CHECK(j.last.size() == (j.valid ? j.recipients.size() : 0));
    if (j.valid) LISTORA_FUZZ_CHECK(j.counts().recipients() == j.recipients.size());
    for (const auto& o : j.last)
        if (o) LISTORA_FUZZ_CHECK(o->kind != Outcome::NotTried && !DescribeOutcome(o).empty());
    const std::size_t lastEnd = bytes.rfind('\n');
    if (lastEnd != std::string_view::npos) {
        const JournalContent cut = ParseJournal(bytes.substr(0, lastEnd + 1));
        LISTORA_FUZZ_CHECK(cut.recipients == j.recipients && cut.counts().sent == j.counts().sent);
    }
    return 0;
}

// SMTP replies: any line gives a code of three digits or none, and an enhanced code only in the
// reply's class.
int SmtpReplyLine(const std::uint8_t* d, std::size_t n) {
    const SmtpReply r = ParseSmtpReply(Text(d, n));
    LISTORA_FUZZ_CHECK(r.code >= 0 && r.code <= 999);
    if (!r.enhanced.empty()) LISTORA_FUZZ_CHECK(r.enhanced.front() == static_cast<char>('0' + r.code / 100));
    return 0;
}

// Items of a sealing site: any bytes are judged without a crash; what opens is a text that seals
// and opens again to itself; any text sealed opens to itself; records and addresses never look
// sealed.
int SealedItem(const std::uint8_t* d, std::size_t n) {
    // A fixed key pair (from a seed of 32 bytes of 7), so that the corpus can hold real boxes.
    static const SealKeys keys = ParseSealKeys(
        "on\ndh2I7IMEE5Gd/p1NHVbxfmU8jJlAgt9bE3uQoK5u33Q=\n"
        "L605/v1/o+IAqcYm7vWZ5hotBVxIqCiKTn5MS8o5KPg=\n");
    LISTORA_FUZZ_CHECK(keys.exist());
    const std::string_view bytes = Text(d, n);
    if (bytes.find('@') != std::string_view::npos || bytes.find('\x03') != std::string_view::npos)
        LISTORA_FUZZ_CHECK(!LooksSealed(bytes));
    if (const std::optional<std::string> text = OpenSealed(bytes, keys)) {
        LISTORA_FUZZ_CHECK(OpenSealed(test::SealForTest(*text, keys.publicKey), keys) == text);
    }
    const std::string sealed = test::SealForTest(bytes, keys.publicKey);
    LISTORA_FUZZ_CHECK(LooksSealed(sealed));
    LISTORA_FUZZ_CHECK(OpenSealed(sealed, keys) == std::string(bytes));
    return 0;
}

// A link token from a request: any bytes are judged without a crash; a token that opens is the
// very token its fields seal to; any fields seal into a token that opens to them, where the token
// is of a length the opener takes (24 to 1400 characters: a real link's fields are far longer than
// the two bytes that reach 24).
int LinkToken(const std::uint8_t* d, std::size_t n) {
    static const std::string secret(32, '\x07');
    const std::string_view bytes = Text(d, n);
    if (const auto fields = OpenSealedToken(secret, bytes)) {
        LISTORA_FUZZ_CHECK(OpenSealedToken(secret, SealedToken(secret, *fields)) == fields);
    }
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
        const std::size_t end = bytes.find('\n', start);
        fields.emplace_back(bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    const std::string token = SealedToken(secret, fields);
    if (token.size() >= 24 && token.size() <= 1400) LISTORA_FUZZ_CHECK(OpenSealedToken(secret, token) == fields);
    LISTORA_FUZZ_CHECK(!OpenSealedToken(std::string(32, '\x08'), token));
    return 0;
}

// The bytes an SMTP server sends: cut anywhere, they give the same replies as whole; every reply
// has a code of the reply classes and at least one line; a broken stream stays broken.
int SmtpReplyStream(const std::uint8_t* d, std::size_t n) {
    const std::string_view bytes = Text(d, n);
    auto read = [](const std::vector<std::string_view>& pieces, bool& ok) {
        SmtpReplyReader reader;
        ok = true;
        for (std::string_view p : pieces) ok = reader.feed(p) && ok;
        std::vector<SmtpReplyLines> out;
        SmtpReplyLines r;
        while (reader.next(r)) out.push_back(r);
        return out;
    };
    bool wholeOk = false, cutOk = false;
    const auto whole = read({bytes}, wholeOk);
    const std::size_t cut = n == 0 ? 0 : d[0] % (n + 1);
    const auto pieces = read({bytes.substr(0, cut), bytes.substr(cut)}, cutOk);
    LISTORA_FUZZ_CHECK(wholeOk == cutOk);
    LISTORA_FUZZ_CHECK(whole.size() == pieces.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        LISTORA_FUZZ_CHECK(whole[i].code >= 200 && whole[i].code <= 599 && !whole[i].lines.empty());
        LISTORA_FUZZ_CHECK(whole[i].lines == pieces[i].lines && whole[i].code == pieces[i].code);
    }
    return 0;
}

// Whatever arrives in the bounce mailbox is judged without a crash; a bounce names at least one
// address, each status is of a failure's class, a delayed notice never counts, and the
// diagnostic stays one line.
int BounceMessage(const std::uint8_t* d, std::size_t n) {
    const BounceReport r = ReadBounce(Text(d, n));
    const bool bounce = r.kind == BounceKind::Bounce || r.kind == BounceKind::Complaint;
    LISTORA_FUZZ_CHECK(bounce == !r.recipients.empty());
    for (const BouncedRecipient& b : r.recipients) {
        LISTORA_FUZZ_CHECK(b.address.empty() || b.address.find('@') != std::string::npos);
        const char c = StatusClass(b.status);
        LISTORA_FUZZ_CHECK(b.status.empty() || c == '4' || c == '5');
        if (b.action == "delayed")
            LISTORA_FUZZ_CHECK(b.cause == BounceCause::Delayed || b.cause == BounceCause::Sender);
        LISTORA_FUZZ_CHECK((b.cause == BounceCause::Sender) == (b.problem != SenderProblem::None));
        LISTORA_FUZZ_CHECK(b.diagnostic.find_first_of("\r\n") == std::string::npos && b.diagnostic.size() <= 300);
    }
    return 0;
}

// A returned Message-ID or VERP address, whatever it holds, is read without a fault, and it is
// taken as signed for an address only when it is, byte for byte, what a send signs for that
// address: the first line is the Message-ID or address, the second the address to check.
int ReportTag(const std::uint8_t* d, std::size_t n) {
    const std::string_view all = Text(d, n);
    const std::size_t nl = all.find('\n');
    const std::string_view id = all.substr(0, nl);
    const std::string_view address = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
    static const std::string key(32, 'k');
    for (const MessageTag& t : {TagOfMessageId(id), TagOfVerp(id)}) {
        if (!TagSignedFor(t, address, key)) continue;
        LISTORA_FUZZ_CHECK(MessageIdLocal(t.tag, t.place, address, key) ==
                           "ls." + t.tag + "." + std::to_string(t.place) + "." + t.signature);
    }
    return 0;
}

// The cause of any status, code, action and words: one of the causes, a sender's problem exactly
// for a refusal because of the sender, and a delayed notice never counting against anybody.
int BounceCauseDecision(const std::uint8_t* d, std::size_t n) {
    const std::string text(Text(d, n));
    const std::size_t a = n == 0 ? 0 : d[0] % (n + 1), b = n < 2 ? 0 : d[1] % (n + 1);
    const std::string status = text.substr(0, std::min<std::size_t>(a, 12));
    const std::string action = b % 3 == 0 ? "delayed" : b % 3 == 1 ? "failed" : "";
    const CauseDecision c = DecideCause({status, SmtpCodeIn(text), action, text});
    LISTORA_FUZZ_CHECK((c.cause == BounceCause::Sender) == (c.problem != SenderProblem::None));
    if (action == "delayed") LISTORA_FUZZ_CHECK(c.cause == BounceCause::Delayed || c.cause == BounceCause::Sender);
    LISTORA_FUZZ_CHECK(!SenderAdvice(c.problem, status, "example.com").empty());
    return 0;
}

// An HTML page, as the user's file or the spam filter's report: the text made from it keeps its
// lines under the width but for a single long word, a page without pictures of its own comes out of
// the picture finder as it went in, no tag survives the preview's escaping, and a report gives a
// finite score.
int HtmlLetter(const std::uint8_t* d, std::size_t n) {
    const std::string_view page = Text(d, n);
    const std::string text = HtmlToText(page);
    const bool pre = ToLowerAscii(page).find("<pre") != std::string::npos;
    std::size_t start = 0;
    while (!pre && start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = std::string_view(text).substr(start, end - start);
        std::size_t columns = 0;
        for (unsigned char c : line) columns += (c & 0xC0) != 0x80;
        const std::string_view words = line.substr(
            line.find_first_not_of(' ') == std::string_view::npos ? line.size() : line.find_first_not_of(' '));
        // Over the width only as one word after the list mark and indent.
        if (columns > kTextLineWidth) {
            const std::size_t space = words.find(' ');
            LISTORA_FUZZ_CHECK(space == std::string_view::npos || words.find(' ', space + 1) == std::string_view::npos);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    const EmbeddedPage e = EmbedPictures(page, "/nonexistent-listora-fuzz");
    LISTORA_FUZZ_CHECK(e.pictures.empty());
    LISTORA_FUZZ_CHECK(e.html == page);
    const std::string shown = TagsAsText(page);
    for (std::size_t at = shown.find("<!="); at != std::string::npos; at = shown.find("<!=", at + 1)) {
        std::size_t end = at + 3;
        while (end < shown.size() && (std::isalnum(static_cast<unsigned char>(shown[end])) || shown[end] == '_')) ++end;
        LISTORA_FUZZ_CHECK(end == at + 3 || end >= shown.size() || shown[end] != '>');
    }
    (void)ReadPage(page);
    const SpamVerdict v = ParseSpamReport(page);
    LISTORA_FUZZ_CHECK(std::isfinite(v.score) && std::isfinite(v.required));
    return 0;
}

// Any bytes as a picture a page names: judged without a fault, a leak or a hang; the verdict is a
// type or a reason, the type the one the bytes' signature names; an SVG that passes passes the SVG
// check on its own, and with a script put inside its root no longer passes.
int Picture(const std::uint8_t* d, std::size_t n) {
    const std::string_view bytes = Text(d, n);
    const PictureVerdict v = JudgePicture(bytes);
    LISTORA_FUZZ_CHECK(v.contentType.empty() != v.ok());
    if (v.contentType == "image/png") LISTORA_FUZZ_CHECK(bytes.substr(1, 3) == "PNG");
    if (v.contentType == "image/jpeg") LISTORA_FUZZ_CHECK(bytes.substr(0, 2) == "\xff\xd8");
    if (v.contentType == "image/gif") LISTORA_FUZZ_CHECK(bytes.substr(0, 3) == "GIF");
    if (v.contentType == "image/webp") LISTORA_FUZZ_CHECK(bytes.substr(8, 4) == "WEBP");
    const std::string svg = SvgRefusal(bytes);
    if (v.contentType == "image/svg+xml") LISTORA_FUZZ_CHECK(svg.empty());
    std::string_view trimmed = bytes.substr(0, bytes.find_last_not_of(" \t\r\n") + 1);
    if (svg.empty() && trimmed.size() >= 6 && trimmed.substr(trimmed.size() - 6) == "</svg>") {
        // Nothing but white space after it: the root's own end tag.
        std::string poisoned(trimmed.substr(0, trimmed.size() - 6));
        poisoned += "<script/></svg>";
        LISTORA_FUZZ_CHECK(!SvgRefusal(poisoned).empty());
    }
    return 0;
}

// A table from another list service, whatever its bytes: it decodes to UTF-8 without a NUL; its
// rows start on growing lines, and written back with every field quoted they read as the same
// rows on the same lines; an import of it counts every row once, as an address (valid, with its
// fields and consent items) or as invalid, and each consent event reads back as itself.
int TableImport(const std::uint8_t* d, std::size_t n) {
    std::string text(Text(d, n));
    DecodeTable(text);
    LISTORA_FUZZ_CHECK(text.find('\0') == std::string::npos);
    LISTORA_FUZZ_CHECK(IsUtf8(text));
    const char delimiter = FindDelimiter(text);
    LISTORA_FUZZ_CHECK(delimiter == ',' || delimiter == ';' || delimiter == '\t');
    struct Row {
        std::size_t line;
        std::vector<std::string> fields;
        bool operator==(const Row&) const = default;
    };
    auto read = [&](std::string_view table) {
        std::vector<Row> rows;
        TableReader reader(table, delimiter);
        std::vector<std::string_view> fields;
        std::size_t line = 0;
        while (reader.next(fields, line)) {
            LISTORA_FUZZ_CHECK(!fields.empty());
            LISTORA_FUZZ_CHECK(rows.empty() || line > rows.back().line);
            rows.push_back({line, std::vector<std::string>(fields.begin(), fields.end())});
        }
        LISTORA_FUZZ_CHECK(reader.position() == table.size());
        return rows;
    };
    const std::vector<Row> rows = read(text);
    std::string written;
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < row.fields.size(); ++i) {
            if (i > 0) written += delimiter;
            written += '"' + ReplaceAll(row.fields[i], "\"", "\"\"") + '"';
        }
        written += '\n';
    }
    LISTORA_FUZZ_CHECK(read(written) == rows);

    ImportTable table;
    std::string missing;
    if (ReadImportTable(std::string(Text(d, n)), nullptr, table, missing) != TableProblem::None) return 0;
    const std::size_t taken = table.addresses.size();
    LISTORA_FUZZ_CHECK(table.rows == taken + table.invalid.size());
    LISTORA_FUZZ_CHECK(table.lines.size() == taken);
    LISTORA_FUZZ_CHECK(table.fields.values.ends.size() == taken * table.fields.fields.size());
    LISTORA_FUZZ_CHECK(!table.consent || table.consentItems.entries() == taken);
    std::vector<std::string_view> items(kConsentItems);
    for (std::size_t i = 0; i < taken; ++i) {
        LISTORA_FUZZ_CHECK(IsValidAddress(table.addresses[i]));
        LISTORA_FUZZ_CHECK(i == 0 || table.lines[i] > table.lines[i - 1]);
        if (!table.consent) continue;
        for (std::size_t k = 0; k < kConsentItems; ++k) items[k] = table.consentItems.at(i, k);
        const ConsentEvent e = ImportedConsent(table.addresses[i], "fuzz.csv", items);
        LISTORA_FUZZ_CHECK(ParseConsentLine(ConsentLine(e)) == e);
    }
    return 0;
}

const NamedTarget kTargets[] = {
    {"post_unit", PostUnit},
    {"profile_unit", ProfileUnit},
    {"smtp_host", SmtpHost},
    {"lookups", Lookups},
    {"reply_cut", ReplyCut},
    {"import_split", ImportSplit},
    {"personalise", Personalisation},
    {"html_letter", HtmlLetter},
    {"form_codes", FormCodes},
    {"inbox", Inbox},
    {"address", Address},
    {"suppressed_line", SuppressedLine},
    {"journal", Journal},
    {"smtp_reply", SmtpReplyLine},
    {"sealed_item", SealedItem},
    {"smtp_reply_stream", SmtpReplyStream},
    {"bounce_message", BounceMessage},
    {"bounce_cause", BounceCauseDecision},
    {"report_tag", ReportTag},
    {"link_token", LinkToken},
    {"picture", Picture},
    {"table_import", TableImport},
    {"consent_item", ConsentItem},
};

}  // namespace

const NamedTarget* Targets(std::size_t& count) {
    count = sizeof kTargets / sizeof kTargets[0];
    return kTargets;
}

}  // namespace listora::fuzz
