// The SVG pictures of a letter: a drawing a mail program shows, never a page that runs code or
// fetches anything from elsewhere when the letter is opened.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cctype>
#include <climits>
#include <cstring>

#include "core/letter/picture_check.h"
#include "core/text/strings.h"

namespace listora {

namespace {

constexpr const char* kSvgNamespace = "http://www.w3.org/2000/svg";
constexpr const char* kXhtmlNamespace = "http://www.w3.org/1999/xhtml";

std::string Text(const xmlChar* s) {
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

// A reference as a refusal shows it: one line, not too long.
std::string Shown(std::string_view v) {
    std::string out;
    for (char c : v.substr(0, 60)) out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    return v.size() > 60 ? out + "..." : out;
}

// A reference that stays inside the picture: a fragment of it ("#id"), a data: URL, or none.
bool StaysInside(std::string_view v) {
    const std::size_t start = v.find_first_not_of(" \t\r\n\f");
    if (start == std::string_view::npos) return true;
    v.remove_prefix(start);
    return v[0] == '#' || EqualsIgnoreCase(v.substr(0, 5), "data:");
}

bool IsHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

unsigned HexValue(char c) {
    return c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
}

// CSS as a browser reads it: each escape ("\75 rl(" is "url(") turned into its character, one
// above ASCII into a stand-in.
std::string CssUnescaped(std::string_view css) {
    std::string out;
    out.reserve(css.size());
    std::size_t i = 0;
    while (i < css.size()) {
        if (css[i] != '\\') {
            out += css[i++];
            continue;
        }
        ++i;
        if (i >= css.size()) break;
        if (!IsHex(css[i])) {
            if (css[i] != '\n') out += css[i];  // an escaped line break is none
            ++i;
            continue;
        }
        unsigned long code = 0;
        for (int digits = 0; digits < 6 && i < css.size() && IsHex(css[i]); ++digits, ++i)
            code = code * 16 + HexValue(css[i]);
        if (i < css.size() && (css[i] == ' ' || css[i] == '\t' || css[i] == '\n' || css[i] == '\f'))
            ++i;
        else if (i + 1 < css.size() && css[i] == '\r' && css[i + 1] == '\n')
            i += 2;
        else if (i < css.size() && css[i] == '\r')
            ++i;
        out += code > 0 && code < 0x80 ? static_cast<char>(code) : '?';
    }
    return out;
}

// Why a style sheet, a style attribute or a presentation attribute ("fill: url(#g)") would
// fetch or run something; empty when it would not.
std::string CssRefusal(std::string_view css) {
    const std::string text = CssUnescaped(css);
    const std::string lower = ToLowerAscii(text);
    if (lower.find("@import") != std::string::npos) return "an SVG with an external reference (@import)";
    if (lower.find("expression(") != std::string::npos) return "an SVG with a script (a CSS expression)";
    // The functions that load a picture from a bare string.
    for (const char* loads : {"image-set(", "image(", "src("})
        if (lower.find(loads) != std::string::npos)
            return "an SVG with an external reference (" + std::string(loads) + ")";
    for (std::size_t at = lower.find("url("); at != std::string::npos; at = lower.find("url(", at + 4)) {
        std::string_view value = std::string_view(text).substr(at + 4);
        const std::size_t start = value.find_first_not_of(" \t\r\n\f");
        value.remove_prefix(start == std::string_view::npos ? value.size() : start);
        const char quote = !value.empty() && (value[0] == '"' || value[0] == '\'') ? value[0] : ')';
        if (quote != ')') value.remove_prefix(1);
        if (!StaysInside(value))
            return "an SVG with an external reference (" + Shown(Trim(value.substr(0, value.find(quote)))) + ")";
    }
    return {};
}

// Why an element, its attributes or (for a style element) its style sheet would run or fetch
// something; empty when nothing.
std::string ElementRefusal(xmlNode* n) {
    const std::string name = ToLowerAscii(Text(n->name));
    if (n->ns && n->ns->href && std::strcmp(reinterpret_cast<const char*>(n->ns->href), kXhtmlNamespace) == 0)
        return "an SVG with HTML inside it";
    if (name == "script" || name == "handler" || name == "listener") return "an SVG with a script";
    if (name == "foreignobject") return "an SVG with a foreignObject (HTML inside the picture)";
    for (xmlAttr* a = n->properties; a; a = a->next) {
        const std::string attr = ToLowerAscii(Text(a->name));
        if (attr.rfind("on", 0) == 0) return "an SVG with an event handler (" + Shown(Text(a->name)) + ")";
        xmlChar* raw = xmlNodeListGetString(n->doc, a->children, 1);
        const std::string value = Text(raw);
        xmlFree(raw);
        if ((attr == "href" || attr == "src") && !StaysInside(value))
            return "an SVG with an external reference (" + Shown(value) + ")";
        if (attr == "attributename") {
            const std::size_t colon = value.find(':');
            const std::string target = Trim(ToLowerAscii(colon == std::string::npos ? value : value.substr(colon + 1)));
            if (target == "href" || target == "src") return "an SVG that animates a link";
        }
        // Presentation attributes (fill, filter, mask...) are CSS; those of other vocabularies
        // (an editor's own) are not read by a mail program.
        if (!a->ns)
            if (std::string why = CssRefusal(value); !why.empty()) return why;
    }
    if (name == "style") {
        xmlChar* raw = xmlNodeGetContent(n);
        const std::string sheet = Text(raw);
        xmlFree(raw);
        return CssRefusal(sheet);
    }
    return {};
}

// Every node of the document in order, without recursion.
std::string DocumentRefusal(xmlDoc* doc) {
    xmlNode* n = doc->children;
    while (n) {
        std::string why;
        if (n->type == XML_ELEMENT_NODE)
            why = ElementRefusal(n);
        else if (n->type == XML_DTD_NODE && n->children)
            why = "an SVG whose DOCTYPE declares entities or elements";
        else if (n->type == XML_PI_NODE && Text(n->name) == "xml-stylesheet")
            why = "an SVG with an external reference (a style sheet)";
        else if (n->type == XML_ENTITY_REF_NODE)
            why = "an SVG with entities";
        if (!why.empty()) return why;
        if (n->type == XML_ELEMENT_NODE && n->children) {
            n = n->children;
            continue;
        }
        while (n && !n->next) n = n->parent && n->parent->type != XML_DOCUMENT_NODE ? n->parent : nullptr;
        if (n) n = n->next;
    }
    return {};
}

// A declaration inside the DOCTYPE stops the parse before anything could use it.
void StopAtDeclaration(void* ctx) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    *static_cast<bool*>(ctxt->_private) = true;
    xmlStopParser(ctxt);
}
void OnEntityDeclaration(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    StopAtDeclaration(ctx);
}
void OnElementDeclaration(void* ctx, const xmlChar*, int, xmlElementContentPtr) {
    StopAtDeclaration(ctx);
}
void OnAttributeDeclaration(void* ctx, const xmlChar*, const xmlChar*, int, int, const xmlChar*,
                            xmlEnumerationPtr values) {
    xmlFreeEnumeration(values);
    StopAtDeclaration(ctx);
}
void OnNotationDeclaration(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    StopAtDeclaration(ctx);
}
void OnUnparsedEntityDeclaration(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*) {
    StopAtDeclaration(ctx);
}

void Ignore(void*, const char*, ...) {}

// The parser's own complaints (an encoding it cannot convert) are the refusal's business, not
// the terminal's: silenced while an SVG is judged, on this thread.
class QuietParser {
public:
    QuietParser() : saved_(xmlGenericError), savedContext_(xmlGenericErrorContext) {
        xmlSetGenericErrorFunc(nullptr, Ignore);
    }
    ~QuietParser() { xmlSetGenericErrorFunc(savedContext_, saved_); }
    QuietParser(const QuietParser&) = delete;
    QuietParser& operator=(const QuietParser&) = delete;

private:
    xmlGenericErrorFunc saved_;
    void* savedContext_;
};

}  // namespace

std::string SvgRefusal(std::string_view bytes) {
    if (bytes.size() > kMaxPictureBytes || bytes.size() > INT_MAX)
        return "too large for a letter: over " + std::to_string(kMaxPictureBytes >> 20) + " MB";
    // The parser takes a NUL for the end of the text: what follows it would go unjudged.
    if (bytes.find('\0') != std::string_view::npos) return "not a picture: it does not parse as SVG";
    const QuietParser quiet;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt || !ctxt->sax) {
        xmlFreeParserCtxt(ctxt);
        return "not a picture: it does not parse as SVG";
    }
    bool declares = false;
    ctxt->_private = &declares;
    ctxt->sax->entityDecl = OnEntityDeclaration;
    ctxt->sax->elementDecl = OnElementDeclaration;
    ctxt->sax->attributeDecl = OnAttributeDeclaration;
    ctxt->sax->notationDecl = OnNotationDeclaration;
    ctxt->sax->unparsedEntityDecl = OnUnparsedEntityDeclaration;
    // No network, no DTD loaded, entities never substituted, the parser's size limits kept.
    xmlDoc* doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlFreeParserCtxt(ctxt);
    struct Freer {
        xmlDoc* doc;
        ~Freer() { xmlFreeDoc(doc); }
    } freer{doc};
    if (declares) return "an SVG whose DOCTYPE declares entities or elements";
    if (!doc) return "not a picture: it does not parse as SVG";
    xmlNode* root = xmlDocGetRootElement(doc);
    const char* ns = root && root->ns ? reinterpret_cast<const char*>(root->ns->href) : nullptr;
    if (!root || Text(root->name) != "svg" || (ns && std::strcmp(ns, kSvgNamespace) != 0))
        return "not a picture: an XML file whose root is not svg";
    return DocumentRefusal(doc);
}

}  // namespace listora
