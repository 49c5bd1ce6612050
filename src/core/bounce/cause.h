// Why a letter came back, decided from what the receiving side said: the enhanced status code
// (RFC 3463), the SMTP reply code, the report's Action and the diagnostic text, in that order of
// trust. Only a dead address and a complaint count against the subscriber at once; a full or
// disabled mailbox and a transient failure count as soft bounces; a refusal because of the
// sender (policy, reputation, authentication, rate, content) never counts against anybody on the
// list: it is the sender's to mend. Every scan here is linear in its input.
#pragma once

#include <string>
#include <string_view>

namespace listora {

enum class BounceCause {
    DeadAddress,  // no such mailbox, domain or host: suppressed at once
    Mailbox,      // full, disabled, inactive: soft
    Sender,       // refused because of the sender: never counts against the subscriber
    Transient,    // network, routing, system, expired in the queue: soft when the report failed
    Other,        // a permanent failure that says no more: soft
    Delayed,      // a notice that delivery is still being tried: never counts
    Complaint,    // the recipient marked the letter as spam: suppressed at once
};

// What the sender should look at, for a refusal because of the sender.
enum class SenderProblem {
    None,
    Authentication,  // SPF, DKIM, DMARC
    Reputation,      // blocklists, a poor reputation
    ReverseDns,      // no PTR for the sending server
    RateLimit,       // too many letters or connections
    Content,         // spam verdict, content, size
    Virus,
    Relay,          // the server would not relay
    SenderAddress,  // the sender's own address was refused
    Policy,         // any other refusal by policy
};

struct CauseInput {
    std::string_view status;      // "5.1.1", or empty
    int smtpCode = 0;             // 550, or 0 when unknown
    std::string_view action;      // "failed", "delayed", or empty for a bounce in plain words
    std::string_view diagnostic;  // the remote server's words
};

struct CauseDecision {
    BounceCause cause = BounceCause::Other;
    SenderProblem problem = SenderProblem::None;
};

CauseDecision DecideCause(const CauseInput& input);

// The first SMTP reply code (200 to 599) in a diagnostic such as "smtp; 550 5.1.1 ...", or 0;
// `at` receives where it starts. Linear.
int SmtpCodeIn(std::string_view diagnostic, std::size_t* at = nullptr);
// The first enhanced status code ("5.7.26") of a class in `classes` in a text, or empty; `at`
// receives where it starts. Linear.
std::string EnhancedCodeIn(std::string_view text, std::string_view classes = "245", std::size_t* at = nullptr);

// "dead address", "mailbox", "sender", "transient", "other", "delayed", "complaint".
std::string_view CauseWord(BounceCause cause);
// Whether the cause suppresses at once.
bool SuppressesAtOnce(BounceCause cause);

// What a refusal because of the sender means and what to do, for people: "the domain's DMARC
// check failed: check DKIM and SPF of example.com".
std::string SenderAdvice(SenderProblem problem, std::string_view status, std::string_view senderDomain);

}  // namespace listora
