// The bounce mailbox of a profile and the bounce check.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <ostream>

#include "commands.h"
#include "json.h"
#include "store/folder_lock.h"
#include "text/text_file.h"

namespace listora::cli {
namespace {

const char* const kSettings[] = {"protocol", "host", "port", "security", "login", "folder", "handled-folder",
                                 "address", "soft-limit", "soft-days"};

// A password from standard input (its first line) or a file; never from the command line.
std::optional<std::string> PasswordOption(const Args& args) {
    std::string line;
    if (args.flag("password-stdin")) {
        std::getline(std::cin, line);
    } else if (auto file = args.value("password-file")) {
        std::string bytes;
        if (!ReadFileIfExists(*file, bytes)) throw Refusal("There is no password file " + *file + ".");
        line = bytes.substr(0, bytes.find('\n'));
    } else {
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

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
        if (auto p = PasswordOption(args)) {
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
    if (!m.isSet()) {
        ctx.out << "Profile " << ctx.ws.openId() << " has no bounce mailbox.\n";
        return;
    }
    ctx.out << "protocol\t" << m.protocol << "\nhost\t" << m.host << "\nport\t" << m.effectivePort() << "\nsecurity\t"
            << m.security << "\nlogin\t" << m.login << "\npassword\t" << (m.password.empty() ? "(none)" : "(set)")
            << "\nfolder\t" << m.folder << "\nhandled-folder\t" << m.handledFolder << "\naddress\t" << m.address
            << "\nsoft-limit\t" << m.softLimit << "\nsoft-days\t" << m.softDays << "\n";
}

void Bounces(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    OpenProfile(ctx.ws, args.positional()[0]);
    if (!ctx.ws.mailbox().isSet())
        throw Refusal("Profile " + ctx.ws.openId() + " has no bounce mailbox. Set one with 'listora-cli mailbox " +
                      ctx.ws.openId() + " --host HOST --login NAME --password-stdin'.");
    MailboxLimits limits;
    if (auto ca = args.value("ca-file")) limits.caFile = *ca;
    if (const char* p = std::getenv("LISTORA_MAILBOX_PASSWORD")) limits.password = p;
    const bool dryRun = args.flag("dry-run");
    // One bounce check of a profile at a time on this data folder.
    EnsureFolder(ctx.ws.folder().dir());
    const FolderLock checking(ctx.ws.folder().dir(), LockWait(), ToLowerAscii(ctx.ws.openId()) + "_bounces.checking");
    const std::atomic<bool>* stop = CatchStopSignals();
    auto last = std::chrono::steady_clock::now();
    Workspace::BounceRun run;
    try {
        run = ctx.ws.checkBounces(limits, dryRun,
                                  [&](std::size_t done, std::size_t total) {
                                      const auto now = std::chrono::steady_clock::now();
                                      if (done != total && now - last < std::chrono::seconds(2)) return;
                                      last = now;
                                      std::cerr << "Read " << done << " of " << total << " messages.\n";
                                  },
                                  stop);
    } catch (const MailboxError& e) {
        if (const int status = StopSignalStatus()) throw ExitWith(status, "Interrupted; nothing was changed.");
        throw Refusal(std::string("The bounce check failed: ") + e.what() + ".");
    }
    const BounceCounts& c = run.counts;
    if (args.flag("json")) {
        ctx.out << "{\"messages\":" << c.messages << ",\"hard\":" << c.hard << ",\"soft\":" << c.soft
                << ",\"autoReplies\":" << c.autoReplies << ",\"unmatched\":" << c.unmatched << ",\"other\":" << c.other
                << ",\"tooLarge\":" << c.failed << ",\"suppressed\":" << c.suppressed
                << ",\"dryRun\":" << (dryRun ? "true" : "false") << ",\"bounces\":[";
        for (std::size_t i = 0; i < run.details.size(); ++i) ctx.out << (i ? "," : "") << JsonString(run.details[i]);
        ctx.out << "]}\n";
        return;
    }
    for (const std::string& d : run.details) ctx.out << d << '\n';
    ctx.out << "Read " << c.messages << (c.messages == 1 ? " message" : " messages") << ": " << c.hard << " hard, "
            << c.soft << " soft, " << c.autoReplies << " automatic replies, " << c.unmatched << " unmatched, " << c.other
            << " other.\n";
    if (c.failed) ctx.out << c.failed << " messages were too large to read and stay in the mailbox.\n";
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
        {"mailbox", "ID [--protocol imap|pop3] [--host HOST] [--port N] [--security tls|starttls|none]\n"
                    "     [--login NAME] [--password-stdin | --password-file FILE] [--folder NAME]\n"
                    "     [--handled-folder NAME] [--address ADDRESS] [--soft-limit N] [--soft-days N] [--clear]",
         "Shows or sets the bounce mailbox of profile ID, where the delivery reports of its sends\n"
         "arrive (the reply address's mailbox, or one of its own). Written to ID_mailbox.txt (0600).\n"
         "The password is read from the first line of standard input or of FILE, never from the\n"
         "command line; LISTORA_MAILBOX_PASSWORD, when set, is used instead of the stored one.\n"
         "IMAP moves each handled report to --handled-folder (\"Handled bounces\"); POP3 leaves it\n"
         "and remembers it. N soft bounces within M days (--soft-limit 3, --soft-days 30) suppress\n"
         "an address. --address is the mailbox's own address, for 'preflight'.\n",
         {{"protocol", "host", "port", "security", "login", "folder", "handled-folder", "address", "soft-limit",
           "soft-days", "password-file"},
          {"password-stdin", "clear"}},
         Mailbox},
        {"bounces", "ID [--dry-run] [--json] [--ca-file FILE]",
         "Reads the bounce mailbox of profile ID: a hard bounce (5.x.x) puts the address on the\n"
         "suppression list with its reason; soft bounces (4.x.x) are counted and suppress at the\n"
         "limit; automatic replies are no bounces. Each bounce is noted in the journal of the send\n"
         "that reached the address. Prints the counts (hard, soft, automatic replies, unmatched:\n"
         "bounces for addresses no subscriber or send has). --dry-run reads and judges only.\n",
         {{"ca-file"}, {"dry-run", "json"}},
         Bounces},
    };
}

}  // namespace listora::cli
