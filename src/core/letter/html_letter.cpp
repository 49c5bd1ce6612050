#include "core/letter/html_letter.h"

#include <glib.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "core/letter/gmime_support.h"
#include "core/text/strings.h"
#include "core/text/text_file.h"

namespace listora {

namespace {

// ---- The letter's tags, kept through the HTML parser ----
//
// "<!=name>" reads as markup to a parser. Before parsing, each becomes a private-use character
// pair around its name, which a parser keeps in text and attributes alike; the text gets the tags
// back at the end.
constexpr std::string_view kTagOpen = "\xee\x80\x80";   // U+E000
constexpr std::string_view kTagClose = "\xee\x80\x81";  // U+E001

bool TagNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string RewriteTags(std::string_view text, std::string_view openWith, std::string_view closeWith) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find("<!=", at);
        if (open == std::string_view::npos) break;
        std::size_t end = open + 3;
        while (end < text.size() && TagNameChar(text[end])) ++end;
        if (end == open + 3 || end >= text.size() || text[end] != '>') {
            out.append(text.substr(at, open + 3 - at));
            at = open + 3;
            continue;
        }
        out.append(text.substr(at, open - at));
        out += openWith;
        out.append(text.substr(open + 3, end - open - 3));
        out += closeWith;
        at = end + 1;
    }
    out.append(text.substr(at));
    return out;
}

std::string TagsAsText(std::string_view html) {
    return RewriteTags(html, "&lt;!=", "&gt;");
}

namespace {

std::string ProtectTags(std::string_view html) {
    return RewriteTags(html, kTagOpen, kTagClose);
}

std::string RestoreTags(std::string text) {
    text = ReplaceAll(std::move(text), kTagOpen, "<!=");
    return ReplaceAll(std::move(text), kTagClose, ">");
}

std::string AsUtf8(std::string_view bytes) {
    if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return std::string(bytes);
    gsize written = 0;
    gchar* utf8 =
        g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", "WINDOWS-1252", nullptr, &written, nullptr);
    if (!utf8) return std::string(bytes);
    std::string out(utf8, written);
    g_free(utf8);
    return out;
}

// ---- The text alternative ----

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

bool StartsWithIgnoreCase(std::string_view s, std::string_view head) {
    return s.size() >= head.size() && EqualsIgnoreCase(s.substr(0, head.size()), head);
}

bool IsSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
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

std::string Attr(xmlNode* n, const char* name) {
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
    if (!v) return {};
    std::string s(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return Trim(s);
}

std::string TextOf(xmlNode* n) {
    xmlChar* v = xmlNodeGetContent(n);
    if (!v) return {};
    std::string s(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return s;
}

std::string CollapsedText(std::string_view s) {
    std::string out;
    bool space = false;
    for (char c : s) {
        if (IsSpace(static_cast<unsigned char>(c))) {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

bool Named(xmlNode* n, std::initializer_list<const char*> names) {
    const char* name = reinterpret_cast<const char*>(n->name);
    for (const char* x : names)
        if (EqualsIgnoreCase(name, x)) return true;
    return false;
}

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

// ---- The pictures ----

bool HasScheme(std::string_view v) {
    if (v.empty() || !((v[0] >= 'a' && v[0] <= 'z') || (v[0] >= 'A' && v[0] <= 'Z'))) return false;
    for (std::size_t i = 1; i < v.size(); ++i) {
        const char c = v[i];
        if (c == ':') return true;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '.' ||
              c == '-'))
            return false;
    }
    return false;
}

// The file a reference names, or empty when it names none of the page's own files.
std::string LocalPath(std::string_view ref, const std::string& folder) {
    std::string v = Trim(ref);
    // A tag (a picture of the subscriber's own) is filled in per letter, never a file here.
    if (v.empty() || v[0] == '#' || v.rfind("//", 0) == 0 || v.find("<!=") != std::string::npos) return {};
    bool absolute = false;
    if (StartsWithIgnoreCase(v, "file:")) {
        v = v.substr(5);
        if (v.rfind("//", 0) == 0) {
            const std::size_t slash = v.find('/', 2);  // file://host/path: the host is this machine
            v = slash == std::string::npos ? std::string() : v.substr(slash);
        }
        absolute = true;
    } else if (HasScheme(v)) {
        return {};
    }
    if (const std::size_t cut = v.find_first_of("?#"); cut != std::string::npos) v.resize(cut);
    // Percent-escapes, as a browser reads the address.
    std::string path;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '%' && i + 2 < v.size() && std::isxdigit(static_cast<unsigned char>(v[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(v[i + 2]))) {
            path += static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += v[i];
        }
    }
    if (path.empty()) return {};
    if (absolute || path[0] == '/') return path;
    return folder.empty() ? path : folder + "/" + path;
}

// The picture's type by its own first bytes, whatever its name says; empty when the file is no
// picture: a page (perhaps one from elsewhere) that names any other file of this machine does not
// get it mailed to the whole list.
std::string PictureType(std::string_view bytes) {
    if (bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
    if (bytes.substr(0, 3) == "\xff\xd8\xff") return "image/jpeg";
    if (bytes.substr(0, 6) == "GIF87a" || bytes.substr(0, 6) == "GIF89a") return "image/gif";
    if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return "image/webp";
    if (bytes.substr(0, 2) == "BM") return "image/bmp";
    const std::string head = ToLowerAscii(bytes.substr(0, 512));
    const std::size_t svg = head.find("<svg");
    if (svg != std::string::npos && head.find_first_not_of(" \t\r\n") != std::string::npos &&
        (head.compare(head.find_first_not_of(" \t\r\n\xef\xbb\xbf"), 5, "<?xml") == 0 ||
         head.compare(head.find_first_not_of(" \t\r\n\xef\xbb\xbf"), 4, "<svg") == 0 ||
         head.compare(head.find_first_not_of(" \t\r\n\xef\xbb\xbf"), 9, "<!doctype") == 0))
        return "image/svg+xml";
    return {};
}

std::uint64_t Fnv1a(std::string_view bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

std::string DecodeEntities(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '&') {
            const std::size_t semi = v.find(';', i);
            if (semi != std::string_view::npos && semi - i <= 8) {
                const std::string_view name = v.substr(i + 1, semi - i - 1);
                const char* c = name == "amp" ? "&" : name == "quot" ? "\"" : name == "apos" ? "'" : nullptr;
                if (name == "#39") c = "'";
                if (c) {
                    out += c;
                    i = semi;
                    continue;
                }
            }
        }
        out += v[i];
    }
    return out;
}

class PictureFinder {
public:
    PictureFinder(std::string_view html, const std::string& folder) : html_(html), folder_(folder) {}

    EmbeddedPage run() {
        std::size_t at = 0;
        while (at < html_.size()) {
            const std::size_t lt = html_.find('<', at);
            if (lt == std::string_view::npos) break;
            if (html_.compare(lt, 4, "<!--") == 0) {
                const std::size_t end = html_.find("-->", lt + 4);
                at = end == std::string_view::npos ? html_.size() : end + 3;
                continue;
            }
            at = tag(lt);
        }
        page_.html.append(html_.substr(copied_));
        return std::move(page_);
    }

private:
    // One tag from its '<'; returns where scanning goes on.
    std::size_t tag(std::size_t lt) {
        std::size_t i = lt + 1;
        std::size_t nameEnd = i;
        while (nameEnd < html_.size() && (std::isalnum(static_cast<unsigned char>(html_[nameEnd])))) ++nameEnd;
        if (nameEnd == i) return lt + 1;  // not a start tag
        const std::string name = ToLowerAscii(std::string(html_.substr(i, nameEnd - i)));
        i = nameEnd;
        // Attributes: name, optionally = and a quoted or bare value.
        while (i < html_.size() && html_[i] != '>') {
            if (IsSpace(static_cast<unsigned char>(html_[i])) || html_[i] == '/') {
                ++i;
                continue;
            }
            std::size_t an = i;
            while (an < html_.size() && !IsSpace(static_cast<unsigned char>(html_[an])) && html_[an] != '=' &&
                   html_[an] != '>' && html_[an] != '/')
                ++an;
            if (an == i) {
                ++i;
                continue;
            }
            const std::string attr = ToLowerAscii(std::string(html_.substr(i, an - i)));
            i = an;
            while (i < html_.size() && IsSpace(static_cast<unsigned char>(html_[i]))) ++i;
            if (i >= html_.size() || html_[i] != '=') continue;
            ++i;
            while (i < html_.size() && IsSpace(static_cast<unsigned char>(html_[i]))) ++i;
            std::size_t vStart = i, vEnd = i;
            if (i < html_.size() && (html_[i] == '"' || html_[i] == '\'')) {
                const char q = html_[i];
                vStart = i + 1;
                vEnd = html_.find(q, vStart);
                if (vEnd == std::string_view::npos) vEnd = html_.size();
                i = std::min(html_.size(), vEnd + 1);
            } else {
                while (i < html_.size() && !IsSpace(static_cast<unsigned char>(html_[i])) && html_[i] != '>') ++i;
                vEnd = i;
            }
            if (attr == "src" && (name == "img" || name == "input"))
                reference(vStart, vEnd);
            else if (attr == "background")
                reference(vStart, vEnd);
            else if (attr == "style")
                styles(vStart, vEnd);
        }
        const std::size_t after = i < html_.size() ? i + 1 : html_.size();
        if (name == "style") {
            std::size_t close = after;
            while (close < html_.size()) {
                close = html_.find("</", close);
                if (close == std::string_view::npos) break;
                if (EqualsIgnoreCase(html_.substr(close + 2, 5), "style")) break;
                close += 2;
            }
            if (close == std::string_view::npos) close = html_.size();
            styles(after, close);
            return close;
        }
        return after;
    }

    // Every url(...) of a style sheet or a style attribute.
    void styles(std::size_t from, std::size_t to) {
        std::size_t i = from;
        while (i < to) {
            std::size_t u = i;
            while (u + 4 <= to && !EqualsIgnoreCase(html_.substr(u, 4), "url(")) ++u;
            if (u + 4 > to) return;
            std::size_t s = u + 4;
            while (s < to && IsSpace(static_cast<unsigned char>(html_[s]))) ++s;
            std::size_t close = s;
            while (close < to && html_[close] != ')') ++close;
            if (close >= to) return;
            std::size_t e = close;
            while (e > s && IsSpace(static_cast<unsigned char>(html_[e - 1]))) --e;
            if (e > s && (html_[s] == '"' || html_[s] == '\'') && html_[e - 1] == html_[s] && e - s >= 2) {
                ++s;
                --e;
            } else if (e > s + 5 && html_.compare(s, 6, "&quot;") == 0 &&
                       html_.compare(e >= 6 ? e - 6 : 0, 6, "&quot;") == 0 && e - s >= 12) {
                s += 6;
                e -= 6;
            }
            reference(s, e);
            i = close + 1;
        }
    }

    void reference(std::size_t from, std::size_t to) {
        if (to <= from || from < copied_) return;
        const std::string written(html_.substr(from, to - from));
        const std::string path = LocalPath(DecodeEntities(written), folder_);
        if (path.empty()) return;
        std::string id;
        if (auto known = byPath_.find(path); known != byPath_.end()) {
            id = known->second;
        } else {
            std::string bytes;
            bool read = false;
            try {
                read = ReadFileIfExists(path, bytes);
            } catch (const std::exception&) {
                read = false;
            }
            const std::string type = read ? PictureType(bytes) : std::string();
            if (type.empty()) {
                page_.missing.push_back(read ? written + " (not a picture)" : written);
                byPath_[path] = {};
                return;
            }
            LetterPicture p;
            const std::size_t slash = path.rfind('/');
            p.fileName = slash == std::string::npos ? path : path.substr(slash + 1);
            p.contentType = type;
            char hex[17];
            std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv1a(bytes)));
            p.contentId = "img" + std::to_string(page_.pictures.size() + 1) + "." + hex + "@listora";
            p.bytes = std::move(bytes);
            id = p.contentId;
            byPath_[path] = id;
            page_.pictures.push_back(std::move(p));
        }
        if (id.empty()) return;  // missing, said once
        page_.html.append(html_.substr(copied_, from - copied_));
        page_.html += "cid:" + id;
        copied_ = to;
    }

    std::string_view html_;
    const std::string& folder_;
    EmbeddedPage page_;
    std::size_t copied_ = 0;
    std::map<std::string, std::string> byPath_;
};

void CollectFacts(xmlNode* n, PageFacts& f, int depth) {
    if (depth > 200) return;
    for (xmlNode* c = n; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            const std::string_view t = c->content ? reinterpret_cast<const char*>(c->content) : "";
            bool inWord = false;
            for (char ch : t) {
                const bool space = IsSpace(static_cast<unsigned char>(ch));
                if (!space && !inWord) ++f.words;
                inWord = !space;
            }
            continue;
        }
        if (c->type != XML_ELEMENT_NODE) {
            if (c->type == XML_HTML_DOCUMENT_NODE || c->type == XML_DOCUMENT_NODE)
                CollectFacts(c->children, f, depth + 1);
            continue;
        }
        if (Named(c, {"head", "script", "style", "title", "template"})) continue;
        if (Named(c, {"img"})) {
            PageFacts::Picture p;
            p.src = Attr(c, "src");
            p.hasAlt = !CollapsedText(Attr(c, "alt")).empty();
            p.width = std::strtol(Attr(c, "width").c_str(), nullptr, 10);
            p.height = std::strtol(Attr(c, "height").c_str(), nullptr, 10);
            f.pictures.push_back(std::move(p));
        } else if (Named(c, {"a"})) {
            f.links.push_back({Attr(c, "href"), CollapsedText(TextOf(c))});
        }
        CollectFacts(c->children, f, depth + 1);
    }
}

}  // namespace

namespace {

struct BuiltParts {
    std::string html;
    std::map<std::string, std::string> dataUrls;  // content id -> data: URL
};

void CollectBuilt(GMimeObject* part, BuiltParts& b, int depth) {
    if (depth > 20 || !part) return;
    if (GMIME_IS_MULTIPART(part)) {
        GMimeMultipart* mp = GMIME_MULTIPART(part);
        for (int i = 0; i < g_mime_multipart_get_count(mp); ++i)
            CollectBuilt(g_mime_multipart_get_part(mp, i), b, depth + 1);
        return;
    }
    if (!GMIME_IS_PART(part)) return;
    GMimeContentType* type = g_mime_object_get_content_type(part);
    char* mime = g_mime_content_type_get_mime_type(type);
    const std::string mimeType = mime ? ToLowerAscii(mime) : std::string();
    g_free(mime);
    if (mimeType == "text/html" && b.html.empty() && GMIME_IS_TEXT_PART(part)) {
        char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
        if (text) b.html = text;
        g_free(text);
        return;
    }
    const char* id = g_mime_object_get_content_id(part);
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
    if (!id || !content) return;
    GRef<GMimeStream> sink(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, sink.p);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.p));
    gchar* encoded = g_base64_encode(bytes->data, bytes->len);
    b.dataUrls[id] = "data:" + mimeType + ";base64," + encoded;
    g_free(encoded);
}

}  // namespace

std::string PreviewHtml(std::string_view message) {
    InitGMimeOnce();
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(message.data(), message.size()));
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.p));
    GRef<GMimeMessage> m(g_mime_parser_construct_message(parser.p, nullptr));
    if (!m.p) return {};
    BuiltParts b;
    CollectBuilt(g_mime_message_get_mime_part(m.p), b, 0);
    std::string out;
    std::size_t at = 0;
    while (true) {
        const std::size_t cid = b.html.find("cid:", at);
        if (cid == std::string::npos) break;
        std::size_t end = cid + 4;
        while (end < b.html.size() && b.html[end] != '"' && b.html[end] != '\'' && b.html[end] != ')' &&
               !IsSpace(static_cast<unsigned char>(b.html[end])) && b.html[end] != '>')
            ++end;
        out.append(b.html, at, cid - at);
        const auto found = b.dataUrls.find(b.html.substr(cid + 4, end - cid - 4));
        out += found == b.dataUrls.end() ? b.html.substr(cid, end - cid) : found->second;
        at = end;
    }
    out.append(b.html, at);
    return out;
}

PageFacts ReadPage(std::string_view html) {
    PageFacts f;
    const std::string input = ProtectTags(AsUtf8(html));
    htmlDocPtr doc =
        htmlReadMemory(input.data(), static_cast<int>(std::min<std::size_t>(input.size(), INT32_MAX)), nullptr, "UTF-8",
                       HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    if (!doc) return f;
    CollectFacts(reinterpret_cast<xmlNode*>(doc), f, 0);
    xmlFreeDoc(doc);
    for (auto& link : f.links) {
        link.href = RestoreTags(std::move(link.href));
        link.text = RestoreTags(std::move(link.text));
    }
    for (auto& p : f.pictures) p.src = RestoreTags(std::move(p.src));
    return f;
}

EmbeddedPage EmbedPictures(std::string_view html, const std::string& folder) {
    return PictureFinder(html, folder).run();
}

std::string HtmlToText(std::string_view html) {
    const std::string input = ProtectTags(AsUtf8(html));
    htmlDocPtr doc =
        htmlReadMemory(input.data(), static_cast<int>(std::min<std::size_t>(input.size(), INT32_MAX)), nullptr, "UTF-8",
                       HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    if (!doc) return {};
    std::string text = TextMaker().make(reinterpret_cast<xmlNode*>(doc));
    xmlFreeDoc(doc);
    return RestoreTags(std::move(text));
}

}  // namespace listora
