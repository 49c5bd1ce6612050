/*
 * Builds one message with GMime, ready to send. Header values are stripped of control characters
 * and made UTF-8, reading other bytes as windows-1252. The To text is parsed into an address list,
 * and every mailbox in it, including group members, becomes an envelope recipient. The Date and
 * Message-ID are made here. The body becomes a single text part with CR LF line ends and a charset
 * chosen by UTF-8 validity. After serialization with DOS newlines, the List-Unsubscribe headers
 * are spliced into the header block by hand. GMime is initialised once per process, and Ref
 * releases each GObject reference this code holds.
 */
#include "mail/mime_message.h"

#include <gmime/gmime.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>

namespace listora {

namespace {

void InitOnce() {
    static std::once_flag once;
    // call_once makes initialisation happen exactly once even when several threads build messages
    // at the same time.
    std::call_once(once, [] { g_mime_init(); });
}

// Owns one GObject reference.
template <typename T>
struct Ref {
    T* p = nullptr;
    // This takes over a reference the caller already owns and adds none, so it must wrap only a
    // pointer freshly returned by a constructor.
    explicit Ref(T* ptr) : p(ptr) {}
    ~Ref() {
        if (p) g_object_unref(p);
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
};

// Text for GMime's header functions, which take UTF-8: bytes that are not valid UTF-8 are read as
// windows-1252, the program's single-byte code page.
std::string HeaderText(std::string_view text) {
    // Control characters are removed before validation, so the converted text cannot carry a CR or
    // LF into a header either.
    std::string clean = WithoutControlCharacters(text);
    if (IsValidUtf8(clean)) return clean;
    gsize written = 0;
    gchar* utf8 = g_convert(clean.data(), static_cast<gssize>(clean.size()), "UTF-8",
                            "WINDOWS-1252", nullptr, &written, nullptr);
    // When the conversion fails, the cleaned bytes go out unchanged.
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
    // The date uses local time, with the numeric offset written by %z, for example "+0100".
    localtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S %z", &tm);  // C locale names
    return buf;
}

std::string UniqueId() {
    // Each thread has its own engine, seeded once. The shared atomic counter keeps two ids made in
    // the same second apart even if the random parts collide. The result is the time in hex, then
    // 16 hex random digits, then the counter in decimal.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    static std::atomic<unsigned long long> counter{0};
    char buf[96];
    std::snprintf(buf, sizeof buf, "%llx.%016llx.%llu",
                  static_cast<unsigned long long>(std::time(nullptr)),
                  static_cast<unsigned long long>(engine()), ++counter);
    return buf;
}

// This recurses into groups, so "Team: a@x, b@y;" yields both a@x and b@y as recipients.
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

}  // namespace

std::string WithoutControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes 128 and above are kept, so multibyte UTF-8 and windows-1252 text survive.
        if (b >= 32 && b != 127) out += c;
    }
    return out;
}

bool IsValidUtf8(std::string_view text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

MimeOutput BuildMimeMessage(const MimeInput& in) {
    InitOnce();
    MimeOutput out;
    Ref<GMimeMessage> message(g_mime_message_new(TRUE));
    GMimeMessage* m = message.p;

    const std::string fromAddress = HeaderText(in.fromAddress);
    Ref<InternetAddress> sender(
        internet_address_mailbox_new(HeaderText(in.fromName).c_str(), fromAddress.c_str()));
    // The list keeps what it needs of the mailbox, and the sender Ref drops this function's
    // reference when the build ends.
    internet_address_list_add(g_mime_message_get_from(m), sender.p);
    // The recipient text may name several addresses, separated as in any address list.
    const std::string to = HeaderText(in.toAddress);
    // An unparsable To text adds no To header and leaves recipients empty.
    if (InternetAddressList* parsed = internet_address_list_parse(nullptr, to.c_str())) {
        CollectMailboxes(parsed, out.recipients);
        internet_address_list_append(g_mime_message_get_addresses(m, GMIME_ADDRESS_TYPE_TO), parsed);
        // Its addresses are already in the message's To list, so the parsed list's own reference
        // is released here.
        g_object_unref(parsed);
    }
    g_mime_message_set_subject(m, HeaderText(in.subject).c_str(), "utf-8");
    // Date and Message-ID made here: the library's own versions read the time zone file and the
    // host name for every message.
    g_mime_object_set_header(GMIME_OBJECT(m), "Date", RfcDate().c_str(), nullptr);
    std::string messageId(1, '<');
    messageId += UniqueId();
    messageId += '@';
    // The Message-ID domain comes from the cleaned sender address, falling back to
    // "listora.invalid".
    messageId += DomainOf(fromAddress);
    messageId += '>';
    g_mime_object_set_header(GMIME_OBJECT(m), "Message-Id", messageId.c_str(), nullptr);
    g_mime_object_set_header(GMIME_OBJECT(m), "X-Mailer", HeaderText(in.mailer).c_str(), "utf-8");

    // The body, its lines joined with CR LF whatever ended them.
    std::string body;
    // The reservation leaves room for about one added CR per 32 bytes.
    body.reserve(in.body.size() + in.body.size() / 32);
    for (std::size_t i = 0; i < in.body.size(); ++i) {
        const char c = in.body[i];
        if (c == '\r' || c == '\n') {
            body += "\r\n";
            // A CR LF pair is converted once, not twice. Example: "a\rb\nc\r\n" becomes
            // "a\r\nb\r\nc\r\n".
            if (c == '\r' && i + 1 < in.body.size() && in.body[i + 1] == '\n') ++i;
        } else {
            body += c;
        }
    }
    // Only the exact text "text/html" gives an HTML part. Any other value gives text/plain.
    const bool html = in.contentType == "text/html";
    Ref<GMimePart> part(g_mime_part_new_with_type("text", html ? "html" : "plain"));
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part.p), "charset",
                                             IsValidUtf8(body) ? "utf-8" : "windows-1252");
    Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(body.data(), body.size()));
    Ref<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.p, GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part.p, content.p);
    // GMime picks a transfer encoding that keeps the part 7-bit clean, such as quoted-printable or
    // base64 for 8-bit bytes or long lines.
    g_mime_part_set_content_encoding(
        part.p, g_mime_part_get_best_content_encoding(part.p, GMIME_ENCODING_CONSTRAINT_7BIT));
    g_mime_message_set_mime_part(m, GMIME_OBJECT(part.p));

    // These are copies of the default format options, changed only to use CR LF, and freed once
    // written.
    GMimeFormatOptions* options = g_mime_format_options_clone(nullptr);
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    Ref<GMimeStream> sink(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(GMIME_OBJECT(m), options, sink.p);
    g_mime_format_options_free(options);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.p));
    // The bytes are copied out before the sink's Ref releases the memory stream that owns them.
    out.data.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
    if (!in.listUnsubscribe.empty()) {
        // Written as they are: the library would turn a long URL into encoded words, which mail
        // programs do not read as a link. The URL is ASCII, percent-encoded by the caller.
        const std::string lines = "List-Unsubscribe: <" + WithoutControlCharacters(in.listUnsubscribe) +
                                  ">\r\nList-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n";
        // The first blank line ends the header. Inserting at end + 2 places the new lines after
        // the last header's CR LF and before the blank line. Without a blank line they are
        // appended.
        const std::size_t end = out.data.find("\r\n\r\n");
        out.data.insert(end == std::string::npos ? out.data.size() : end + 2, lines);
    }
    return out;
}

}  // namespace listora
