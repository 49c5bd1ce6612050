/*
 * Prepares a letter's body once per send, then fills each recipient's copy. BuildTemplate takes
 * the HTML page or the text body, encodes the page's pictures a single time, derives a text
 * alternative and replaces the account and profile tags. Personalise and PersonaliseSubject later
 * replace the record's "user" tags in one left-to-right pass.
 */
#include "core/letter/personalise.h"

#include <algorithm>

#include "core/letter/html_letter.h"
#include "core/store/post_unit.h"
#include "core/text/text_file.h"

namespace listora {

std::string HtmlPageOf(const CurrentMessage& m) {
    // An empty journal copy means the page is read from htmlPath on every call.
    return m.htmlBody.empty() ? LoadTextFile(m.htmlPath) : m.htmlBody;
}

std::string GivenTextOf(const CurrentMessage& m) {
    // A blank path with no journal copy gives the empty string: no text alternative was given.
    if (!m.htmlText.empty() || Trim(m.htmlTextPath).empty()) return m.htmlText;
    return LoadTextFile(m.htmlTextPath);
}

namespace {

// Pictures are looked up beside the page: "letters/a.html" gives "letters", a bare "a.html" gives
// ".".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// "<!=account>" and "<!=profile>", and the unsubscribe link of letters written before the token
// held the address: the address goes, so that it reaches no log of the site.
std::string Settled(std::string body, std::string_view login, std::string_view profileId) {
    body = ReplaceAll(std::move(body), "<!=account>", login);
    body = ReplaceAll(std::move(body), "<!=profile>", profileId);
    // Both the raw and the HTML-escaped ampersand forms are rewritten, so
    // "&amp;email=<!=userEmail>&amp;token=" also loses its email pair.
    for (const char* amp : {"&", "&amp;"})
        body = ReplaceAll(std::move(body),
                          std::string(amp) + "email=<!=userEmail>" + amp + "token=" + std::string(kUnsubscribeTokenTag),
                          std::string(amp) + "token=" + std::string(kUnsubscribeTokenTag));
    return body;
}

}  // namespace

MessageTemplate BuildTemplate(const CurrentMessage& m, std::string_view login, std::string_view profileId) {
    MessageTemplate t;
    if (m.mode == "html") {
        t.contentType = "text/html";
        const std::string page = HtmlPageOf(m);
        if (!page.empty()) {
            EmbeddedPage embedded = EmbedPictures(page, FolderOf(m.htmlPath), m.picturesFrom);
            t.body = std::move(embedded.html);
            t.missingPictures = std::move(embedded.missing);
            auto pictures = std::make_shared<std::vector<MimePicture>>();
            for (const LetterPicture& p : embedded.pictures) pictures->push_back(EncodePicture(p));
            // pictures stays null when the page has none.
            if (!pictures->empty()) t.pictures = std::move(pictures);
            t.text = GivenTextOf(m);
            // The fallback text is made from the page as written, not from the body with its
            // "cid:" references.
            if (Trim(t.text).empty()) t.text = HtmlToText(page);
            t.text = Settled(std::move(t.text), login, profileId);
        }
    } else {
        t.contentType = "text/plain";
        t.body = m.textBody;
    }
    t.body = Settled(std::move(t.body), login, profileId);
    return t;
}

std::string Personalise(std::string body, const Lines& structure, const RPostUnit& record, bool html) {
    // With no tag marker at all, the body comes back untouched and the structure is never read.
    if (body.find("<!=") == std::string::npos) return body;
    // The tags the structure names, each with its record field (the first line of a name counts).
    struct Tag {
        std::string_view name;
        std::string value;
    };
    std::vector<Tag> tags;
    for (const std::string& line : structure) {
        const std::string_view name = KeyOf(line);
        if (name.substr(0, 4) != "user") continue;
        const int field = FieldOfTag(name);
        if (field < 0) continue;  // not a field of the record: its tag stays as written
        // The first structure line naming a tag decides its field.
        if (std::any_of(tags.begin(), tags.end(), [&](const Tag& t) { return t.name == name; })) continue;
        const std::string& value = record.field(static_cast<std::size_t>(field));
        tags.push_back({name, html ? EscapeHtml(value) : value});
    }
    // One pass: a value is written as it is and never searched for tags again.
    std::string out;
    out.reserve(body.size() + 256);
    std::size_t at = 0;
    while (true) {
        const std::size_t open = body.find("<!=", at);
        if (open == std::string::npos) break;
        const std::size_t close = body.find('>', open + 3);
        const Tag* tag = nullptr;
        if (close != std::string::npos) {
            // For "Hi <!=userName>!", open is 3 and close is 15, so name is "userName"; "Hi " and
            // the value are written and scanning resumes at 16.
            const std::string_view name = std::string_view(body).substr(open + 3, close - open - 3);
            for (const Tag& t : tags)
                if (t.name == name) tag = &t;
        }
        if (!tag) {
            // An unknown or unclosed tag is copied through "<!=" and the scan resumes after it, so
            // its remaining text reaches the output literally.
            out.append(body, at, open + 3 - at);
            at = open + 3;
            continue;
        }
        out.append(body, at, open - at);
        out += tag->value;
        at = close + 1;
    }
    out.append(body, at, std::string::npos);
    return out;
}

std::string PersonaliseSubject(std::string_view subject, std::string_view login, std::string_view profileId,
                               const Lines& structure, const RPostUnit& record) {
    std::string s = ReplaceAll(std::string(subject), "<!=account>", login);
    s = ReplaceAll(std::move(s), "<!=profile>", profileId);
    // Personalise runs without html here, so subject values are not HTML-escaped.
    return Personalise(std::move(s), structure, record);
}

bool SubjectHasTags(std::string_view subject) {
    // Any "<!=" counts, even one that Personalise leaves as written.
    return subject.find("<!=") != std::string_view::npos;
}

}  // namespace listora
