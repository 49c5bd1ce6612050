/*
 * Picks an output format from the command line and writes listings row by row as text, TSV, CSV or
 * JSON. OutputFormat settles the format from --json and --format. TableWriter then writes the
 * header line or the opening bracket when it is built, and one line for each row() call through
 * the shared write template. Its destructor writes the closing bracket, so the writer has to
 * outlive every row it writes. CSV and TSV cells are escaped by CsvField and TsvField, and JSON
 * cells are paired with the column names given at construction.
 */
#include "output.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "core/text/strings.h"
#include "core/text/text_file.h"
#include "json.h"

namespace listora::cli {

std::string Absolute(const std::string& path) {
    if (!path.empty() && path.front() == '/') return path;
    // If getcwd fails, for example because the folder's path is longer than this 4096-byte buffer,
    // the path is returned as it was given.
    std::string cwd(4096, '\0');
    if (!::getcwd(cwd.data(), cwd.size())) return path;
    // Cuts the buffer at the first NUL that getcwd left, so the joined path has no trailing zero
    // bytes.
    cwd.resize(cwd.find('\0'));
    return PathJoin(cwd, path);
}

Format OutputFormat(const Args& args, bool tables) {
    const auto format = args.value("format");
    if (args.flag("json")) {
        // --json together with --format json is accepted; --json with any other format is a usage
        // error.
        if (format && *format != "json") throw UsageError("give one of --json and --format");
        return Format::Json;
    }
    if (!format) return Format::Text;
    if (*format == "json") return Format::Json;
    // tsv and csv are accepted only when the caller allows tables; otherwise they fall through to
    // the usage error.
    if (tables && *format == "tsv") return Format::Tsv;
    if (tables && *format == "csv") return Format::Csv;
    throw UsageError("--format takes " + std::string(tables ? "tsv, csv or json" : "json") + ", not '" + *format + "'");
}

std::string CsvField(std::string_view value) {
    // Only a comma, quote, CR or LF forces quoting, and inner quotes are doubled: a"b becomes
    // "a""b".
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string TsvField(std::string_view value) {
    return EscapeTabbed(value);
}

TableWriter::TableWriter(std::ostream& out, Format format, std::vector<std::string> columns)
    : out_(out), format_(format), columns_(std::move(columns)) {
    if (format_ == Format::Json) {
        out_ << '[';
    } else if (format_ == Format::Tsv || format_ == Format::Csv) {
        write(columns_);
        // write counts the header as a row, so the count is reset and covers data rows only.
        rows_ = 0;
    }
}

TableWriter::~TableWriter() {
    // With no rows the output is "[]" and a newline, with no blank line inside.
    if (format_ == Format::Json) out_ << (rows_ ? "\n]\n" : "]\n");
}

void TableWriter::row(std::initializer_list<std::string_view> cells) {
    write(cells);
}
void TableWriter::row(const std::vector<std::string>& cells) {
    write(cells);
}

template <typename Cells>
void TableWriter::write(const Cells& cells) {
    // line_ is reused for every row, and each line is built whole and then written with one stream
    // insertion.
    line_.clear();
    std::size_t i = 0;
    switch (format_) {
        case Format::Json:
            // The first object is preceded by a newline and each later one by a comma and a
            // newline; this depends on rows_ counting only data rows.
            line_ += rows_ ? ",\n{" : "\n{";
            for (const auto& c : cells) {
                if (i) line_ += ',';
                // A cell beyond the named columns gets a made-up key: the fourth cell of a
                // three-column table is keyed "column3".
                line_ += JsonString(i < columns_.size() ? columns_[i] : "column" + std::to_string(i));
                line_ += ':';
                line_ += JsonString(c);
                ++i;
            }
            line_ += '}';
            break;
        case Format::Csv:
            for (const auto& c : cells) {
                if (i++) line_ += ',';
                line_ += CsvField(c);
            }
            line_ += "\r\n";
            break;
        case Format::Tsv:
            for (const auto& c : cells) {
                if (i++) line_ += '\t';
                line_ += TsvField(c);
            }
            line_ += '\n';
            break;
        case Format::Text:  // as TSV, without the header line
            for (const auto& c : cells) {
                if (i++) line_ += '\t';
                line_ += TsvField(c);
            }
            line_ += '\n';
            break;
    }
    out_ << line_;
    ++rows_;
}

}  // namespace listora::cli
