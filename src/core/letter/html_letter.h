// An HTML letter as it travels: the text alternative made from the page, and the pictures of the
// page's own files carried inside the letter.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace listora {

// A picture of the page's own, carried in the letter as a part of its own.
struct LetterPicture {
    std::string contentId;    // without angle brackets: "img1.3f2a09c1d2e4b5a6@listora"
    std::string contentType;  // "image/png"
    std::string fileName;     // "logo.png"
    std::string bytes;
};

struct EmbeddedPage {
    std::string html;  // each local picture's reference turned to "cid:..."
    std::vector<LetterPicture> pictures;
    // The references the letter cannot carry, as the page writes them, each with why in brackets:
    // "gone.png (not there)", "../x.png (outside the letter's folder; ...)", "logo.svg (an SVG
    // with a script)".
    std::vector<std::string> missing;
};

// Finds the pictures the page names by a relative path or a file: URL (img src, background
// attributes, CSS url() in style attributes and style elements), reads each file once, and points
// the page at them. Remote references (http:, https:, data:, cid:, //host) stay as they are.
// `folder` is the page's folder: relative references start there. Pictures come only from one
// folder and below, links resolved: `picturesFrom` when given (the user's choice), else the
// page's folder; absolute paths and file: URLs are judged the same way. Each file must be a
// picture that JudgePicture lets go.
EmbeddedPage EmbedPictures(std::string_view html, const std::string& folder, const std::string& picturesFrom = {});

// The text alternative of an HTML page: headings, paragraphs and table rows as blocks of lines
// under 78 characters, list items with "* " or their number, links as "text (URL)", pictures by
// their alt text, no markup. The letter's tags ("<!=userName>") stay as they are, so the text is
// personalised like the page. Bytes that are not UTF-8 are read as windows-1252.
std::string HtmlToText(std::string_view html);

// What a reader and a filter see of a page: its words, its pictures and its links.
struct PageFacts {
    struct Picture {
        std::string src;
        bool hasAlt = false;         // an alt attribute with words in it
        long width = 0, height = 0;  // as the attributes give them; 0 when not given
    };
    struct Link {
        std::string href, text;
    };
    std::size_t words = 0;  // outside markup, tags counted as words
    std::vector<Picture> pictures;
    std::vector<Link> links;
};
PageFacts ReadPage(std::string_view html);

// A built letter's HTML part as a browser can show it on its own: each "cid:" reference to a
// picture of the letter turned into a data: URL of its bytes. Empty when the letter has no HTML.
std::string PreviewHtml(std::string_view message);

// Every tag ("<!=name>", the name letters, digits and "_") written as `open` + name + `close`;
// what only looks like a tag stays as it is.
std::string RewriteTags(std::string_view text, std::string_view open, std::string_view close);

// The HTML page with every tag ("<!=name>") written as text, so that a browser shows each where
// it stands rather than taking it for markup; inside an attribute it stays the tag's text.
std::string TagsAsText(std::string_view html);

// The longest line HtmlToText writes, but for a single word (a long link) that cannot be broken.
inline constexpr std::size_t kTextLineWidth = 77;

}  // namespace listora
