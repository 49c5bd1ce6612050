#include "core/bounce/report.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <mutex>

#include "core/mail/gmime_support.h"
#include "core/text/strings.h"

namespace listora {

namespace {

std::string Lower(std::string_view s) {
    return ToLowerAscii(s);
}

// One line of at most `max` bytes without control characters.
std::string OneLine(std::string_view s, std::size_t max = 300) {
    std::string out;
    bool space = false, cut = false;
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127) {
            space = !out.empty();
            continue;
        }
        const bool blank = space && c != ' ';
        if (out.size() + (blank ? 2 : 1) > max) {
            cut = true;
            break;
        }
        if (blank) out += ' ';
        space = false;
        out += c;
    }
    if (cut) {
        // No character cut in half at the end.
        std::size_t lead = out.size();
        while (lead > 0 && (static_cast<unsigned char>(out[lead - 1]) & 0xC0) == 0x80) --lead;
        if (lead > 0) {
            const auto b = static_cast<unsigned char>(out[lead - 1]);
            const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            if (out.size() - (lead - 1) < length) out.resize(lead - 1);
        }
    }
    return Trim(out);
}

// An address as the report names it: "rfc822; <Ann@Example.org>" gives "ann@example.org".
std::string AddressOf(std::string_view value) {
    const std::size_t semi = value.find(';');
    if (semi != std::string_view::npos) value.remove_prefix(semi + 1);
    std::string a = Trim(value);
    if (!a.empty() && a.front() == '<') a.erase(0, 1);
    if (!a.empty() && a.back() == '>') a.pop_back();
    a = Trim(a);
    if (a.find('@') == std::string::npos || a.find_first_of(" \t<>,;\"") != std::string::npos) return {};
    return Lower(a);
}

// "5.1.1 (bad destination mailbox)" gives "5.1.1"; anything that is no status code gives "".
std::string StatusOf(std::string_view value) {
    const std::string v = Trim(value);
    const std::string first = v.substr(0, v.find_first_of(" \t("));
    return StatusClass(first) ? first : std::string();
}

}  // namespace

std::vector<HeaderBlock> ReadHeaderBlocks(std::string_view text) {
    std::vector<HeaderBlock> blocks(1);
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        at = end + 1;
        if (Trim(line).empty()) {
            if (!blocks.back().empty()) blocks.emplace_back();
        } else if ((line.front() == ' ' || line.front() == '\t') && !blocks.back().empty()) {
            blocks.back().back().second += " " + Trim(line);
        } else {
            const std::size_t colon = line.find(':');
            if (colon != std::string_view::npos && colon > 0)
                blocks.back().emplace_back(Lower(Trim(line.substr(0, colon))), Trim(line.substr(colon + 1)));
        }
        if (end == text.size()) break;
    }
    if (blocks.back().empty()) blocks.pop_back();
    return blocks;
}

namespace {

std::string Field(const HeaderBlock& b, std::string_view name) {
    for (const auto& [n, v] : b)
        if (n == name) return v;
    return {};
}

std::string ObjectText(GMimeObject* object) {
    if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (!inner) return {};
        char* s = g_mime_object_to_string(GMIME_OBJECT(inner), nullptr);
        std::string out = s ? s : "";
        g_free(s);
        return out;
    }
    if (!GMIME_IS_PART(object)) return {};
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
    if (!content) return {};
    GRef<GMimeStream> sink(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, sink.p);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.p));
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

std::string FirstMailbox(InternetAddressList* list) {
    if (!list) return {};
    for (int i = 0; i < internet_address_list_length(list); ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(a))
            if (const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)))
                return AddressOf(addr);
    }
    return {};
}

void ReturnedHeaders(GMimeMessage* m, BounceReport& r) {
    if (!m) return;
    if (const char* id = g_mime_message_get_message_id(m)) r.returnedMessageId = id;
    r.returnedFrom = FirstMailbox(g_mime_message_get_from(m));
    if (InternetAddressList* to = g_mime_message_get_to(m)) {
        for (int i = 0; i < internet_address_list_length(to); ++i) {
            InternetAddress* a = internet_address_list_get_address(to, i);
            if (INTERNET_ADDRESS_IS_MAILBOX(a))
                if (const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a))) {
                    // A damaged To header gives words that are no address: those name nobody.
                    const std::string one = AddressOf(addr);
                    if (!one.empty()) r.returnedTo.push_back(one);
                }
        }
    }
}

GMimeMessage* ParseMessage(std::string_view bytes) {
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.p));
    return g_mime_parser_construct_message(parser.p, nullptr);
}

struct Walk {
    std::string deliveryStatus;  // the first delivery-status part
    std::string feedback;        // the first feedback-report part
    std::string humanText;       // the text parts outside the returned message
    bool report = false;         // multipart/report
    GMimeMessage* returned = nullptr;
    std::string returnedHeaders;
};

void Visit(GMimeObject* parent, GMimeObject* part, gpointer data) {
    (void)parent;
    auto* w = static_cast<Walk*>(data);
    GMimeContentType* type = g_mime_object_get_content_type(part);
    if (!type) return;
    const std::string media =
        Lower(std::string(g_mime_content_type_get_media_type(type) ? g_mime_content_type_get_media_type(type) : "") +
              "/" + (g_mime_content_type_get_media_subtype(type) ? g_mime_content_type_get_media_subtype(type) : ""));
    if (media == "multipart/report") w->report = true;
    if (media == "message/delivery-status" || media == "message/global-delivery-status") {
        if (w->deliveryStatus.empty()) w->deliveryStatus = ObjectText(part);
    } else if (media == "message/feedback-report") {
        if (w->feedback.empty()) w->feedback = ObjectText(part);
    } else if (GMIME_IS_MESSAGE_PART(part)) {
        if (!w->returned) w->returned = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
    } else if (media == "text/rfc822-headers") {
        if (w->returnedHeaders.empty()) w->returnedHeaders = ObjectText(part);
    } else if (media.rfind("text/", 0) == 0 && w->humanText.size() < 65536) {
        w->humanText += ObjectText(part);
        w->humanText += '\n';
    }
}

bool StartsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    for (std::string_view p : prefixes)
        if (text.substr(0, p.size()) == p) return true;
    return false;
}

bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
    for (std::string_view p : parts)
        if (text.find(p) != std::string_view::npos) return true;
    return false;
}

bool LooksAutomatic(GMimeMessage* m, const std::string& subject) {
    GMimeObject* o = GMIME_OBJECT(m);
    const char* submitted = g_mime_object_get_header(o, "Auto-Submitted");
    if (submitted && Lower(Trim(submitted)) != "no") return true;
    if (g_mime_object_get_header(o, "X-Autoreply") || g_mime_object_get_header(o, "X-Autorespond")) return true;
    const char* precedence = g_mime_object_get_header(o, "Precedence");
    if (precedence && Lower(Trim(precedence)) == "auto_reply") return true;
    return StartsWithAny(Lower(subject),
                         {"auto:", "automatic reply", "autoreply", "auto-reply", "out of office", "out of the office",
                          "abwesenheitsnotiz", "r\xc3\xa9ponse automatique", "reponse automatique"});
}

bool LooksLikeBounce(const std::string& from, const std::string& subject) {
    const std::string f = Lower(from);
    for (std::string_view who : {"mailer-daemon@", "postmaster@"}) {
        for (std::size_t at = f.find(who); at != std::string::npos; at = f.find(who, at + 1)) {
            const char before = at == 0 ? ' ' : f[at - 1];
            if (before == ' ' || before == '\t' || before == '<' || before == '"') return true;
        }
    }
    if (ContainsAny(f, {"mail delivery subsystem", "mail delivery system"})) return true;
    return ContainsAny(
        Lower(subject),
        {"undeliver", "delivery status notification", "delivery failure", "delivery has failed", "delivery failed",
         "returned mail", "failure notice", "mail delivery failed", "could not be delivered", "not delivered",
         "unzustellbar", "non remis", "delayed mail", "delivery delayed", "warning: message"});
}

bool IsLocalChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '%' || c == '+' || c == '=' || c == '-';
}
bool IsDomainChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}
bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Every address in a text, in order: a local part, "@", labels, and a last label of two or more
// letters. One pass over the text.
std::vector<std::string> AddressesIn(std::string_view t) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from < t.size()) {
        const std::size_t at = t.find('@', from);
        if (at == std::string_view::npos) break;
        std::size_t start = at;
        while (start > from && IsLocalChar(t[start - 1])) --start;
        // The domain: labels joined by single dots; it ends at the last label made of letters.
        std::size_t i = at + 1, end = 0, labels = 0;
        while (i < t.size()) {
            const std::size_t labelStart = i;
            bool letters = true;
            while (i < t.size() && IsDomainChar(t[i])) letters = letters && IsLetter(t[i]), ++i;
            if (i == labelStart) break;
            ++labels;
            if (labels >= 2 && letters && i - labelStart >= 2) end = i;
            if (i < t.size() && t[i] == '.' && i + 1 < t.size() && IsDomainChar(t[i + 1])) {
                ++i;
                continue;
            }
            break;
        }
        if (start < at && end > 0) out.emplace_back(t.substr(start, end - start));
        from = std::max(i, at + 1);
    }
    return out;
}

// Where the server's own words end: the first line that starts a copy of the message.
std::size_t CopyStarts(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string line = Lower(text.substr(at, std::min<std::size_t>(end - at, 64)));
        std::string_view l(line);
        if (StartsWithAny(l, {"received: ", "return-path: ", "message-id: "})) return at;
        if (!l.empty() && l.front() == '-') {
            while (!l.empty() && l.front() == '-') l.remove_prefix(1);
            if (!l.empty() && l.front() == ' ') l.remove_prefix(1);
            if (StartsWithAny(l, {"this is a copy", "original message", "below this line"})) return at;
        }
        at = end + 1;
    }
    return std::string_view::npos;
}

BouncedRecipient Judged(std::string address, std::string status, std::string action, std::string diagnostic) {
    BouncedRecipient b;
    b.address = std::move(address);
    b.status = std::move(status);
    b.action = std::move(action);
    b.diagnostic = std::move(diagnostic);
    const CauseDecision d = DecideCause({b.status, SmtpCodeIn(b.diagnostic), b.action, b.diagnostic});
    b.cause = d.cause;
    b.problem = d.problem;
    return b;
}

}  // namespace

char StatusClass(std::string_view s) {
    if (s.size() < 5 || (s[0] != '2' && s[0] != '4' && s[0] != '5') || s[1] != '.') return 0;
    int dots = 0, digits = 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '.') {
            if (digits == 0 && i > 1) return 0;
            ++dots;
            digits = 0;
        } else if (s[i] >= '0' && s[i] <= '9') {
            if (++digits > 3) return 0;
        } else {
            return 0;
        }
    }
    return dots == 2 && digits > 0 ? s[0] : 0;
}

BounceReport ReadBounce(std::string_view bytes) {
    InitGMimeOnce();
    BounceReport r;
    GRef<GMimeMessage> message(ParseMessage(bytes));
    if (!message.p) return r;
    GMimeMessage* m = message.p;
    if (const char* id = g_mime_message_get_message_id(m)) r.messageId = id;
    const std::string subject = g_mime_message_get_subject(m) ? g_mime_message_get_subject(m) : "";
    std::string from;
    if (InternetAddressList* list = g_mime_message_get_from(m)) {
        char* s = internet_address_list_to_string(list, nullptr, FALSE);
        if (s) from = s;
        g_free(s);
    }
    std::string ourAddress;  // the report goes to the sender: never the bounced one
    if (InternetAddressList* to = g_mime_message_get_to(m))
        if (internet_address_list_length(to) > 0) {
            InternetAddress* a = internet_address_list_get_address(to, 0);
            if (INTERNET_ADDRESS_IS_MAILBOX(a))
                if (const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)))
                    ourAddress = Lower(addr);
        }
    r.reportedTo = ourAddress;

    Walk w;
    g_mime_message_foreach(m, &Visit, &w);
    if (w.returned) {
        ReturnedHeaders(w.returned, r);
    } else if (!w.returnedHeaders.empty()) {
        GRef<GMimeMessage> headers(ParseMessage(w.returnedHeaders + "\r\n\r\n"));
        ReturnedHeaders(headers.p, r);
    } else if (const std::size_t copy = CopyStarts(w.humanText); copy != std::string::npos) {
        // A bounce in plain words with the message copied after them: its headers name the letter.
        std::size_t start = copy;
        if (w.humanText[copy] == '-') start = w.humanText.find('\n', copy) + 1;
        if (start > 0 && start < w.humanText.size()) {
            GRef<GMimeMessage> copied(ParseMessage(std::string_view(w.humanText).substr(start)));
            ReturnedHeaders(copied.p, r);
        }
    }

    // A complaint: the recipient pressed "spam" (or the like) at their provider.
    if (!w.feedback.empty()) {
        const std::vector<HeaderBlock> blocks = ReadHeaderBlocks(w.feedback);
        const HeaderBlock none;
        const HeaderBlock& b = blocks.empty() ? none : blocks.front();
        r.feedbackType = Lower(Trim(Field(b, "feedback-type")));
        std::vector<std::string> who;
        for (const auto& [name, value] : b)
            if (name == "original-rcpt-to")
                if (std::string a = AddressOf(value); !a.empty()) who.push_back(std::move(a));
        if (who.empty()) who = r.returnedTo;
        if (who.empty()) who.emplace_back();  // found by the returned Message-ID, if at all
        if (r.feedbackType == "abuse" || r.feedbackType == "fraud" || r.feedbackType == "opt-out") {
            r.kind = BounceKind::Complaint;
            for (std::string& a : who) {
                BouncedRecipient c;
                c.address = std::move(a);
                c.action = "complained";
                c.diagnostic = OneLine("Feedback-Type: " + r.feedbackType);
                c.cause = BounceCause::Complaint;
                r.recipients.push_back(std::move(c));
            }
            return r;
        }
        if (r.feedbackType == "auth-failure" || r.feedbackType == "virus") {
            // About the sender: the receiving side could not trust the letter.
            r.kind = BounceKind::Bounce;
            const std::string words = OneLine(Field(b, "auth-failure") + " " + Field(b, "authentication-results"));
            for (std::string& a : who) {
                BouncedRecipient c;
                c.address = std::move(a);
                c.action = "failed";
                c.diagnostic = OneLine("Feedback-Type: " + r.feedbackType + (Trim(words).empty() ? "" : "; " + words));
                c.cause = BounceCause::Sender;
                c.problem = r.feedbackType == "virus" ? SenderProblem::Virus : SenderProblem::Authentication;
                r.recipients.push_back(std::move(c));
            }
            return r;
        }
        return r;  // "not-spam", "other": nothing to act on
    }

    // A delivery status notification: one block per recipient.
    if (!w.deliveryStatus.empty()) {
        const std::vector<HeaderBlock> blocks = ReadHeaderBlocks(w.deliveryStatus);
        std::string_view human = w.humanText;
        human = human.substr(0, std::min(human.size(), CopyStarts(human)));
        const std::string people = OneLine(human, 4000);
        bool anyRecipient = false;
        for (const HeaderBlock& b : blocks) {
            std::string address = AddressOf(Field(b, "final-recipient"));
            if (address.empty()) address = AddressOf(Field(b, "original-recipient"));
            if (address.empty()) continue;
            anyRecipient = true;
            const std::string action = Lower(Trim(Field(b, "action")));
            std::string status = StatusOf(Field(b, "status"));
            if (action == "delivered" || action == "relayed" || action == "expanded") continue;
            if (StatusClass(status) == '2') continue;
            std::string diagnostic = Field(b, "diagnostic-code");
            const std::size_t semi = diagnostic.find(';');
            if (semi != std::string::npos && semi < 12) diagnostic = diagnostic.substr(semi + 1);
            // Without the server's words, the report's own text for people says what happened.
            BouncedRecipient one =
                Judged(address, status, action, Trim(diagnostic).empty() ? people : OneLine(diagnostic));
            if (Trim(diagnostic).empty()) one.diagnostic.clear();
            r.recipients.push_back(std::move(one));
        }
        if (!r.recipients.empty()) {
            r.kind = BounceKind::Bounce;
            return r;
        }
        if (anyRecipient) return r;  // delivered, relayed or expanded: no bounce
    }

    // A bounce in plain words: a code and the address in the text.
    if (LooksLikeBounce(from, subject) || (w.report && w.deliveryStatus.empty())) {
        // Only the server's own words: a copy of the message that follows them names other
        // addresses (its sender, its Message-ID).
        std::string text = w.humanText;
        if (const std::size_t cut = CopyStarts(text); cut != std::string::npos) text.resize(cut);
        std::string status;
        std::size_t at = std::string::npos;
        status = EnhancedCodeIn(text, "45", &at);
        if (status.empty()) {
            if (const int code = SmtpCodeIn(text, &at); code >= 400) {
                status = std::to_string(code / 100) + ".0.0";
            } else {
                at = std::string::npos;
            }
        }
        const std::string lowerSubject = Lower(subject), lowerText = Lower(text);
        const bool later = ContainsAny(lowerSubject, {"delay", "will retr", "will be retr", "warning", "temporar"}) ||
                           ContainsAny(lowerText, {"delay", "will retr", "will be retr", "warning: ", "temporar",
                                                   "still trying", "will keep trying"});
        if (status.empty()) status = later ? "4.0.0" : "5.0.0";
        // Without a report, a 4.x.x notice that says it goes on trying is a delay; one that says
        // the server gave up has failed.
        const bool gaveUp = ContainsAny(lowerText, {"gave up", "giving up", "permanent", "too long", "expired",
                                                    "could not be delivered", "failed"});
        const std::string action = StatusClass(status) == '4' && (later || !gaveUp) ? "delayed" : "failed";
        std::string diagnostic;
        if (at != std::string::npos) {
            const std::size_t lineStart = text.rfind('\n', at);
            const std::size_t lineEnd = text.find('\n', at);
            const std::size_t from0 = lineStart == std::string::npos ? 0 : lineStart + 1;
            diagnostic = OneLine(
                std::string_view(text).substr(from0, (lineEnd == std::string::npos ? text.size() : lineEnd) - from0));
        } else {
            // No code at all: the words of the whole notice decide its cause.
            diagnostic = OneLine(text);
        }
        const std::string fromAddress =
            AddressOf(from.substr(from.find('<') == std::string::npos ? 0 : from.find('<')));
        std::vector<std::string> found;
        for (std::string& a0 : AddressesIn(text)) {
            const std::string a = Lower(a0);
            const std::string local = a.substr(0, a.find('@'));
            if (a == ourAddress || a == fromAddress || local == "postmaster" || local == "mailer-daemon") continue;
            if (std::find(found.begin(), found.end(), a) == found.end()) found.push_back(a);
        }
        if (found.empty()) found = r.returnedTo;
        // The words around the code, and where there are none, the whole notice.
        const std::string judgedOn = at != std::string::npos ? diagnostic : OneLine(text, 4000);
        for (const std::string& a : found) {
            BouncedRecipient b = Judged(a, status, action, judgedOn);
            b.diagnostic = diagnostic;
            r.recipients.push_back(std::move(b));
        }
        if (!r.recipients.empty()) {
            r.kind = BounceKind::Bounce;
            return r;
        }
    }
    if (LooksAutomatic(m, subject)) r.kind = BounceKind::AutoReply;
    return r;
}

}  // namespace listora
