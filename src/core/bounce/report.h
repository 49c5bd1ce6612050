// What a message in the bounce mailbox says: a delivery status notification (RFC 3464
// multipart/report with message/delivery-status), one of the common bounces in plain words (a
// 5.x.x or 4.x.x code and the address), an automatic reply, or none of these.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace listora {

enum class BounceKind {
    Hard,        // 5.x.x: the address does not take mail
    Soft,        // 4.x.x: for now (a full mailbox, a server that is down)
    AutoReply,   // "out of office" and the like: no bounce
    NotABounce,  // anything else that arrived in the mailbox
};

struct BouncedRecipient {
    std::string address;     // lower-cased
    std::string status;      // RFC 3463 "5.1.1"
    std::string action;      // "failed", "delayed", ... (empty for a bounce in plain words)
    std::string diagnostic;  // the remote server's words, one line, at most 300 bytes
    bool hard = false;
};

struct BounceReport {
    BounceKind kind = BounceKind::NotABounce;
    std::string messageId;  // the report's own Message-ID, without angle brackets
    std::vector<BouncedRecipient> recipients;  // the failed or delayed ones
    // From the returned message or its headers, when the report carries them.
    std::string returnedMessageId;  // without angle brackets
    std::vector<std::string> returnedTo;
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
