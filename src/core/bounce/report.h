// What a message in the bounce mailbox says: a delivery status notification (RFC 3464
// multipart/report with message/delivery-status), a bounce in plain words as many mail systems
// write one in many languages (a 5.x.x or 4.x.x code, or only words, and the addresses: each
// recipient judged on the words given for it), a complaint (an ARF feedback report, its fields in
// a part or among the words, the address perhaps hidden), a sending service's JSON notification of
// a bounce, complaint or delay, an automatic reply, or none of these. Each bounced recipient gets
// its cause. Nothing here recurses or backtracks on the message's text: a report of any size is
// read in time linear in it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bounce/cause.h"

namespace listora {

enum class BounceKind {
    Bounce,      // a delivery report or a bounce in plain words: each recipient has its cause
    Complaint,   // a feedback report (RFC 5965) of the kind a recipient's "spam" button sends
    AutoReply,   // "out of office" and the like: no bounce
    NotABounce,  // anything else that arrived in the mailbox
};

struct BouncedRecipient {
    std::string address;     // lower-cased; empty for a complaint that names nobody
    std::string status;      // RFC 3463 "5.1.1", empty when none was given
    std::string action;      // "failed", "delayed", ... (empty for a bounce in plain words)
    std::string diagnostic;  // the remote server's words, one line, at most 300 bytes
    BounceCause cause = BounceCause::Other;
    SenderProblem problem = SenderProblem::None;
};

struct BounceReport {
    BounceKind kind = BounceKind::NotABounce;
    std::string messageId;                     // the report's own Message-ID, without angle brackets
    std::vector<BouncedRecipient> recipients;  // the failed or delayed ones
    // From the returned message or its headers, when the report carries them (attached, as
    // text/rfc822-headers, copied after the words, quoted among them, or in a JSON notification's
    // headers: never the sending service's own id).
    std::string returnedMessageId;  // without angle brackets
    std::vector<std::string> returnedTo;
    std::string returnedFrom;  // the returned message's sender, lower-cased
    std::string reportedTo;    // whom the report itself went to (a VERP address), lower-cased
    std::string feedbackType;  // a complaint's Feedback-Type, lower-cased
};

// Reads one message as it came from the mailbox. Never throws; bytes that are no message at all
// give NotABounce.
BounceReport ReadBounce(std::string_view message);

// The header blocks of a text (a message's header, the blocks of a delivery-status part), split at
// blank lines: each a list of (lower-cased name, unfolded value) in order. Lines that are no header
// field are left out; the first block of a whole message is its header.
using HeaderBlock = std::vector<std::pair<std::string, std::string>>;
std::vector<HeaderBlock> ReadHeaderBlocks(std::string_view text);

// The status class of "5.1.1" ('5', '4' or '2'), or 0 when the text is no status code.
char StatusClass(std::string_view status);

}  // namespace listora
