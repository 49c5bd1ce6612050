/*
 * Reads an HTML letter with libxml2's forgiving HTML parser to count its words and list its
 * pictures and links. The parser would take "<!=name>" tags for markup, so ReadPage first turns
 * the bytes into UTF-8 and replaces each well-formed tag with kTagOpen, name, kTagClose. It then
 * parses, walks the tree with CollectFacts, and turns the markers in hrefs, link texts and picture
 * sources back into tags. RewriteTags is the shared scanner, and TagsAsText uses it to show the
 * tags as escaped text.
 */
#include "core/letter/html_letter.h"

#include <glib.h>
#include <libxml/HTMLparser.h>

#include <cstdint>
#include <cstdlib>

#include "core/letter/html_letter_parts.h"
#include "core/text/strings.h"

namespace listora {

namespace {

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
        // A "<!=" with no name, at the end of the text, or not closed right after its name by '>'
        // is copied unchanged, and the scan resumes after it. For example, "<!=a b>" stays as it
        // is.
        if (end == open + 3 || end >= text.size() || text[end] != '>') {
            out.append(text.substr(at, open + 3 - at));
            at = open + 3;
            continue;
        }
        out.append(text.substr(at, open - at));
        out += openWith;
        // "Hi <!=name>!" with openWith "&lt;!=" and closeWith "&gt;" gives "Hi &lt;!=name&gt;!".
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

}  // namespace listora

namespace listora::detail {

std::string ProtectTags(std::string_view html) {
    return RewriteTags(html, kTagOpen, kTagClose);
}

std::string RestoreTags(std::string text) {
    text = ReplaceAll(std::move(text), kTagOpen, "<!=");
    return ReplaceAll(std::move(text), kTagClose, ">");
}

std::string AsUtf8(std::string_view bytes) {
    // Valid UTF-8 is returned unchanged, and other bytes are read as Windows-1252. If that
    // conversion fails, the original bytes are returned.
    if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return std::string(bytes);
    gsize written = 0;
    gchar* utf8 =
        g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", "WINDOWS-1252", nullptr, &written, nullptr);
    if (!utf8) return std::string(bytes);
    std::string out(utf8, written);
    g_free(utf8);
    return out;
}

bool StartsWithIgnoreCase(std::string_view s, std::string_view head) {
    return s.size() >= head.size() && EqualsIgnoreCase(s.substr(0, head.size()), head);
}

bool IsSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string Attr(xmlNode* n, const char* name) {
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
    if (!v) return {};
    std::string s(reinterpret_cast<const char*>(v));
    xmlFree(v);
    // A missing attribute gives "", and a present one comes back trimmed.
    return Trim(s);
}

std::string TextOf(xmlNode* n) {
    xmlChar* v = xmlNodeGetContent(n);
    if (!v) return {};
    std::string s(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return s;
}

// Each run of whitespace becomes one space, and leading and trailing runs are dropped: "  a \n b
// " gives "a b".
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

namespace {

void CollectFacts(xmlNode* n, PageFacts& f, int depth) {
    // The depth cap bounds the recursion, and anything nested deeper than 200 levels is not
    // counted.
    if (depth > 200) return;
    for (xmlNode* c = n; c; c = c->next) {
        // A word is a run of non-space characters within one text node, so "foo<b>bar</b>" counts
        // two words.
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
            // Document nodes are descended into, while other non-element nodes, such as comments,
            // are skipped with their contents.
            if (c->type == XML_HTML_DOCUMENT_NODE || c->type == XML_DOCUMENT_NODE)
                CollectFacts(c->children, f, depth + 1);
            continue;
        }
        // Nothing inside these elements counts: neither their words nor their pictures or links.
        if (Named(c, {"head", "script", "style", "title", "template"})) continue;
        if (Named(c, {"img"})) {
            PageFacts::Picture p;
            p.src = Attr(c, "src");
            // An alt counts only when it isn't blank after collapsing its whitespace.
            p.hasAlt = !CollapsedText(Attr(c, "alt")).empty();
            // strtol reads leading digits: "100px" gives 100, "50%" gives 50, and a missing
            // attribute gives 0.
            p.width = std::strtol(Attr(c, "width").c_str(), nullptr, 10);
            p.height = std::strtol(Attr(c, "height").c_str(), nullptr, 10);
            f.pictures.push_back(std::move(p));
        } else if (Named(c, {"a"})) {
            // The link text gathers all the text below the link. Its children are still visited
            // next, so the words inside the link are counted and a picture inside it is recorded.
            f.links.push_back({Attr(c, "href"), CollapsedText(TextOf(c))});
        }
        CollectFacts(c->children, f, depth + 1);
    }
}

}  // namespace

}  // namespace listora::detail

namespace listora {

PageFacts ReadPage(std::string_view html) {
    PageFacts f;
    // The conversion to UTF-8 comes first, so the bytes handed to the parser match the "UTF-8"
    // encoding it is told.
    const std::string input = detail::ProtectTags(detail::AsUtf8(html));
    htmlDocPtr doc =
        htmlReadMemory(input.data(), static_cast<int>(std::min<std::size_t>(input.size(), INT32_MAX)), nullptr, "UTF-8",
                       HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    // A page that can't be parsed at all yields empty facts.
    if (!doc) return f;
    detail::CollectFacts(reinterpret_cast<xmlNode*>(doc), f, 0);
    xmlFreeDoc(doc);
    // The facts hold their own strings, so the markers can be restored after the tree is freed.
    for (auto& link : f.links) {
        link.href = detail::RestoreTags(std::move(link.href));
        link.text = detail::RestoreTags(std::move(link.text));
    }
    for (auto& p : f.pictures) p.src = detail::RestoreTags(std::move(p.src));
    return f;
}

}  // namespace listora
