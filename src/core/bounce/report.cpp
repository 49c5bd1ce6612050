#include "bounce/report.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <regex>

#include "text/strings.h"

namespace listora {

namespace {

void InitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

template <typename T>
struct Ref {
    T* p = nullptr;
    explicit Ref(T* ptr) : p(ptr) {}
    ~Ref() {
        if (p) g_object_unref(p);
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
};

std::string Lower(std::string_view s) { return ToLowerAscii(s); }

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
    Ref<GMimeStream> sink(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, sink.p);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.p));
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

void ReturnedHeaders(GMimeMessage* m, BounceReport& r) {
    if (!m) return;
    if (const char* id = g_mime_message_get_message_id(m)) r.returnedMessageId = id;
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
    Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.p));
    return g_mime_parser_construct_message(parser.p, nullptr);
}

struct Walk {
    std::string deliveryStatus;  // the first delivery-status part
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
    const std::string media = Lower(std::string(g_mime_content_type_get_media_type(type) ? g_mime_content_type_get_media_type(type) : "") +
                                    "/" + (g_mime_content_type_get_media_subtype(type) ? g_mime_content_type_get_media_subtype(type) : ""));
    if (media == "multipart/report") w->report = true;
    if (media == "message/delivery-status" || media == "message/global-delivery-status") {
        if (w->deliveryStatus.empty()) w->deliveryStatus = ObjectText(part);
    } else if (GMIME_IS_MESSAGE_PART(part)) {
        if (!w->returned) w->returned = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
    } else if (media == "text/rfc822-headers") {
        if (w->returnedHeaders.empty()) w->returnedHeaders = ObjectText(part);
    } else if (media.rfind("text/", 0) == 0 && w->humanText.size() < 65536) {
        w->humanText += ObjectText(part);
        w->humanText += '\n';
    }
}

bool LooksAutomatic(GMimeMessage* m, const std::string& subject) {
    GMimeObject* o = GMIME_OBJECT(m);
    const char* submitted = g_mime_object_get_header(o, "Auto-Submitted");
    if (submitted && Lower(Trim(submitted)) != "no") return true;
    if (g_mime_object_get_header(o, "X-Autoreply") || g_mime_object_get_header(o, "X-Autorespond")) return true;
    const char* precedence = g_mime_object_get_header(o, "Precedence");
    if (precedence && Lower(Trim(precedence)) == "auto_reply") return true;
    static const std::regex subjects(
        "^(auto:|automatic reply|auto-?reply|autoreply|out of (the )?office|abwesenheitsnotiz|r.ponse automatique)",
        std::regex::icase);
    return std::regex_search(subject, subjects);
}

bool LooksLikeBounce(const std::string& from, const std::string& subject) {
    static const std::regex senders("(^|[<\\s\"])(mailer-daemon|postmaster)@|mail delivery (subsystem|system)",
                                    std::regex::icase);
    static const std::regex subjects(
        "undeliver|delivery status notification|delivery (failure|has failed|failed)|returned mail|failure notice|"
        "mail delivery failed|could not be delivered|not delivered|unzustellbar|non remis|delayed mail|"
        "delivery delayed|warning: message",
        std::regex::icase);
    return std::regex_search(from, senders) || std::regex_search(subject, subjects);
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
    InitOnce();
    BounceReport r;
    Ref<GMimeMessage> message(ParseMessage(bytes));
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
                if (const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a))) ourAddress = Lower(addr);
        }

    Walk w;
    g_mime_message_foreach(m, &Visit, &w);
    if (w.returned) {
        ReturnedHeaders(w.returned, r);
    } else if (!w.returnedHeaders.empty()) {
        Ref<GMimeMessage> headers(ParseMessage(w.returnedHeaders + "\r\n\r\n"));
        ReturnedHeaders(headers.p, r);
    }

    // A delivery status notification: one block per recipient.
    if (!w.deliveryStatus.empty()) {
        const std::vector<HeaderBlock> blocks = ReadHeaderBlocks(w.deliveryStatus);
        for (const HeaderBlock& b : blocks) {
            std::string address = AddressOf(Field(b, "final-recipient"));
            if (address.empty()) address = AddressOf(Field(b, "original-recipient"));
            if (address.empty()) continue;
            const std::string action = Lower(Trim(Field(b, "action")));
            std::string status = StatusOf(Field(b, "status"));
            if (action == "delivered" || action == "relayed" || action == "expanded") continue;
            if (status.empty()) status = action == "delayed" ? "4.0.0" : "5.0.0";
            const char c = StatusClass(status);
            if (c == '2') continue;
            std::string diagnostic = Field(b, "diagnostic-code");
            const std::size_t semi = diagnostic.find(';');
            if (semi != std::string::npos && semi < 12) diagnostic = diagnostic.substr(semi + 1);
            r.recipients.push_back({address, status, action, OneLine(diagnostic), c == '5' && action != "delayed"});
        }
        if (!r.recipients.empty()) {
            const bool anyHard = std::any_of(r.recipients.begin(), r.recipients.end(), [](const auto& x) { return x.hard; });
            r.kind = anyHard ? BounceKind::Hard : BounceKind::Soft;
            return r;
        }
    }

    // A bounce in plain words: a code and the address in the text.
    if (LooksLikeBounce(from, subject) || (w.report && w.deliveryStatus.empty())) {
        // Only the server's own words: a copy of the message that follows them names other
        // addresses (its sender, its Message-ID).
        std::string text = w.humanText;
        static const std::regex copy("(^|\n)(-+ ?(this is a copy|original message|below this line)|received: |"
                                     "return-path: |message-id: )",
                                     std::regex::icase);
        std::smatch cut;
        if (std::regex_search(text, cut, copy)) text.resize(static_cast<std::size_t>(cut.position(0)));
        static const std::regex enhanced("(^|[^0-9.])([45])\\.([0-9]{1,3})\\.([0-9]{1,3})($|[^0-9.])");
        static const std::regex basic("(^|[\\s:(#])([45][0-5][0-9])[\\s-]");
        static const std::regex address("[A-Za-z0-9._%+=-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*\\.[A-Za-z]{2,}");
        std::string status;
        std::smatch match;
        if (std::regex_search(text, match, enhanced)) {
            status = match[2].str() + "." + match[3].str() + "." + match[4].str();
        } else if (std::regex_search(text, match, basic)) {
            status = match[2].str().substr(0, 1) + ".0.0";
        } else {
            static const std::regex later("delay|will (be )?retr|warning|temporar", std::regex::icase);
            status = std::regex_search(subject, later) || std::regex_search(text, later) ? "4.0.0" : "5.0.0";
        }
        std::string diagnostic;
        if (!match.empty()) {
            const std::size_t lineStart = text.rfind('\n', static_cast<std::size_t>(match.position(0)));
            const std::size_t lineEnd = text.find('\n', static_cast<std::size_t>(match.position(0)));
            const std::size_t from0 = lineStart == std::string::npos ? 0 : lineStart + 1;
            diagnostic = OneLine(std::string_view(text).substr(from0, (lineEnd == std::string::npos ? text.size() : lineEnd) - from0));
        }
        const std::string fromAddress = AddressOf(from.substr(from.find('<') == std::string::npos ? 0 : from.find('<')));
        std::vector<std::string> found;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), address); it != std::sregex_iterator(); ++it) {
            const std::string a = Lower(it->str());
            const std::string local = a.substr(0, a.find('@'));
            if (a == ourAddress || a == fromAddress || local == "postmaster" || local == "mailer-daemon") continue;
            if (std::find(found.begin(), found.end(), a) == found.end()) found.push_back(a);
        }
        if (found.empty()) found = r.returnedTo;
        const bool hard = StatusClass(status) == '5';
        for (const std::string& a : found) r.recipients.push_back({a, status, "", diagnostic, hard});
        if (!r.recipients.empty()) {
            r.kind = hard ? BounceKind::Hard : BounceKind::Soft;
            return r;
        }
    }
    if (LooksAutomatic(m, subject)) r.kind = BounceKind::AutoReply;
    return r;
}

}  // namespace listora
