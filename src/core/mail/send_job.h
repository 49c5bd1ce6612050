// Sending the current message: the checks of a test send and of a real send, and the send itself
// over the checked rows of the subscriber or imported list.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "mail/MailLib.h"
#include "mail/current_message.h"
#include "mail/smtp_list.h"
#include "store/post_unit.h"
#include "text/strings.h"

namespace listora {

enum class SendList { Subscribers, Imported };

// What the caller opens after a failed check.
enum class SendFollowUp { None, ServerList, PrepareMessage, LetterSettings };

struct SendCheck {
    std::string key;  // empty when the send may go
    SendFollowUp followUp = SendFollowUp::None;
    bool ok() const { return key.empty(); }
};

// A real send checks rows and ticks first; both then check the server list, the message mode,
// the reply address and the subject, in that order.
SendCheck CheckSend(SendList list, bool test, std::size_t listSize, std::size_t checkedRows,
                    const SmtpServerList& servers, const CurrentMessage& message);

// The last line whose active is "yes", or the first line when none is.
RSMTPHost ChooseServer(const SmtpServerList& servers);

struct SendRequest {
    SendList list = SendList::Subscribers;
    Lines recipients;                // the lines of the checked rows, in table order
    CurrentMessage message;
    std::string login, profileId;    // the open profile
    std::string scriptUrl;           // its script, for the unsubscribe links
    Lines structure;                 // its field structure
    RSMTPHost server;
    TransportSettings transport;
    // Addresses that must get nothing: the unsubscribers and the suppression list. Compared
    // without letter case.
    Lines skip;
};

inline constexpr std::string_view kNotOneAddress = "not one address";

struct SendOutcome {
    // sent + failed + skipped + notTried = recipients; failed counts notOneAddress too.
    std::size_t sent = 0, failed = 0, notTried = 0;
    std::size_t skipped = 0;        // unsubscribed, suppressed, or an address already mailed
    std::size_t notOneAddress = 0;  // entries with no address or several: never sent
    Lines failures;  // the recipient texts that failed, in table order
};

// (messages done, messages in all), called from the sending threads one at a time.
using SendProgressFn = std::function<void(std::size_t done, std::size_t total)>;

// Sends one message per recipient line over the server's connections (parallel ones when the server
// asks for them), at most the server's rate. A stop flag ends the send after the messages under
// way; the rows never started count as not tried. A recipient goes to exactly one address: an
// entry with none or several fails as "not one address"; an address on the skip list, or one
// that an earlier entry of this send already had (letter case ignored), is skipped.
SendOutcome RunSend(const SendRequest& request, const SendProgressFn& progress = {},
                    const std::atomic<bool>* stop = nullptr);

// The test message to `to`, personalised with `sample` for the subscriber list. Returns the
// error text, empty when the message was sent.
std::string RunTestSend(const SendRequest& request, const std::string& to, const RPostUnit& sample);

}  // namespace listora
