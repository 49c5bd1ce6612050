// Phrases found in a server's words, and the words that say an address is gone, a mailbox is full
// or disabled, a policy refused the letter or a fault may pass.
#include "core/bounce/cause_words.h"

namespace listora::detail {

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

}  // namespace listora::detail
