// A table of subscribers brought from another list service: CSV or TSV with a header line, in
// UTF-8 (with or without BOM), UTF-16 or Windows-1252, read one row at a time. Its columns go to
// the record's fields (the e-mail, the name, the company, sect0 to sect9) and to the consent items
// (when and from where each person opted in and confirmed), named by a map or recognised by their
// common header names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/lists/add_subscribers.h"
#include "core/progress.h"
#include "core/store/consent.h"
#include "core/text/strings.h"

namespace listora {

enum class TextEncoding { Utf8, Utf8Bom, Utf16Le, Utf16Be, Windows1252 };
std::string_view EncodingName(TextEncoding encoding);  // "UTF-8", "UTF-8 with BOM", "UTF-16LE", ...

// Turns the file's bytes into UTF-8, in place. A BOM says UTF-8 or UTF-16 LE or BE; without one,
// NUL bytes in every other place say UTF-16; bytes that are not UTF-8 are Windows-1252. GLib
// converts; a unit that cannot be converted becomes U+FFFD (a byte Windows-1252 leaves undefined,
// the control character of its number), as does a sequence that is not UTF-8 after a UTF-8 BOM. A
// NUL byte left in the text becomes a space: it would end a record's text. Returns the encoding
// found.
TextEncoding DecodeTable(std::string& bytes);

// The delimiter of the header line (the text's first line that is not empty): of comma, semicolon
// and tab, the one that splits it into the most fields outside quotes; a comma when none does.
char FindDelimiter(std::string_view text);

// The rows of a table, one at a time, as RFC 4180 has them: a field in double quotes may hold the
// delimiter, line breaks and doubled quotes (one quote each); text after a closing quote is kept
// as it is, and a quote that opens no field is a character like any other. CR LF, LF or CR ends a
// row. Linear time, no recursion, and no allocation once the buffers have grown.
class TableReader {
public:
    TableReader(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {}
    // The next row's fields (views valid until the next call) and the line of the text it starts
    // on (from 1: every CR LF, LF or CR ends a line, also inside quotes). False at the end.
    bool next(std::vector<std::string_view>& fields, std::size_t& line);
    std::size_t position() const { return at_; }  // bytes read

private:
    struct Span {
        bool copied;  // in scratch_, else in text_
        std::size_t start, size;
    };
    std::string_view text_;
    char delimiter_;
    std::size_t at_ = 0, line_ = 1;
    std::string scratch_;
    std::vector<Span> spans_;
};

// Where a column's values go: the e-mail, a field of the record (RPostUnit::kKeys index), or a
// consent item.
enum class ColumnTarget : std::uint8_t { Email, Field, OptInTime, OptInFrom, ConfirmTime, ConfirmFrom };
inline constexpr std::size_t kConsentItems = 4;  // OptInTime to ConfirmFrom

struct ColumnUse {
    std::string column;  // as the header names it (for a map: as the map names it)
    ColumnTarget target = ColumnTarget::Email;
    std::size_t field = 1;  // with ColumnTarget::Field: 2 the name, 3 the company, 7 to 16 sect0 to sect9
    bool operator==(const ColumnUse&) const = default;
};
// The target's name as a map writes it: "email", "userName", "userSect3", "optInTime", ...
std::string TargetName(const ColumnUse& use);

// A column's name with letter case and blanks aside: lower case, without blanks, "-", "_" and "."
// ("E-mail Address" and "email_address" are both "emailaddress").
std::string ColumnKey(std::string_view name);

// "Email Address=email,First Name=userName,...": the targets are email, userName, userCompany,
// userSect0 to userSect9 and the consent columns optInTime, optInFrom, confirmTime, confirmFrom
// (letter case aside). Several columns may fill one field of the record (their values joined by a
// space, in the map's order), not the e-mail or a consent item. Returns what is wrong in words,
// empty when the map is right.
std::string ParseColumnMap(std::string_view spec, std::vector<ColumnUse>& map);

// The columns of `header` to take, in the order their values are joined. With a map, the
// columns it names (letter case and blanks aside; `missing` gets the first name that is no
// column); without, the common export headers: "Email Address", "Email", "E-mail" for the e-mail;
// "Name" or "Full Name", else "First Name" and "Last Name" joined, for the name; "Company" or
// "Organization"; the opt-in and confirmation times and IPs ("OPTIN_TIME", "Opt-in IP",
// "CONFIRM_TIME", "Confirm IP", ...). Each `column` is then the header's own name.
std::vector<ColumnUse> ChooseColumns(const Lines& header, const std::vector<ColumnUse>* map, std::string& missing);

// A table read for an import.
struct ImportTable {
    TextEncoding encoding = TextEncoding::Utf8;
    char delimiter = ',';
    Lines columns;                   // the header's names, as found (blanks around them trimmed)
    std::vector<ColumnUse> uses;     // the columns taken
    bool consent = false;            // a consent column is among them
    std::size_t rows = 0;            // data rows, rows with nothing in them aside
    Lines addresses;                 // each row's address, when its e-mail cell holds one
    std::vector<std::size_t> lines;  // the line each of those rows starts on
    EntryFields fields;              // their other fields
    EntryValues consentItems;        // kConsentItems values each (when `consent`), in target order
    struct Invalid {
        std::size_t line;
        std::string text;  // the e-mail cell, trimmed
    };
    std::vector<Invalid> invalid;  // rows whose e-mail cell holds no address, or more than one
};

enum class TableProblem { None, NoHeader, NoEmailColumn, MapColumnMissing };

// Reads a whole table (the file's bytes; decoded here) with the map when given. Nothing is taken
// when it has a problem; TableProblemText says it in words. Progress counts bytes.
TableProblem ReadImportTable(std::string bytes, const std::vector<ColumnUse>* map, ImportTable& table,
                             std::string& missing, const ProgressFn& progress = {});
std::string TableProblemText(TableProblem problem, const ImportTable& table, std::string_view missing);

// True when the text reads as a date with or without a time ("2024-03-01 14:05:09",
// "2024-03-01T14:05:09Z", "03/01/2024 2:05 PM", ...); a network address (IPv4 or IPv6).
bool ReadsAsTime(std::string_view text);
bool ReadsAsNetworkAddress(std::string_view text);

// The consent event of an imported row: "imported", when it opted in (as given, when it reads as
// a time), from where, and in words what the file said ("imported from FILE: opted in at T from IP;
// confirmed at T2 from IP2", with what it holds). `items`: the row's kConsentItems values.
ConsentEvent ImportedConsent(std::string_view address, std::string_view fileName,
                             const std::vector<std::string_view>& items);
// The same into `event`, whose strings keep their room (a million events, no million allocations).
void ImportedConsent(ConsentEvent& event, std::string_view address, std::string_view fileName,
                     const std::vector<std::string_view>& items);

// What an import does with a row of the table.
enum class ImportAction : std::uint8_t { Add, Update, Unchanged, Unsubscribed, Suppressed, Invalid, Repeated };
std::string_view ImportActionWord(ImportAction action);  // "add", "update", "unchanged", ...

struct ImportNote {
    std::size_t line = 0;
    ImportAction action = ImportAction::Add;
    std::string text;           // the address, or the e-mail cell of an invalid row
    std::size_t firstLine = 0;  // a repeat: the line of the address's first row
    bool operator==(const ImportNote&) const = default;
};

// What an import did (or, dry, would do).
struct TableImportOutcome {
    TableProblem problem = TableProblem::None;
    std::string problemText;  // in words, when there is a problem: nothing was imported
    TextEncoding encoding = TextEncoding::Utf8;
    char delimiter = ',';
    Lines columns;
    std::vector<ColumnUse> uses;
    std::size_t rows = 0, added = 0, updated = 0, unchanged = 0;
    std::size_t unsubscribed = 0, suppressed = 0, invalid = 0, repeated = 0;
    std::size_t consentEvents = 0;  // appended to the consent file (or, dry, to be)
    // The rows left out, in file order; with a dry run every row.
    std::vector<ImportNote> notes;
};

}  // namespace listora
