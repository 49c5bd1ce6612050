// A person's data on request: what the data folder holds of one address, and its erasure.
#include <unistd.h>

#include <iostream>
#include <ostream>

#include "commands.h"
#include "core/person.h"
#include "core/store/profile_unit.h"
#include "output.h"

namespace listora::cli {
namespace {

// The profile named, or with --all-profiles every profile.
Lines ProfilesOf(Context& ctx, const Args& args) {
    // With --all-profiles the positional ID is not used. Every profile line with a non-empty ID
    // contributes that ID.
    if (args.flag("all-profiles")) {
        Lines ids;
        for (const std::string& line : ctx.ws.profiles)
            if (!ProfileIdOf(line).empty()) ids.emplace_back(ProfileIdOf(line));
        return ids;
    }
    const std::string& id = args.positional()[0];
    // Only an exact profile match is accepted.
    if (FindProfileExact(ctx.ws.profiles, id) == kNotFound) throw Refusal("There is no profile " + id + ".");
    return {id};
}

void Person(Context& ctx, const Args& args) {
    const bool all = args.flag("all-profiles");
    // With --all-profiles only ADDRESS is given; otherwise it is ID then ADDRESS. Either way the
    // address is the last positional.
    args.expectPositional(all ? 1 : 2, all ? 1 : 2);
    const std::string address = args.positional().back();
    // The only check on the address is that it contains an '@'.
    if (address.find('@') == std::string::npos) throw UsageError("'" + address + "' is not an e-mail address");
    const bool exporting = args.flag("export"), erasing = args.flag("erase");
    // Exactly one of --export and --erase must be given. Both and neither are usage errors.
    if (exporting == erasing) throw UsageError("give --export or --erase");
    const Lines profiles = ProfilesOf(ctx, args);
    // Export only reads, so it needs no confirmation.
    if (exporting) {
        const PersonData data = GatherPerson(ctx.ws.folder(), profiles, address);
        ctx.out << (OutputFormat(args) == Format::Json ? PersonJson(data) : PersonText(data));
        return;
    }
    if (!args.flag("yes")) {
        const std::string question = "Erase everything of " + address + " in " +
                                     (all ? std::string("every profile") : "profile " + profiles.front()) +
                                     "? Only a keyed hash stays in the suppression list, so that it is never "
                                     "mailed again. This cannot be undone. [y/N] ";
        // Without --yes and without a terminal on standard input, the command refuses rather than
        // read an answer from a pipe.
        if (::isatty(STDIN_FILENO) != 1) throw Refusal("Add --yes to erase " + address + ".");
        std::cerr << question << std::flush;
        std::string answer;
        std::getline(std::cin, answer);
        // Only "y", "Y" or "yes" goes on. Anything else, an empty line included, erases nothing.
        if (answer != "y" && answer != "Y" && answer != "yes") throw Refusal("Nothing was erased.");
    }
    // The erasure time comes from the workspace's environment.
    const ErasureOutcome outcome = ErasePerson(ctx.ws.folder(), profiles, address, ctx.ws.environment().now());
    ctx.out << "Erased " << address << " from " << Count(outcome.changedFiles.size(), "file", "files")
            << "; the suppression list keeps only a keyed hash of it, so no send, import or old backup "
               "mails it again.\n";
    for (const std::string& f : outcome.changedFiles) ctx.out << "  " << f << '\n';
    // unopened pairs each file with its count of sealed items. The wording switches between
    // singular and plural on that count.
    for (const auto& [file, items] : outcome.unopened)
        ctx.out << file << " keeps " << Count(items, "item", "items") << " sealed for a key the profile lacks: "
                << (items == 1 ? "whose it is cannot be told, so the erasure could not look into it.\n"
                               : "whose they are cannot be told, so the erasure could not look into them.\n");
}

}  // namespace

std::vector<Command> PersonCommands() {
    return {
        {"person",
         "ID ADDRESS --export [--json] | ID ADDRESS --erase [--yes] | ADDRESS --all-profiles ...",
         "What the data folder holds about one person, on their request. --export prints every\n"
         "record of ADDRESS in the lists and inboxes of profile ID (of every profile with\n"
         "--all-profiles), its consent events, every send that mailed it (date, subject,\n"
         "outcome), its bounces, complaints and suppression, and the send log's lines, as text\n"
         "or, with --json, as one JSON object. --erase removes the address and its fields from\n"
         "the lists, inboxes, consent file and send log, and from every journal (a recipient\n"
         "becomes a keyed hash, so each send keeps its counts), and keeps only a keyed hash in\n"
         "the suppression list, so that a later import or an old backup cannot mail the person\n"
         "again. It asks first on a terminal; elsewhere give --yes. Exit status 75 while a send\n"
         "of the profile runs. Items sealed for a key the profile lacks (ID_unopened.txt) cannot\n"
         "be looked into: the export counts them, and the erasure names the file.\n",
         {{}, {"export", "erase", "yes", "json", "all-profiles"}},
         Person},
    };
}

}  // namespace listora::cli
