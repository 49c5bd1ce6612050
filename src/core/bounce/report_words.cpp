// What plain words in a report show: that it is a bounce at all, the addresses they name, where a
// copy of the returned message starts, and a Message-ID or feedback fields set among them.
#include "core/bounce/report_parts.h"

#include <algorithm>

namespace listora::detail {

bool LooksLikeBounce(const std::string& from, const std::string& subject) {
    const std::string f = Lower(from);
    for (std::string_view who : {"mailer-daemon@", "postmaster@"}) {
        for (std::size_t at = f.find(who); at != std::string::npos; at = f.find(who, at + 1)) {
            const char before = at == 0 ? ' ' : f[at - 1];
            if (before == ' ' || before == '\t' || before == '<' || before == '"') return true;
        }
    }
    // "MAILER-DAEMON" with no domain, as some old servers sign.
    if (f.rfind("mailer-daemon", 0) == 0 || f.find("<mailer-daemon>") != std::string::npos) return true;
    if (ContainsAny(f, {"mail delivery subsystem", "mail delivery system"})) return true;
    return ContainsAny(Lower(subject), {"undeliver",
                                        "delivery status notification",
                                        "delivery failure",
                                        "delivery has failed",
                                        "delivery failed",
                                        "delivery_failure",
                                        "returned mail",
                                        "failure notice",
                                        "mail delivery failed",
                                        "could not be delivered",
                                        "not delivered",
                                        "mail system error",
                                        "delayed mail",
                                        "delivery delayed",
                                        "warning: message",
                                        "unzustellbar",
                                        "nicht zugestellt",
                                        "zustellungsfehler",
                                        "zustellfehler",
                                        "non remis",
                                        "non distribu",
                                        "échec de remise",
                                        "echec de remise",
                                        "échec de la remise",
                                        "no se puede entregar",
                                        "no entregado",
                                        "no entregable",
                                        "mancato recapito",
                                        "impossibile recapitare",
                                        "non recapitat",
                                        "onbestelbaar",
                                        "niet afgeleverd",
                                        "niet bezorgd",
                                        "não entregue",
                                        "nao entregue",
                                        "falha na entrega",
                                        "配信エラー",
                                        "配信不能",
                                        "不達",
                                        "未配達",
                                        "недоставлен",
                                        "не доставлен"});
}

std::vector<Placed> AddressesIn(std::string_view t) {
    std::vector<Placed> out;
    std::size_t from = 0;
    while (from < t.size()) {
        const std::size_t at = t.find('@', from);
        if (at == std::string_view::npos) break;
        std::size_t start = at;
        while (start > from && IsLocalChar(t[start - 1])) --start;
        // The domain: labels joined by single dots; it ends at the last label made of letters.
        std::size_t i = at + 1, end = 0, labels = 0;
        while (i < t.size()) {
            const std::size_t labelStart = i;
            bool letters = true;
            while (i < t.size() && IsDomainChar(t[i])) letters = letters && IsLetter(t[i]), ++i;
            if (i == labelStart) break;
            ++labels;
            if (labels >= 2 && letters && i - labelStart >= 2) end = i;
            if (i < t.size() && t[i] == '.' && i + 1 < t.size() && IsDomainChar(t[i + 1])) {
                ++i;
                continue;
            }
            break;
        }
        if (start < at && end > 0) out.push_back({std::string(t.substr(start, end - start)), start});
        from = std::max(i, at + 1);
    }
    return out;
}

// Where the server's own words end: the first line that starts a copy of the message.
std::size_t CopyStarts(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string line = Lower(text.substr(at, std::min<std::size_t>(end - at, 96)));
        std::string_view l(line);
        if (StartsWithAny(l, {"received: ", "return-path:", "message-id:"})) return at;
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
        // A ruler that announces the copy: "------ This is a copy of the message ------",
        // "----- Unsent message follows -----", "--- Mensaje original ---".
        if (!l.empty() && (l.front() == '-' || l.front() == '=')) {
            while (!l.empty() && (l.front() == '-' || l.front() == '=' || l.front() == ' ')) l.remove_prefix(1);
            if (StartsWithAny(l, {"this is a copy", "original message", "below this line"}) ||
                ContainsAny(l, {"original message", "copy of the message", "unsent message", "returned message",
                                "message follows", "headers follow", "header follows", "original headers",
                                "message header", "ursprüngliche nachricht", "message d'origine", "message original",
                                "mensaje original", "messaggio originale", "oorspronkelijk bericht",
                                "mensagem original", "元のメッセージ", "исходное сообщение"}))
                return at;
        }
        at = end + 1;
    }
    return std::string_view::npos;
}

// The returned letter's Message-ID where a report quotes it among its words ("Message-ID:
// <...>", "Original-Message-ID: ..."), without angle brackets, or "".
std::string MessageIdInText(std::string_view text) {
    const std::string lower = Lower(text);
    const std::string_view name = "message-id:";
    for (std::size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
        if (at > 0 && IsLocalChar(lower[at - 1]) && lower[at - 1] != '-') continue;
        std::size_t i = at + name.size();
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::size_t end = i;
        if (i < text.size() && text[i] == '<') {
            ++i;
            end = text.substr(0, std::min(text.size(), i + 999)).find('>', i);
            if (end == std::string_view::npos) continue;
        } else {
            while (end < text.size() && end - i <= 998 && text[end] > ' ') ++end;
        }
        const std::string id(text.substr(i, end - i));
        if (id.find('@') != std::string::npos && id.find_first_of(" \t<>\r\n") == std::string::npos) return id;
    }
    return {};
}

// A feedback report's fields where a provider set them among the words rather than in a
// message/feedback-report part: the block of lines from "Feedback-Type:" to the next blank line,
// when it has the fields every such report has.
std::string InlineFeedback(std::string_view text) {
    const std::string lower = Lower(text);
    for (std::size_t at = lower.find("feedback-type:"); at != std::string::npos;) {
        if (at > 0 && lower[at - 1] != '\n') {
            at = lower.find("feedback-type:", at + 1);
            continue;
        }
        std::size_t end = at;
        while (end < lower.size()) {
            const std::size_t next = lower.find('\n', end);
            if (next == std::string::npos) {
                end = lower.size();
                break;
            }
            end = next + 1;
            if (end < lower.size() && (lower[end] == '\n' || lower.compare(end, 2, "\r\n") == 0)) break;
        }
        const std::string_view block = std::string_view(lower).substr(at, end - at);
        if (block.find("\nuser-agent:") != std::string_view::npos && block.find("\nversion:") != std::string_view::npos)
            return std::string(text.substr(at, end - at));
        at = lower.find("feedback-type:", std::max(end, at + 1));  // the next block, never this one again
    }
    return {};
}

}  // namespace listora::detail
