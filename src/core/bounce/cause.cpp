#include "core/bounce/cause.h"

#include <algorithm>

#include "core/bounce/cause_words.h"
#include "core/text/strings.h"

namespace listora {

// The words, called by their names alone: in DecideCause, "detail" is a status code's last number.
using detail::Has;
using detail::HasAny;
using detail::IsAlnum;
using detail::SaysDeadHost;
using detail::SaysDeadOther;
using detail::SaysDeadUser;
using detail::SaysMailbox;
using detail::SaysPolicy;
using detail::SaysTransient;
using detail::SpecificSenderProblem;

int SmtpCodeIn(std::string_view d, std::size_t* at) {
    for (std::size_t i = 0; i + 3 <= d.size(); ++i) {
        if (i > 0 && (IsAlnum(d[i - 1]) || d[i - 1] == '.')) continue;
        const char a = d[i], b = d[i + 1], c = d[i + 2];
        if (a < '2' || a > '5' || b < '0' || b > '5' || c < '0' || c > '9') continue;
        if (i + 3 < d.size() && (IsAlnum(d[i + 3]) || d[i + 3] == '.')) continue;
        if (at) *at = i;
        return (a - '0') * 100 + (b - '0') * 10 + (c - '0');
    }
    return 0;
}

std::string EnhancedCodeIn(std::string_view t, std::string_view classes, std::size_t* at) {
    for (std::size_t i = 0; i + 5 <= t.size(); ++i) {
        const char cls = t[i];
        if (classes.find(cls) == std::string_view::npos || t[i + 1] != '.') continue;
        if (i > 0 && (IsAlnum(t[i - 1]) || t[i - 1] == '.')) continue;
        std::size_t j = i + 2, subject = 0, detail = 0;
        while (j < t.size() && j - (i + 2) < 4 && t[j] >= '0' && t[j] <= '9') ++j, ++subject;
        if (subject == 0 || subject > 3 || j >= t.size() || t[j] != '.') continue;
        const std::size_t detailStart = ++j;
        while (j < t.size() && j - detailStart < 4 && t[j] >= '0' && t[j] <= '9') ++j, ++detail;
        if (detail == 0 || detail > 3) continue;
        if (j < t.size() && (IsAlnum(t[j]) || t[j] == '.')) continue;
        if (at) *at = i;
        return std::string(t.substr(i, j - i));
    }
    return {};
}

CauseDecision DecideCause(const CauseInput& in) {
    // The reason stands at the start of what a server says: the rest of a long text is not read.
    constexpr std::size_t kRead = 64 * 1024;
    const std::string text = ToLowerAscii(in.diagnostic.substr(0, std::min(in.diagnostic.size(), kRead)));
    const std::string action = ToLowerAscii(Trim(in.action));
    const bool delayed = action == "delayed";

    // The code: "5.1.1" from the status, else from the words.
    std::string status(Trim(in.status));
    if (status.empty()) status = EnhancedCodeIn(text);
    int smtp = in.smtpCode ? in.smtpCode : SmtpCodeIn(text);
    char cls = 0;
    int subject = -1, detail = -1;
    if (status.size() >= 5 && (status[0] == '4' || status[0] == '5' || status[0] == '2') && status[1] == '.') {
        cls = status[0];
        const std::size_t dot = status.find('.', 2);
        if (dot != std::string::npos) {
            subject = std::atoi(status.c_str() + 2);
            detail = std::atoi(status.c_str() + dot + 1);
        }
    }
    if (!cls && smtp) cls = static_cast<char>('0' + smtp / 100);
    const bool permanent = cls == '5' || (!cls && !delayed);

    const SenderProblem specific = SpecificSenderProblem(text);
    // Words that name the sender's reputation, authentication, server name, relay or address
    // outweigh any code about the recipient: a refusal of the sender never counts against them.
    const bool plainlySender = specific == SenderProblem::Authentication || specific == SenderProblem::Reputation ||
                               specific == SenderProblem::ReverseDns || specific == SenderProblem::Relay ||
                               specific == SenderProblem::SenderAddress;
    const bool deadUser = SaysDeadUser(text);
    const bool deadHost = SaysDeadHost(text);
    const bool deadAny = deadUser || deadHost || SaysDeadOther(text);
    const bool mailbox = SaysMailbox(text);
    // Under a security code, the words of a missing mailbox count only when nothing speaks of
    // policy: "Recipient address rejected: User unknown" is a dead address, "User unknown, policy
    // violation" is not.
    const bool policyWords = HasAny(text, {"policy", "denied", "not authorized", "unauthorized", "prohibit",
                                           "forbidden", "blocked", "not allowed", "refused", "permission"});

    auto sender = [&](SenderProblem p) {
        if (p == SenderProblem::None) p = specific;
        if (p == SenderProblem::None) p = SenderProblem::Policy;
        return CauseDecision{BounceCause::Sender, p};
    };
    // A notice that the letter is still being tried never counts, whatever its cause; one about
    // the sender is still shown to the sender.
    auto settle = [&](CauseDecision d) {
        if (delayed && d.cause != BounceCause::Sender) d = {BounceCause::Delayed, SenderProblem::None};
        return d;
    };
    const CauseDecision dead{BounceCause::DeadAddress, SenderProblem::None};

    // The enhanced code, where it says more than "other".
    if (subject >= 0 && detail > 0) {
        switch (subject) {
            case 1:
                if (detail == 7 || detail == 8) return settle(sender(SenderProblem::SenderAddress));
                if (detail == 1 || detail == 2 || detail == 3 || detail == 6 || detail == 10) {
                    // Any word about the sender under a recipient code makes it the sender's; a
                    // mailbox that is full or disabled is still there. Else the address is gone: for
                    // good when the failure is, and under a 4.x.x code when the report gave up on
                    // a mailbox the server called unknown.
                    if (specific != SenderProblem::None) return settle(sender(specific));
                    if (mailbox) return settle({BounceCause::Mailbox, SenderProblem::None});
                    if (permanent || (!delayed && deadUser)) return settle(dead);
                    return settle({BounceCause::Transient, SenderProblem::None});
                }
                break;
            case 2:
                if (plainlySender) return settle(sender(specific));
                if (detail == 1 || detail == 2) return settle({BounceCause::Mailbox, SenderProblem::None});
                if (detail == 3) return settle(sender(SenderProblem::Content));
                if (detail == 4) return settle({BounceCause::Transient, SenderProblem::None});
                break;
            case 3:
                if (detail == 4) return settle(sender(SenderProblem::Content));
                if (specific != SenderProblem::None) return settle(sender(specific));
                return settle({BounceCause::Transient, SenderProblem::None});
            case 4:
                if (detail == 5) return settle(sender(SenderProblem::RateLimit));
                if (specific != SenderProblem::None) return settle(sender(specific));
                // 5.4.4 and 5.4.310: the recipient's domain has no mail host at all.
                if ((detail == 4 || detail == 310) && permanent && deadAny) return settle(dead);
                // One large provider refuses unknown recipients with 5.4.1 "Access denied".
                if (detail == 1 && permanent && Has(text, "as(201806281)")) return settle(dead);
                return settle({BounceCause::Transient, SenderProblem::None});
            case 5:
                if (detail == 3) return settle(sender(SenderProblem::RateLimit));
                if (specific == SenderProblem::None && deadUser && permanent && !delayed) return settle(dead);
                return settle(sender(SenderProblem::None));
            case 6:
                return settle(sender(SenderProblem::Content));
            case 7: {
                if (detail >= 20 && detail <= 24) return settle(sender(SenderProblem::Authentication));
                if (detail == 25) return settle(sender(SenderProblem::ReverseDns));
                if (detail == 26) return settle(sender(SenderProblem::Authentication));
                if (detail == 27) return settle(sender(SenderProblem::SenderAddress));
                if (detail == 28) return settle(sender(SenderProblem::RateLimit));
                if (detail == 1 && permanent && !delayed && specific == SenderProblem::None && deadUser && !policyWords)
                    return settle(dead);
                return settle(sender(SenderProblem::None));
            }
            default:
                break;
        }
    }
    // 4.7.0 and the like: security and policy, whatever the detail; a 5.7.0 that only says the
    // mailbox is unknown is about the mailbox.
    if (subject == 7) {
        if (detail == 0 && permanent && !delayed && specific == SenderProblem::None && deadUser && !policyWords)
            return settle(dead);
        return settle(sender(SenderProblem::None));
    }

    // A generic code, or none: the words decide.
    if (specific != SenderProblem::None) return settle(sender(specific));
    if (mailbox) return settle({BounceCause::Mailbox, SenderProblem::None});
    // A server that called the mailbox unknown is believed even under a 4.x.x code once the report
    // has given up; a missing domain or a vaguer word only under a permanent failure.
    if (deadUser) return settle(dead);
    if (deadAny) return settle(permanent ? dead : CauseDecision{BounceCause::Transient, SenderProblem::None});
    if (smtp == 421) return settle(sender(SenderProblem::RateLimit));
    if (SaysPolicy(text) || subject == 5 || subject == 6) return settle(sender(SenderProblem::None));
    if (subject == 2 || smtp == 552) return settle({BounceCause::Mailbox, SenderProblem::None});
    if (SaysTransient(text) || subject == 3 || subject == 4 || cls == '4')
        return settle({BounceCause::Transient, SenderProblem::None});
    return settle({BounceCause::Other, SenderProblem::None});
}

std::string_view CauseWord(BounceCause c) {
    switch (c) {
        case BounceCause::DeadAddress:
            return "dead address";
        case BounceCause::Mailbox:
            return "mailbox";
        case BounceCause::Sender:
            return "sender";
        case BounceCause::Transient:
            return "transient";
        case BounceCause::Other:
            return "other";
        case BounceCause::Delayed:
            return "delayed";
        case BounceCause::Complaint:
            return "complaint";
    }
    return "other";
}

bool SuppressesAtOnce(BounceCause c) {
    return c == BounceCause::DeadAddress || c == BounceCause::Complaint;
}

std::string SenderAdvice(SenderProblem p, std::string_view status, std::string_view senderDomain) {
    const std::string domain = senderDomain.empty() ? std::string("your sending domain") : std::string(senderDomain);
    switch (p) {
        case SenderProblem::Authentication:
            if (status.size() >= 5 && status.substr(1) == ".7.23")
                return "the SPF check of the sending server failed: check the SPF record of " + domain;
            return "the domain's DMARC check failed: check DKIM and SPF of " + domain;
        case SenderProblem::Reputation:
            return "the sending server or domain is on a blocklist or has a poor reputation: check the "
                   "blocklists for your server's address and ask your provider";
        case SenderProblem::ReverseDns:
            return "the sending server has no matching reverse DNS (PTR) name: ask your provider to set one";
        case SenderProblem::RateLimit:
            return "too many letters or connections at once: lower the server's rate or parallel connections";
        case SenderProblem::Content:
            return "the letter was refused for its content or size: check it with the deliverability check";
        case SenderProblem::Virus:
            return "the letter was taken for a virus or malware: check its links and attachments";
        case SenderProblem::Relay:
            return "the server would not pass the letter on: check the SMTP server's login and settings";
        case SenderProblem::SenderAddress:
            return "the sender's address was refused: check that " + domain + " exists and takes mail";
        case SenderProblem::Policy:
        case SenderProblem::None:
            break;
    }
    return "refused by the receiving server's policy: read its words and ask its postmaster";
}

}  // namespace listora
