#include "core/bounce/cause.h"

#include <algorithm>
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

// That the mailbox itself does not exist: words about the user, which no DNS trouble and no
// passing fault produces. Trusted even under a 4.x.x code when the report has given up, and under
// a 5.7.x code that says nothing about policy.
bool SaysDeadUser(std::string_view t) {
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
                      "user does not exist",
                      "user doesn't exist",
                      "account does not exist",
                      "recipient does not exist",
                      "address does not exist",
                      "tried to reach does not exist",
                      "recipient not found",
                      "recipientnotfound",
                      "recipnotfound",
                      "unknown recipient",
                      "recipient unknown",
                      "invalid recipient",
                      "invalid mailbox",
                      "not a valid mailbox",
                      "no mailbox here",
                      "user not found",
                      "account not found",
                      "addressee unknown",
                      "address unknown",
                      "unknown or illegal alias",
                      "bad destination mailbox",
                      "does not have an account",
                      "doesn't have a",
                      "not our customer",
                      "subscriber unknown",
                      "unknown subscriber",
                      "not listed in domino directory",
                      "not listed in public name",
                      "nicht im domino",
                      "address rejected: access denied. as(201806281)",
                      "benutzer unbekannt",
                      "empfänger unbekannt",
                      "unbekannter empfänger",
                      "unbekannter benutzer",
                      "utilisateur inconnu",
                      "destinataire inconnu",
                      "usuario desconocido",
                      "destinatario desconocido",
                      "utente sconosciuto",
                      "destinatario sconosciuto",
                      "gebruiker onbekend",
                      "ontvanger onbekend",
                      "usuário desconhecido",
                      "destinatário desconhecido",
                      "пользователь не найден",
                      "нет такого пользователя",
                      "宛先不明"});
}

// That the recipient's domain or host does not exist: a DNS answer. Only a permanent failure
// says so for good; under a 4.x.x code the name server may just have been unreachable.
bool SaysDeadHost(std::string_view t) {
    return HasAny(t, {"host not found",
                      "host unknown",
                      "unknown host",
                      "domain not found",
                      "no such domain",
                      "unknown domain",
                      "domain does not exist",
                      "domain doesn't exist",
                      "name or service not known",
                      "nxdomain",
                      "host or domain name not found",
                      "name service error",
                      "no mx",
                      "null mx",
                      "no mail hosts",
                      "no mail exchanger",
                      "does not accept mail",
                      "unrouteable mail domain",
                      "unroutable domain",
                      "non-existent domain",
                      "nonexistent domain",
                      "domain name not found"});
}

// Everything else that says the address is gone, in the languages servers answer in; the vaguer
// of these ("not found", "does not exist") count only under a permanent failure.
bool SaysDeadOther(std::string_view t) {
    return HasAny(t, {"does not exist",
                      "doesn't exist",
                      "not exist",
                      "invalid address",
                      "unrouteable address",
                      "unroutable address",
                      "no longer available",
                      "as(201806281)",
                      "unbekannt",
                      "existiert nicht",
                      "gibt es nicht",
                      "nicht gefunden",
                      "n'existe pas",
                      "inexistant",
                      "introuvable",
                      "no existe",
                      "desconocido",
                      "no encontrad",
                      "no se encontr",
                      "non esiste",
                      "sconosciut",
                      "inesistente",
                      "non trovat",
                      "não existe",
                      "desconhecido",
                      "inexistente",
                      "não encontrad",
                      "bestaat niet",
                      "onbekend",
                      "niet gevonden",
                      "nie istnieje",
                      "не существует",
                      "несуществующ",
                      "не найден",
                      "存在しません",
                      "見つかりません",
                      "不存在"});
}

// A full, disabled, inactive or suspended mailbox: it exists, and may take mail again. Read
// before the words of a dead address: "invalid mailbox ... account is disabled" is a disabled one.
bool SaysMailbox(std::string_view t) {
    return HasAny(t, {"quota",
                      "overquota",
                      "mailbox full",
                      "mailbox is full",
                      "mail file is full",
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
                      "account suspended",
                      "account has been suspended",
                      "account is suspended",
                      "mailbox suspended",
                      "suspended account",
                      "deactivated",
                      "account expired",
                      "mailbox unavailable due to inactivity",
                      "postfach voll",
                      "speicherplatz",
                      "deaktiviert",
                      "boîte pleine",
                      "boite pleine",
                      "boîte aux lettres pleine",
                      "désactivé",
                      "suspendu",
                      "casella piena",
                      "disattivat",
                      "disabilitat",
                      "buzón lleno",
                      "buzon lleno",
                      "deshabilitad",
                      "desactivad",
                      "caixa cheia",
                      "caixa postal cheia",
                      "desativad",
                      "mailbox vol",
                      "mailbox is vol",
                      "переполнен",
                      "容量オーバー",
                      "容量超過",
                      "いっぱい"});
}

bool SaysPolicy(std::string_view t) {
    return HasAny(t, {"policy", "not allowed", "denied", "refused", "rejected", "prohibited", "forbidden",
                      "administrative prohibition", "not authorized", "unauthorized", "blocked", "abgelehnt", "refusé",
                      "rechazad", "rifiutat", "recusad", "geweigerd", "отклонен", "拒否"});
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
