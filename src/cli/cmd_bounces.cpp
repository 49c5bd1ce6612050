// The bounce mailbox of a profile and the bounce check.
#include <chrono>
#include <cstdlib>
#include <ostream>

#include "commands.h"
#include "core/store/folder_lock.h"
#include "core/text/text_file.h"
#include "output.h"
#include "progress_line.h"

namespace listora::cli {
namespace {

// The settings passed by name to SetMailboxOption; the password is taken separately through
// PasswordFromOptions.
const char* const kSettings[] = {"protocol", "host",           "port",    "security",   "login",
                                 "folder",   "handled-folder", "address", "soft-limit", "soft-days"};

// With --clear the edit starts from an empty BounceMailbox, so "--clear --host X" replaces every
// stored setting instead of editing them.
void Mailbox(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    OpenProfile(ctx.ws, args.positional()[0]);
    BounceMailbox m = args.flag("clear") ? BounceMailbox{} : ctx.ws.mailbox();
    // --clear alone counts as a change, so the empty mailbox is stored.
    bool changed = args.flag("clear");
    try {
        for (const char* name : kSettings)
            if (auto v = args.value(name)) {
                SetMailboxOption(m, name, *v);
                changed = true;
            }
        if (auto p = PasswordFromOptions(args, false)) {
            m.password = *p;
            changed = true;
        }
    } catch (const ConversionError& e) {
        throw UsageError(e.what());
    }
    if (changed) {
        // An edit without --clear must leave the mailbox set; a clear may leave it unset, and it
        // is saved that way.
        if (!m.isSet() && !args.flag("clear")) throw UsageError("the mailbox needs --host");
        ctx.ws.setMailbox(m);
    }
    const Format format = OutputFormat(args);
    // This runs after saving, so a cleared mailbox prints "null" in JSON and a sentence in text.
    if (!m.isSet()) {
        if (format == Format::Json)
            ctx.out << "null\n";
        else
            ctx.out << "Profile " << ctx.ws.openId() << " has no bounce mailbox.\n";
        return;
    }
    // The stored password is never printed, only whether one exists; port shows the effective
    // port, so an unset port still prints a number.
    const std::pair<const char*, std::string> settings[] = {
        {"protocol", m.protocol},
        {"host", m.host},
        {"port", std::to_string(m.effectivePort())},
        {"security", m.security},
        {"login", m.login},
        {"password", m.password.empty() ? "(none)" : "(set)"},
        {"folder", m.folder},
        {"handled-folder", m.handledFolder},
        {"address", m.address},
        {"soft-limit", std::to_string(m.softLimit)},
        {"soft-days", std::to_string(m.softDays)},
    };
    if (format == Format::Json) {
        JsonObject o;
        for (const auto& [name, value] : settings) {
            const std::string_view n = name;
            // These three come from std::to_string, so they are plain decimals and can be written
            // unquoted as JSON numbers.
            if (n == "port" || n == "soft-limit" || n == "soft-days")
                o.addRaw(n, value);  // numbers
            else
                o.add(n, value);
        }
        ctx.out << o.str() << '\n';
        return;
    }
    for (const auto& [name, value] : settings) ctx.out << name << '\t' << value << '\n';
}

// "3", "1,4,7" or "all", 1-based as --review numbers them, into places of the list.
std::vector<std::size_t> ReviewPlaces(const std::string& text, std::size_t size, const char* option) {
    // "all" yields places 0 to size-1, which is empty when no reports wait.
    std::vector<std::size_t> places;
    if (text == "all") {
        for (std::size_t i = 0; i < size; ++i) places.push_back(i);
        return places;
    }
    Lines parts;
    // The appended comma ends the last number like the others; empty parts, as in "1,,3", are
    // skipped below.
    SplitByDelimiter(text + ",", ',', parts);
    for (const std::string& part : parts) {
        const std::string p = Trim(part);
        if (p.empty()) continue;
        char* end = nullptr;
        const unsigned long long n = std::strtoull(p.c_str(), &end, 10);
        // Rejects trailing text and numbers outside 1..size, so "4" fails when three reports wait;
        // duplicates such as "2,2" are kept.
        if (*end != '\0' || n == 0 || n > size)
            throw UsageError(std::string("--") + option + " takes report numbers from 1 to " + std::to_string(size) +
                             " as --review lists them, or all; not \"" + p + "\"");
        // A 1-based number as --review prints it becomes a 0-based place: "3" becomes 2.
        places.push_back(static_cast<std::size_t>(n - 1));
    }
    return places;
}

// Places refer to the list read here, which is the numbering --review prints. --accept is tested
// first, so when both options are given only the accept runs.
void Review(Context& ctx, const Args& args) {
    const std::vector<ReviewEntry> all = ctx.ws.reviewedReports();
    if (auto accept = args.value("accept")) {
        const std::vector<std::size_t> places = ReviewPlaces(*accept, all.size(), "accept");
        // The count is of addresses suppressed, which can differ from the number of reports given.
        const std::size_t n = ctx.ws.acceptReports(places);
        ctx.out << "Suppressed " << n << (n == 1 ? " address" : " addresses") << " from " << places.size()
                << (places.size() == 1 ? " report" : " reports") << " you confirmed.\n";
        return;
    }
    if (auto dismiss = args.value("dismiss")) {
        const std::vector<std::size_t> places = ReviewPlaces(*dismiss, all.size(), "dismiss");
        ctx.ws.dismissReports(places);
        ctx.out << "Dismissed " << places.size() << (places.size() == 1 ? " report" : " reports")
                << "; nobody was suppressed.\n";
        return;
    }
    // JSON is written before the empty check, so no waiting reports gives an empty array, not the
    // sentence.
    if (OutputFormat(args) == Format::Json) {
        JsonArray items(ctx.out);
        for (std::size_t i = 0; i < all.size(); ++i) {
            const ReviewEntry& e = all[i];
            items.add(JsonObject()
                          .add("number", i + 1)
                          .add("cause", e.cause)
                          .add("status", e.status)
                          .add("addresses", e.addresses)
                          .add("why", e.why)
                          .add("text", e.words)
                          .add("time", e.time));
        }
        return;
    }
    if (all.empty()) {
        ctx.out << "No reports wait for review.\n";
        return;
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        const ReviewEntry& e = all[i];
        std::string addresses;
        for (const std::string& a : e.addresses) addresses += (addresses.empty() ? "" : ", ") + a;
        // Each report takes two lines: its number, cause, addresses or "(names nobody)", status or
        // "-", and its text, then why it was not acted on.
        ctx.out << i + 1 << ". " << e.cause << " " << (addresses.empty() ? "(names nobody)" : addresses) << " "
                << (e.status.empty() ? "-" : e.status) << (e.words.empty() ? "" : " " + e.words)
                << "\n   not acted on: " << e.why << "\n";
    }
    ctx.out << all.size() << (all.size() == 1 ? " report waits" : " reports wait") << " for review. 'bounces "
            << ctx.ws.openId()
            << " --accept N' suppresses the addresses of report N (or all); --dismiss N takes it off the list.\n";
}

void Bounces(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    OpenProfile(ctx.ws, args.positional()[0]);
    // Review actions take the same per-profile lock as a check, so accepting or dismissing cannot
    // overlap a check of that profile on this data folder.
    if (args.flag("review") || args.value("accept") || args.value("dismiss")) {
        const FolderLock checking(ctx.ws.folder().dir(), LockWait(),
                                  ToLowerAscii(ctx.ws.openId()) + "_bounces.checking");
        Review(ctx, args);
        return;
    }
    // A check needs a stored mailbox; the refusal shows the command that sets one.
    if (!ctx.ws.mailbox().isSet())
        throw Refusal("Profile " + ctx.ws.openId() + " has no bounce mailbox. Set one with 'listora-cli mailbox " +
                      ctx.ws.openId() + " --host HOST --login NAME --password-stdin'.");
    MailboxLimits limits;
    if (auto ca = args.value("ca-file")) limits.caFile = *ca;
    // The password from the environment goes into limits, not into the stored mailbox, so it
    // applies to this run only.
    if (auto p = FromEnvironment("LISTORA_MAILBOX_PASSWORD")) limits.password = *p;
    if (auto t = args.value("time-limit")) {
        char* end = nullptr;
        const long seconds = std::strtol(t->c_str(), &end, 10);
        // A whole number of seconds with nothing after it: "90s" and "0" fail.
        if (*end != '\0' || seconds < 1 || seconds > 86400)
            throw UsageError("--time-limit takes seconds from 1 to 86400, not \"" + *t + "\"");
        limits.checkSeconds = seconds;
    }
    const bool dryRun = args.flag("dry-run");
    // One bounce check of a profile at a time on this data folder.
    EnsureFolder(ctx.ws.folder().dir());
    // The lock name lowercases the profile id, so ids differing only in case share one lock.
    const FolderLock checking(ctx.ws.folder().dir(), LockWait(), ToLowerAscii(ctx.ws.openId()) + "_bounces.checking");
    // The flag is handed to checkBounces so that a stop signal can end the check.
    const std::atomic<bool>* stop = CatchStopSignals();
    ProgressLine progress("Read", "messages");
    Workspace::BounceRun run;
    try {
        // The callback turns each report of done and total messages into an update of the progress
        // line.
        run = ctx.ws.checkBounces(
            limits, dryRun, [&](std::size_t done, std::size_t total) { progress.update(done, total); }, stop);
    } catch (const MailboxError& e) {
        // When a stop signal caused the failure, the program exits with that signal's status
        // instead of reporting a mailbox failure.
        if (const int status = StopSignalStatus()) throw ExitWith(status, "Interrupted; nothing was changed.");
        const std::string reason = std::string("The bounce check failed: ") + e.what() + ".";
        // In JSON mode a failure object is printed before the Refusal is thrown, so standard
        // output still holds one JSON answer.
        if (OutputFormat(args) == Format::Json)
            ctx.out << JsonObject().add("failed", true).add("reason", reason).str() << '\n';
        throw Refusal(reason);
    }
    const BounceCounts& c = run.counts;
    // In JSON the count c.failed appears under the key "unreadable".
    if (OutputFormat(args) == Format::Json) {
        std::vector<JsonObject> bounces, refusals;
        for (const BounceDetail& d : run.details)
            bounces.push_back(JsonObject()
                                  .add("address", d.address)
                                  .add("cause", d.cause)
                                  .add("status", d.status)
                                  .add("code", d.code)
                                  .add("text", d.text));
        std::vector<JsonObject> reports;
        for (const ReportSummary& r : run.reports)
            reports.push_back(JsonObject()
                                  .add("kind", r.kind)
                                  .add("cause", r.cause)
                                  .add("addresses", r.addresses)
                                  .add("attributed", r.attributed)
                                  .add("why", r.why));
        for (const SenderRefusal& r : run.senderRefusals)
            refusals.push_back(JsonObject()
                                   .add("domain", r.domain)
                                   .add("status", r.status)
                                   .add("letters", r.letters)
                                   .add("text", r.text())
                                   .add("example", r.example));
        ctx.out << JsonObject()
                       .add("messages", c.messages)
                       .add("hard", c.hard)
                       .add("soft", c.soft)
                       .add("complaints", c.complaints)
                       .add("senderSide", c.senderSide)
                       .add("delayed", c.delayed)
                       .add("autoReplies", c.autoReplies)
                       .add("unattributed", c.unattributed)
                       .add("other", c.other)
                       .add("unreadable", c.failed)
                       .add("left", c.left)
                       .add("suppressed", c.suppressed)
                       .add("dryRun", dryRun)
                       .add("bounces", bounces)
                       .add("reports", reports)
                       .add("senderRefusals", refusals)
                       .add("senderVerdict", run.senderVerdict)
                       .str()
                << '\n';
        return;
    }
    // Text output lists one line per bounce, then the totals; the lines after these appear only
    // when their count is nonzero or the text is not empty.
    for (const BounceDetail& d : run.details) ctx.out << d.line() << '\n';
    ctx.out << "Read " << c.messages << (c.messages == 1 ? " message" : " messages") << ": " << c.hard
            << " dead addresses, " << c.soft << " soft, " << c.complaints << " complaints, " << c.senderSide
            << " refused because of the sender, " << c.delayed << " delayed, " << c.autoReplies
            << " automatic replies, " << c.unattributed << " not tied to a letter of ours.\n";
    if (c.unattributed)
        ctx.out << c.unattributed << (c.unattributed == 1 ? " report names" : " reports name")
                << " no letter of ours under our signature and moved nobody: see 'listora-cli bounces "
                << ctx.ws.openId() << " --review'.\n";
    if (c.other)
        ctx.out << c.other << (c.other == 1 ? " message" : " messages")
                << " left for you: not reports (left where they are, unread).\n";
    for (const SenderRefusal& r : run.senderRefusals) ctx.out << r.text() << '\n';
    if (!run.senderVerdict.empty()) ctx.out << run.senderVerdict << '\n';
    if (c.failed)
        ctx.out << c.failed << (c.failed == 1 ? " message" : " messages")
                << " could not be read and were set aside (IMAP: the folder \"Unreadable bounces\").\n";
    // c.left is nonzero when the run ended with messages still unread.
    if (c.left) ctx.out << "More messages wait in the mailbox: run the check again to read them.\n";
    // In a dry run c.suppressed counts the addresses that would have been suppressed.
    if (dryRun) {
        ctx.out << "A dry run: nothing was suppressed, recorded or moved (" << c.suppressed
                << " addresses would be suppressed).\n";
    } else {
        ctx.out << "Suppressed " << c.suppressed << (c.suppressed == 1 ? " address" : " addresses") << ".\n";
    }
}

}  // namespace

// Each OptionSpec lists the options that take values first and the flags second; "password-file"
// takes a value, while "password-stdin" is a flag.
std::vector<Command> BounceCommands() {
    return {
        {"mailbox",
         "ID [--protocol imap|pop3] [--host HOST] [--port N] [--security tls|starttls|none]\n"
         "     [--login NAME] [--password-stdin | --password-file FILE] [--folder NAME]\n"
         "     [--handled-folder NAME] [--address ADDRESS] [--soft-limit N] [--soft-days N] [--clear] [--json]",
         "Shows or sets the bounce mailbox of profile ID, where the delivery reports of its sends\n"
         "arrive (the reply address's mailbox, or one of its own). Written to ID_mailbox.txt (0600).\n"
         "The password is read from the first line of standard input or of FILE, never from the\n"
         "command line; LISTORA_MAILBOX_PASSWORD, when set, is used instead of the stored one.\n"
         "IMAP moves each handled report to --handled-folder (\"Handled bounces\"); POP3 leaves it\n"
         "and remembers it. N soft bounces within M days (--soft-limit 3, --soft-days 30) suppress\n"
         "an address. --address is the mailbox's own address, for 'preflight'.\n",
         {{"protocol", "host", "port", "security", "login", "folder", "handled-folder", "address", "soft-limit",
           "soft-days", "password-file"},
          {"password-stdin", "clear", "json"}},
         Mailbox},
        {"bounces",
         "ID [--dry-run] [--json] [--ca-file FILE] [--time-limit SECONDS]\n"
         "     | ID --review [--json] | ID --accept N[,N...]|all | ID --dismiss N[,N...]|all",
         "Reads the bounce mailbox of profile ID and judges each report by its cause. A dead\n"
         "address (no such mailbox or domain) and a complaint (the recipient marked the letter\n"
         "as spam) put the address on the suppression list with its reason; a full or disabled\n"
         "mailbox and a failure for now count as soft bounces, once per send, and suppress at the\n"
         "limit; \"delayed\" notices never count. A refusal because of the sender (policy,\n"
         "blocklists, SPF/DKIM/DMARC, reverse DNS, rate, content) counts against nobody: it is\n"
         "printed per receiving domain with what to check. Each bounce is noted in the journal of\n"
         "its send. Prints the counts. At most 100,000 messages a run. --dry-run reads and\n"
         "judges only.\n"
         "Only a report that carries this profile's signature for the letter and its address (in\n"
         "the returned Message-ID or the VERP sender) moves anybody. Reports that cannot be tied\n"
         "to a letter of ours (forged, altered, about letters sent before letters were signed)\n"
         "are listed for review: --review lists them, --accept N suppresses the addresses of\n"
         "report N (or all) as you confirm, --dismiss N drops it. A message that is neither a\n"
         "report nor an automatic reply is left where it is, unread. The check ends with an error,\n"
         "changing nothing, past --time-limit (600 seconds).\n",
         {{"ca-file", "time-limit", "accept", "dismiss"}, {"dry-run", "json", "review"}},
         Bounces},
    };
}

}  // namespace listora::cli
