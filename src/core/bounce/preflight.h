// The deliverability check before a big send: the test message, sent to the bounce mailbox's own
// address and read back over IMAP, judged as the receiving servers see it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bounce/mailbox_client.h"
#include "core/send/send_job.h"
#include "core/store/bounce_mailbox.h"

namespace listora {

struct PreflightFinding {
    enum class Verdict {
        Good,     // as it should be
        Warning,  // works, but costs deliverability or needs a look
        Problem,  // mail will be filed as spam or a feature is lost
        Note,     // a fact (the size, what could not be known)
    };
    Verdict verdict = Verdict::Note;
    std::string text;
};

std::string_view VerdictWord(PreflightFinding::Verdict verdict);  // "ok", "warning", "problem", "note"

// The message as it arrived: its DKIM signature (present, its d= domain against the From domain,
// the header fields its h= covers), the receiving server's Authentication-Results for SPF, DKIM and
// DMARC, and its size.
std::vector<PreflightFinding> JudgeArrivedMessage(std::string_view message);

// The http or https URL of the message's List-Unsubscribe header; empty when there is none.
std::string ListUnsubscribeUrl(std::string_view message);

// What the unsubscribe link's page says: `page` is the body of a 200 answer, `failure` the
// sentence of a failed request (empty when it answered).
PreflightFinding JudgeUnsubscribePage(std::string_view page, std::string_view failure);

struct PreflightInputs {
    SendRequest request;    // the send to check: its message, server and profile
    RPostUnit sample;       // the subscriber the test message is personalised with
    BounceMailbox mailbox;  // IMAP, with the address the test message goes to
    MailboxLimits limits;
    std::chrono::seconds wait{120};  // how long to wait for the message to arrive
};

struct PreflightRun {
    std::string messageId;  // of the test message, once sent
    std::string failure;    // why the check could not be made; empty when it was
    std::vector<PreflightFinding> findings;
};

// Why the mailbox cannot take the check (no address, POP3); empty when it can.
std::string PreflightRefusal(const BounceMailbox& mailbox);

// Sends the test message to the mailbox's address, waits for it in the folder (polling every two
// seconds), judges it, moves it to the handled folder, and opens its unsubscribe link with GET
// only (which changes nothing). `stage` says what it does now. Stops soon after `cancel` is set.
PreflightRun RunPreflight(const PreflightInputs& inputs, const std::function<void(const std::string&)>& stage = {},
                          const std::atomic<bool>* cancel = nullptr);

}  // namespace listora
