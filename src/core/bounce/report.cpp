#include "core/bounce/report.h"

#include "core/bounce/report_parts.h"
#include "core/letter/gmime_support.h"

namespace listora {

BounceReport ReadBounce(std::string_view bytes) {
    InitGMimeOnce();
    BounceReport r;
    GRef<GMimeMessage> message(detail::ParseMessage(bytes));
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
                    ourAddress = detail::Lower(addr);
        }
    r.reportedTo = ourAddress;

    detail::Walk w;
    g_mime_message_foreach(m, &detail::Visit, &w);
    if (w.returned) {
        detail::ReturnedHeaders(w.returned, r);
    } else if (!w.returnedHeaders.empty()) {
        GRef<GMimeMessage> headers(detail::ParseMessage(w.returnedHeaders + "\r\n\r\n"));
        detail::ReturnedHeaders(headers.p, r);
    } else if (const std::size_t copy = detail::CopyStarts(w.humanText); copy != std::string::npos) {
        // A bounce in plain words with the message copied after them: its headers name the letter.
        // The ruler that announces the copy, and blank lines after it, are no part of it.
        std::size_t start = copy;
        if (w.humanText[copy] == '-' || w.humanText[copy] == '=') start = w.humanText.find('\n', copy);
        while (start < w.humanText.size() && (w.humanText[start] == '\n' || w.humanText[start] == '\r')) ++start;
        if (start > 0 && start < w.humanText.size()) {
            GRef<GMimeMessage> copied(detail::ParseMessage(std::string_view(w.humanText).substr(start)));
            detail::ReturnedHeaders(copied.p, r);
        }
    }
    // The letter named among the words, where no copy of it came back.
    if (r.returnedMessageId.empty()) r.returnedMessageId = detail::MessageIdInText(w.humanText);

    // A complaint: the recipient pressed "spam" (or the like) at their provider. Some providers
    // set the report's fields among the words rather than in a part of their own.
    if (w.feedback.empty() && w.deliveryStatus.empty()) w.feedback = detail::InlineFeedback(w.humanText);
    if (!w.feedback.empty()) {
        detail::ReadFeedback(w.feedback, r);
        return r;
    }

    // A delivery status notification: one block per recipient.
    if (!w.deliveryStatus.empty() && detail::ReadDeliveryStatus(w.deliveryStatus, w.humanText, r)) return r;

    // A sending service's notification in JSON, as it sends it by mail: the bounce, complaint or
    // delay it reports, and the letter's own Message-ID from its headers (not the service's id).
    if (detail::ReadJsonNotification(w.humanText, r)) return r;

    // A read receipt is no bounce, whatever words it has.
    if (w.disposition || w.reportType == "disposition-notification") return r;

    // A bounce in plain words: a code and the address in the text.
    if ((detail::LooksLikeBounce(from, subject) || (w.report && w.deliveryStatus.empty())) &&
        detail::ReadPlainBounce(w.humanText, from, subject, ourAddress, r))
        return r;
    if (detail::LooksAutomatic(m, subject)) r.kind = BounceKind::AutoReply;
    return r;
}

}  // namespace listora
