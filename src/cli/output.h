// What listora-cli writes for other programs: listings as text (tab-separated, as always), as
// JSON (--json: an array of objects), as TSV (--format tsv: a header line, tabs, and the
// characters tab, line feed, carriage return, backslash and NUL escaped as \t \n \r \\ \0) or as CSV
// (--format csv: RFC 4180, fields quoted where they must be, CR LF line ends); outcomes as one
// JSON object.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "args.h"
#include "core/text/json.h"

namespace listora::cli {

enum class Format { Text, Json, Tsv, Csv };

// --json, or --format json|tsv|csv (the latter two only where `tables` allows). Throws UsageError.
Format OutputFormat(const Args& args, bool tables = false);

std::string CsvField(std::string_view value);
std::string TsvField(std::string_view value);

// Writes a listing row by row, so that a million rows need no copy.
class TableWriter {
public:
    TableWriter(std::ostream& out, Format format, std::vector<std::string> columns);
    ~TableWriter();  // closes the JSON array
    TableWriter(const TableWriter&) = delete;
    TableWriter& operator=(const TableWriter&) = delete;
    void row(std::initializer_list<std::string_view> cells);
    void row(const std::vector<std::string>& cells);

private:
    template <typename Cells>
    void write(const Cells& cells);

    std::ostream& out_;
    Format format_;
    std::vector<std::string> columns_;
    std::size_t rows_ = 0;
    std::string line_;
};

// A path given on the command line, made absolute against the working folder.
std::string Absolute(const std::string& path);

using listora::JsonObject;

// A JSON array of objects written one by one, closed when it goes: "[" NL obj ("," NL obj)* NL "]".
class JsonArray {
public:
    explicit JsonArray(std::ostream& out) : out_(out) { out_ << '['; }
    ~JsonArray() { out_ << (items_ ? "\n]\n" : "]\n"); }
    JsonArray(const JsonArray&) = delete;
    JsonArray& operator=(const JsonArray&) = delete;
    void add(const JsonObject& o) { out_ << (items_++ ? ",\n" : "\n") << o.str(); }

private:
    std::ostream& out_;
    std::size_t items_ = 0;
};

}  // namespace listora::cli
