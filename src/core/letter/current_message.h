// The one current message: its letter settings and its body, kept in memory for the whole run
// and shared by all profiles, and the editing rules of the message editor.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/store/profile_unit.h"
#include "core/text/catalogue.h"
#include "core/text/strings.h"

namespace listora {

struct CurrentMessage {
    std::string mode;  // "", "text" or "html"
    std::string textBody, htmlPath;
    // The HTML page itself, when the letter comes from a send journal rather than a file.
    std::string htmlBody;
    // A text file given beside the HTML page as its text alternative (empty: made from the page),
    // and that text itself when the letter comes from a send journal.
    std::string htmlTextPath, htmlText;
    std::string replyEmail, replyName, subject, testEmail;
    // Messages to the subscribers carry List-Unsubscribe with the recipient's unsubscribe link
    // and List-Unsubscribe-Post for one-click unsubscription.
    bool listUnsubscribe = true;
    // The folder an HTML letter's pictures come from (they and what lies below it), given for the
    // send; empty: the page's own folder.
    std::string picturesFrom;
    bool operator==(const CurrentMessage&) const = default;
};

// The unsubscribe link of one recipient: the script, step=unsubscribe, the account, the profile,
// and the token that holds the address sealed; without a token (no link secret), the address in
// the clear, so that the script asks its owner by mail. Each value percent-encoded.
std::string UnsubscribeUrl(std::string_view scriptUrl, std::string_view login, std::string_view profileId,
                           std::string_view email, std::string_view token = {});

// The tag that stands for the recipient's unsubscribe token in the unsubscribe link of a message.
inline constexpr std::string_view kUnsubscribeTokenTag = "<!=unsubscribeToken>";
// The tag that stands for the recipient's whole unsubscribe link (UnsubscribeUrl).
inline constexpr std::string_view kUnsubscribeUrlTag = "<!=unsubscribeUrl>";

struct LetterSettingsInput {
    std::string replyEmail, replyName, subject, testEmail;
};

// The letter settings dialog's OK: "msg-Letter01" without reply address, "msg-Letter02" without
// subject; otherwise the four values are stored trimmed and the result is empty.
std::string ApplyLetterSettings(CurrentMessage& message, const LetterSettingsInput& input);

// The tags the picker offers: "<!=" + name + ">" and the given name, for every structure line
// whose name begins with "user".
struct OfferedTag {
    std::string tag, givenName;
};
std::vector<OfferedTag> OfferedTags(const Lines& structure);

// Inserts `piece` after the first `point` characters (at the end when the text is shorter).
std::string InsertAtPoint(std::string_view text, std::size_t point, std::string_view piece);
// Removes every occurrence of `tag`.
std::string RemoveTag(std::string_view text, std::string_view tag);

// The unsubscribe block: the two catalogue texts, then a link to the profile's script (with its
// scheme, "http://" added when it has none) with step=unsubscribe, the account, the profile and
// the recipient's token, which holds the address.
std::string UnsubscribeBlock(const Catalogue& catalogue, const RProfileUnit& profile, std::string_view profileId);

// The unsubscribe block for an HTML page, to paste into it: the two catalogue texts in a
// paragraph, the second a link to the recipient's unsubscribe link.
std::string UnsubscribeBlockHtml(const Catalogue& catalogue);
// True when a letter body holds each recipient's unsubscribe link (its tag or its token's).
bool HasUnsubscribeLink(std::string_view body);

// The summary shown over the editor's OK button; `html` adds the HTML page line.
std::string MessageSummary(const CurrentMessage& message, bool html, std::string_view htmlPath);

}  // namespace listora
