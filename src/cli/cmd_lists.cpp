// The list tools: adding a text list to the subscribers, duplicate removal, export, editing one
// record.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>
#include <sstream>

#include "commands.h"
#include "core/lists/export.h"
#include "core/lists/import.h"
#include "core/store/post_unit.h"
#include "core/text/text_file.h"
#include "output.h"
#include "progress_line.h"
#include "subscriber_table.h"

namespace listora::cli {
namespace {

// A NUL byte ends the text of an imported list: refused, rather than the lines after it lost.
void RefuseNul(const std::string& name, std::string_view bytes) {
    // Only the first NUL matters: its position decides the line reported.
    const std::size_t at = bytes.find('\0');
    if (at == std::string_view::npos) return;
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    throw Refusal(name + " holds a NUL byte on line " + std::to_string(line) +
                  ": it is no text file (the lines after it would be lost); nothing was changed.");
}

// FILE, or standard input for "-", read as the imported list is.
void ImportOrRefuse(const std::string& path, Lines& list) {
    // Standard input is read whole into memory before anything is checked.
    if (path == "-") {
        std::ostringstream s;
        s << std::cin.rdbuf();
        // The NUL check runs on the raw text before splitting, so no line of the input reaches the
        // list when it fails.
        RefuseNul("Standard input", s.str());
        // The list is emptied first so that it ends up holding only standard input's lines.
        list.clear();
        SplitLines(s.str(), list);
        while (!list.empty() && list.back().empty()) list.pop_back();
        return;
    }
    std::string bytes;
    // A folder and an unreadable or missing file get the same message.
    if (std::filesystem::is_directory(path) || !ReadFileIfExists(path, bytes)) throw Refusal(path + ": No such file");
    // The bytes are read here only for the NUL check. ImportTextFile then reads the file again by
    // its path.
    RefuseNul(path, bytes);
    if (!ImportTextFile(path, list)) throw Refusal(path + ": No such file");
}

// The order of steps matters. First the file replaces the imported list and the list mode is set.
// Then optional duplicate removal runs. Only after that is every remaining entry added to the
// subscribers.
void AddFile(Context& ctx, const Args& args) {
    args.expectPositional(2, 2);
    OpenProfile(ctx.ws, args.positional()[0]);
    // ctx.ws.imported is overwritten by the file's entries before anything is added.
    ImportOrRefuse(args.positional()[1], ctx.ws.imported);
    ctx.ws.setListMode(ListMode::Imported);
    std::size_t removed = 0;
    if (args.flag("remove-duplicates")) {
        ProgressLine line("Compared", "lines");
        removed =
            ctx.ws.removeImportedDuplicates([&](std::size_t done, std::size_t total) { line.update(done, total); })
                .count;
    }
    // The entry count is taken after --remove-duplicates. The reported totals and the rejected row
    // numbers refer to this reduced list.
    const std::size_t entries = ctx.ws.imported.size();
    AddOutcome added;
    {
        ProgressLine line("Checked", "entries");
        added = ctx.ws.addImportedToSubscribers(AllRows(entries),
                                                [&](std::size_t done, std::size_t total) { line.update(done, total); });
    }
    // A non-empty refusal from the workspace goes to Refuse before any counts are printed.
    if (!added.refusal.empty()) Refuse(ctx.ws, added.refusal);
    const std::size_t already = added.present;
    if (OutputFormat(args) == Format::Json) {
        // rejected and rejectedRows are parallel vectors. Entry i of one belongs with entry i of
        // the other, and each becomes "row: text".
        Lines rejected;
        for (std::size_t i = 0; i < added.rejected.size(); ++i)
            rejected.push_back(std::to_string(added.rejectedRows[i]) + ": " + added.rejected[i]);
        ctx.out << JsonObject()
                       .add("entries", entries)
                       .add("added", added.count)
                       .add("alreadySubscribed", already)
                       .add("namesUpdated", added.updated)
                       .add("repeatedInFile", added.repeated)
                       .add("unsubscribedOrSuppressed", added.suppressed)
                       .add("duplicatesRemoved", removed)
                       .add("notOneAddress", rejected)
                       .str()
                << '\n';
        // Even in JSON form, rejected lines end in a Refusal once the object is written, so the
        // exit status still reports them.
        if (!added.rejected.empty()) throw Refusal("Lines that are not one address were left out.");
        return;
    }
    // The parenthesised parts after "already subscribed" appear only when their count is not 0.
    ctx.out << "Added " << added.count << " of " << entries << " entries (" << already << " already subscribed";
    if (added.updated > 0) ctx.out << ", " << Count(added.updated, "name", "names") << " updated";
    if (added.repeated > 0) ctx.out << ", " << added.repeated << " repeated in the file";
    if (added.suppressed > 0) ctx.out << ", " << added.suppressed << " unsubscribed or suppressed";
    if (!added.rejected.empty()) ctx.out << ", " << added.rejected.size() << " not one address";
    // With --remove-duplicates the removal count is always shown, even when it is 0.
    if (args.flag("remove-duplicates")) ctx.out << ", " << Count(removed, "duplicate", "duplicates") << " removed";
    ctx.out << ").\n";
    if (!added.rejected.empty()) {
        // Numbers count the entries as added: the file's lines, less any --remove-duplicates dropped.
        std::string text = "Lines that are not one address were left out:";
        for (std::size_t i = 0; i < added.rejected.size(); ++i) {
            // A long line is shown by its start: the number finds it in the file.
            const std::string& line = added.rejected[i];
            text += "\n  line " + std::to_string(added.rejectedRows[i]) + ": " +
                    (line.size() > 200 ? line.substr(0, 200) + "..." : line);
        }
        // In text form the rejected lines travel in the Refusal's message, not on ctx.out.
        throw Refusal(text);
    }
}

void Dedup(Context& ctx, const Args& args) {
    args.expectPositional(2, 2);
    // The text once in memory, and of each distinct line only where it starts: a list of a million
    // lines costs little more than its own size.
    const std::string& source = args.positional()[0];
    std::string bytes;
    // Only standard input has its trailing CR and LF bytes trimmed here. A file's bytes reach
    // ForEachFirstLine exactly as read.
    if (source == "-") {
        std::ostringstream s;
        s << std::cin.rdbuf();
        bytes = std::move(s).str();
        RefuseNul("Standard input", bytes);
        while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
    } else {
        if (std::filesystem::is_directory(source) || !ReadFileIfExists(source, bytes))
            throw Refusal(source + ": No such file");
        RefuseNul(source, bytes);
    }
    const std::string& target = args.positional()[1];
    std::optional<AtomicFile> file;
    // A file is written only for a named target. For "-" each kept line goes straight to standard
    // output.
    if (target != "-") file.emplace(target, FileAccess::Export);
    std::size_t kept = 0, lines = 0;
    {
        ProgressLine line("Compared", "lines");
        // ForEachFirstLine calls the first callback once for each line's first occurrence and
        // returns the total number of lines. The difference between the two is the count of
        // duplicates removed.
        lines = ForEachFirstLine(
            bytes,
            [&](std::string_view first) {
                ++kept;
                if (file) {
                    file->writeLine(first);
                } else {
                    // Standard output gets CR LF line ends, as the help text promises for OUT.
                    std::cout << first << "\r\n";
                }
            },
            [&](std::size_t done, std::size_t total) { line.update(done, total); });
    }
    // The file is committed only after every kept line is written. Standard output is flushed so
    // the lines come out before the counts on standard error.
    if (file)
        file->commit();
    else
        std::cout.flush();
    const std::size_t removed = lines - kept;
    // The counts go to standard error when the lines go to standard output.
    std::ostream& say = target == "-" ? std::cerr : ctx.out;
    if (OutputFormat(args) == Format::Json)
        say << JsonObject().add("lines", lines).add("kept", kept).add("duplicatesRemoved", removed).str() << '\n';
    else if (!Quiet() || target != "-")
        say << "Kept " << kept << " of " << lines << " lines (" << Count(removed, "duplicate", "duplicates")
            << " removed).\n";
}

void Export(Context& ctx, const Args& args) {
    args.expectPositional(2, 2);
    OpenProfile(ctx.ws, args.positional()[0]);
    ExportKind kind = ExportKind::Email;
    char separator = '=';
    // --with-name switches to e-mail-and-name lines with a normalized separator. Without it the
    // kind stays e-mail only and the separator stays '='.
    if (auto sep = args.value("with-name")) {
        kind = ExportKind::EmailAndName;
        separator = NormalizeSeparator(*sep);
    }
    const auto format = args.value("format");
    // This check comes after the separator was read, so a conflicting --with-name never takes
    // effect.
    if (format && args.value("with-name")) throw UsageError("give one of --with-name and --format");
    const bool force = args.flag("force"), excludeSuppressed = args.flag("exclude-suppressed");
    // --exclude-suppressed is accepted only together with --format.
    if (excludeSuppressed && !format) throw UsageError("--exclude-suppressed goes with --format tsv|csv");
    const std::vector<std::size_t> rows = AllRows(ctx.ws.subscribers.size());
    // There are two paths. The text is built in memory for --format or for standard output.
    // Otherwise the workspace writes the plain export file itself.
    if (format || args.positional()[1] == "-") {
        // CSV or TSV with every field, or the plain lines on standard output.
        std::ostringstream text;
        // n starts as every subscriber. WriteSubscriberTable returns how many it wrote, which is
        // fewer when the suppressed are excluded.
        std::size_t n = rows.size();
        if (format) {
            const Format f = OutputFormat(args, true);
            // Any format other than CSV or TSV is a usage error, raised before anything is
            // written.
            if (f != Format::Csv && f != Format::Tsv) throw UsageError("export --format takes tsv or csv");
            n = WriteSubscriberTable(text, f, ctx.ws.subscribers, rows, ctx.ws.structure, ctx.ws.suppressed(),
                                     excludeSuppressed);
        } else {
            // Plain export lines are joined with CR LF.
            for (const std::string& line : ExportSubscriberLines(ctx.ws.subscribers, rows, kind, separator))
                text << line << "\r\n";
        }
        if (args.positional()[1] == "-") {
            std::cout << text.str() << std::flush;
            // The count goes to standard error, and only when not quiet, so standard output
            // carries nothing but the exported data.
            if (!Quiet()) std::cerr << "Wrote " << Count(n, "subscriber", "subscribers") << ".\n";
            return;
        }
        const std::string path = Absolute(args.positional()[1]);
        // Writing over one of the workspace's own data files is refused before any other check.
        if (ctx.ws.isDataFile(path)) Refuse(ctx.ws, "msg-Subscr15");
        if (std::filesystem::is_directory(path)) throw Refusal(path + " is a folder: name the file to write.");
        // symlink_status makes a dangling symbolic link count as existing too. Without --force,
        // any existing entry at the path is refused.
        if (!force && std::filesystem::exists(std::filesystem::symlink_status(path)))
            throw Refusal(ExistsRefusal(path));
        // The whole text is written in one go and takes effect only at commit.
        AtomicFile file(path, FileAccess::Export);
        file.write(text.str());
        file.commit();
        ctx.out << "Wrote " << Count(n, "subscriber", "subscribers") << " to " << path << ".\n";
        return;
    }
    const std::string target = Absolute(args.positional()[1]);
    // The folder and existing-file checks for this path are left to exportSubscribers, which is
    // given force.
    const ListOutcome outcome = ctx.ws.exportSubscribers(rows, kind, separator, target, force);
    if (!outcome.refusal.empty()) Refuse(ctx.ws, outcome.refusal);
    // An empty done with no refusal is reported as a missing folder.
    if (outcome.done.empty()) throw Refusal("The folder of " + target + " does not exist; nothing was written.");
    ctx.out << "Wrote " << outcome.count << " lines to " << target << ".\n";
}

void EditRecord(Context& ctx, const Args& args) {
    // At least three positionals are required: ID, EMAIL and one TAG=VALUE. There is no upper
    // limit.
    args.expectPositional(3, SIZE_MAX);
    // Every TAG=VALUE is checked for an '=' before the profile is opened.
    for (std::size_t i = 2; i < args.positional().size(); ++i)
        if (args.positional()[i].find('=') == std::string::npos)
            throw UsageError("'" + args.positional()[i] + "' is not TAG=VALUE");
    OpenProfile(ctx.ws, args.positional()[0]);
    const std::string& email = args.positional()[1];
    // row starts at the subscriber count, which stands for "no match".
    std::size_t row = ctx.ws.subscribers.size();
    std::string scratch;
    for (std::size_t i = 0; i < ctx.ws.subscribers.size(); ++i) {
        // Field 1 of each record is compared byte for byte with EMAIL, and the first match wins.
        if (PostUnitFieldValue(ctx.ws.subscribers[i], 1, scratch) == email) {
            row = i;
            break;
        }
    }
    // Any non-empty answer from checkEditRecord is reported as no such subscriber. That includes
    // the answer for the out-of-range row left when nothing matched.
    if (!ctx.ws.checkEditRecord(static_cast<std::ptrdiff_t>(row)).empty())
        throw Refusal("No subscriber of " + args.positional()[0] + " has the e-mail " + email + ".");
    std::vector<FieldRow> rows = ctx.ws.recordFieldRows(row);
    for (std::size_t i = 2; i < args.positional().size(); ++i) {
        const std::string& pair = args.positional()[i];
        const std::size_t eq = pair.find('=');
        if (eq == std::string::npos) throw UsageError("'" + pair + "' is not TAG=VALUE");
        // The tag is everything before the first '='. The value is everything after it, and may
        // itself contain '='.
        const std::string tag = pair.substr(0, eq);
        bool found = false;
        // Every field row with this key takes the value. A later pair naming the same tag
        // overrides an earlier one.
        for (FieldRow& r : rows) {
            if (r.key == tag) {
                r.value = pair.substr(eq + 1);
                found = true;
            }
        }
        // An unknown tag stops the command before applyRecordEdit. No change from this call is
        // applied or saved.
        if (!found) throw UsageError("the record editor has no field '" + tag + "'");
    }
    // The edit is applied to the record first and the lists are saved after, so the saved lists
    // hold the edited record.
    ctx.ws.applyRecordEdit(row, rows);
    ctx.ws.saveLists();
}

}  // namespace

// Each entry holds the name, the usage, the help text, the options that take a value, the flags,
// and the handler. "edit" takes no options.
std::vector<Command> ListCommands() {
    return {
        {"add",
         "ID FILE|- [--remove-duplicates] [--json]",
         "Imports the text file FILE (one address a line, or 'Name <address>') and adds every\n"
         "entry to the subscribers of profile ID, one subscriber an address (letter case aside):\n"
         "an address that is a subscriber's already adds nothing, but a name given with it\n"
         "replaces the record's; an address repeated in FILE counts once. Lines that are not\n"
         "exactly one address are left out and listed with their line numbers (exit status 1);\n"
         "unsubscribed and suppressed addresses are left out. --remove-duplicates first drops\n"
         "entries whose address an earlier one holds. Saves the profile's lists.\n"
         "'-' reads standard input. --json prints the counts as one object.\n",
         {{}, {"remove-duplicates", "json"}},
         AddFile},
        {"dedup",
         "IN|- OUT|- [--json]",
         "Copies the lines of IN to OUT without repeats: the first occurrence of each line is\n"
         "kept, in its place; lines are equal only when identical (letter case and blanks\n"
         "count). OUT is written with CR LF line ends. '-' reads standard input or writes\n"
         "standard output (the counts then go to standard error).\n",
         {{}, {"json"}},
         Dedup},
        {"export",
         "ID OUT|- [--with-name SEP | --format tsv|csv [--exclude-suppressed]] [--force]",
         "Writes the e-mail of every subscriber of profile ID to OUT, one a line; with\n"
         "--with-name each line is the e-mail, the separator SEP (its first non-blank character,\n"
         "'=' when blank) and the name. OUT is written as named; its folder must exist, and a file\n"
         "that exists is written over only with --force. --format csv writes every field the\n"
         "profile's form has, the date, the ID, the status and a column \"suppressed\" with the\n"
         "reason an address may not be mailed, as CSV (RFC 4180, with a header line, quoted where\n"
         "needed), --format tsv as tab-separated values; --exclude-suppressed leaves the\n"
         "suppressed out. '-' writes standard output.\n",
         {{"with-name", "format"}, {"force", "exclude-suppressed"}},
         Export},
        {"edit",
         "ID EMAIL TAG=VALUE [TAG=VALUE ...]",
         "Edits the first subscriber of profile ID whose e-mail is EMAIL, as the record editor\n"
         "does: TAG is a form field tag (userEmail, userName, userCompany, userPassword,\n"
         "userSect0 ... userSect9), VALUE is stored as given. Saves the profile's lists.\n",
         {},
         EditRecord},
    };
}

}  // namespace listora::cli
