/*
 * Reads an exported subscriber table into an ImportTable. DecodeTable turns the bytes into UTF-8,
 * honouring a BOM and otherwise guessing UTF-16 or Windows-1252. FindDelimiter then picks comma,
 * semicolon or tab, and TableReader splits rows, handling quotes. ChooseColumns matches header
 * names, either through a map from ParseColumnMap or through built-in names, onto the e-mail,
 * record fields and consent items. ReadImportTable then checks each row's address and gathers
 * field values and consent cells. ReadsAsTime and ReadsAsNetworkAddress screen those cells when
 * ImportedConsent builds the logged event.
 */
#include "core/lists/table_import.h"

#include <arpa/inet.h>
#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/store/post_unit.h"
#include "core/text/address.h"
#include "core/text/strings.h"

namespace listora {

namespace {

// Record field numbers: the e-mail is field 1, the name 2 and the company 3. userSect0 to
// userSect9 are fields 7 to 16.
constexpr std::size_t kNameField = 2;
constexpr std::size_t kCompanyField = 3;
constexpr std::size_t kFirstSect = 7;

// Blanks around a value (spaces and tabs; a tab is no delimiter of the value's own table here).
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Converts `in` from `charset` to UTF-8 with GLib's iconv, in one pass. A unit (`unit` bytes)
// that is not of the charset, or cut off at the end, is replaced: a single byte by the control
// character of its number, a longer unit by U+FFFD.
std::string ConvertToUtf8(std::string_view in, const char* charset, std::size_t unit) {
    // g_iconv_open signals failure with (GIConv)-1; the input is then returned unconverted.
    GIConv converter = g_iconv_open("UTF-8", charset);
    if (converter == reinterpret_cast<GIConv>(static_cast<std::intptr_t>(-1)))
        return std::string(in);  // glibc always has these
    std::string out;
    out.reserve(in.size() + in.size() / 2);
    // Output goes through a 64 KiB buffer that is appended after each g_iconv call, so any input
    // size works.
    std::vector<char> buffer(1 << 16);
    gchar* from = const_cast<gchar*>(in.data());
    gsize left = in.size();
    while (left > 0) {
        gchar* to = buffer.data();
        gsize room = buffer.size();
        const gsize converted = g_iconv(converter, &from, &left, &to, &room);
        // errno is saved at once, because the append that follows may change it.
        const int error = errno;
        out.append(buffer.data(), static_cast<std::size_t>(to - buffer.data()));
        // E2BIG only means the buffer filled; the loop converts again into an emptied buffer.
        if (converted != static_cast<gsize>(-1) || error == E2BIG) continue;
        // A unit is skipped whole. A final odd byte of UTF-16 is cut to what is left and becomes
        // U+FFFD, so the loop always advances.
        const std::size_t bad = std::min<std::size_t>(unit, left);  // EILSEQ or EINVAL: `from` is on it
        // For single-byte charsets, a byte the charset lacks becomes the code point of the same
        // number.
        AppendUtf8(out, unit == 1 ? static_cast<unsigned char>(*from) : 0xFFFD);
        from += bad;
        left -= bad;
    }
    g_iconv_close(converter);
    return out;
}

// Text in UTF-16 without a BOM: of its first 1,024 bytes, most of one side of each pair NUL, the
// other side never.
bool LooksUtf16(std::string_view bytes, bool& bigEndian) {
    // At most 512 pairs are sampled. For "a\0b\0" (little-endian "ab"), odd=2 of 2 pairs and
    // even=0, so the text is taken as little-endian.
    const std::size_t pairs = std::min<std::size_t>(bytes.size(), 1024) / 2;
    if (pairs < 2) return false;
    std::size_t even = 0, odd = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
        even += bytes[2 * i] == '\0';
        odd += bytes[2 * i + 1] == '\0';
    }
    // At least half the pairs must have a NUL on one side, and the other side may have at most an
    // eighth as many NULs.
    if (odd * 2 >= pairs && even * 8 <= odd) {
        bigEndian = false;
        return true;
    }
    if (even * 2 >= pairs && odd * 8 <= even) {
        bigEndian = true;
        return true;
    }
    return false;
}

// key is compared against ColumnKey of a header cell; field is the record field, or 0 for consent
// targets.
struct NamedTarget {
    std::string_view key;  // ColumnKey of the header
    ColumnTarget target;
    std::size_t field;
};

// The header names every export of another service is likely to use.
constexpr NamedTarget kCommonHeaders[] = {
    {"email", ColumnTarget::Email, 1},
    {"emailaddress", ColumnTarget::Email, 1},
    {"company", ColumnTarget::Field, kCompanyField},
    {"companyname", ColumnTarget::Field, kCompanyField},
    {"organization", ColumnTarget::Field, kCompanyField},
    {"organisation", ColumnTarget::Field, kCompanyField},
    {"optintime", ColumnTarget::OptInTime, 0},
    {"optindate", ColumnTarget::OptInTime, 0},
    {"optedinat", ColumnTarget::OptInTime, 0},
    {"optinip", ColumnTarget::OptInFrom, 0},
    {"optinfrom", ColumnTarget::OptInFrom, 0},
    {"confirmtime", ColumnTarget::ConfirmTime, 0},
    {"confirmdate", ColumnTarget::ConfirmTime, 0},
    {"confirmedat", ColumnTarget::ConfirmTime, 0},
    {"confirmationtime", ColumnTarget::ConfirmTime, 0},
    {"confirmip", ColumnTarget::ConfirmFrom, 0},
    {"confirmfrom", ColumnTarget::ConfirmFrom, 0},
    {"confirmationip", ColumnTarget::ConfirmFrom, 0},
};
// Name headers are handled apart from kCommonHeaders, because a full name wins over a first and
// last name pair.
constexpr std::string_view kFullNames[] = {"name", "fullname"};
constexpr std::string_view kFirstNames[] = {"firstname", "givenname", "fname"};
constexpr std::string_view kLastNames[] = {"lastname", "surname", "familyname", "lname"};

template <std::size_t N>
bool OneOf(std::string_view key, const std::string_view (&names)[N]) {
    return std::find(std::begin(names), std::end(names), key) != std::end(names);
}

// Every target other than Email and Field is a consent item.
bool IsConsent(ColumnTarget t) {
    return t != ColumnTarget::Email && t != ColumnTarget::Field;
}

// The slot is the target's distance from OptInTime in the enum; consent arrays of kConsentItems
// entries are indexed by it.
std::size_t ConsentSlot(ColumnTarget t) {
    return static_cast<std::size_t>(t) - static_cast<std::size_t>(ColumnTarget::OptInTime);
}

// A target as a map names it, letter case aside.
bool TargetOfName(std::string_view name, ColumnUse& use) {
    // Example: "UserSect3" lowers to "usersect3" and gives field 7+3=10. An unknown name leaves
    // field 0 and returns false.
    const std::string lower = ToLowerAscii(name);
    use.field = 0;
    if (lower == "email" || lower == "useremail") {
        use.target = ColumnTarget::Email;
        use.field = 1;
        return true;
    }
    const std::pair<std::string_view, ColumnTarget> consent[] = {{"optintime", ColumnTarget::OptInTime},
                                                                 {"optinfrom", ColumnTarget::OptInFrom},
                                                                 {"confirmtime", ColumnTarget::ConfirmTime},
                                                                 {"confirmfrom", ColumnTarget::ConfirmFrom}};
    for (const auto& [word, target] : consent)
        if (lower == word) {
            use.target = target;
            return true;
        }
    use.target = ColumnTarget::Field;
    if (lower == "username") use.field = kNameField;
    if (lower == "usercompany") use.field = kCompanyField;
    if (lower.size() == 9 && lower.compare(0, 8, "usersect") == 0 && lower[8] >= '0' && lower[8] <= '9')
        use.field = kFirstSect + static_cast<std::size_t>(lower[8] - '0');
    return use.field != 0;
}

// Digits from `at`, between `least` and `most` of them; their value in `value`.
bool Digits(std::string_view s, std::size_t& at, std::size_t least, std::size_t most, int& value) {
    // at advances past the digits read even when too few are found; every caller then gives up.
    std::size_t n = 0;
    value = 0;
    while (at < s.size() && n < most && s[at] >= '0' && s[at] <= '9') {
        value = value * 10 + (s[at] - '0');
        ++at;
        ++n;
    }
    return n >= least;
}

bool Take(std::string_view s, std::size_t& at, char c) {
    if (at < s.size() && s[at] == c) {
        ++at;
        return true;
    }
    return false;
}

bool TakeWord(std::string_view s, std::size_t& at, std::string_view word) {
    // at never exceeds s.size(), so the subtraction cannot wrap; the word is matched without
    // regard to case.
    if (s.size() - at < word.size() || !EqualsIgnoreCase(s.substr(at, word.size()), word)) return false;
    at += word.size();
    return true;
}

}  // namespace

std::string_view EncodingName(TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Utf8:
            return "UTF-8";
        case TextEncoding::Utf8Bom:
            return "UTF-8 with BOM";
        case TextEncoding::Utf16Le:
            return "UTF-16LE";
        case TextEncoding::Utf16Be:
            return "UTF-16BE";
        case TextEncoding::Windows1252:
            return "Windows-1252";
    }
    // Reached only for a value outside the enum.
    return "UTF-8";
}

TextEncoding DecodeTable(std::string& bytes) {
    TextEncoding encoding = TextEncoding::Utf8;
    bool bigEndian = false;
    // The order matters: a BOM decides first, and only text without one is tested for UTF-16 by
    // its NULs.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        bytes.erase(0, 3);
        encoding = TextEncoding::Utf8Bom;
    } else if (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0) {
        // FE FF marks big-endian and FF FE little-endian; the BOM itself is dropped before
        // conversion.
        bigEndian = bytes[0] == '\xFE';
        bytes = ConvertToUtf8(std::string_view(bytes).substr(2), bigEndian ? "UTF-16BE" : "UTF-16LE", 2);
        encoding = bigEndian ? TextEncoding::Utf16Be : TextEncoding::Utf16Le;
    } else if (LooksUtf16(bytes, bigEndian)) {
        bytes = ConvertToUtf8(bytes, bigEndian ? "UTF-16BE" : "UTF-16LE", 2);
        encoding = bigEndian ? TextEncoding::Utf16Be : TextEncoding::Utf16Le;
    }
    // Each NUL becomes a space. A NUL would make g_utf8_validate_len fail, and it would also end
    // the C string that g_utf8_make_valid returns and assign reads.
    for (char* nul = static_cast<char*>(std::memchr(bytes.data(), '\0', bytes.size())); nul;
         nul = static_cast<char*>(std::memchr(nul, '\0', bytes.size() - static_cast<std::size_t>(nul - bytes.data()))))
        *nul = ' ';
    // Plain ASCII needs no look: the check starts at the first byte above it, where a sequence
    // starts (eight bytes at a time up to there; most exports are ASCII through and through).
    const std::size_t ascii = AsciiPrefix(bytes);
    // Valid UTF-8 keeps whatever encoding was found so far.
    if (g_utf8_validate_len(bytes.data() + ascii, bytes.size() - ascii, nullptr)) return encoding;
    // Bytes without a BOM that fail as UTF-8 are taken as Windows-1252, which accepts nearly every
    // byte.
    if (encoding == TextEncoding::Utf8) {
        bytes = ConvertToUtf8(bytes, "WINDOWS-1252", 1);
        return TextEncoding::Windows1252;
    }
    // A BOM that said UTF-8 over bytes that are not: each bad sequence becomes U+FFFD.
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    bytes.assign(valid);
    g_free(valid);
    return encoding;
}

char FindDelimiter(std::string_view text) {
    // Leading blank lines are skipped, so the header line decides.
    text.remove_prefix(std::min(text.find_first_not_of("\r\n"), text.size()));  // blank lines before it
    char best = ',';
    std::size_t most = 0;
    std::vector<std::string_view> fields;
    std::size_t line = 0;
    // Each candidate splits the header. Only a strictly larger count wins, so ties favour the
    // earlier of comma, semicolon and tab. Example: "a;b;c,d" gives 2 fields by comma and 3 by
    // semicolon, so ';' is chosen. A header with no delimiter at all yields ','.
    for (char delimiter : {',', ';', '\t'}) {
        TableReader header(text, delimiter);
        if (header.next(fields, line) && fields.size() > most) {
            most = fields.size();
            best = delimiter;
        }
    }
    return best;
}

namespace {

// The first delimiter, CR or LF in [i, n) of `p`, or n: sixteen bytes at a time where the processor
// allows, for an export of a million rows is mostly plain fields.
std::size_t FieldEnd(const char* p, std::size_t i, std::size_t n, char delimiter) {
#if defined(__SSE2__)
    // Each 16-byte block is compared with the delimiter, CR and LF; the movemask has one bit per
    // matching byte, and the lowest set bit is the earliest hit. The scalar loop below finishes
    // the last bytes.
    const __m128i d = _mm_set1_epi8(delimiter), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i hit =
            _mm_or_si128(_mm_cmpeq_epi8(v, d), _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        if (const int bits = _mm_movemask_epi8(hit))
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
    }
#endif
    while (i < n && p[i] != delimiter && p[i] != '\r' && p[i] != '\n') ++i;
    return i;
}

}  // namespace

// The views in fields point into text_ or scratch_ and hold only until the next call. line
// receives the line the row starts on.
bool TableReader::next(std::vector<std::string_view>& fields, std::size_t& line) {
    fields.clear();
    // Text that ends in a line break yields no empty row after it.
    if (at_ >= text_.size()) return false;
    line = line_;
    scratch_.clear();
    spans_.clear();
    const char* p = text_.data();
    const std::size_t n = text_.size();
    std::size_t i = at_;
    // Line breaks inside quotes: CR LF counts once, as does a lone CR or LF.
    auto countBreaks = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k)
            if (p[k] == '\n' || (p[k] == '\r' && (k + 1 >= n || p[k + 1] != '\n'))) ++line_;
    };
    for (;;) {
        if (i < n && p[i] == '"') {
            const std::size_t open = ++i;
            std::size_t piece = open;
            bool copied = false;
            const std::size_t copyStart = scratch_.size();
            std::size_t close = n;
            for (;;) {
                const void* q = std::memchr(p + i, '"', n - i);
                if (!q) {  // no closing quote: the field runs to the end
                    i = n;
                    break;
                }
                const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(q) - p);
                // A doubled quote stands for one quote. The text up to and including the first
                // quote is copied, and reading resumes after the second. Example: "a""b" yields
                // a"b.
                if (at + 1 < n && p[at + 1] == '"') {
                    scratch_.append(p + piece, at + 1 - piece);
                    copied = true;
                    i = piece = at + 2;
                    continue;
                }
                close = at;
                i = at + 1;
                break;
            }
            countBreaks(open, close);
            // Text after the closing quote, up to the delimiter or the line's end, is kept.
            const std::size_t tail = FieldEnd(p, i, n, delimiter_);
            // The field is copied when it had a doubled quote or text after its closing quote
            // ("ab"c gives abc). Otherwise it stays a view into the text.
            if (copied || tail > i) {
                scratch_.append(p + piece, close - piece);
                scratch_.append(p + i, tail - i);
                // Spans hold offsets rather than views, since scratch_ may reallocate while a row
                // grows; views are made only after the row ends.
                spans_.push_back({true, copyStart, scratch_.size() - copyStart});
            } else {
                spans_.push_back({false, open, close - open});
            }
            i = tail;
        } else {
            const std::size_t start = i;
            i = FieldEnd(p, i, n, delimiter_);
            spans_.push_back({false, start, i - start});
        }
        // A delimiter at the very end of the text still adds an empty last field on the next pass,
        // because FieldEnd then returns n.
        if (i < n && p[i] == delimiter_) {
            ++i;
            continue;
        }
        if (i < n) {  // the row's end
            // CR LF ends a row as one break.
            if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') ++i;
            ++i;
            ++line_;
        }
        break;
    }
    at_ = i;
    for (const Span& s : spans_)
        fields.push_back(s.copied ? std::string_view(scratch_).substr(s.start, s.size) : text_.substr(s.start, s.size));
    return true;
}

std::string TargetName(const ColumnUse& use) {
    switch (use.target) {
        case ColumnTarget::Email:
            return "email";
        case ColumnTarget::OptInTime:
            return "optInTime";
        case ColumnTarget::OptInFrom:
            return "optInFrom";
        case ColumnTarget::ConfirmTime:
            return "confirmTime";
        case ColumnTarget::ConfirmFrom:
            return "confirmFrom";
        case ColumnTarget::Field:
            break;
    }
    if (use.field == kNameField) return "userName";
    if (use.field == kCompanyField) return "userCompany";
    // Other fields are assumed to be section fields: field 10 gives "userSect3".
    return "userSect" + std::to_string(use.field - kFirstSect);
}

// Example: "E-Mail Address" gives "emailaddress", matching kCommonHeaders.
std::string ColumnKey(std::string_view name) {
    std::string key;
    key.reserve(name.size());
    for (char c : name) {
        if (c == ' ' || c == '\t' || c == '-' || c == '_' || c == '.') continue;
        key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return key;
}

// Returns an error text, or an empty string when the map is good. Example: "Mail=email,
// Name=userName, Surname=userName" maps two columns onto the name field.
std::string ParseColumnMap(std::string_view spec, std::vector<ColumnUse>& map) {
    map.clear();
    bool email = false, consent[kConsentItems] = {};
    std::size_t start = 0;
    // The <= lets the text after the last comma be read; empty entries such as those from ",," are
    // skipped.
    while (start <= spec.size()) {
        const std::size_t comma = std::min(spec.find(',', start), spec.size());
        const std::string_view entry = TrimBlanks(spec.substr(start, comma - start));
        start = comma + 1;
        if (entry.empty()) continue;
        // rfind takes the last '=', so a column name may itself hold '='.
        const std::size_t eq = entry.rfind('=');
        if (eq == std::string_view::npos) return "'" + std::string(entry) + "' is not COLUMN=TARGET";
        ColumnUse use;
        use.column = std::string(TrimBlanks(entry.substr(0, eq)));
        const std::string_view target = TrimBlanks(entry.substr(eq + 1));
        if (use.column.empty()) return "'" + std::string(entry) + "' names no column";
        if (!TargetOfName(target, use))
            return "'" + std::string(target) +
                   "' is no target (email, userName, userCompany, userSect0 to userSect9, optInTime, optInFrom, "
                   "confirmTime, confirmFrom)";
        // The e-mail and each consent item come from one column; a field may join several.
        if (use.target != ColumnTarget::Field) {
            bool& once = use.target == ColumnTarget::Email ? email : consent[ConsentSlot(use.target)];
            if (once) return "two columns are mapped to " + TargetName(use);
            once = true;
        }
        map.push_back(std::move(use));
    }
    if (map.empty()) return "the map names no column";
    return {};
}

std::vector<ColumnUse> ChooseColumns(const Lines& header, const std::vector<ColumnUse>* map, std::string& missing) {
    missing.clear();
    std::vector<std::string> keys;
    keys.reserve(header.size());
    for (const std::string& h : header) keys.push_back(ColumnKey(h));
    std::vector<ColumnUse> uses;
    if (map) {
        for (const ColumnUse& m : *map) {
            // Map columns are found by key, so "e mail" matches a header "E-Mail". The stored name
            // becomes the header's own text, which ReadImportTable looks up exactly.
            const auto at = std::find(keys.begin(), keys.end(), ColumnKey(m.column));
            if (at == keys.end()) {
                missing = m.column;
                // The first map column absent from the header ends the choice with no uses at all.
                return {};
            }
            ColumnUse use = m;
            use.column = header[static_cast<std::size_t>(at - keys.begin())];
            uses.push_back(std::move(use));
        }
        return uses;
    }
    auto firstOf = [&](auto&& wanted) -> const std::string* {
        for (std::size_t c = 0; c < keys.size(); ++c)
            if (wanted(keys[c])) return &header[c];
        return nullptr;
    };
    // The first column of each target, the e-mail first, the name last.
    for (std::size_t c = 0; c < keys.size(); ++c) {
        for (const NamedTarget& named : kCommonHeaders) {
            if (keys[c] != named.key) continue;
            // Only the first column of each target is kept. For instance, "email" and then "e-mail
            // address" keep just the first.
            const bool again = std::any_of(uses.begin(), uses.end(), [&](const ColumnUse& u) {
                return u.target == named.target && u.field == named.field;
            });
            if (!again) uses.push_back({header[c], named.target, named.field});
        }
    }
    // Moves the e-mail use first and keeps the others in header order.
    std::stable_partition(uses.begin(), uses.end(), [](const ColumnUse& u) { return u.target == ColumnTarget::Email; });
    if (const std::string* full = firstOf([](const std::string& k) { return OneOf(k, kFullNames); })) {
        uses.push_back({*full, ColumnTarget::Field, kNameField});
    } else {
        if (const std::string* first = firstOf([](const std::string& k) { return OneOf(k, kFirstNames); }))
            uses.push_back({*first, ColumnTarget::Field, kNameField});
        if (const std::string* last = firstOf([](const std::string& k) { return OneOf(k, kLastNames); }))
            uses.push_back({*last, ColumnTarget::Field, kNameField});
    }
    return uses;
}

TableProblem ReadImportTable(std::string bytes, const std::vector<ColumnUse>* map, ImportTable& table,
                             std::string& missing, const ProgressFn& progress) {
    // The table is reset first, so a failing return leaves no values from an earlier read.
    table = ImportTable{};
    table.encoding = DecodeTable(bytes);
    table.delimiter = FindDelimiter(bytes);
    TableReader reader(bytes, table.delimiter);
    std::vector<std::string_view> cells;
    std::size_t line = 0;
    // The header: the first row with something in it.
    auto blank = [](const std::vector<std::string_view>& row) {
        return std::all_of(row.begin(), row.end(), [](std::string_view c) { return TrimBlanks(c).empty(); });
    };
    // Rows that are empty or hold only blanks before the header are skipped.
    do {
        if (!reader.next(cells, line)) return TableProblem::NoHeader;
    } while (blank(cells));
    for (std::string_view c : cells) table.columns.emplace_back(TrimBlanks(c));
    table.uses = ChooseColumns(table.columns, map, missing);
    if (!missing.empty()) return TableProblem::MapColumnMissing;

    // Where each use's values are: the header's column (the first of that name).
    std::size_t emailColumn = static_cast<std::size_t>(-1);
    std::size_t consentColumn[kConsentItems];
    std::fill(std::begin(consentColumn), std::end(consentColumn), static_cast<std::size_t>(-1));
    struct Source {
        std::size_t field;
        std::vector<std::size_t> columns;  // their values joined by a space
    };
    std::vector<Source> sources;
    for (const ColumnUse& use : table.uses) {
        // If two header cells share a name, the first one is used.
        const std::size_t column = static_cast<std::size_t>(
            std::find(table.columns.begin(), table.columns.end(), use.column) - table.columns.begin());
        if (use.target == ColumnTarget::Email) {
            emailColumn = column;
        } else if (IsConsent(use.target)) {
            consentColumn[ConsentSlot(use.target)] = column;
            table.consent = true;
        } else {
            // Uses of the same field are grouped into one Source; sources keep the order in which
            // their fields first appear, and that order matches table.fields.fields.
            auto s =
                std::find_if(sources.begin(), sources.end(), [&](const Source& x) { return x.field == use.field; });
            if (s == sources.end()) {
                sources.push_back({use.field, {}});
                s = sources.end() - 1;
            }
            s->columns.push_back(column);
        }
    }
    // Possible either in automatic mode, or with a map that names no e-mail.
    if (emailColumn == static_cast<std::size_t>(-1)) return TableProblem::NoEmailColumn;
    for (const Source& s : sources) table.fields.fields.push_back(s.field);
    table.fields.values.width = sources.size();
    // Consent cells are stored only when some column feeds a consent item.
    table.consentItems.width = table.consent ? kConsentItems : 0;

    ProgressReporter report(progress, bytes.size());
    std::string joined;
    auto cell = [&](std::size_t column) {
        // A cell beyond a short row's end reads as empty.
        return column < cells.size() ? TrimBlanks(cells[column]) : std::string_view();
    };
    while (reader.next(cells, line)) {
        report.at(reader.position());
        if (blank(cells)) continue;
        // rows counts every non-blank data row, including ones whose address fails.
        ++table.rows;
        const std::string_view email = cell(emailColumn);
        OneAddress one = ParseOneAddress(email);
        if (!one.ok) {
            // A row with a bad address adds no field values, which keeps addresses, lines and
            // field values aligned row for row.
            table.invalid.push_back({line, std::string(email)});
            continue;
        }
        table.addresses.push_back(std::move(one.address));
        table.lines.push_back(line);
        for (const Source& s : sources) {
            joined.clear();
            for (std::size_t column : s.columns) {
                const std::string_view v = cell(column);
                if (v.empty()) continue;
                // Empty cells are skipped, so the joined value never has doubled or edge spaces.
                if (!joined.empty()) joined += ' ';
                joined += v;
            }
            table.fields.values.add(joined);
        }
        if (table.consent)
            for (std::size_t column : consentColumn)
                table.consentItems.add(column == static_cast<std::size_t>(-1) ? std::string_view() : cell(column));
    }
    report.at(bytes.size());
    return TableProblem::None;
}

std::string TableProblemText(TableProblem problem, const ImportTable& table, std::string_view missing) {
    std::string columns;
    for (const std::string& c : table.columns) columns += (columns.empty() ? "\"" : ", \"") + c + "\"";
    // "none" is shown when the header has no columns.
    if (columns.empty()) columns = "none";
    switch (problem) {
        case TableProblem::None:
            return {};
        case TableProblem::NoHeader:
            return "the file is empty: no header line names its columns";
        case TableProblem::NoEmailColumn:
            return "no column holds the e-mail addresses (the columns found: " + columns + ")";
        case TableProblem::MapColumnMissing:
            return "the map names the column \"" + std::string(missing) +
                   "\", which the file lacks (the columns found: " + columns + ")";
    }
    return {};
}

bool ReadsAsTime(std::string_view s) {
    s = TrimBlanks(s);
    std::size_t at = 0;
    int a = 0, b = 0, c = 0;
    // The date: year first (2024-03-01, 2024/3/1, 2024.03.01), or last (01/03/2024, 3-1-24), day
    // and month then in either order.
    if (!Digits(s, at, 1, 4, a)) return false;
    // The year leads only when the first number has exactly four digits.
    const bool yearFirst = at == 4;
    const char sep = at < s.size() ? s[at] : '\0';
    if (sep != '-' && sep != '/' && sep != '.') return false;
    ++at;
    if (!Digits(s, at, 1, 2, b) || !Take(s, at, sep)) return false;
    const std::size_t yearAt = at;
    if (!Digits(s, at, yearFirst ? 1 : 2, yearFirst ? 2 : 4, c)) return false;
    // A trailing year of two or four digits passes; one of three does not.
    if (!yearFirst && at - yearAt == 3) return false;
    const int month = yearFirst ? b : std::min(a, b), day = yearFirst ? c : std::max(a, b);
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    if (at == s.size()) return true;
    // The time: "T" or a space, then H:MM, :SS with a fraction if any, AM or PM, a zone.
    if (s[at] != 'T' && s[at] != ' ') return false;
    ++at;
    int hour = 0, minute = 0, second = 0;
    if (!Digits(s, at, 1, 2, hour) || !Take(s, at, ':') || !Digits(s, at, 2, 2, minute)) return false;
    if (Take(s, at, ':')) {
        if (!Digits(s, at, 2, 2, second)) return false;
        // A fraction of up to nine digits is allowed; c is reused only as a sink for it.
        if (Take(s, at, '.') && !Digits(s, at, 1, 9, c)) return false;
    }
    // Hour 24 and second 60 are let through.
    if (hour > 24 || minute > 59 || second > 60) return false;
    Take(s, at, ' ');
    if (TakeWord(s, at, "AM") || TakeWord(s, at, "PM")) {
        if (hour > 12) return false;
        Take(s, at, ' ');
    }
    // The zone words are matched without regard to case, so "z" counts too, and nothing may follow
    // them.
    if (TakeWord(s, at, "UTC") || TakeWord(s, at, "GMT") || TakeWord(s, at, "Z")) return at == s.size();
    if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        ++at;
        int zone = 0;
        // Accepts "+05", "+0530" and "+05:30".
        if (!Digits(s, at, 2, 2, zone)) return false;
        Take(s, at, ':');
        if (at < s.size() && !Digits(s, at, 2, 2, zone)) return false;
    }
    return at == s.size();
}

bool ReadsAsNetworkAddress(std::string_view text) {
    text = TrimBlanks(text);
    // inet_pton needs a NUL-terminated string, so the text is copied into a buffer. The buffer is
    // well longer than any textual IPv6 address, and longer text is rejected.
    char buffer[64];
    if (text.empty() || text.size() >= sizeof buffer) return false;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    unsigned char parsed[16];
    return ::inet_pton(AF_INET, buffer, parsed) == 1 || ::inet_pton(AF_INET6, buffer, parsed) == 1;
}

void ImportedConsent(ConsentEvent& e, std::string_view address, std::string_view fileName,
                     const std::vector<std::string_view>& items) {
    // items is indexed by consent slot, as ReadImportTable stores them; missing slots read as
    // empty.
    auto item = [&](ColumnTarget t) {
        const std::size_t slot = ConsentSlot(t);
        return slot < items.size() ? TrimBlanks(items[slot]) : std::string_view();
    };
    e.address.assign(address);
    for (char& c : e.address)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    e.event.assign("imported");
    const std::string_view optInTime = item(ColumnTarget::OptInTime), optInFrom = item(ColumnTarget::OptInFrom);
    // when and from hold the text only if it reads as a time or a network address; otherwise they
    // hold kNoRecord. The detail still quotes all four cells as written.
    e.when.assign(ReadsAsTime(optInTime) ? optInTime : kNoRecord);
    e.from.assign(ReadsAsNetworkAddress(optInFrom) ? optInFrom : kNoRecord);
    e.page.clear();
    e.detail.assign("imported from ");
    e.detail += fileName;
    bool said = false;
    // Each part is written only when it has a time or an origin. The first part follows ": " and
    // later ones follow "; ".
    auto part = [&](std::string_view what, std::string_view when, std::string_view from) {
        if (when.empty() && from.empty()) return;
        e.detail += said ? "; " : ": ";
        said = true;
        e.detail += what;
        if (!when.empty()) (e.detail += " at ") += when;
        if (!from.empty()) (e.detail += " from ") += from;
    };
    part("opted in", optInTime, optInFrom);
    part("confirmed", item(ColumnTarget::ConfirmTime), item(ColumnTarget::ConfirmFrom));
    // One line of words: the file's line breaks and tabs are blanks here.
    for (char& ch : e.detail)
        if (static_cast<unsigned char>(ch) < 32) ch = ' ';
}

// Wraps the filling overload for callers that want a new event.
ConsentEvent ImportedConsent(std::string_view address, std::string_view fileName,
                             const std::vector<std::string_view>& items) {
    ConsentEvent e;
    ImportedConsent(e, address, fileName, items);
    return e;
}

std::string_view ImportActionWord(ImportAction action) {
    switch (action) {
        case ImportAction::Add:
            return "add";
        case ImportAction::Update:
            return "update";
        case ImportAction::Unchanged:
            return "unchanged";
        case ImportAction::Unsubscribed:
            return "unsubscribed";
        case ImportAction::Suppressed:
            return "suppressed";
        case ImportAction::Invalid:
            return "invalid";
        case ImportAction::Repeated:
            return "repeated";
    }
    // Reached only for a value outside the enum.
    return "add";
}

}  // namespace listora
