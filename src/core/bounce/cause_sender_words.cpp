// The words of a refusal because of the sender, in the languages the major mail systems answer in:
// which of the sender's problems they name.
#include "core/bounce/cause_words.h"

#include "core/bounce/cause.h"

namespace listora::detail {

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
                   "reverse hostname", "reverse host", "fcrdns", "client host name", "does not resolve to your",
                   "cannot find your hostname", "cannot find your reverse", "your hostname"}))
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
                   "sperrliste",
                   "schwarze liste",
                   "schwarzen liste",
                   "liste noire",
                   "lista negra",
                   "lista nera",
                   "zwarte lijst",
                   "bloqué",
                   "bloqueado",
                   "bloccat",
                   "заблокирован",
                   "черный список",
                   "чёрный список",
                   "черном списке",
                   "чёрном списке",
                   "ブラックリスト"}))
        return SenderProblem::Reputation;
    if (HasAny(t, {"rate limit", "ratelimit", "rate-limit", "rate limited", "rate exceeded", "too many", "throttl",
                   "sending limit", "connection limit", "too fast", "slow down", "unusual rate", "exceeded the rate",
                   "mail flood", "try again later, closing", "concurrent connections"}))
        return SenderProblem::RateLimit;
    if (HasAny(t, {"relay access denied", "relaying denied", "relay denied", "relay not permitted",
                   "not permitted to relay", "unable to relay", "relaying not allowed", "relay not allowed",
                   "we do not relay", "not allowed to relay", "relaying disallowed", "open relay", "relaying disabled",
                   "relay disabled", "relaying prohibited", "relay prohibited", "list of allowed rcpthosts"}))
        return SenderProblem::Relay;
    // The sender's own address or domain: a DNS failure about it ("Sender address rejected: Domain
    // not found") is the sender's, whatever words about a missing domain follow.
    if (HasAny(t, {"sender address rejected",
                   "sender rejected",
                   "sender domain",
                   "sender address",
                   "sender verify",
                   "sender verification",
                   "sender's address",
                   "sender's domain",
                   "domain of sender",
                   "your domain",
                   "sending domain",
                   "from address",
                   "envelope sender",
                   "envelope-from",
                   "mail from",
                   "return path",
                   "return-path",
                   "sender is not",
                   "invalid sender",
                   "unknown sender",
                   "sender unknown",
                   "remetente",
                   "remitente",
                   "mittente",
                   "afzender",
                   "absender",
                   "expéditeur",
                   "отправител",
                   "送信者",
                   "送信元"}))
        return SenderProblem::SenderAddress;
    if (HasAny(t, {"virus", "vírus", "malware", "infected", "trojan", "phish", "вирус", "ウイルス"}))
        return SenderProblem::Virus;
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
                   "not accepted for policy reasons",
                   "correo no deseado",
                   "indésirable",
                   "pourriel",
                   "indesiderat",
                   "ongewenst",
                   "indesejad",
                   "спам",
                   "迷惑メール"}))
        return SenderProblem::Content;
    // How the sending server named itself or connected: the sender's to mend.
    if (HasAny(t, {"helo", "ehlo", "client host rejected"})) return SenderProblem::Policy;
    return SenderProblem::None;
}

}  // namespace listora::detail
