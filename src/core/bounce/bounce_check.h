// The bounce check of a profile: reads what arrived in its bounce mailbox, judges each message,
// finds the subscriber and the send it belongs to, and says what to do. It writes nothing itself
// until record(): the caller first puts the addresses to suppress on the suppression list (under
// its lock), then record() keeps the soft bounces, notes each bounce in its send's journal, lists
// the reports it could not tie to a letter of ours for review and marks the reports handled.
// Only a report that carries our signature for a letter and its address moves anybody; a message
// that is neither a report nor an automatic reply is left where it is, unread. A crash in between reads the messages
// again, and counts nothing twice: every bounce is keyed by its report.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bounce/cause.h"
#include "core/bounce/mailbox_client.h"
#include "core/bounce/report.h"
#include "core/bounce/review.h"
#include "core/send/journal.h"
#include "core/store/data_folder.h"
#include "core/store/suppression.h"

namespace listora {

// ID + "_bounces.txt": the soft bounces of the last days, "address TAB time TAB status TAB key".
std::string SoftBounceFileName(std::string_view profileId);
// ID + "_mailbox_seen.txt": POP3 messages already handled, one UIDL a line.
std::string SeenMailFileName(std::string_view profileId);

struct BounceCounts {
    std::size_t messages = 0;    // read from the mailbox
    std::size_t hard = 0;        // reports of a dead address
    std::size_t soft = 0;        // reports of a full or disabled mailbox, or a failure for now
    std::size_t complaints = 0;  // feedback reports: the recipient marked the letter as spam
    std::size_t senderSide = 0;  // refused because of the sender: nobody on the list is blamed
    std::size_t delayed = 0;     // notices that delivery is still being tried: never counted
    std::size_t autoReplies = 0;
    std::size_t unattributed = 0;  // reports that prove no tie to a letter of ours: listed for review
    std::size_t other = 0;         // neither a report nor an automatic reply: left where it is, unread
    std::size_t suppressed = 0;    // addresses newly put on the suppression list
    std::size_t failed = 0;        // messages that could not be read (too large, unreadable): set aside
    std::size_t left = 0;          // more than one run reads: left for the next
};

// The receiving side refused letters because of the sender: one line per receiving domain and
// cause, for the sender to mend.
struct SenderRefusal {
    std::string domain;  // the receiving domain
    std::string status;  // "5.7.26", or the SMTP code when no status was given
    SenderProblem problem = SenderProblem::None;
    std::size_t letters = 0;
    std::string senderDomain;  // the sending domain the letters came from, when known
    std::string example;       // the receiving server's words, once
    // "gmail.com refused 312 letters: 5.7.26 the domain's DMARC check failed: check DKIM and SPF of
    // example.com; no address was suppressed."
    std::string text() const;
};

struct BounceInputs {
    BounceMailbox mailbox;
    MailboxLimits limits;
    DataFolder folder{""};
    std::string profileId;
    Lines subscribers;                  // the subscriber records, to find whose address bounced
    Lines suppressed;                   // addresses already suppressed (lower case)
    std::int64_t now = 0;               // seconds since the epoch
    std::size_t mostMessages = 100000;  // read in one run; the rest waits for the next
};

// Every report as the check judged it: for the JSON, and for the user to see what was left.
struct ReportSummary {
    std::string kind;  // "bounce", "complaint"
    std::string cause;
    std::vector<std::string> addresses;  // the signed recipient when attributed, else what it names
    bool attributed = false;
    std::string why;  // when not attributed: why
};

// One bounce as the check judged it.
struct BounceDetail {
    std::string cause;    // CauseWord: "dead address", …; "sender" for a refusal because of the sender
    std::string address;  // the recipient ("-" when a sender refusal names none)
    std::string status;   // "5.1.1", empty when the report gave none
    int code = 0;         // the SMTP reply code of the remote server's words, 0 when none
    std::string text;     // the remote server's words
    // For people: "dead address ann@x.org 5.1.1 user unknown".
    std::string line() const;
};

class BounceCheck {
public:
    BounceCheck(BounceInputs inputs, const std::atomic<bool>* cancel = nullptr);
    ~BounceCheck();
    // Fetches and judges every message not handled before; progress(done, total). Throws
    // MailboxError (also when cancelled).
    void read(const std::function<void(std::size_t, std::size_t)>& progress = {});
    // The addresses to suppress now, with their reasons (hard bounces, and soft ones over the limit).
    const std::vector<SuppressedAddress>& toSuppress() const { return toSuppress_; }
    const BounceCounts& counts() const { return counts_; }
    // Each bounce, in the order read.
    const std::vector<BounceDetail>& details() const { return details_; }
    // Each delivery report or complaint read, attributed or not.
    const std::vector<ReportSummary>& reports() const { return reports_; }
    // The reports not tied to a letter of ours, as they will be listed for review.
    const std::vector<ReviewEntry>& forReview() const { return review_; }
    // The refusals because of the sender, the most letters first.
    const std::vector<SenderRefusal>& senderRefusals() const { return refusals_; }
    // When several receiving domains refused for the sender's reputation or authentication: a
    // line that says the problem is the sending domain or server; else empty.
    std::string senderVerdict() const;
    // After the suppressions were saved: the soft-bounce file, the journals, the mailbox.
    void record();

private:
    BounceInputs in_;
    std::unique_ptr<MailboxClient> client_;
    BounceCounts counts_;
    std::vector<SuppressedAddress> toSuppress_;
    std::vector<BounceDetail> details_;
    std::vector<ReportSummary> reports_;
    std::vector<ReviewEntry> review_;
    std::vector<std::string> handled_;
    std::vector<std::string> leftAlone_;                        // people's own mail: never moved, left unread
    Lines softLines_;                                           // the soft-bounce file as it will be written
    std::vector<std::pair<std::string, JournalBounce>> notes_;  // journal path and its new line
    std::vector<SenderRefusal> refusals_;
    std::vector<std::pair<std::string, SenderRefusal>> journalRefusals_;  // per send
    std::vector<std::string> setAside_;                                   // messages that could not be read
};

}  // namespace listora
