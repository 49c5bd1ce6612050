// What the readers of a bounce report share: the text of its fields, its message's parts, and the
// readers of each kind of report, which ReadBounce tries in turn.
#pragma once

#include <gmime/gmime.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace listora {

// From report.h, not included here: report.cpp includes this header, and no two units include
// each other.
struct BounceReport;
struct BouncedRecipient;

namespace detail {

// ---- The text of a report's fields (report_fields.cpp) ----

std::string Lower(std::string_view s);
// One line of at most `max` bytes without control characters.
std::string OneLine(std::string_view s, std::size_t max = 300);
// An address as the report names it: "rfc822; <Ann@Example.org>" gives "ann@example.org".
std::string AddressOf(std::string_view value);
// "Owner <owner@example.com>" or "owner@example.com": the address, lower-cased, or "".
std::string AddressIn(std::string_view value);
// "5.1.1 (bad destination mailbox)" gives "5.1.1"; anything that is no status code gives "".
std::string StatusOf(std::string_view value);
// An address a report has hidden: "xxxxxxx@example.com", "****@example.com".
bool Redacted(std::string_view address);
bool StartsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes);
bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> parts);
bool IsLocalChar(char c);
bool IsDomainChar(char c);
bool IsLetter(char c);
// A recipient with the cause that its status, action and the server's words give.
BouncedRecipient Judged(std::string address, std::string status, std::string action, std::string diagnostic);

// ---- The message (report_mime.cpp) ----

GMimeMessage* ParseMessage(std::string_view bytes);

// What a walk over the message's parts (Visit) finds.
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
void Visit(GMimeObject* parent, GMimeObject* part, gpointer data);

// The returned letter's Message-ID, sender and recipients, into the report.
void ReturnedHeaders(GMimeMessage* m, BounceReport& r);
bool LooksAutomatic(GMimeMessage* m, const std::string& subject);

// ---- Plain words (report_words.cpp) ----

bool LooksLikeBounce(const std::string& from, const std::string& subject);

// Every address in a text, in order, with where it starts: a local part, "@", labels, and a last
// label of two or more letters. One pass over the text.
struct Placed {
    std::string address;
    std::size_t at = 0;
};
std::vector<Placed> AddressesIn(std::string_view t);

// Where the server's own words end: the first line that starts a copy of the message.
std::size_t CopyStarts(std::string_view text);
// The returned letter's Message-ID where a report quotes it among its words, or "".
std::string MessageIdInText(std::string_view text);
// A feedback report's fields where a provider set them among the words, or "".
std::string InlineFeedback(std::string_view text);

// ---- The readers, in the order ReadBounce tries them ----

// A feedback report's fields (report_dsn.cpp): a complaint, or a letter the receiving side could
// not trust.
void ReadFeedback(std::string_view feedback, BounceReport& r);
// A delivery-status part (report_dsn.cpp); false when it names no recipient at all.
bool ReadDeliveryStatus(std::string_view deliveryStatus, std::string_view humanText, BounceReport& r);
// A sending service's JSON notification (report_json.cpp); false when the text holds none.
bool ReadJsonNotification(const std::string& humanText, BounceReport& r);
// A bounce in plain words (report_plain.cpp); false when it names no failed recipient.
bool ReadPlainBounce(const std::string& humanText, const std::string& from, const std::string& subject,
                     const std::string& ourAddress, BounceReport& r);

}  // namespace detail

}  // namespace listora
