#include "core/bounce/report.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <map>
#include <mutex>

#include "core/letter/gmime_support.h"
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
    // Text in another character set (ISO-2022-JP, KOI8-R, Latin-1) is read as UTF-8, so that the
    // words of a server in any language are found; a set nobody knows is read as it is.
    const char* charset = GMIME_IS_TEXT_PART(object) ? g_mime_text_part_get_charset(GMIME_TEXT_PART(object)) : nullptr;
    const std::string set = charset ? Lower(charset) : "";
    GMimeFilter* convert = nullptr;
    if (!set.empty() && set != "utf-8" && set != "utf8" && set != "us-ascii" && set != "ascii")
        convert = g_mime_filter_charset_new(charset, "utf-8");
    if (convert) {
        GRef<GMimeStream> filtered(g_mime_stream_filter_new(sink.p));
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.p), convert);
        g_object_unref(convert);
        g_mime_data_wrapper_write_to_stream(content, filtered.p);
        g_mime_stream_flush(filtered.p);
    } else {
        g_mime_data_wrapper_write_to_stream(content, sink.p);
    }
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

// An address a report has hidden: "xxxxxxx@example.com", "****@example.com",
// "[redacted]@example.com".
bool Redacted(std::string_view address) {
    const std::string_view local = address.substr(0, address.find('@'));
    if (local.empty() || local.find("redacted") != std::string_view::npos ||
        local.find("removed") != std::string_view::npos)
        return true;
    if (local.find_first_not_of("*#") == std::string_view::npos) return true;
    return local.size() >= 3 && local.find_first_not_of("xX*#") == std::string_view::npos;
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
                    // A damaged To header gives words that are no address, and a feedback report
                    // may hide the address ("xxxxxxx@example.com"): those name nobody.
                    const std::string one = AddressOf(addr);
                    if (!one.empty() && !Redacted(one)) r.returnedTo.push_back(one);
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
    std::string reportType;      // its report-type, lower-cased
    bool disposition = false;    // a read receipt (message/disposition-notification)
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
    if (media == "multipart/report" && !w->report) {
        w->report = true;
        if (const char* t = g_mime_content_type_get_parameter(type, "report-type")) w->reportType = Lower(Trim(t));
    }
    if (media == "message/disposition-notification" || media == "message/global-disposition-notification")
        w->disposition = true;
    if (media == "message/delivery-status" || media == "message/global-delivery-status") {
        if (w->deliveryStatus.empty()) w->deliveryStatus = ObjectText(part);
    } else if (media == "message/feedback-report") {
        if (w->feedback.empty()) w->feedback = ObjectText(part);
    } else if (GMIME_IS_MESSAGE_PART(part)) {
        if (!w->returned) w->returned = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
    } else if (media == "text/rfc822-headers") {
        if (w->returnedHeaders.empty()) w->returnedHeaders = ObjectText(part);
    } else if ((media.rfind("text/", 0) == 0 || media == "application/json") && w->humanText.size() < 65536) {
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
    // "MAILER-DAEMON" with no domain, as some old servers sign.
    if (f.rfind("mailer-daemon", 0) == 0 || f.find("<mailer-daemon>") != std::string::npos) return true;
    if (ContainsAny(f, {"mail delivery subsystem", "mail delivery system"})) return true;
    return ContainsAny(Lower(subject), {"undeliver",
                                        "delivery status notification",
                                        "delivery failure",
                                        "delivery has failed",
                                        "delivery failed",
                                        "delivery_failure",
                                        "returned mail",
                                        "failure notice",
                                        "mail delivery failed",
                                        "could not be delivered",
                                        "not delivered",
                                        "mail system error",
                                        "delayed mail",
                                        "delivery delayed",
                                        "warning: message",
                                        "unzustellbar",
                                        "nicht zugestellt",
                                        "zustellungsfehler",
                                        "zustellfehler",
                                        "non remis",
                                        "non distribu",
                                        "échec de remise",
                                        "echec de remise",
                                        "échec de la remise",
                                        "no se puede entregar",
                                        "no entregado",
                                        "no entregable",
                                        "mancato recapito",
                                        "impossibile recapitare",
                                        "non recapitat",
                                        "onbestelbaar",
                                        "niet afgeleverd",
                                        "niet bezorgd",
                                        "não entregue",
                                        "nao entregue",
                                        "falha na entrega",
                                        "配信エラー",
                                        "配信不能",
                                        "不達",
                                        "未配達",
                                        "недоставлен",
                                        "не доставлен"});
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

// Every address in a text, in order, with where it starts: a local part, "@", labels, and a last
// label of two or more letters. One pass over the text.
struct Placed {
    std::string address;
    std::size_t at = 0;
};
std::vector<Placed> AddressesIn(std::string_view t) {
    std::vector<Placed> out;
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
        if (start < at && end > 0) out.push_back({std::string(t.substr(start, end - start)), start});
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
        const std::string line = Lower(text.substr(at, std::min<std::size_t>(end - at, 96)));
        std::string_view l(line);
        if (StartsWithAny(l, {"received: ", "return-path:", "message-id:"})) return at;
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
        // A ruler that announces the copy: "------ This is a copy of the message ------",
        // "----- Unsent message follows -----", "--- Mensaje original ---".
        if (!l.empty() && (l.front() == '-' || l.front() == '=')) {
            while (!l.empty() && (l.front() == '-' || l.front() == '=' || l.front() == ' ')) l.remove_prefix(1);
            if (StartsWithAny(l, {"this is a copy", "original message", "below this line"}) ||
                ContainsAny(l, {"original message", "copy of the message", "unsent message", "returned message",
                                "message follows", "headers follow", "header follows", "original headers",
                                "message header", "ursprüngliche nachricht", "message d'origine", "message original",
                                "mensaje original", "messaggio originale", "oorspronkelijk bericht",
                                "mensagem original", "元のメッセージ", "исходное сообщение"}))
                return at;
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

// The returned letter's Message-ID where a report quotes it among its words ("Message-ID:
// <...>", "Original-Message-ID: ..."), without angle brackets, or "".
std::string MessageIdInText(std::string_view text) {
    const std::string lower = Lower(text);
    const std::string_view name = "message-id:";
    for (std::size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
        if (at > 0 && IsLocalChar(lower[at - 1]) && lower[at - 1] != '-') continue;
        std::size_t i = at + name.size();
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::size_t end = i;
        if (i < text.size() && text[i] == '<') {
            end = text.substr(0, std::min(text.size(), i + 1000)).find('>', ++i);
            if (end == std::string_view::npos) continue;
        } else {
            while (end < text.size() && end - i <= 998 && text[end] > ' ') ++end;
        }
        const std::string id(text.substr(i, end - i));
        if (id.find('@') != std::string::npos && id.find_first_of(" \t<>\r\n") == std::string::npos) return id;
    }
    return {};
}

// A feedback report's fields where a provider set them among the words rather than in a
// message/feedback-report part: the block of lines from "Feedback-Type:" to the next blank line,
// when it has the fields every such report has.
std::string InlineFeedback(std::string_view text) {
    const std::string lower = Lower(text);
    for (std::size_t at = lower.find("feedback-type:"); at != std::string::npos;) {
        if (at > 0 && lower[at - 1] != '\n') {
            at = lower.find("feedback-type:", at + 1);
            continue;
        }
        std::size_t end = at;
        while (end < lower.size()) {
            const std::size_t next = lower.find('\n', end);
            if (next == std::string::npos) {
                end = lower.size();
                break;
            }
            end = next + 1;
            if (end < lower.size() && (lower[end] == '\n' || lower.compare(end, 2, "\r\n") == 0)) break;
        }
        const std::string_view block = std::string_view(lower).substr(at, end - at);
        if (block.find("\nuser-agent:") != std::string_view::npos && block.find("\nversion:") != std::string_view::npos)
            return std::string(text.substr(at, end - at));
        at = lower.find("feedback-type:", std::max(end, at + 1));  // the next block, never this one again
    }
    return {};
}

// A notification a sending service posts as JSON ({"notificationType":"Bounce", ...}): the fields
// a bounce or a complaint needs, found by where they stand. One pass, no recursion; a notice
// nested deeper than kJsonDepth ends the reading there.
struct JsonRecipient {
    std::string address, status, action, diagnostic;
};
struct JsonNotice {
    std::string type;  // notificationType or eventType
    std::string bounceType, bounceSubType, feedbackType;
    std::string headerMessageId, commonMessageId, source;
    std::string envelope;  // the notice as a string inside another ({"Type":"Notification","Message":"..."})
    std::vector<JsonRecipient> bounced, complained, delayed;
    std::vector<std::string> destination;
};

constexpr std::size_t kJsonDepth = 32;
constexpr std::size_t kJsonString = 8192;  // longer strings are cut
constexpr std::size_t kJsonItems = 1000;   // recipients, headers and destinations read

void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Four hex digits at t[i], or -1.
long Hex4(std::string_view t, std::size_t i) {
    if (i + 4 > t.size()) return -1;
    long v = 0;
    for (std::size_t k = i; k < i + 4; ++k) {
        const char c = t[k];
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// The JSON string that starts at t[i] == '"', decoded and cut at kJsonString bytes, into `out`;
// gives where it ends.
std::size_t JsonString(std::string_view t, std::size_t i, std::string& out) {
    out.clear();
    for (++i; i < t.size() && t[i] != '"'; ++i) {
        char c = t[i];
        if (c == '\\' && i + 1 < t.size()) {
            c = t[++i];
            if (c == 'u') {
                long cp = Hex4(t, i + 1);
                if (cp < 0) continue;
                i += 4;
                if (cp >= 0xD800 && cp <= 0xDBFF && i + 2 < t.size() && t[i + 1] == '\\' && t[i + 2] == 'u') {
                    const long low = Hex4(t, i + 3);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        i += 6;
                    }
                }
                if (out.size() < kJsonString) AppendUtf8(out, static_cast<unsigned>(cp));
                continue;
            }
            c = c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == 'b' ? '\b' : c == 'f' ? '\f' : c;
        }
        if (out.size() < kJsonString) out += c;
    }
    return i < t.size() ? i + 1 : i;
}

struct JsonFrame {
    bool array = false;
    std::string key;  // in an object: the key of the value being read
    std::size_t index = 0;
};

// One of the letter's headers as the notice lists them: {"name":"Message-ID","value":"<...>"}.
struct JsonHeader {
    std::size_t index = std::string::npos;
    std::string name, value;
};

void JsonValue(const std::vector<JsonFrame>& st, const std::string& value, JsonNotice& n, JsonHeader& header) {
    const std::size_t d = st.size();
    const JsonFrame& top = st.back();
    if (top.array) {
        if (d == 3 && st[0].key == "mail" && st[1].key == "destination" && n.destination.size() < kJsonItems)
            n.destination.push_back(value);
        return;
    }
    const std::string& key = top.key;
    if (d == 1) {
        if (key == "notificationType" || key == "eventType") n.type = value;
        if (key == "Message") n.envelope = value;
    } else if (d == 2) {
        const std::string& owner = st[0].key;
        if (owner == "bounce" && key == "bounceType") n.bounceType = value;
        if (owner == "bounce" && key == "bounceSubType") n.bounceSubType = value;
        if (owner == "complaint" && key == "complaintFeedbackType") n.feedbackType = value;
        if (owner == "mail" && key == "source") n.source = value;
    } else if (d == 3) {
        if (st[0].key == "mail" && st[1].key == "commonHeaders" && key == "messageId") n.commonMessageId = value;
    } else if (d == 4 && st[2].array && st[2].index < kJsonItems) {
        const std::string &owner = st[0].key, &list = st[1].key;
        const std::size_t index = st[2].index;
        std::vector<JsonRecipient>* people = owner == "bounce" && list == "bouncedRecipients"          ? &n.bounced
                                             : owner == "complaint" && list == "complainedRecipients"  ? &n.complained
                                             : owner == "deliveryDelay" && list == "delayedRecipients" ? &n.delayed
                                                                                                       : nullptr;
        if (people) {
            if (people->size() <= index) people->resize(index + 1);
            JsonRecipient& one = (*people)[index];
            if (key == "emailAddress") one.address = value;
            if (key == "status") one.status = value;
            if (key == "action") one.action = value;
            if (key == "diagnosticCode") one.diagnostic = value;
        } else if (owner == "mail" && list == "headers") {
            // The name and the value, in either order.
            if (header.index != index) header = {index, {}, {}};
            if (key == "name") header.name = value;
            if (key == "value") header.value = value;
            if (n.headerMessageId.empty() && Lower(header.name) == "message-id" && !header.value.empty())
                n.headerMessageId = header.value;
        }
    }
}

JsonNotice ReadJsonNotice(std::string_view t) {
    JsonNotice n;
    std::vector<JsonFrame> st;
    std::string text;
    JsonHeader header;
    bool key = false;  // in an object, before the colon
    std::size_t i = t.find('{');
    while (i < t.size()) {
        const char c = t[i];
        if (c == '{' || c == '[') {
            if (st.size() >= kJsonDepth) break;
            st.push_back({c == '[', {}, 0});
            key = c == '{';
            ++i;
        } else if (c == '}' || c == ']') {
            if (st.empty()) break;
            st.pop_back();
            if (st.empty()) break;  // the whole notice is read
            key = false;
            ++i;
        } else if (c == ',') {
            if (st.empty()) break;
            if (st.back().array) {
                ++st.back().index;
            } else {
                key = true;
            }
            ++i;
        } else if (c == ':') {
            key = false;
            ++i;
        } else if (c == '"') {
            i = JsonString(t, i, text);
            if (st.empty()) break;
            if (!st.back().array && key) {
                st.back().key = text.substr(0, 64);
            } else {
                JsonValue(st, text, n, header);
            }
        } else {
            ++i;  // blanks, numbers, true, false, null
        }
    }
    return n;
}

// "Owner <owner@example.com>" or "owner@example.com": the address, lower-cased, or "".
std::string AddressIn(std::string_view value) {
    const std::size_t open = value.rfind('<');
    if (open != std::string_view::npos) value.remove_prefix(open);
    return AddressOf(value);
}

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
        // The ruler that announces the copy, and blank lines after it, are no part of it.
        std::size_t start = copy;
        if (w.humanText[copy] == '-' || w.humanText[copy] == '=') start = w.humanText.find('\n', copy);
        while (start < w.humanText.size() && (w.humanText[start] == '\n' || w.humanText[start] == '\r')) ++start;
        if (start > 0 && start < w.humanText.size()) {
            GRef<GMimeMessage> copied(ParseMessage(std::string_view(w.humanText).substr(start)));
            ReturnedHeaders(copied.p, r);
        }
    }
    // The letter named among the words, where no copy of it came back.
    if (r.returnedMessageId.empty()) r.returnedMessageId = MessageIdInText(w.humanText);

    // A complaint: the recipient pressed "spam" (or the like) at their provider. Some providers
    // set the report's fields among the words rather than in a part of their own.
    if (w.feedback.empty() && w.deliveryStatus.empty()) w.feedback = InlineFeedback(w.humanText);
    if (!w.feedback.empty()) {
        const std::vector<HeaderBlock> blocks = ReadHeaderBlocks(w.feedback);
        const HeaderBlock none;
        const HeaderBlock& b = blocks.empty() ? none : blocks.front();
        r.feedbackType = Lower(Trim(Field(b, "feedback-type")));
        // A hidden address ("xxxxxxx@example.com") names nobody: the report is then tied to its
        // recipient by the returned Message-ID alone.
        std::vector<std::string> who;
        for (const auto& [name, value] : b)
            if (name == "original-rcpt-to" || name == "removal-recipient")
                if (std::string a = AddressOf(value); !a.empty() && !Redacted(a)) who.push_back(std::move(a));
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
        // Recipients without words of their own are judged on the same text: once per status.
        std::map<std::string, BouncedRecipient> onPeople;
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
            if (Trim(diagnostic).empty()) {
                auto [known, added] = onPeople.try_emplace(status + '\n' + action);
                if (added) known->second = Judged({}, status, action, people);
                BouncedRecipient one = known->second;
                one.address = address;
                one.diagnostic.clear();
                r.recipients.push_back(std::move(one));
            } else {
                r.recipients.push_back(Judged(address, status, action, OneLine(diagnostic)));
            }
        }
        if (!r.recipients.empty()) {
            r.kind = BounceKind::Bounce;
            return r;
        }
        if (anyRecipient) return r;  // delivered, relayed or expanded: no bounce
    }

    // A sending service's notification in JSON, as it sends it by mail: the bounce, complaint or
    // delay it reports, and the letter's own Message-ID from its headers (not the service's id).
    if (w.humanText.find("notificationType") != std::string::npos ||
        w.humanText.find("eventType") != std::string::npos) {
        JsonNotice n = ReadJsonNotice(w.humanText);
        if (n.type.empty() && !n.envelope.empty()) n = ReadJsonNotice(n.envelope);
        const std::string type = Lower(n.type);
        if (!type.empty()) {
            std::string id = Trim(!n.headerMessageId.empty() ? n.headerMessageId : n.commonMessageId);
            if (!id.empty() && id.front() == '<') id.erase(0, 1);
            if (!id.empty() && id.back() == '>') id.pop_back();
            if (!id.empty()) r.returnedMessageId = id;
            if (const std::string a = AddressIn(n.source); !a.empty()) r.returnedFrom = a;
            if (!n.destination.empty()) r.returnedTo.clear();
            for (const std::string& d : n.destination)
                if (const std::string a = AddressIn(d); !a.empty() && !Redacted(a)) r.returnedTo.push_back(a);
            auto named = [](const std::string& value) {
                const std::string a = AddressIn(value);
                return Redacted(a) ? std::string() : a;
            };
            auto words = [](std::string d) {
                const std::size_t semi = d.find(';');
                if (semi != std::string::npos && semi < 12) d = d.substr(semi + 1);
                return OneLine(d);
            };
            if (type == "bounce") {
                const std::string kind = Lower(n.bounceType), sub = Lower(n.bounceSubType);
                for (const JsonRecipient& one : n.bounced) {
                    const std::string address = named(one.address);
                    if (address.empty()) continue;
                    const std::string status = StatusOf(one.status);
                    if (StatusClass(status) == '2') continue;
                    const std::string action = Lower(Trim(one.action)) == "delayed" ? "delayed" : "failed";
                    BouncedRecipient b = Judged(address, status, action, words(one.diagnostic));
                    // What the service says of the bounce, where the server's words say nothing.
                    if (b.cause == BounceCause::Other) {
                        if (kind == "permanent" &&
                            (sub == "noemail" || sub == "suppressed" || sub == "onaccountsuppressionlist"))
                            b.cause = BounceCause::DeadAddress;
                        else if (sub == "mailboxfull")
                            b.cause = BounceCause::Mailbox;
                        else if (sub == "messagetoolarge" || sub == "contentrejected" || sub == "attachmentrejected")
                            b.cause = BounceCause::Sender, b.problem = SenderProblem::Content;
                        else if (kind == "transient")
                            b.cause = BounceCause::Transient;
                    }
                    // A bounce the service calls passing is no dead address unless the server
                    // said so for good.
                    if (kind == "transient" && b.cause == BounceCause::DeadAddress && StatusClass(status) != '5')
                        b.cause = BounceCause::Transient;
                    r.recipients.push_back(std::move(b));
                }
                if (!r.recipients.empty()) r.kind = BounceKind::Bounce;
            } else if (type == "complaint") {
                r.feedbackType = n.feedbackType.empty() ? std::string("abuse") : Lower(Trim(n.feedbackType));
                if (r.feedbackType != "not-spam") {
                    r.kind = BounceKind::Complaint;
                    for (const JsonRecipient& one : n.complained) {
                        BouncedRecipient c;
                        c.address = named(one.address);
                        c.action = "complained";
                        c.diagnostic = OneLine("Feedback-Type: " + r.feedbackType);
                        c.cause = BounceCause::Complaint;
                        r.recipients.push_back(std::move(c));
                    }
                    if (r.recipients.empty()) {
                        BouncedRecipient c;  // found by the returned Message-ID, if at all
                        c.action = "complained";
                        c.diagnostic = OneLine("Feedback-Type: " + r.feedbackType);
                        c.cause = BounceCause::Complaint;
                        r.recipients.push_back(std::move(c));
                    }
                }
            } else if (type == "deliverydelay") {
                for (const JsonRecipient& one : n.delayed) {
                    const std::string address = named(one.address), status = StatusOf(one.status);
                    if (address.empty() || StatusClass(status) == '2') continue;
                    r.recipients.push_back(Judged(address, status, "delayed", words(one.diagnostic)));
                }
                if (!r.recipients.empty()) r.kind = BounceKind::Bounce;
            }
            return r;  // deliveries, sends, opens: nothing to act on
        }
    }

    // A read receipt is no bounce, whatever words it has.
    if (w.disposition || w.reportType == "disposition-notification") return r;

    // A bounce in plain words: a code and the address in the text.
    if (LooksLikeBounce(from, subject) || (w.report && w.deliveryStatus.empty())) {
        // Only the server's own words: a copy of the message that follows them names other
        // addresses (its sender, its Message-ID).
        std::string text = w.humanText;
        if (const std::size_t cut = CopyStarts(text); cut != std::string::npos) text.resize(cut);
        const std::string lowerSubject = Lower(subject), lowerText = Lower(text);
        const bool later =
            ContainsAny(lowerSubject, {"delay", "will retr", "will be retr", "warning", "temporar", "verzöger",
                                       "retard", "retras", "ritard", "vertraag", "atras"}) ||
            ContainsAny(lowerText, {"delay", "will retr", "will be retr", "warning: ", "temporar", "still trying",
                                    "will keep trying", "verzöger", "weiterhin versucht", "erneut versucht",
                                    "nouvelle tentative", "seguirá intentando", "continuerà a tentare"});
        // Without a report, a 4.x.x notice that says it goes on trying is a delay; one that says
        // the server gave up has failed.
        const bool gaveUp =
            ContainsAny(lowerText, {"gave up", "giving up", "permanent", "too long", "expired",
                                    "could not be delivered", "could not deliver", "did not reach", "cannot be reached",
                                    "could not be reached", "time limit", "failed", "aufgegeben", "abandon"});
        const std::string fromAddress = AddressIn(from);
        const std::string returnedId = Lower(r.returnedMessageId);
        // The recipients, in the order they are first named, and every place each is named.
        std::vector<Placed> found;
        std::map<std::string, std::size_t> recipientOf;
        std::vector<std::pair<std::size_t, std::size_t>> named;  // (where, which recipient)
        for (Placed& p : AddressesIn(text)) {
            const std::string a = Lower(p.address);
            const std::string local = a.substr(0, a.find('@'));
            if (a == ourAddress || a == fromAddress || a == r.returnedFrom || a == returnedId ||
                local == "postmaster" || local == "mailer-daemon" || QuotedAsMessageId(lowerText, p.at))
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
        if (!r.recipients.empty()) {
            r.kind = BounceKind::Bounce;
            return r;
        }
    }
    if (LooksAutomatic(m, subject)) r.kind = BounceKind::AutoReply;
    return r;
}

}  // namespace listora
