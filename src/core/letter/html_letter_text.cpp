// The text alternative of an HTML page: its blocks, lists and links written as lines of plain text.
#include "core/letter/html_letter.h"

#include <libxml/HTMLparser.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/letter/html_letter_parts.h"

namespace listora::detail {

namespace {

// Characters as the reader will see them: a protected tag's marks count as the "<!=" and ">"
// they stand for.
std::size_t Columns(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, kTagOpen.size(), kTagOpen) == 0) {
            n += 3;
            i += kTagOpen.size() - 1;
        } else if (s.compare(i, kTagClose.size(), kTagClose) == 0) {
            n += 1;
            i += kTagClose.size() - 1;
        } else {
            n += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
        }
    }
    return n;
}

// Writes words into lines of at most kTextLineWidth columns, blocks apart by one empty line.
class TextWriter {
public:
    // Text as HTML shows it: each run of white space one space.
    void text(std::string_view s) {
        std::size_t i = 0;
        while (i < s.size()) {
            if (IsSpace(static_cast<unsigned char>(s[i]))) {
                space_ = true;
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < s.size() && !IsSpace(static_cast<unsigned char>(s[end]))) ++end;
            word(s.substr(i, end - i));
            i = end;
        }
    }
    // Preformatted text: its lines as they are.
    void preformatted(std::string_view s) {
        std::size_t i = 0;
        while (i <= s.size()) {
            std::size_t end = s.find('\n', i);
            if (end == std::string_view::npos) end = s.size();
            std::string_view line = s.substr(i, end - i);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line_.empty()) startLine();
            line_ += std::string(line);
            lineColumns_ += Columns(line);
            if (end == s.size()) break;
            newLine();
            i = end + 1;
        }
    }
    void word(std::string_view w) {
        std::size_t n = Columns(w);
        std::string joined;
        if (!space_ && lineColumns_ > indentColumns() && lineColumns_ + n > kTextLineWidth) {
            // The word goes on one begun in the text before (no space between them): the whole of
            // it moves to the next line when the line has an earlier word to break after.
            const std::size_t space = line_.rfind(' ');
            if (space != std::string::npos && space >= indent_.size() && space + 1 < line_.size()) {
                joined = line_.substr(space + 1) + std::string(w);
                line_.resize(space + 1);
                lineColumns_ = Columns(line_);
                w = joined;
                n = Columns(w);
                space_ = true;
            }
        }
        if (lineColumns_ > indentColumns() && space_ && lineColumns_ + 1 + n > kTextLineWidth) newLine();
        if (line_.empty()) {
            startLine();
        } else if (space_ && lineColumns_ > indentColumns()) {
            line_ += ' ';
            ++lineColumns_;
        }
        line_.append(w);
        lineColumns_ += n;
        space_ = false;
    }
    void space() { space_ = true; }
    void newLine() {
        flush();
        space_ = false;
    }
    // Ends the block: the next text starts after one empty line.
    void blankLine() {
        flush();
        space_ = false;
        if (!out_.empty()) wantBlank_ = true;
    }
    // The first line of a list item starts with its mark; the lines after it are indented.
    void item(std::string mark) {
        newLine();
        mark_ = std::move(mark);
        indent_ = std::string(Columns(mark_), ' ');
    }
    void endItems() { mark_.clear(), indent_.clear(); }
    void rule(char c, std::size_t n) {
        newLine();
        startLine();
        line_.assign(std::min(n, kTextLineWidth), c);
        lineColumns_ = line_.size();
        flush();
    }
    std::size_t lastLineColumns() const { return lastColumns_; }
    std::string finish() {
        flush();
        return out_;
    }

private:
    std::size_t indentColumns() const { return indent_.size(); }
    void startLine() {
        if (wantBlank_) {
            out_ += "\n";
            wantBlank_ = false;
        }
        if (!mark_.empty()) {
            line_ = mark_;
            mark_.clear();
        } else {
            line_ = indent_;
        }
        lineColumns_ = Columns(line_);
    }
    void flush() {
        if (line_.empty() || lineColumns_ == indentColumns()) {
            line_.clear();
            lineColumns_ = 0;
            return;
        }
        while (!line_.empty() && line_.back() == ' ') line_.pop_back();
        out_ += line_;
        out_ += "\n";
        lastColumns_ = Columns(line_);
        line_.clear();
        lineColumns_ = 0;
    }

    std::string out_, line_, mark_, indent_;
    std::size_t lineColumns_ = 0, lastColumns_ = 0;
    bool space_ = false, wantBlank_ = false;
};

class TextMaker {
public:
    std::string make(xmlNode* root) {
        walk(root, 0);
        return w_.finish();
    }

private:
    void children(xmlNode* n, int depth) {
        for (xmlNode* c = n->children; c; c = c->next) walk(c, depth + 1);
    }

    void walk(xmlNode* n, int depth) {
        if (depth > 200) return;  // a page nested deeper says nothing more worth reading
        if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
            const char* s = reinterpret_cast<const char*>(n->content);
            if (!s) return;
            if (pre_ > 0)
                w_.preformatted(s);
            else
                w_.text(s);
            return;
        }
        if (n->type == XML_DOCUMENT_NODE || n->type == XML_HTML_DOCUMENT_NODE) return children(n, depth);
        if (n->type != XML_ELEMENT_NODE) return;
        if (Named(n, {"head", "script", "style", "title", "noscript", "template", "select", "option"})) return;
        if (Named(n, {"br"})) return w_.newLine();
        if (Named(n, {"hr"})) {
            w_.blankLine();
            w_.rule('-', 20);
            return w_.blankLine();
        }
        if (Named(n, {"img"})) {
            const std::string alt = CollapsedText(Attr(n, "alt"));
            if (!alt.empty()) w_.text(" " + alt + " ");
            return;
        }
        if (Named(n, {"a"})) return link(n, depth);
        if (Named(n, {"h1", "h2", "h3", "h4", "h5", "h6"})) {
            w_.blankLine();
            children(n, depth);
            w_.newLine();
            // The main headings underlined, as plain-text mail writes them.
            if (Named(n, {"h1", "h2"})) w_.rule(Named(n, {"h1"}) ? '=' : '-', w_.lastLineColumns());
            return w_.blankLine();
        }
        if (Named(n, {"ul", "ol"})) {
            w_.blankLine();
            lists_.push_back(Named(n, {"ol"}) ? 1 : 0);
            children(n, depth);
            lists_.pop_back();
            w_.endItems();
            return w_.blankLine();
        }
        if (Named(n, {"li"})) {
            std::string mark = "* ";
            if (!lists_.empty() && lists_.back() > 0) mark = std::to_string(lists_.back()++) + ". ";
            w_.item(std::string(2 * (lists_.empty() ? 0 : lists_.size() - 1), ' ') + mark);
            children(n, depth);
            return w_.newLine();
        }
        if (Named(n, {"pre"})) {
            w_.blankLine();
            ++pre_;
            children(n, depth);
            --pre_;
            return w_.blankLine();
        }
        if (Named(n, {"tr"})) {
            w_.newLine();
            children(n, depth);
            return w_.newLine();
        }
        if (Named(n, {"td", "th"})) {
            w_.space();
            children(n, depth);
            return w_.space();
        }
        if (Named(n, {"p",      "div",        "table",   "blockquote", "section", "article", "header",
                      "footer", "center",     "address", "form",       "dl",      "dt",      "dd",
                      "figure", "figcaption", "main",    "nav",        "aside",   "body",    "html"})) {
            w_.blankLine();
            children(n, depth);
            return w_.blankLine();
        }
        children(n, depth);  // inline: b, i, span, font, strong, ...
    }

    // "text (URL)"; the URL alone when the text is the URL or there is none.
    void link(xmlNode* n, int depth) {
        std::string href = Attr(n, "href");
        const std::string text = CollapsedText(TextOf(n));
        if (href.empty() || href[0] == '#' || StartsWithIgnoreCase(href, "javascript:")) return children(n, depth);
        std::string shown = href;
        if (StartsWithIgnoreCase(shown, "mailto:")) shown = shown.substr(7);
        children(n, depth);
        if (text == href || text == shown) return;
        if (text.empty()) {
            // A linked picture: its alt text, if any, was written; the address follows.
            w_.text(" " + shown + " ");
            return;
        }
        w_.text(" (" + shown + ") ");
    }

    TextWriter w_;
    std::vector<int> lists_;  // per open list: 0 for bullets, else the next number
    int pre_ = 0;
};

}  // namespace

}  // namespace listora::detail

namespace listora {

std::string HtmlToText(std::string_view html) {
    const std::string input = detail::ProtectTags(detail::AsUtf8(html));
    htmlDocPtr doc =
        htmlReadMemory(input.data(), static_cast<int>(std::min<std::size_t>(input.size(), INT32_MAX)), nullptr, "UTF-8",
                       HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    if (!doc) return {};
    std::string text = detail::TextMaker().make(reinterpret_cast<xmlNode*>(doc));
    xmlFreeDoc(doc);
    return detail::RestoreTags(std::move(text));
}

}  // namespace listora
