/*
 * Builds unsubscribe links and blocks, applies the letter settings dialog, and carries the text
 * edits of the message editor. UnsubscribeUrl makes one recipient's finished link.
 * UnsubscribeBlock and UnsubscribeBlockHtml instead put tags into the letter, kUnsubscribeTokenTag
 * or kUnsubscribeUrlTag, that stand for each recipient's value. HasUnsubscribeLink looks for those
 * same two tags.
 */
#include "core/letter/current_message.h"

#include "core/text/url.h"

namespace listora {

std::string UnsubscribeUrl(std::string_view scriptUrl, std::string_view login, std::string_view profileId,
                           std::string_view email, std::string_view token) {
    std::string url = EncodeUrlText(scriptUrl) + "?step=unsubscribe&account=" + PercentEncode(login) +
                      "&profile=" + PercentEncode(profileId);
    url += token.empty() ? "&email=" + PercentEncode(email) : "&token=" + PercentEncode(token);
    return url;
}

std::string ApplyLetterSettings(CurrentMessage& m, const LetterSettingsInput& in) {
    // The checks run on trimmed values, reply address first, so a letter blank in both reports
    // only "msg-Letter01". Nothing is stored when either check fails.
    if (Trim(in.replyEmail).empty()) return "msg-Letter01";
    if (Trim(in.subject).empty()) return "msg-Letter02";
    m.replyEmail = Trim(in.replyEmail);
    m.replyName = Trim(in.replyName);
    m.subject = Trim(in.subject);
    m.testEmail = Trim(in.testEmail);
    return {};
}

std::vector<OfferedTag> OfferedTags(const Lines& structure) {
    std::vector<OfferedTag> out;
    for (const std::string& line : structure) {
        const std::string_view name = KeyOf(line);
        // The prefix test is case-sensitive, so a line named "user1" offers "<!=user1>" but
        // "User1" offers nothing.
        if (name.substr(0, 4) != "user") continue;
        out.push_back({"<!=" + std::string(name) + ">", std::string(ValueOf(line))});
    }
    return out;
}

std::string InsertAtPoint(std::string_view text, std::size_t point, std::string_view piece) {
    // A point past the end is clamped, so the piece is appended.
    point = std::min(point, text.size());
    std::string out(text.substr(0, point));
    out += piece;
    out += text.substr(point);
    return out;
}

std::string RemoveTag(std::string_view text, std::string_view tag) {
    return ReplaceAll(std::string(text), tag, "");
}

std::string UnsubscribeBlock(const Catalogue& catalogue, const RProfileUnit& profile, std::string_view profileId) {
    // The address keeps its scheme: without one, mail programs show the link as plain text.
    std::string url = Trim(profile.scriptURL);
    if (url.find("://") == std::string::npos) url = "http://" + url;
    return catalogue.text("msg-Unsub01") + "\r\n" + catalogue.text("msg-Unsub02") + "\r\n " + url +
           "?step=unsubscribe&account=" + profile.login + "&profile=" + std::string(profileId) +
           "&token=" + std::string(kUnsubscribeTokenTag);
}

std::string UnsubscribeBlockHtml(const Catalogue& catalogue) {
    // Both catalogue texts are HTML-escaped, and the href holds the URL tag itself, which stands
    // for the whole link.
    return "<p>" + EscapeHtml(catalogue.text("msg-Unsub01")) + "<br>\r\n<a href=\"" + std::string(kUnsubscribeUrlTag) +
           "\">" + EscapeHtml(catalogue.text("msg-Unsub02")) + "</a></p>\r\n";
}

bool HasUnsubscribeLink(std::string_view body) {
    return body.find(kUnsubscribeUrlTag) != std::string_view::npos ||
           body.find(kUnsubscribeTokenTag) != std::string_view::npos;
}

std::string MessageSummary(const CurrentMessage& m, bool html, std::string_view htmlPath) {
    // An empty setting shows as "n/a".
    auto orNa = [](const std::string& v) { return v.empty() ? std::string("n/a") : v; };
    std::string out = "Subject : " + orNa(m.subject) + "\r\n";
    out += "Sender's e-mail : " + orNa(m.replyEmail) + "\r\n";
    out += "Sender's name : " + orNa(m.replyName) + "\r\n";
    out += std::string("Type : ") + (html ? "HTML message" : "Text message") + "\r\n";
    // The page line uses the `htmlPath` argument, not the message's own field.
    if (html) out += "HTML page : " + std::string(htmlPath) + "\r\n";
    return out;
}

}  // namespace listora
