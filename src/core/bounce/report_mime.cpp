// A report's message as GMime reads it: its parts in turn, the returned letter's headers, and the
// marks of an automatic reply.
#include "core/bounce/report_parts.h"

#include "core/bounce/report.h"
#include "core/letter/gmime_support.h"
#include "core/text/strings.h"

namespace listora::detail {

namespace {

// A message part gives the whole inner message with its headers. A leaf part gives its decoded
// content. A multipart gives "".
std::string ObjectText(GMimeObject* object) {
    if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (!inner) return {};
        char* s = g_mime_object_to_string(GMIME_OBJECT(inner), nullptr);
        std::string out = s ? s : "";
        // g_mime_object_to_string allocates the text, which must be freed with g_free.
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
        // Once added, the filter stream holds its own reference, so the local one is dropped here.
        g_object_unref(convert);
        g_mime_data_wrapper_write_to_stream(content, filtered.p);
        // Flushing pushes out bytes the filter still holds before the sink is read.
        g_mime_stream_flush(filtered.p);
    } else {
        g_mime_data_wrapper_write_to_stream(content, sink.p);
    }
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.p));
    // The bytes are copied into the string while the memory stream still holds them.
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// Groups are skipped, and the first single mailbox goes through AddressOf, so it is lower-cased or
// "" when malformed.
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

}  // namespace

void ReturnedHeaders(GMimeMessage* m, BounceReport& r) {
    // A null message leaves the report as it was.
    if (!m) return;
    // Set only when present, so an earlier Message-ID otherwise stays.
    if (const char* id = g_mime_message_get_message_id(m)) r.returnedMessageId = id;
    // From is always overwritten, with "" when there is none.
    r.returnedFrom = FirstMailbox(g_mime_message_get_from(m));
    if (InternetAddressList* to = g_mime_message_get_to(m)) {
        // To addresses are appended to any already in the report.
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
    // Gives nullptr when GMime cannot build a message.
    return g_mime_parser_construct_message(parser.p, nullptr);
}

// Called once for each part. Delivery status, feedback, the returned message and its headers keep
// only the first found, while text parts accumulate.
void Visit(GMimeObject* parent, GMimeObject* part, gpointer data) {
    (void)parent;
    auto* w = static_cast<Walk*>(data);
    GMimeContentType* type = g_mime_object_get_content_type(part);
    if (!type) return;
    const std::string media =
        Lower(std::string(g_mime_content_type_get_media_type(type) ? g_mime_content_type_get_media_type(type) : "") +
              "/" + (g_mime_content_type_get_media_subtype(type) ? g_mime_content_type_get_media_subtype(type) : ""));
    // Only the first multipart/report sets reportType.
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

bool LooksAutomatic(GMimeMessage* m, const std::string& subject) {
    GMimeObject* o = GMIME_OBJECT(m);
    const char* submitted = g_mime_object_get_header(o, "Auto-Submitted");
    // An Auto-Submitted header with any value other than "no" is enough.
    if (submitted && Lower(Trim(submitted)) != "no") return true;
    if (g_mime_object_get_header(o, "X-Autoreply") || g_mime_object_get_header(o, "X-Autorespond")) return true;
    const char* precedence = g_mime_object_get_header(o, "Precedence");
    if (precedence && Lower(Trim(precedence)) == "auto_reply") return true;
    // Prefixes match only at the start of the subject, so "Re: Out of office" is not caught. The
    // French phrase is given both as UTF-8 with its accent and without it.
    return StartsWithAny(Lower(subject),
                         {"auto:", "automatic reply", "autoreply", "auto-reply", "out of office", "out of the office",
                          "abwesenheitsnotiz", "r\xc3\xa9ponse automatique", "reponse automatique"});
}

}  // namespace listora::detail
