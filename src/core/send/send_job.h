// Sending the current message: the checks of a test send and of a real send, and the send itself
// over the checked rows of the subscriber or imported list.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/letter/current_message.h"
#include "core/send/journal.h"
#include "core/send/send_feed.h"
#include "core/send/send_mail.h"
#include "core/smtp/outcome.h"
#include "core/smtp/smtp_list.h"
#include "core/store/post_unit.h"
#include "core/text/clock.h"
#include "core/text/strings.h"

namespace listora {

enum class SendList { Subscribers, Imported };

// What the caller opens after a failed check.
enum class SendFollowUp { None, ServerList, PrepareMessage, LetterSettings };

struct [[nodiscard]] SendCheck {
    std::string key;  // a catalogue key, or a text of its own; empty when the send may go
    SendFollowUp followUp = SendFollowUp::None;
    bool ok() const { return key.empty(); }
};

// A real send checks rows and ticks first; both then check the server list, the message mode,
// the reply address and the subject, in that order.
// `needServer` false: a letter judged on this machine needs no server.
SendCheck CheckSend(SendList list, bool test, std::size_t listSize, std::size_t checkedRows,
                    const SmtpServerList& servers, const CurrentMessage& message, bool needServer = true);

// The last line whose active is "yes", or the first line when none is; a blank server (no host)
// when the list is empty.
RSMTPHost ChooseServer(const SmtpServerList& servers);

struct SendRequest {
    SendList list = SendList::Subscribers;
    Lines recipients;  // the lines of the checked rows, in table order
    CurrentMessage message;
    std::string login, profileId;  // the open profile
    std::string scriptUrl;         // its script, for the unsubscribe links
    std::string linkSecret;        // signs each recipient's unsubscribe link; empty: unsigned
    std::string reportKey;         // signs each letter's Message-ID and VERP sender; empty: unsigned
    Lines structure;               // its field structure
    RSMTPHost server;
    // The relay pool: every server of the send, each getting letters by its weight within its
    // own caps and connections; empty: `server` alone. `poolEarlierSends` holds, per server of
    // the pool, when earlier messages went through it (as `earlierSends` does for one server).
    std::vector<RSMTPHost> pool;
    std::vector<std::vector<std::int64_t>> poolEarlierSends;
    TransportSettings transport;
    // Addresses that must get nothing: the unsubscribers and the suppression list. Compared
    // without letter case.
    Lines skip;
    // For a text list: the profile's subscriber records, so that a line whose address is a
    // subscriber's is personalised with that record. Must outlive the send; may be null.
    const Lines* subscriberRecords = nullptr;
    // The place of each recipient in its send's journal (a resume sends a part of it); empty:
    // recipient k is place k.
    std::vector<std::size_t> places;
    // Names the send in each letter's Message-ID (and, with the server's VERP, its envelope
    // sender), from its journal; empty: letters get unique IDs of no send.
    std::string idTag;
    // Called on the sending thread with a recipient's place: just before its message's data goes
    // to the server, and with its outcome (also for the skipped and those that are not
    // one address, before the first message goes).
    // `server`: which server of the send (its place in ServersOf()).
    std::function<void(std::size_t place, std::size_t server)> onAttempt;
    std::function<void(std::size_t place, const RecipientOutcome&)> onOutcome;
    // Called on the sending thread whenever a connection to the server opens or closes: how many
    // are open, out of the most the server allows.
    std::function<void(int open, int limit)> onConnections;
    // Called on the sending thread when nothing is left but to wait for the retries of addresses
    // refused for now, and when that wait changes (RetryWaitText says it in words).
    std::function<void(const RetryWait&)> onRetryWait;
    // Called on the sending thread when a server of the pool is set aside or reaches its cap, and
    // every 50 letters.
    std::function<void(const std::vector<RelayState>&)> onRelays;
    // A recipient refused with 4xx is tried again after these waits, within `retryWithin` of the
    // start of the send; on 421, 451 or 454 the rate is halved for the rest of the send.
    std::vector<std::chrono::milliseconds> retryWaits{std::chrono::seconds(30), std::chrono::minutes(2),
                                                      std::chrono::minutes(10)};
    std::chrono::milliseconds retryWithin = std::chrono::minutes(15);
    // When earlier messages went through this server (seconds since the epoch), for its hourly
    // and daily caps.
    std::vector<std::int64_t> earlierSends;
    const TimeSource* time = nullptr;  // the machine's clocks when null; must outlive the send
};

inline constexpr std::string_view kNotOneAddress = "not one address";

struct [[nodiscard]] SendOutcome {
    Counts counts;            // of the recipients of this run
    std::size_t retried = 0;  // tries again after a 4xx within this send
    Lines failures;           // the recipient texts that failed, in table order
    // The server could not be used at all (no connection, TLS, login refused): the send stopped
    // at once and the rest are not tried.
    std::string stoppedBecause;
    // An hourly or daily cap of the server was reached: the send paused; it may go on from then
    // (seconds since the epoch; 0 when it did not pause).
    std::int64_t pausedUntil = 0;
    // The user's stop ended the send with recipients left: not tried, or waiting to be tried again.
    bool stopped = false;
    // The most connections that were open at once, and the server's limit (the pool's together).
    int peakConnections = 0, connectionLimit = 0;
    // With several servers: how each fared.
    std::vector<RelayState> relays;
};

// The servers of a request: its pool, or its one server.
std::vector<RSMTPHost> ServersOf(const SendRequest& request);
// The servers a send uses: those ticked "use in sends", else the default one.
std::vector<RSMTPHost> SendPool(const SmtpServerList& servers);
// "Relay A (weight 2, 67 %), Relay B (weight 1, 33 %)": the pool as the send question shows it.
std::string PoolText(const std::vector<RSMTPHost>& pool);

// Who a send's letter goes to, settled before the first message: each entry with one address that
// is not on the skip list and that no earlier entry of the send had (letter case ignored).
struct SendAudience {
    std::vector<Outcome> settled;        // per entry: NotTried (to be sent), NotOneAddress or Skipped
    std::vector<std::string> reasons;    // why an entry is not sent
    std::vector<std::string> addresses;  // per entry, its one address (empty when it has none)
    std::size_t toSend = 0, left = 0, repeated = 0, notOneAddress = 0;  // left: unsubscribed or suppressed
};
SendAudience SettleAudience(const SendRequest& request);

// (messages done, messages in all), called on the sending thread.
using SendProgressFn = std::function<void(std::size_t done, std::size_t total)>;

// Sends one message per recipient line over the server's connections (parallel ones when the server
// asks for them), at most the server's rate. A stop flag ends the send after the messages under
// way; the rows never started count as not tried. A recipient goes to exactly one address: an
// entry with none or several fails as "not one address"; an address on the skip list, or one
// that an earlier entry of this send already had (letter case ignored), is skipped.
SendOutcome RunSend(const SendRequest& request, const SendProgressFn& progress = {},
                    const std::atomic<bool>* stop = nullptr);

// The record a line of a text list stands for: the subscriber's own when its address is one of
// `subscribers` (letter case ignored), else the display name of "Name <address>" and the address,
// every other field empty.
RPostUnit RecordOfListLine(std::string_view line, const Lines* subscribers);

// The List-Id of a profile's letters: "Shop <shop.example.com>", from the sender's domain.
std::string ListIdOf(std::string_view profileId, std::string_view fromAddress);

// True when the letter's body holds each recipient's unsubscribe link.
bool LetterHasUnsubscribeLink(const CurrentMessage& message);

// Why an HTML letter cannot go: its page cannot be read, or pictures it names cannot be carried
// (not there, outside the allowed folder, or not decoding as a picture), each with its reason;
// empty when it can (and for a text letter).
std::string MissingPicturesProblem(const CurrentMessage& message);

// The test letter to `to`, personalised with `sample` and with a link that changes nothing, as
// the bytes it goes out in (the same a subscriber's letter is built in). Throws MailError.
std::string SampleLetterBytes(const SendRequest& request, const std::string& to, const RPostUnit& sample);

// The test message to `to`, personalised with `sample`. Returns the
// error text, empty when the message was sent; `messageId`, when given, receives its Message-Id.
[[nodiscard]] std::string RunTestSend(const SendRequest& request, const std::string& to, const RPostUnit& sample,
                                      std::string* messageId = nullptr);

}  // namespace listora
