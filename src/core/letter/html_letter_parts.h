// What the readers of an HTML page share: the letter's tags kept through the parser, the page's
// bytes as UTF-8, and the names, attributes and text of the parsed page's nodes.
#pragma once

#include <libxml/tree.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace listora::detail {

// ---- The letter's tags, kept through the HTML parser ----
//
// "<!=name>" reads as markup to a parser. Before parsing, each becomes a private-use character
// pair around its name, which a parser keeps in text and attributes alike; the text gets the tags
// back at the end.
inline constexpr std::string_view kTagOpen = "\xee\x80\x80";   // U+E000
inline constexpr std::string_view kTagClose = "\xee\x80\x81";  // U+E001

std::string ProtectTags(std::string_view html);
std::string RestoreTags(std::string text);

// The page's bytes as UTF-8: bytes that are not UTF-8 are read as windows-1252.
std::string AsUtf8(std::string_view bytes);

bool StartsWithIgnoreCase(std::string_view s, std::string_view head);
bool IsSpace(unsigned char c);

// ---- The parsed page's nodes ----

// An attribute's value, trimmed; empty when the node has none.
std::string Attr(xmlNode* n, const char* name);
// The text of a node and all inside it.
std::string TextOf(xmlNode* n);
// Each run of white space one space, none at the ends.
std::string CollapsedText(std::string_view s);
// Whether the element is one of these, in any case.
bool Named(xmlNode* n, std::initializer_list<const char*> names);

}  // namespace listora::detail
