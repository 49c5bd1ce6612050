#include "core/bounce/cause.h"

#include <initializer_list>

#include "core/text/strings.h"

namespace listora {

namespace {

bool IsAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A word or phrase in lower-cased text, starting at a word's start (where it starts with an ASCII
// letter or digit). Linear in the text for each phrase.
bool Has(std::string_view text, std::string_view phrase) {
    for (std::size_t at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + 1)) {
        if (at == 0 || !IsAlnum(phrase.front()) || !IsAlnum(text[at - 1])) return true;
    }
    return false;
}

bool HasAny(std::string_view text, std::initializer_list<std::string_view> phrases) {
    for (std::string_view p : phrases)
        if (Has(text, p)) return true;
    return false;
}

// The words the major mail systems use, in the languages they answer in. Checked in this order:
// what names the sender's problem precisely comes before what names the address, and the vague
// words of policy ("rejected", "denied") come after both, since they also stand in front of
// "user unknown".
SenderProblem SpecificSenderProblem(std::string_view t) {
    if (HasAny(t, {"dmarc", "dkim", "domainkeys", "spf", "sender policy framework", "unauthenticated",
                   "not authenticated", "authentication check", "authentication fail", "auth fail",
                   "authentication result", "failed authentication", "sender authentication", "authentication level"}))
        return SenderProblem::Authentication;
    if (HasAny(t, {"reverse dns", "reverse-dns", "rdns", "ptr record", "no ptr", "ptr lookup", "reverse lookup",
                   "reverse hostname", "reverse host", "fcrdns", "client host name", "does not resolve to your"}))
        return SenderProblem::ReverseDns;
    if (HasAny(t, {"blocklist",
                   "block list",
                   "blocklisted",
                   "blacklist",
                   "black list",
                   "blacklisted",
                   "denylist",
                   "rbl",
                   "dnsbl",
                   "spamhaus",
                   "spamcop",
                   "barracuda",
                   "sorbs",
                   "uceprotect",
                   "reputation",
                   "listed at",
                   "listed on",
                   "listed by",
                   "is listed",
                   "are listed",
                   "banned",
                   "blocked using",
                   "blocked by",
                   "blocked because",
                   "has been blocked",
                   "ip blocked",
                   "your ip",
                   "ip address block",
                   "ip address has been",
                   "sender ip",
                   "server ip",
                   "client ip",
                   "gesperrt",
                   "bloqué",
                   "bloqueado",
                   "bloccat",
                   "заблокирован"}))
        return SenderProblem::Reputation;
    if (HasAny(t, {"rate limit", "ratelimit", "rate-limit", "rate limited", "too many", "throttl", "sending limit",
                   "connection limit", "too fast", "slow down", "unusual rate", "exceeded the rate", "mail flood",
                   "try again later, closing", "concurrent connections"}))
        return SenderProblem::RateLimit;
    if (HasAny(t, {"relay access denied", "relaying denied", "relay denied", "relay not permitted",
                   "not permitted to relay", "unable to relay", "relaying not allowed", "relay not allowed",
                   "we do not relay", "not allowed to relay", "relaying disallowed", "open relay"}))
        return SenderProblem::Relay;
    if (HasAny(t, {"sender address rejected", "sender rejected", "sender domain", "sender address", "sender verify",
                   "sender verification", "from address", "envelope sender", "mail from", "return path", "return-path",
                   "sender is not", "invalid sender", "unknown sender", "sender unknown", "remetente", "absender",
                   "expéditeur"}))
        return SenderProblem::SenderAddress;
    if (HasAny(t, {"virus", "malware", "infected", "trojan", "phish"})) return SenderProblem::Virus;
    if (HasAny(t, {"spam",
                   "junk mail",
                   "unsolicited",
                   "bulk mail",
                   "content rejected",
                   "message content",
                   "content filter",
                   "message rejected due to content",
                   "suspicious",
                   "too large",
                   "message size",
                   "size limit",
                   "message too big",
                   "exceeds the maximum",
                   "exceeds maximum",
                   "message length",
                   "attachment",
                   "looks like spam",
                   "high probability",
                   "not accepted for policy reasons"}))
        return SenderProblem::Content;
    return SenderProblem::None;
}

bool SaysDead(std::string_view t) {
    return HasAny(t, {"user unknown",
                      "unknown user",
                      "no such user",
                      "no such mailbox",
                      "no such recipient",
                      "no such address",
                      "no such account",
                      "no such person",
                      "mailbox not found",
                      "mailbox does not exist",
                      "mailbox doesn't exist",
                      "mailbox is not found",
                      "does not exist",
                      "doesn't exist",
                      "not exist",
                      "recipient not found",
                      "recipientnotfound",
                      "recipnotfound",
                      "unknown recipient",
                      "recipient unknown",
                      "invalid recipient",
                      "invalid mailbox",
                      "invalid address",
                      "not a valid mailbox",
                      "no mailbox here",
                      "user not found",
                      "account not found",
                      "addressee unknown",
                      "unrouteable address",
                      "unroutable address",
                      "host not found",
                      "host unknown",
                      "domain not found",
                      "no such domain",
                      "name or service not known",
                      "nxdomain",
                      "host or domain name not found",
                      "no mx",
                      "null mx",
                      "does not accept mail",
                      "doesn't have a",
                      "does not have an account",
                      "not our customer",
                      "unknown or illegal alias",
                      "address unknown",
                      "no longer available",
                      "not listed in domino directory",
                      "user doesn't exist",
                      "bad destination mailbox",
                      "address rejected: access denied. as(201806281)",
                      "as(201806281)",
                      "unbekannt",
                      "existiert nicht",
                      "gibt es nicht",
                      "n'existe pas",
                      "inexistant",
                      "introuvable",
                      "destinataire inconnu",
                      "utilisateur inconnu",
                      "no existe",
                      "desconocido",
                      "non esiste",
                      "sconosciut",
                      "inesistente",
                      "não existe",
                      "desconhecido",
                      "inexistente",
                      "bestaat niet",
                      "onbekend",
                      "nie istnieje",
                      "не существует",
                      "несуществующ",
                      "存在しません",
                      "不存在"});
}

bool SaysMailbox(std::string_view t) {
    return HasAny(t, {"quota",
                      "overquota",
                      "mailbox full",
                      "mailbox is full",
                      "mailbox has exceeded",
                      "insufficient storage",
                      "exceeded storage",
                      "storage allocation",
                      "out of storage",
                      "full mailbox",
                      "account disabled",
                      "account has been disabled",
                      "account is disabled",
                      "disabled",
                      "inactive",
                      "suspended",
                      "deactivated",
                      "account expired",
                      "mailbox unavailable due to inactivity",
                      "postfach voll",
                      "speicherplatz",
                      "boîte pleine",
                      "boite pleine",
                      "boîte aux lettres pleine",
                      "casella piena",
                      "buzón lleno",
                      "buzon lleno",
                      "caixa cheia",
                      "caixa postal cheia",
                      "mailbox vol",
                      "переполнен"});
}

bool SaysPolicy(std::string_view t) {
    return HasAny(t, {"policy", "not allowed", "denied", "refused", "rejected", "prohibited", "forbidden",
                      "administrative prohibition", "not authorized", "unauthorized", "blocked", "abgelehnt", "refusé",
                      "rechazado", "rifiutat", "recusad"});
}

bool SaysTransient(std::string_view t) {
    return HasAny(t, {"timed out",
                      "timeout",
                      "time out",
                      "connection refused",
                      "connection reset",
                      "network",
                      "temporar",
                      "try again",
                      "unable to connect",
                      "could not connect",
                      "no route",
                      "dns",
                      "expired",
                      "too long in queue",
                      "retry time",
                      "delivery time",
                      "lost connection",
                      "system not accepting",
                      "service unavailable",
                      "server busy",
                      "resources"});
}

}  // namespace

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
    const std::string text = ToLowerAscii(in.diagnostic);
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

    auto sender = [&](SenderProblem p) {
        if (p == SenderProblem::None) p = SpecificSenderProblem(text);
        if (p == SenderProblem::None) p = SenderProblem::Policy;
        return CauseDecision{BounceCause::Sender, p};
    };
    // A notice that the letter is still being tried never counts, whatever its cause; one about
    // the sender is still shown to the sender.
    auto settle = [&](CauseDecision d) {
        if (delayed && d.cause != BounceCause::Sender) d = {BounceCause::Delayed, SenderProblem::None};
        return d;
    };

    // The enhanced code, where it says more than "other".
    if (subject >= 0 && detail > 0) {
        switch (subject) {
            case 1:
                if (detail == 7 || detail == 8) return settle(sender(SenderProblem::SenderAddress));
                if (detail == 1 || detail == 2 || detail == 3 || detail == 6 || detail == 10) {
                    // A refusal that names the sender's reputation under a recipient code is the
                    // sender's; else the address is gone (for good only when the failure is).
                    const SenderProblem p = SpecificSenderProblem(text);
                    if (p == SenderProblem::Reputation || p == SenderProblem::Authentication) return settle(sender(p));
                    return settle({permanent ? BounceCause::DeadAddress : BounceCause::Transient, SenderProblem::None});
                }
                break;
            case 2:
                if (detail == 1 || detail == 2) return settle({BounceCause::Mailbox, SenderProblem::None});
                if (detail == 3) return settle(sender(SenderProblem::Content));
                if (detail == 4) return settle({BounceCause::Transient, SenderProblem::None});
                break;
            case 3:
                if (detail == 4) return settle(sender(SenderProblem::Content));
                return settle({BounceCause::Transient, SenderProblem::None});
            case 4:
                if (detail == 5) return settle(sender(SenderProblem::RateLimit));
                if (detail == 4 && permanent && SaysDead(text))
                    return settle({BounceCause::DeadAddress, SenderProblem::None});
                // One large provider refuses unknown recipients with 5.4.1 "Access denied".
                if (detail == 1 && permanent && Has(text, "as(201806281)"))
                    return settle({BounceCause::DeadAddress, SenderProblem::None});
                return settle({BounceCause::Transient, SenderProblem::None});
            case 5:
                if (detail == 3) return settle(sender(SenderProblem::RateLimit));
                return settle(sender(SenderProblem::None));
            case 6:
                return settle(sender(SenderProblem::Content));
            case 7: {
                if (detail >= 20 && detail <= 24) return settle(sender(SenderProblem::Authentication));
                if (detail == 25) return settle(sender(SenderProblem::ReverseDns));
                if (detail == 26) return settle(sender(SenderProblem::Authentication));
                if (detail == 27) return settle(sender(SenderProblem::SenderAddress));
                if (detail == 28) return settle(sender(SenderProblem::RateLimit));
                return settle(sender(SenderProblem::None));
            }
            default:
                break;
        }
    }
    // 4.7.0 and the like: security and policy, whatever the detail.
    if (subject == 7) return settle(sender(SenderProblem::None));

    // A generic code, or none: the words decide.
    const SenderProblem specific = SpecificSenderProblem(text);
    if (specific != SenderProblem::None) return settle(sender(specific));
    if (SaysDead(text)) {
        return settle({permanent ? BounceCause::DeadAddress : BounceCause::Transient, SenderProblem::None});
    }
    if (SaysMailbox(text)) return settle({BounceCause::Mailbox, SenderProblem::None});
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

bool CountsAsSoft(BounceCause c) {
    return c == BounceCause::Mailbox || c == BounceCause::Transient || c == BounceCause::Other;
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
