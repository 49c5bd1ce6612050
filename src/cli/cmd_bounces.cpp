// The bounce mailbox of a profile and the bounce check.
#include <chrono>
#include <ostream>

#include "commands.h"
#include "core/store/folder_lock.h"
#include "core/text/text_file.h"
#include "output.h"
#include "progress_line.h"

namespace listora::cli {
namespace {

const char* const kSettings[] = {"protocol", "host",           "port",    "security",   "login",
                                 "folder",   "handled-folder", "address", "soft-limit", "soft-days"};

void Mailbox(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    OpenProfile(ctx.ws, args.positional()[0]);
    BounceMailbox m = args.flag("clear") ? BounceMailbox{} : ctx.ws.mailbox();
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
        if (!m.isSet() && !args.flag("clear")) throw UsageError("the mailbox needs --host");
        ctx.ws.setMailbox(m);
    }
    const Format format = OutputFormat(args);
    if (!m.isSet()) {
        if (format == Format::Json)
            ctx.out << "null\n";
        else
            ctx.out << "Profile " << ctx.ws.openId() << " has no bounce mailbox.\n";
        return;
    }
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

void Bounces(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    OpenProfile(ctx.ws, args.positional()[0]);
    if (!ctx.ws.mailbox().isSet())
        throw Refusal("Profile " + ctx.ws.openId() + " has no bounce mailbox. Set one with 'listora-cli mailbox " +
                      ctx.ws.openId() + " --host HOST --login NAME --password-stdin'.");
    MailboxLimits limits;
    if (auto ca = args.value("ca-file")) limits.caFile = *ca;
    if (auto p = FromEnvironment("LISTORA_MAILBOX_PASSWORD")) limits.password = *p;
    const bool dryRun = args.flag("dry-run");
    // One bounce check of a profile at a time on this data folder.
    EnsureFolder(ctx.ws.folder().dir());
    const FolderLock checking(ctx.ws.folder().dir(), LockWait(), ToLowerAscii(ctx.ws.openId()) + "_bounces.checking");
    const std::atomic<bool>* stop = CatchStopSignals();
    ProgressLine progress("Read", "messages");
    Workspace::BounceRun run;
    try {
        run = ctx.ws.checkBounces(
            limits, dryRun, [&](std::size_t done, std::size_t total) { progress.update(done, total); }, stop);
    } catch (const MailboxError& e) {
        if (const int status = StopSignalStatus()) throw ExitWith(status, "Interrupted; nothing was changed.");
        const std::string reason = std::string("The bounce check failed: ") + e.what() + ".";
        if (OutputFormat(args) == Format::Json)
            ctx.out << JsonObject().add("failed", true).add("reason", reason).str() << '\n';
        throw Refusal(reason);
    }
    const BounceCounts& c = run.counts;
    if (OutputFormat(args) == Format::Json) {
        std::vector<JsonObject> bounces, refusals;
        for (const BounceDetail& d : run.details)
            bounces.push_back(JsonObject()
                                  .add("address", d.address)
                                  .add("cause", d.cause)
                                  .add("status", d.status)
                                  .add("code", d.code)
                                  .add("text", d.text));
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
                       .add("unmatched", c.unmatched)
                       .add("other", c.other)
                       .add("unreadable", c.failed)
                       .add("left", c.left)
                       .add("suppressed", c.suppressed)
                       .add("dryRun", dryRun)
                       .add("bounces", bounces)
                       .add("senderRefusals", refusals)
                       .add("senderVerdict", run.senderVerdict)
                       .str()
                << '\n';
        return;
    }
    for (const BounceDetail& d : run.details) ctx.out << d.line() << '\n';
    ctx.out << "Read " << c.messages << (c.messages == 1 ? " message" : " messages") << ": " << c.hard
            << " dead addresses, " << c.soft << " soft, " << c.complaints << " complaints, " << c.senderSide
            << " refused because of the sender, " << c.delayed << " delayed, " << c.autoReplies
            << " automatic replies, " << c.unmatched << " unmatched, " << c.other << " other.\n";
    for (const SenderRefusal& r : run.senderRefusals) ctx.out << r.text() << '\n';
    if (!run.senderVerdict.empty()) ctx.out << run.senderVerdict << '\n';
    if (c.failed)
        ctx.out << c.failed << (c.failed == 1 ? " message" : " messages")
                << " could not be read and were set aside (IMAP: the folder \"Unreadable bounces\").\n";
    if (c.left) ctx.out << "More messages wait in the mailbox: run the check again to read them.\n";
    if (dryRun) {
        ctx.out << "A dry run: nothing was suppressed, recorded or moved (" << c.suppressed
                << " addresses would be suppressed).\n";
    } else {
        ctx.out << "Suppressed " << c.suppressed << (c.suppressed == 1 ? " address" : " addresses") << ".\n";
    }
}

}  // namespace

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
         "ID [--dry-run] [--json] [--ca-file FILE]",
         "Reads the bounce mailbox of profile ID and judges each report by its cause. A dead\n"
         "address (no such mailbox or domain) and a complaint (the recipient marked the letter\n"
         "as spam) put the address on the suppression list with its reason; a full or disabled\n"
         "mailbox and a failure for now count as soft bounces, once per send, and suppress at the\n"
         "limit; \"delayed\" notices never count. A refusal because of the sender (policy,\n"
         "blocklists, SPF/DKIM/DMARC, reverse DNS, rate, content) counts against nobody: it is\n"
         "printed per receiving domain with what to check. Each bounce is noted in the journal of\n"
         "its send. Prints the counts (unmatched: bounces for addresses no subscriber or send\n"
         "has). At most 100,000 messages a run. --dry-run reads and judges only.\n",
         {{"ca-file"}, {"dry-run", "json"}},
         Bounces},
    };
}

}  // namespace listora::cli
