#include "core/letter/mime_message.h"

#include <gmime/gmime.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <random>

#include "core/letter/gmime_support.h"
#include "core/letter/html_letter.h"
#include "core/text/strings.h"

namespace listora {

namespace {

// Text for GMime's header functions, which take UTF-8: bytes that are not valid UTF-8 are read as
// windows-1252, the program's single-byte code page.
std::string HeaderText(std::string_view text) {
    std::string clean = WithoutControlCharacters(text);
    if (IsValidUtf8(clean)) return clean;
    gsize written = 0;
    gchar* utf8 =
        g_convert(clean.data(), static_cast<gssize>(clean.size()), "UTF-8", "WINDOWS-1252", nullptr, &written, nullptr);
    if (!utf8) return clean;
    std::string out(utf8, written);
    g_free(utf8);
    return out;
}

std::string DomainOf(const std::string& address) {
    const std::size_t at = address.rfind('@');
    std::string domain = at == std::string::npos ? std::string() : address.substr(at + 1);
    for (char c : domain)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return "listora.invalid";
    return domain.empty() ? "listora.invalid" : domain;
}

std::string RfcDate() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S %z", &tm);  // C locale names
    return buf;
}

std::string UniqueId() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    static std::atomic<unsigned long long> counter{0};
    char buf[96];
    std::snprintf(buf, sizeof buf, "%llx.%016llx.%llu", static_cast<unsigned long long>(std::time(nullptr)),
                  static_cast<unsigned long long>(engine()), ++counter);
    return buf;
}

void CollectMailboxes(InternetAddressList* list, std::vector<std::string>& out) {
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
            const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
            if (addr && *addr) out.emplace_back(addr);
        } else if (INTERNET_ADDRESS_IS_GROUP(a)) {
            CollectMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out);
        }
    }
}

// A recipient the quick way writes as it stands: letters, digits and . _ + - around one @.
bool PlainAddress(std::string_view a) {
    if (a.empty() || a.size() > 254) return false;
    std::size_t at = std::string_view::npos;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char c = a[i];
        if (c == '@') {
            if (at != std::string_view::npos) return false;
            at = i;
        } else if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '+' || c == '-')) {
            return false;
        }
    }
    if (at == std::string_view::npos || at == 0 || at + 1 == a.size()) return false;
    const std::string_view local = a.substr(0, at), domain = a.substr(at + 1);
    for (std::string_view part : {local, domain})
        if (part.front() == '.' || part.back() == '.' || part.find("..") != std::string_view::npos) return false;
    return true;
}

// The header line of `name` (with its folded continuation lines) in a built header block.
std::string HeaderLines(std::string_view block, std::string_view name) {
    std::size_t at = 0;
    while (at < block.size()) {
        std::size_t end = block.find("\r\n", at);
        if (end == std::string_view::npos) end = block.size();
        if (block.compare(at, name.size(), name) == 0 && block.size() > at + name.size() &&
            block[at + name.size()] == ':') {
            std::size_t stop = end;
            while (stop + 2 < block.size() && (block[stop + 2] == ' ' || block[stop + 2] == '\t')) {
                const std::size_t more = block.find("\r\n", stop + 2);
                stop = more == std::string_view::npos ? block.size() : more;
            }
            return std::string(block.substr(at, std::min(stop + 2, block.size()) - at));
        }
        at = end + 2;
    }
    return {};
}

// A name the quick way writes as it stands: ASCII letters and digits, single spaces between words.
// GMime writes such a name without quotes too; anything else goes the library's way.
bool PlainName(std::string_view n) {
    if (n.empty()) return true;
    if (n.size() > 64 || n.front() == ' ' || n.back() == ' ') return false;
    for (std::size_t i = 0; i < n.size(); ++i) {
        const char c = n[i];
        if (c == ' ') {
            if (n[i + 1] == ' ') return false;
        } else if (!std::isalnum(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Written as they are: the library would turn a long URL into encoded words, which mail programs
// do not read as a link. The URL is ASCII, percent-encoded by the caller.
std::string ListHeaders(std::string_view listUnsubscribe, std::string_view listId) {
    std::string lines;
    if (!listId.empty()) lines += "List-Id: " + WithoutControlCharacters(listId) + "\r\n";
    if (!listUnsubscribe.empty())
        lines += "List-Unsubscribe: <" + WithoutControlCharacters(listUnsubscribe) +
                 ">\r\nList-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n";
    return lines;
}

std::string RandomBoundary() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    char buf[48];
    std::snprintf(buf, sizeof buf, "=_listora_%016llx", static_cast<unsigned long long>(engine()));
    return buf;
}

// A text part: the lines joined with CR LF whatever ended them, the charset its bytes are in, and
// the transfer encoding that keeps every line under 998 bytes.
GMimePart* NewTextPart(const char* subtype, std::string_view text) {
    std::string body;
    body.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            body += "\r\n";
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            body += c;
        }
    }
    GMimePart* part = g_mime_part_new_with_type("text", subtype);
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset",
                                             IsValidUtf8(body) ? "utf-8" : "windows-1252");
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(body.data(), body.size()));
    GRef<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.p, GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part, content.p);
    g_mime_part_set_content_encoding(part, g_mime_part_get_best_content_encoding(part, GMIME_ENCODING_CONSTRAINT_7BIT));
    return part;
}

// A picture's part, its base64 written as it was encoded once for the send.
GMimePart* NewPicturePart(const MimePicture& p) {
    const std::size_t slash = p.contentType.find('/');
    const std::string type = slash == std::string::npos ? "application" : p.contentType.substr(0, slash);
    const std::string subtype = slash == std::string::npos ? "octet-stream" : p.contentType.substr(slash + 1);
    GMimePart* part = g_mime_part_new_with_type(type.c_str(), subtype.c_str());
    g_mime_object_set_content_id(GMIME_OBJECT(part), p.contentId.c_str());
    g_mime_object_set_disposition(GMIME_OBJECT(part), "inline");
    if (!p.fileName.empty()) g_mime_part_set_filename(part, HeaderText(p.fileName).c_str());
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(p.base64.data(), p.base64.size()));
    GRef<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.p, GMIME_CONTENT_ENCODING_BASE64));
    g_mime_part_set_content(part, content.p);
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
    return part;
}

}  // namespace

MimePicture EncodePicture(const LetterPicture& picture) {
    MimePicture p;
    p.contentId = picture.contentId;
    p.contentType = picture.contentType;
    p.fileName = picture.fileName;
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(picture.bytes.data()), picture.bytes.size());
    const std::string_view all(encoded);
    p.base64.reserve(all.size() + all.size() / 38 + 2);
    for (std::size_t at = 0; at < all.size(); at += 76) {
        p.base64.append(all.substr(at, 76));
        p.base64 += "\r\n";
    }
    g_free(encoded);
    return p;
}

MessageFactory::MessageFactory(MimeInput shared) : shared_(std::move(shared)) {
    // The parts' boundaries are the send's own, the same whichever way a message is built.
    if (shared_.boundary.empty() && shared_.contentType == "text/html") shared_.boundary = RandomBoundary();
    MimeInput probe = shared_;
    probe.toAddress = "probe@example.invalid";
    probe.body = "probe\r\n";
    probe.listUnsubscribe.clear();
    const MimeOutput built = BuildMimeMessage(probe);
    const std::size_t end = built.data.find("\r\n\r\n");
    if (end == std::string::npos) return;
    const std::string_view block(built.data.data(), end + 2);
    const std::string from = HeaderLines(block, "From"), subject = HeaderLines(block, "Subject");
    mailer_ = HeaderLines(block, "X-Mailer");
    domain_ = DomainOf(HeaderText(shared_.fromAddress));
    fromSubject_ = from + subject;
    // The order the library writes them in, which the quick way repeats.
    const std::string expected = "Date: " + HeaderLines(block, "Date").substr(6) + fromSubject_ +
                                 "To: probe@example.invalid\r\n" + HeaderLines(block, "Message-Id") + mailer_ +
                                 "MIME-Version: 1.0\r\n";
    quick_ = !from.empty() && !subject.empty() && !mailer_.empty() && block.substr(0, expected.size()) == expected;
    prepareParts();
}

MimeOutput MessageFactory::build(std::string_view toAddress, std::string_view body, std::string_view listUnsubscribe,
                                 std::string_view messageIdLocal, std::string_view subject) const {
    return build(Personal{toAddress, {}, body, {}, listUnsubscribe, messageIdLocal, subject});
}

namespace {

// Whether the bytes are all 1 to 127: nothing beyond ASCII, no NUL.
bool PlainAsciiBytes(const char* p, std::size_t n) {
    return AsciiPrefix(std::string_view(p, n)) == n && !std::memchr(p, '\0', n);
}

// The size a body takes the quick way (its lines joined with CR LF), or -1 when it cannot: a
// byte that is not ASCII, a NUL, a line over 998 bytes; with `endsInNewline` also one that does not
// end in a line end.
long QuickSize(std::string_view body, bool endsInNewline) {
    std::size_t size = 0;
    const char* p = body.data();
    const char* const end = p + body.size();
    while (p < end) {
        const char* stop = FindLineBreak(p, end);
        const auto length = static_cast<std::size_t>(stop - p);
        if (length > 998 || !PlainAsciiBytes(p, length)) return -1;
        size += length;
        if (stop == end) break;
        size += 2;
        p = AfterLineBreak(stop, end);
    }
    if (endsInNewline && (body.empty() || (body.back() != '\r' && body.back() != '\n'))) return -1;
    return static_cast<long>(size);
}

void AppendLines(std::string& d, std::string_view body) {
    const char* p = body.data();
    const char* const end = p + body.size();
    while (p < end) {
        const char* stop = FindLineBreak(p, end);
        d.append(p, static_cast<std::size_t>(stop - p));
        if (stop == end) break;
        d += "\r\n";
        p = AfterLineBreak(stop, end);
    }
}

constexpr std::string_view kTextMark = "listora-text-part-3f9c1e";
constexpr std::string_view kHtmlMark = "listora-html-part-3f9c1e";

}  // namespace

void MessageFactory::prepareParts() {
    // An HTML letter with its text beside it (and its pictures): the library writes a probe with a
    // mark for each body once; each message then writes its bodies between the probe's pieces.
    if (!quick_ || shared_.contentType != "text/html") return;
    MimeInput probe = shared_;
    probe.toAddress = "probe@example.invalid";
    probe.textBody = std::string(kTextMark) + "\r\n";
    probe.body = std::string(kHtmlMark) + "\r\n";
    probe.listUnsubscribe.clear();
    probe.listId.clear();
    const std::string built = BuildMimeMessage(probe).data;
    const std::size_t end = built.find("\r\n\r\n");
    const std::size_t mime = built.find("\r\nMIME-Version: 1.0\r\n");
    if (end == std::string::npos || mime == std::string::npos || mime > end) return;
    partsType_ = built.substr(mime + 21, end + 2 - (mime + 21));  // Content-Type of the whole
    const std::string body = built.substr(end + 4);
    const std::size_t text = body.find(kTextMark), html = body.find(kHtmlMark);
    if (text == std::string::npos || html == std::string::npos || html < text ||
        body.find(kTextMark, text + 1) != std::string::npos || body.find(kHtmlMark, html + 1) != std::string::npos)
        return;
    beforeText_ = body.substr(0, text);
    betweenParts_ = body.substr(text + kTextMark.size() + 2, html - text - kTextMark.size() - 2);
    afterHtml_ = body.substr(html + kHtmlMark.size() + 2);
    partsQuick_ = partsType_.rfind("Content-Type: multipart/", 0) == 0;
}

MimeOutput MessageFactory::build(const Personal& p) const {
    const std::string_view toAddress = p.toAddress, body = p.body, listUnsubscribe = p.listUnsubscribe,
                           messageIdLocal = p.messageIdLocal, subject = p.subject;
    // The quick way: a plain address (with a plain name or none) under the shared subject, and
    // bodies of ASCII lines of at most 998 bytes, which go as they are (no transfer encoding,
    // charset utf-8): one part, or the text and the page (and the pictures, encoded once) between
    // the pieces the library wrote for the send.
    const bool ownSubject = !subject.empty() && subject != shared_.subject;
    const bool hasPictures = shared_.pictures && !shared_.pictures->empty();
    const bool parts = !p.textBody.empty();
    bool quick = quick_ && !ownSubject && PlainAddress(toAddress) && PlainName(p.toName);
    long size = 0;
    if (quick && !parts) {
        quick = !hasPictures;
        size = QuickSize(body, false);
    } else if (quick) {
        quick = partsQuick_;
        const long text = QuickSize(p.textBody, true), html = QuickSize(body, true);
        size = text < 0 || html < 0 ? -1 : text + html;
    }
    if (!quick || size < 0) {
        MimeInput in = shared_;
        in.toAddress.assign(toAddress);
        in.toName.assign(p.toName);
        in.body.assign(body);
        in.textBody.assign(p.textBody);
        in.listUnsubscribe.assign(listUnsubscribe);
        in.messageIdLocal.assign(messageIdLocal);
        if (ownSubject) in.subject.assign(subject);
        return BuildMimeMessage(in);
    }
    MimeOutput out;
    out.recipients.emplace_back(toAddress);
    std::string& d = out.data;
    d.reserve(static_cast<std::size_t>(size) + fromSubject_.size() + mailer_.size() + listUnsubscribe.size() + 400 +
              (parts ? beforeText_.size() + betweenParts_.size() + afterHtml_.size() : 0));
    d += "Date: ";
    d += RfcDate();
    d += "\r\n";
    d += fromSubject_;
    d += "To: ";
    if (!p.toName.empty()) {
        d += p.toName;
        d += " <";
        d += toAddress;
        d += '>';
    } else {
        d += toAddress;
    }
    d += "\r\nMessage-Id: <";
    if (messageIdLocal.empty())
        d += UniqueId();
    else
        d += WithoutControlCharacters(messageIdLocal);
    d += '@';
    d += domain_;
    d += ">\r\n";
    d += mailer_;
    d += "MIME-Version: 1.0\r\n";
    if (parts) {
        d += partsType_;
        d += ListHeaders(listUnsubscribe, shared_.listId);
        d += "\r\n";
        d += beforeText_;
        AppendLines(d, p.textBody);
        d += betweenParts_;
        AppendLines(d, body);
        d += afterHtml_;
        return out;
    }
    d += "Content-Type: ";
    d += shared_.contentType == "text/html" ? "text/html" : "text/plain";
    d += "; charset=utf-8\r\n";
    d += ListHeaders(listUnsubscribe, shared_.listId);
    d += "\r\n";
    AppendLines(d, body);
    if (!body.empty() && body.back() != '\r' && body.back() != '\n') d += "\r\n";  // as the library ends it
    return out;
}

std::string WithoutControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 32 && b != 127) out += c;
    }
    return out;
}

bool IsValidUtf8(std::string_view text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

MimeOutput BuildMimeMessage(const MimeInput& in) {
    InitGMimeOnce();
    MimeOutput out;
    GRef<GMimeMessage> message(g_mime_message_new(TRUE));
    GMimeMessage* m = message.p;

    const std::string fromAddress = HeaderText(in.fromAddress);
    GRef<InternetAddress> sender(internet_address_mailbox_new(HeaderText(in.fromName).c_str(), fromAddress.c_str()));
    internet_address_list_add(g_mime_message_get_from(m), sender.p);
    // The recipient text may name several addresses, separated as in any address list; a name
    // given beside one address is its display name.
    const std::string to = HeaderText(in.toAddress);
    if (InternetAddressList* parsed = internet_address_list_parse(nullptr, to.c_str())) {
        CollectMailboxes(parsed, out.recipients);
        const std::string name = HeaderText(in.toName);
        if (!name.empty() && internet_address_list_length(parsed) == 1 && out.recipients.size() == 1) {
            GRef<InternetAddress> named(internet_address_mailbox_new(name.c_str(), out.recipients[0].c_str()));
            internet_address_list_add(g_mime_message_get_addresses(m, GMIME_ADDRESS_TYPE_TO), named.p);
        } else {
            internet_address_list_append(g_mime_message_get_addresses(m, GMIME_ADDRESS_TYPE_TO), parsed);
        }
        g_object_unref(parsed);
    }
    g_mime_message_set_subject(m, HeaderText(in.subject).c_str(), "utf-8");
    // Date and Message-ID made here: the library's own versions read the time zone file and the
    // host name for every message.
    g_mime_object_set_header(GMIME_OBJECT(m), "Date", RfcDate().c_str(), nullptr);
    std::string messageId(1, '<');
    messageId += in.messageIdLocal.empty() ? UniqueId() : WithoutControlCharacters(in.messageIdLocal);
    messageId += '@';
    messageId += DomainOf(fromAddress);
    messageId += '>';
    g_mime_object_set_header(GMIME_OBJECT(m), "Message-Id", messageId.c_str(), nullptr);
    if (!in.mailer.empty())
        g_mime_object_set_header(GMIME_OBJECT(m), "X-Mailer", HeaderText(in.mailer).c_str(), "utf-8");

    // The body: one part; an HTML page with its text beside it (multipart/alternative) and its
    // pictures with it (multipart/related).
    const bool html = in.contentType == "text/html";
    GRef<GMimePart> main(NewTextPart(html ? "html" : "plain", in.body));
    GMimeObject* top = GMIME_OBJECT(main.p);
    const std::string stem = in.boundary.empty() ? RandomBoundary() : in.boundary;
    std::optional<GRef<GMimeMultipart>> related, alternative;
    if (html && in.pictures && !in.pictures->empty()) {
        related.emplace(g_mime_multipart_new_with_subtype("related"));
        g_mime_object_set_content_type_parameter(GMIME_OBJECT(related->p), "type", "text/html");
        g_mime_multipart_set_boundary(related->p, (stem + "_r").c_str());
        g_mime_multipart_add(related->p, top);
        for (const MimePicture& p : *in.pictures) {
            GRef<GMimePart> picture(NewPicturePart(p));
            g_mime_multipart_add(related->p, GMIME_OBJECT(picture.p));
        }
        top = GMIME_OBJECT(related->p);
    }
    if (html && !in.textBody.empty()) {
        alternative.emplace(g_mime_multipart_new_with_subtype("alternative"));
        g_mime_multipart_set_boundary(alternative->p, (stem + "_a").c_str());
        GRef<GMimePart> text(NewTextPart("plain", in.textBody));
        g_mime_multipart_add(alternative->p, GMIME_OBJECT(text.p));
        g_mime_multipart_add(alternative->p, top);
        top = GMIME_OBJECT(alternative->p);
    }
    g_mime_message_set_mime_part(m, top);

    GMimeFormatOptions* options = g_mime_format_options_clone(nullptr);
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    GRef<GMimeStream> sink(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(GMIME_OBJECT(m), options, sink.p);
    g_mime_format_options_free(options);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.p));
    out.data.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
    if (const std::string lines = ListHeaders(in.listUnsubscribe, in.listId); !lines.empty()) {
        const std::size_t end = out.data.find("\r\n\r\n");
        out.data.insert(end == std::string::npos ? out.data.size() : end + 2, lines);
    }
    return out;
}

std::string MessageIdOf(std::string_view data) {
    const std::string_view header = data.substr(0, data.find("\r\n\r\n"));
    std::size_t at = 0;
    while (at < header.size()) {
        std::size_t end = header.find("\r\n", at);
        if (end == std::string_view::npos) end = header.size();
        const std::string_view line = header.substr(at, end - at);
        if (line.size() > 11 && EqualsIgnoreCase(line.substr(0, 11), "Message-Id:")) {
            const std::size_t open = line.find('<'), close = line.rfind('>');
            if (open != std::string_view::npos && close != std::string_view::npos && close > open)
                return std::string(line.substr(open + 1, close - open - 1));
        }
        at = end + 2;
    }
    return {};
}

}  // namespace listora
