// The pictures of an HTML letter: the page's own files carried inside the letter, and a built
// letter's pictures shown again in its page.
#include "core/letter/html_letter.h"

#include <glib.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>

#include "core/letter/gmime_support.h"
#include "core/letter/html_letter_parts.h"
#include "core/letter/picture_check.h"
#include "core/text/strings.h"
#include "core/text/text_file.h"

namespace listora::detail {

namespace {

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
    // The query or fragment is cut before decoding, so an escaped "%3F" still ends up as a "?" in
    // the file name.
    if (const std::size_t cut = v.find_first_of("?#"); cut != std::string::npos) v.resize(cut);
    // Percent-escapes, as a browser reads the address.
    std::string path;
    // Escapes are decoded as two hex digits: "my%20logo.png" gives "my logo.png". A "%00" gives a
    // NUL byte, which picture() refuses before any file is looked at.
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
    // Relative paths are joined to the page's folder: folder "mail" and "img/a.png" give
    // "mail/img/a.png"; with no folder they stay relative to the working directory.
    if (absolute || path[0] == '/') return path;
    return folder.empty() ? path : folder + "/" + path;
}

// The real file a path names, every link resolved (of the folders on the way and of the file
// itself), and whether it lies in the real `allowed` folder or below; a page that names any other
// file of this machine ("../../secret.png", "file:///home/me/photo.png", a link beside the page
// that leads out) does not get it mailed to the whole list. A file that is not there is judged by
// where its name points, so that a reference outside is said to be outside.
struct Placed {
    std::filesystem::path real;
    bool inside = false;
    std::error_code missing;  // why the file cannot be resolved: it is not there, or not readable
};

// canonical() resolves every link but fails when the file is absent; weakly_canonical() then
// resolves the part that exists and normalises the rest, so "../x.png" still lands outside. An
// error in either gives a Placed with an empty `real`, which read() reports as unreadable.
Placed Place(const std::string& path, const std::filesystem::path& allowed) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return {};
    Placed p;
    p.real = std::filesystem::canonical(absolute, p.missing);
    if (p.missing) p.real = std::filesystem::weakly_canonical(absolute, error);
    if (error) return {};
    // With no allowed folder (RealFolder failed), `inside` stays false.
    if (allowed.empty()) return p;
    // Paths are compared component by component, not as strings: with "/home/u/mail" allowed,
    // "/home/u/mail/img/a.png" is inside, but "/home/u/mailbox/a.png" is not, because "mail" and
    // "mailbox" differ. A file path shorter than the folder leaves inFolder short of its end, so
    // it is outside.
    auto inFolder = allowed.begin();
    auto inFile = p.real.begin();
    for (; inFolder != allowed.end() && inFile != p.real.end(); ++inFolder, ++inFile)
        if (*inFolder != *inFile) return p;
    p.inside = inFolder == allowed.end();
    return p;
}

std::filesystem::path RealFolder(const std::string& folder) {
    std::error_code error;
    // An empty folder means the working directory. weakly_canonical() lets a folder that does not
    // exist yet still resolve.
    const std::filesystem::path absolute = std::filesystem::absolute(folder.empty() ? "." : folder, error);
    std::filesystem::path real;
    if (!error) real = std::filesystem::weakly_canonical(absolute, error);
    // An empty path, which holds nothing: every picture is outside it.
    if (error) return {};
    // A trailing slash would leave an empty last component, which no file path shares, so it is
    // dropped.
    if (!real.has_filename()) real = real.parent_path();  // "pics/", not there yet
    return real;
}

// The 64-bit FNV-1a hash of the bytes; it goes into the content id as 16 hex digits, so the same
// bytes always give the same digits.
std::uint64_t Fnv1a(std::string_view bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

// Decodes only "&amp;", "&quot;", "&apos;" and "&#39;", where the name is at most seven characters
// before the ";". "a&amp;b.png" gives "a&b.png"; any other entity is kept as written.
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

// Scans the raw page text without parsing it, copying it into page_.html piece by piece. `copied_`
// marks how far the copy has gone, and each accepted reference is written there as "cid:" plus its
// content id.
class PictureFinder {
public:
    PictureFinder(std::string_view html, const std::string& folder, const std::string& picturesFrom)
        : html_(html),
          folder_(folder),
          allowed_(RealFolder(picturesFrom.empty() ? folder : picturesFrom)),
          outside_(picturesFrom.empty() ? "outside the letter's folder; give --pictures-from to allow another folder"
                                        : "outside " + picturesFrom + ", the folder the pictures come from") {}

    EmbeddedPage run() {
        std::size_t at = 0;
        while (at < html_.size()) {
            const std::size_t lt = html_.find('<', at);
            if (lt == std::string_view::npos) break;
            // References inside an HTML comment are left untouched. A comment with no "-->" hides
            // the rest of the page.
            if (html_.compare(lt, 4, "<!--") == 0) {
                const std::size_t end = html_.find("-->", lt + 4);
                at = end == std::string_view::npos ? html_.size() : end + 3;
                continue;
            }
            at = tag(lt);
        }
        // The text after the last replaced reference, or the whole page when nothing was replaced.
        page_.html.append(html_.substr(copied_));
        return std::move(page_);
    }

private:
    // One tag from its '<'; returns where scanning goes on.
    std::size_t tag(std::size_t lt) {
        std::size_t i = lt + 1;
        std::size_t nameEnd = i;
        while (nameEnd < html_.size() && (std::isalnum(static_cast<unsigned char>(html_[nameEnd])))) ++nameEnd;
        // "</p>", "<!DOCTYPE" and a lone "<" are skipped one character at a time; the next '<' is
        // then found by run().
        if (nameEnd == i) return lt + 1;  // not a start tag
        const std::string name = ToLowerAscii(std::string(html_.substr(i, nameEnd - i)));
        i = nameEnd;
        // Attributes: name, optionally = and a quoted or bare value.
        while (i < html_.size() && html_[i] != '>') {
            // The '/' of "<img ... />" is passed over like space.
            if (IsSpace(static_cast<unsigned char>(html_[i])) || html_[i] == '/') {
                ++i;
                continue;
            }
            std::size_t an = i;
            while (an < html_.size() && !IsSpace(static_cast<unsigned char>(html_[an])) && html_[an] != '=' &&
                   html_[an] != '>' && html_[an] != '/')
                ++an;
            // A character that cannot start a name, such as a stray '=', is skipped by itself.
            if (an == i) {
                ++i;
                continue;
            }
            const std::string attr = ToLowerAscii(std::string(html_.substr(i, an - i)));
            i = an;
            while (i < html_.size() && IsSpace(static_cast<unsigned char>(html_[i]))) ++i;
            // An attribute with no "=" has no value; scanning goes on with the next attribute.
            if (i >= html_.size() || html_[i] != '=') continue;
            ++i;
            while (i < html_.size() && IsSpace(static_cast<unsigned char>(html_[i]))) ++i;
            std::size_t vStart = i, vEnd = i;
            // A quoted value runs to the matching quote, or to the end of the page when the quote
            // is never closed.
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
            // Only img and input src values, background on any element, and style attributes are
            // looked at.
            if (attr == "src" && (name == "img" || name == "input"))
                reference(vStart, vEnd);
            else if (attr == "background")
                reference(vStart, vEnd);
            else if (attr == "style")
                styles(vStart, vEnd);
        }
        const std::size_t after = i < html_.size() ? i + 1 : html_.size();
        // A style element's text up to "</style", in any case, is read as a style sheet; the
        // returned position is that closing tag, which tag() then skips as not a start tag.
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
        // Example: "url( 'a.png' )" gives "a.png" after trimming spaces and quotes; in a style
        // attribute, "url(&quot;a.png&quot;)" gives "a.png" too. A "url(" with no ")" ends the
        // scan.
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
        // Text before copied_ is already in the output, so nothing there can be replaced again.
        if (to <= from || from < copied_) return;
        const std::string written(html_.substr(from, to - from));
        // Entities are decoded for the path, but `written` keeps the page's own form for the
        // `missing` message.
        const std::string path = LocalPath(DecodeEntities(written), folder_);
        if (path.empty()) return;
        // Refusals are cached too, as empty ids, so a file named twice is judged once and listed
        // in `missing` once.
        auto known = byPath_.find(path);
        if (known == byPath_.end()) known = byPath_.emplace(path, picture(path, written)).first;
        if (known->second.empty()) return;  // refused, said once
        // Only the value itself is replaced; the quotes and the rest of the tag are copied as they
        // stand.
        page_.html.append(html_.substr(copied_, from - copied_));
        page_.html += "cid:" + known->second;
        copied_ = to;
    }

    // The content id of the picture a path names, read and judged once however it is reached;
    // empty when it cannot go in the letter, which `missing` then says with why.
    std::string picture(const std::string& path, const std::string& written) {
        // A path with a NUL byte is never handed to the filesystem; the empty Placed is then
        // reported as "cannot be read".
        const Placed placed = path.find('\0') == std::string::npos ? Place(path, allowed_) : Placed();
        // Different names for one file ("a.png", "./a.png", a link to it) resolve to the same real
        // path and share one picture.
        if (placed.inside)
            if (auto same = byRealPath_.find(placed.real.string()); same != byRealPath_.end()) return same->second;
        LetterPicture p;
        const std::string why = read(placed, p);
        if (!why.empty()) {
            page_.missing.push_back(written + " (" + why + ")");
            return {};
        }
        // The file name is the last part of the path as joined, not of the resolved file.
        const std::size_t slash = path.rfind('/');
        p.fileName = slash == std::string::npos ? path : path.substr(slash + 1);
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv1a(p.bytes)));
        // The running count keeps ids unique even for two files with the same bytes: the third
        // picture gets "img3." plus its 16 hex digits plus "@listora".
        p.contentId = "img" + std::to_string(page_.pictures.size() + 1) + "." + hex + "@listora";
        byRealPath_[placed.real.string()] = p.contentId;
        page_.pictures.push_back(std::move(p));
        return page_.pictures.back().contentId;
    }

    // The picture of a file, read and judged: why it cannot go in the letter, empty when it can.
    std::string read(const Placed& placed, LetterPicture& p) const {
        // The checks run in this order: a missing file outside the folder is reported as outside,
        // and the size is checked before any bytes are read.
        if (placed.real.empty()) return "cannot be read";
        if (!placed.inside) return outside_;
        if (placed.missing == std::errc::no_such_file_or_directory || placed.missing == std::errc::not_a_directory)
            return "not there";
        if (placed.missing) return "cannot be read";
        std::error_code error;
        const auto status = std::filesystem::status(placed.real, error);
        if (!std::filesystem::exists(status)) return "not there";
        if (!std::filesystem::is_regular_file(status)) return "not a picture";
        const auto size = std::filesystem::file_size(placed.real, error);
        // When the size cannot be learnt, the file is read anyway. Shifting the limit right by 20
        // gives it in whole mebibytes, rounded down.
        if (!error && size > kMaxPictureBytes)
            return "too large for a letter: over " + std::to_string(kMaxPictureBytes >> 20) + " MB";
        try {
            // A file that vanishes between the checks and the read is reported as "not there".
            if (!ReadFileIfExists(placed.real.string(), p.bytes)) return "not there";
        } catch (const std::exception&) {
            return "cannot be read";
        }
        PictureVerdict verdict = JudgePicture(p.bytes);
        if (!verdict.ok()) return verdict.refusal;
        p.contentType = std::move(verdict.contentType);
        return {};
    }

    std::string_view html_;
    // folder_ refers to the caller's string and html_ views the caller's page, so a finder must
    // not outlive either; EmbedPictures keeps it only for one run().
    const std::string& folder_;
    const std::filesystem::path allowed_;
    const std::string outside_;
    EmbeddedPage page_;
    std::size_t copied_ = 0;
    std::map<std::string, std::string> byPath_;      // path as joined -> content id, empty when refused
    std::map<std::string, std::string> byRealPath_;  // the file itself -> content id
};

struct BuiltParts {
    std::string html;
    std::map<std::string, std::string> dataUrls;  // content id -> data: URL
};

// Walks the MIME tree to depth 20. The first text/html text part becomes the page; every other
// leaf part that has a Content-ID becomes a base64 data: URL under that id, so a later part with
// the same id replaces an earlier one.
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
    // The part's content is written into a memory stream so its bytes can be base64-encoded in one
    // go.
    g_mime_data_wrapper_write_to_stream(content, sink.p);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.p));
    gchar* encoded = g_base64_encode(bytes->data, bytes->len);
    b.dataUrls[id] = "data:" + mimeType + ";base64," + encoded;
    g_free(encoded);
}

}  // namespace

}  // namespace listora::detail

namespace listora {

EmbeddedPage EmbedPictures(std::string_view html, const std::string& folder, const std::string& picturesFrom) {
    // A new finder per call, so no cache carries over between pages.
    return detail::PictureFinder(html, folder, picturesFrom).run();
}

std::string PreviewHtml(std::string_view message) {
    // A message that GMime cannot parse gives an empty preview.
    InitGMimeOnce();
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(message.data(), message.size()));
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.p));
    GRef<GMimeMessage> m(g_mime_parser_construct_message(parser.p, nullptr));
    if (!m.p) return {};
    detail::BuiltParts b;
    detail::CollectBuilt(g_mime_message_get_mime_part(m.p), b, 0);
    std::string out;
    std::size_t at = 0;
    while (true) {
        // Each "cid:" reference ends at a quote, ')', white space or '>'. A known id becomes its
        // data: URL, e.g. src="cid:img1.…@listora" becomes src="data:image/png;base64,…"; an
        // unknown id stays as written.
        const std::size_t cid = b.html.find("cid:", at);
        if (cid == std::string::npos) break;
        std::size_t end = cid + 4;
        while (end < b.html.size() && b.html[end] != '"' && b.html[end] != '\'' && b.html[end] != ')' &&
               !detail::IsSpace(static_cast<unsigned char>(b.html[end])) && b.html[end] != '>')
            ++end;
        out.append(b.html, at, cid - at);
        const auto found = b.dataUrls.find(b.html.substr(cid + 4, end - cid - 4));
        out += found == b.dataUrls.end() ? b.html.substr(cid, end - cid) : found->second;
        at = end;
    }
    // With no HTML part, b.html is empty and so is the result.
    out.append(b.html, at);
    return out;
}

}  // namespace listora
