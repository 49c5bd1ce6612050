// Importing a table from another list service: CSV or TSV with a header line.
#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "core/lists/table_import.h"
#include "output.h"
#include "progress_line.h"

namespace listora::cli {
namespace {

// Only a tab and a semicolon get their own words. Every other delimiter value, including any the
// import might report beyond the three it detects, is described as comma-separated.
std::string DelimiterWords(char delimiter) {
    return delimiter == '\t' ? "tab-separated" : delimiter == ';' ? "semicolon-separated" : "comma-separated";
}

// "line 9: repeated a@x.org (first on line 2)"; a long cell is shown by its start.
std::string NoteLine(const ImportNote& note) {
    // A cell longer than 200 characters keeps its first 200 and gains "...", so a stray huge cell
    // cannot flood the terminal.
    std::string text = note.text.size() > 200 ? note.text.substr(0, 200) + "..." : note.text;
    // An empty cell would otherwise leave the line ending in a bare space after the action word.
    if (text.empty()) text = "(empty)";
    std::string line =
        "  line " + std::to_string(note.line) + ": " + std::string(ImportActionWord(note.action)) + " " + text;
    // Only a Repeated note prints firstLine. For the other actions the field is never shown.
    if (note.action == ImportAction::Repeated) line += " (first on line " + std::to_string(note.firstLine) + ")";
    return line;
}

// "(1 updated, 2 unchanged, 1 invalid)": the counts that are not 0.
std::string Counts(const TableImportOutcome& o) {
    // The count of added rows is left out here because both summary sentences state it on their
    // own.
    std::string text;
    const std::pair<std::size_t, const char*> counts[] = {
        {o.updated, "updated"},       {o.unchanged, "unchanged"}, {o.unsubscribed, "unsubscribed"},
        {o.suppressed, "suppressed"}, {o.invalid, "invalid"},     {o.repeated, "repeated"}};
    // The pairs are visited in table order. For example, updated 1 and invalid 2 give " (1
    // updated, 2 invalid)", with a leading space. When every count is 0 the result is empty and no
    // parentheses are written.
    for (const auto& [n, word] : counts)
        if (n > 0) text += (text.empty() ? " (" : ", ") + std::to_string(n) + " " + word;
    return text.empty() ? text : text + ")";
}

void Import(Context& ctx, const Args& args) {
    // Exactly two positionals are accepted: the profile ID first and the file second.
    args.expectPositional(2, 2);
    std::vector<ColumnUse> map;
    const std::optional<std::string> spec = args.value("map");
    // The map is parsed before the profile is opened. A malformed --map therefore fails as a usage
    // error before any profile is touched.
    if (spec) {
        const std::string error = ParseColumnMap(*spec, map);
        if (!error.empty()) throw UsageError("--map: " + error);
    }
    const bool dryRun = args.flag("dry-run");
    const std::string& path = args.positional()[1];
    OpenProfile(ctx.ws, args.positional()[0]);
    TableImportOutcome o;
    {
        ProgressLine read("Read", "bytes");
        ProgressLine checked("Checked", "subscribers");
        // The map is passed only when --map was given; otherwise a null pointer goes in its place.
        // Two callbacks feed the progress lines: the first counts bytes read and the second counts
        // subscribers checked.
        o = ctx.ws.importTable(
            path, spec ? &map : nullptr, dryRun, [&](std::size_t done, std::size_t total) { read.update(done, total); },
            [&](std::size_t done, std::size_t total) { checked.update(done, total); });
    }
    // Any table problem stops the command before output. Only a missing e-mail column gets the
    // hint about naming it with --map.
    if (o.problem != TableProblem::None)
        throw Refusal(path + ": " + o.problemText + "; nothing was imported." +
                      (o.problem == TableProblem::NoEmailColumn ? " Name it with --map \"COLUMN=email\"." : ""));

    // The JSON form returns early. Its notes carry the full cell text, not the 200-character cut
    // that NoteLine applies.
    if (OutputFormat(args) == Format::Json) {
        std::vector<JsonObject> columns, notes;
        for (const ColumnUse& use : o.uses)
            columns.push_back(JsonObject().add("column", use.column).add("target", TargetName(use)));
        for (const ImportNote& note : o.notes) {
            JsonObject n;
            n.add("line", note.line).add("action", ImportActionWord(note.action)).add("text", note.text);
            if (note.action == ImportAction::Repeated) n.add("firstLine", note.firstLine);
            notes.push_back(std::move(n));
        }
        ctx.out << JsonObject()
                       .add("file", path)
                       .add("dryRun", dryRun)
                       .add("encoding", EncodingName(o.encoding))
                       .add("delimiter", std::string(1, o.delimiter))
                       .add("columns", columns)
                       .add("rows", o.rows)
                       .add("added", o.added)
                       .add("updated", o.updated)
                       .add("unchanged", o.unchanged)
                       .add("unsubscribed", o.unsubscribed)
                       .add("suppressed", o.suppressed)
                       .add("invalid", o.invalid)
                       .add("repeated", o.repeated)
                       .add("consentEvents", o.consentEvents)
                       .add("notes", notes)
                       .str()
                << '\n';
        return;
    }
    // Quiet hides only the line about encoding, delimiter and columns taken. The summary and the
    // notes are still printed.
    if (!Quiet()) {
        std::string taken;
        // Each taken column is listed as column=target, joined by ", ". For example: "Email
        // Address=email, Name=userName".
        for (const ColumnUse& use : o.uses) taken += (taken.empty() ? "" : ", ") + use.column + "=" + TargetName(use);
        ctx.out << path << ": " << EncodingName(o.encoding) << ", " << DelimiterWords(o.delimiter) << "; taking "
                << taken << ".\n";
    }
    // A column mapped to anything other than the e-mail or a form field counts as an opt-in or
    // confirmation column. Only then does the summary mention consent events.
    const bool consent = std::any_of(o.uses.begin(), o.uses.end(), [](const ColumnUse& u) {
        return u.target != ColumnTarget::Email && u.target != ColumnTarget::Field;
    });
    // The dry run and the real import print the same counts. Only the verb changes: "would add …
    // to record" against "Added … recorded".
    if (dryRun)
        ctx.out << "Dry run, nothing was changed: would add " << o.added << " of " << Count(o.rows, "row", "rows")
                << Counts(o)
                << (consent ? "; " + Count(o.consentEvents, "consent event", "consent events") + " to record" : "")
                << ".\n";
    else
        ctx.out << "Added " << o.added << " of " << Count(o.rows, "row", "rows") << Counts(o)
                << (consent ? "; " + Count(o.consentEvents, "consent event", "consent events") + " recorded" : "")
                << ".\n";
    // Notes follow the summary, one line each, whether or not this was a dry run.
    for (const ImportNote& note : o.notes) ctx.out << NoteLine(note) << '\n';
}

}  // namespace

// Each entry holds the name, the usage, the help text, the options that take a value, the flags,
// and the handler.
std::vector<Command> ImportCommands() {
    return {
        {"import",
         "ID FILE [--map SPEC] [--dry-run] [--json]",
         "Imports FILE, a CSV or TSV file with a header line as another list service exports it,\n"
         "into the subscribers of profile ID, one subscriber an address (letter case aside), as\n"
         "'add' does: an address that is a subscriber's already takes the row's other fields\n"
         "where they differ. The encoding (UTF-8 with or without BOM, UTF-16, else Windows-1252),\n"
         "the line ends and the delimiter (comma, semicolon or tab) are found from the file;\n"
         "a quoted field may hold the delimiter, doubled quotes and line breaks.\n"
         "Without --map the common header names are taken, letter case and blanks aside: \"Email\n"
         "Address\", \"Email\" or \"E-mail\"; \"Name\" or \"Full Name\", else \"First Name\" and\n"
         "\"Last Name\" joined; \"Company\" or \"Organization\"; the opt-in and confirmation\n"
         "times and IPs (OPTIN_TIME, OPTIN_IP, CONFIRM_TIME, CONFIRM_IP, \"Opt-in Time\", ...).\n"
         "--map \"COLUMN=TARGET,...\" names the columns to take instead; the targets are email,\n"
         "userName, userCompany, userSect0 ... userSect9, optInTime, optInFrom, confirmTime and\n"
         "confirmFrom (columns mapped to one field are joined with a space, in the map's order).\n"
         "Unsubscribed and suppressed addresses, cells that are not one address and addresses\n"
         "repeated in FILE are left out and listed with the line their row starts on. Where\n"
         "opt-in or confirmation columns are taken, every row taken adds an event \"imported\"\n"
         "(when and from where it opted in and confirmed) to the profile's consent file.\n"
         "--dry-run changes nothing and lists what each row would do. A file without an e-mail\n"
         "column is refused (exit status 1), naming the columns it has. --json prints the\n"
         "outcome as one object.\n",
         {{"map"}, {"dry-run", "json"}},
         Import},
    };
}

}  // namespace listora::cli
