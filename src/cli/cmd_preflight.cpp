// The checks of a letter before a big send: on this machine (the spam filter and the program's own
// findings), or through the server and the bounce mailbox.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>

#include "commands.h"
#include "core/bounce/letter_check.h"
#include "core/bounce/preflight.h"
#include "output.h"
#include "progress_line.h"
#include "send_support.h"

namespace listora::cli {
namespace {

// The findings of a check, a line each ("ok", "warning", "problem" or "note", a tab, the words)
// and the count, or with --json one object: `head`'s members, the counts and the findings. Exit
// status 1 when a problem was found.
void ReportFindings(Context& ctx, const Args& args, const std::vector<PreflightFinding>& all, JsonObject head) {
    // Only problems and warnings are counted: each comparison adds 1 or 0. Ok and note findings
    // are only listed.
    std::size_t problems = 0, warnings = 0;
    for (const PreflightFinding& f : all) {
        problems += f.verdict == PreflightFinding::Verdict::Problem;
        warnings += f.verdict == PreflightFinding::Verdict::Warning;
    }
    if (OutputFormat(args) == Format::Json) {
        std::vector<JsonObject> findings;
        for (const PreflightFinding& f : all)
            findings.push_back(JsonObject().add("verdict", VerdictWord(f.verdict)).add("text", f.text));
        // head is taken by value. The counts and findings are added after the members the caller
        // put in it.
        ctx.out << head.add("problems", problems).add("warnings", warnings).add("findings", findings).str() << '\n';
    } else {
        for (const PreflightFinding& f : all) ctx.out << VerdictWord(f.verdict) << '\t' << f.text << '\n';
        // For example, 1 problem and 2 warnings print "1 problem, 2 warnings."
        ctx.out << (problems == 0 && warnings == 0
                        ? std::string("No problems found.")
                        : std::to_string(problems) + (problems == 1 ? " problem, " : " problems, ") +
                              std::to_string(warnings) + (warnings == 1 ? " warning." : " warnings."))
                << '\n';
    }
    // The exit comes only after the findings are printed. Warnings alone end with status 0.
    if (problems) throw ExitWith(1, "Mend the problems above before a big send.");
}

// The letter judged on this machine: the spam filter's score and rules, and the program's own
// findings. Exit status 1 when a problem was found (a score at the filter's limit is one).
void OfflinePreflight(Context& ctx, const Args& args) {
    Workspace& ws = ctx.ws;
    const SendList list = TakeMessage(ws, args);
    // This send check is made as a test that does not need the server, so a profile without server
    // settings can still be judged offline.
    RefuseUnlessSendable(ws, ws.checkSend(list, /*test=*/true, {}, /*needServer=*/false));
    std::string letter;
    try {
        // A letter that cannot be built becomes a Refusal carrying the mail error's text.
        letter = ws.sampleLetter(list, {});
    } catch (const MailError& e) {
        throw Refusal(std::string("The letter cannot be built: ") + e.what() + ".");
    }
    if (!Quiet()) std::cerr << "Running SpamAssassin on the letter (local tests only)...\n";
    // LISTORA_SPAMASSASSIN names the program to run. When it is unset or empty, "spamassassin" is
    // used.
    const char* program = std::getenv("LISTORA_SPAMASSASSIN");
    const LetterCheck check = CheckLetter(letter, program && *program ? program : "spamassassin");
    JsonObject head;
    // spamScored is false when the filter did not run. Score, limit and rules are added only when
    // it did.
    head.add("spamScored", check.spam.ran);
    if (check.spam.ran) {
        std::vector<JsonObject> rules;
        for (const SpamRule& r : check.spam.rules)
            rules.push_back(JsonObject().add("rule", r.name).add("points", r.points).add("description", r.description));
        head.add("score", check.spam.score).add("required", check.spam.required).add("rules", rules);
    }
    // The letter's size in bytes is the last member of head, after the filter's results.
    ReportFindings(ctx, args, check.findings, head.add("size", letter.size()));
}

void Preflight(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    // The default wait is 120 seconds. duration_cast truncates a fractional --timeout toward zero
    // seconds.
    std::chrono::seconds timeout{120};
    if (auto t = args.value("timeout"))
        timeout = std::chrono::duration_cast<std::chrono::seconds>(ParseSeconds("--timeout", *t));
    Workspace& ws = ctx.ws;
    OpenProfile(ws, args.positional()[0]);
    const std::string id = ws.openId();
    // The offline path branches after the profile is opened, which OfflinePreflight relies on. It
    // comes before any mailbox check, so no mailbox settings are needed.
    if (args.flag("offline")) return OfflinePreflight(ctx, args);
    const BounceMailbox mailbox = ws.mailbox();
    // A mailbox not fit for the check is refused along with the command that sets one up.
    if (const std::string refusal = PreflightRefusal(mailbox); !refusal.empty())
        throw Refusal(refusal + "\nSet it with 'listora-cli mailbox " + id +
                      " --protocol imap --host HOST --login NAME --address ADDRESS --password-stdin'.");
    const SendList list = TakeMessage(ws, args);
    RefuseUnlessSendable(ws, ws.checkSend(list, /*test=*/true, {}));
    MailboxLimits limits;
    // --ca-file and LISTORA_MAILBOX_PASSWORD go into the mailbox limits before the run is
    // prepared.
    if (auto ca = args.value("ca-file")) limits.caFile = *ca;
    if (auto p = FromEnvironment("LISTORA_MAILBOX_PASSWORD")) limits.password = *p;
    PreflightInputs inputs = ws.preparePreflight(list, Transport(args), limits);
    PasswordFromEnvironment(inputs.request);
    inputs.wait = timeout;
    // Stop signals are caught before the run starts, and the flag is handed to RunPreflight.
    const std::atomic<bool>* stop = CatchStopSignals();
    const PreflightRun run = RunPreflight(
        inputs,
        [](const std::string& stage) {
            if (!Quiet()) std::cerr << stage << '\n';
        },
        stop);
    // An interruption is checked before the run's failure, so a stopped run exits with the
    // signal's status, not as a refusal.
    if (const int status = StopSignalStatus()) throw ExitWith(status, "Interrupted.");
    if (!run.failure.empty()) throw Refusal(run.failure);
    ReportFindings(ctx, args, run.findings, JsonObject().add("messageId", run.messageId));
}

}  // namespace

// The first option list holds those that take a value and the second holds the flags. --offline
// shares the letter options with the online form.
std::vector<Command> PreflightCommands() {
    return {
        {"preflight",
         "ID --subject S --from ADDRESS [--from-name NAME] (--text FILE | --html FILE [--text FILE]\n"
         "     [--pictures-from DIR]) [--to-list FILE] [--no-list-unsubscribe] [--timeout SECONDS]\n"
         "     [--ca-file FILE] [--json]\n"
         "  or: preflight ID --offline (the same letter options) [--json]",
         "--offline judges the letter on this machine, with no server and no mailbox: it builds the\n"
         "letter the first subscriber (or --to-list line) would get and runs SpamAssassin on it\n"
         "(the stock rules, local tests only: no network, no Bayes), giving the score and each rule\n"
         "that hit with its points and words; then what the program judges itself: the size against\n"
         "the 102 KB at which webmail cuts letters off, pictures without alt text, a letter that is\n"
         "mostly pictures, http:// links beside https:// ones, link texts that show another domain\n"
         "than the link goes to. Without SpamAssassin it says how to install it and does the rest.\n"
         "Exit status 1 when a problem was found (a score of 5 or more is one).\n"
         "Without --offline it checks deliverability before a big send: sends the test message (personalised with the\n"
         "first subscriber, as 'send --test' does) to the bounce mailbox's own address, reads it back\n"
         "over IMAP (waiting up to --timeout SECONDS, 120) and says: whether it carries a DKIM\n"
         "signature, whether its d= domain is the From domain, whether it signs From, Subject,\n"
         "List-Unsubscribe and List-Unsubscribe-Post (one-click unsubscribe needs both), what the\n"
         "receiving server found for SPF, DKIM and DMARC, the message's size, and whether the\n"
         "unsubscribe link answers as the site script should (opened with GET: nothing changes).\n"
         "Each finding is a line \"ok\", \"warning\", \"problem\" or \"note\", a tab and the words.\n"
         "The test message is then moved to the mailbox's handled folder. --ca-file trusts that\n"
         "CA bundle for the SMTP server and the mailbox. Exit status 1 when a problem was found\n"
         "or the check could not be made.\n"
         "An HTML letter's pictures come from the page's folder and below, or with --pictures-from\n"
         "DIR from that folder and below instead, as in 'send'.\n",
         {{"subject", "from", "from-name", "text", "html", "pictures-from", "to-list", "ca-file", "timeout"},
          {"list-unsubscribe", "no-list-unsubscribe", "offline", "json"}},
         Preflight},
    };
}

}  // namespace listora::cli
