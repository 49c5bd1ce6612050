// Sending the message to a profile's subscribers or to a text list, and going on with a send.
#include <iostream>
#include <memory>

#include "commands.h"
#include "core/send/send_session.h"
#include "output.h"
#include "progress_line.h"
#include "send_support.h"

namespace listora::cli {
namespace {

// Resumes or retries a send from its journal. The steps run in a fixed order: find the journal,
// require an SMTP server, check the server names, let GoOnSend::Prepare decide what is left, then
// set up the prepared request from this command line and run it.
void GoOnWith(Context& ctx, const Args& args, GoOn how) {
    Workspace& ws = ctx.ws;
    // A second positional argument names a journal. Without one, `given` stays empty and
    // FindJournal picks the profile's send itself; the empty value also selects the wording of the
    // refusal below.
    const std::string given = args.positional().size() == 2 ? args.positional()[1] : std::string();
    const std::string path = FindJournal(ws.folder(), ws.openId(), given);
    if (path.empty())
        throw Refusal(given.empty() ? "Profile " + ws.openId() + " has no send to go on with."
                                    : "There is no send journal " + given + ".");
    // Without any SMTP server there is nothing to send through, so this refuses before the journal
    // is even prepared.
    if (ws.smtp.empty()) throw Refusal(ws.text("msg-Letter04"));
    SendRequest named;
    // `named` exists only for this check and is dropped; the real request gets its servers again
    // further down.
    ChooseServers(ws, args, named);  // a server misnamed is said before anything else
    GoOnSend goOn = GoOnSend::Prepare(ws.folder(), path, how, ws.profileForSend());
    // Having nothing left to send is not a failure: the reason is printed and the command ends
    // with a normal status.
    if (goOn.nothingLeft) {
        ctx.out << goOn.refusal << '\n';
        return;
    }
    // Otherwise, a missing prepared send means Prepare refused, and its reason becomes the
    // refusal.
    if (!goOn.send) throw Refusal(goOn.refusal);
    SendRequest& request = goOn.send->request;
    // The request comes from the journal, but its transport settings, servers, password and retry
    // options are set from the current arguments and environment before it runs.
    request.transport = Transport(args);
    ChooseServers(ws, args, request);
    PasswordFromEnvironment(request);
    ApplyRetryOptions(args, request);
    ShowPool(request);
    const SendOutcome out = RunPrepared(ctx, *goOn.send);
    // The outcome is reported together with the journal that the run kept writing to.
    ReportSend(ctx, args, out, goOn.send->journalPath());
}

// The first positional argument is always the profile ID. A second one is allowed only as the
// --test address, or as the journal name for --resume and --retry-failed.
void Send(Context& ctx, const Args& args) {
    args.expectPositional(1, 2);
    Workspace& ws = ctx.ws;
    OpenProfile(ws, args.positional()[0]);
    const bool test = args.flag("test");
    const bool resume = args.flag("resume"), retry = args.flag("retry-failed");
    // The two ways of going on with a send exclude each other.
    if (resume && retry) throw UsageError("give one of --resume and --retry-failed");
    if (resume || retry) {
        // --resume maps to GoOn::Resume. --retry-failed maps to RetryTemporary, or to RetryFailed
        // when --include-permanent also takes the recipients refused for good.
        return GoOnWith(
            ctx, args,
            resume ? GoOn::Resume : (args.flag("include-permanent") ? GoOn::RetryFailed : GoOn::RetryTemporary));
    }
    // By this point resume and retry are ruled out, so a second argument must be the test address.
    if (args.positional().size() == 2 && !args.flag("test"))
        throw UsageError("unexpected argument '" + args.positional()[1] + "'");

    const SendList list = TakeMessage(ws, args);
    // An `at` of 0 means send now. ParseWhen reads the --at value against the current time, which
    // is how both absolute and relative forms such as "+2h" are resolved.
    std::int64_t at = 0;
    if (auto when = args.value("at")) {
        if (test) throw UsageError("a test letter goes at once: give no --at with --test");
        at = ParseWhen(*when, NowSeconds());
    }
    // By default every row of the chosen list is a recipient: the subscribers, or the lines
    // imported with --to-list.
    std::vector<std::size_t> rows = AllRows(list == SendList::Subscribers ? ws.subscribers.size() : ws.imported.size());
    // A segment narrows the rows and only applies to subscribers. An empty segment refuses a real
    // send, but a test send still goes out, since it goes to one test address and not to the
    // segment's rows.
    if (const std::optional<Segment> segment = ChosenSegment(ws, args)) {
        if (list != SendList::Subscribers) throw UsageError("a segment takes subscribers: give no --to-list with it");
        rows = ws.segmentRows(*segment);
        if (rows.empty() && !test) throw Refusal("The segment takes none of the subscribers: nothing was sent.");
    }
    // checkSend judges the message, list and rows; RefuseUnlessSendable throws when the send
    // cannot proceed.
    RefuseUnlessSendable(ws, ws.checkSend(list, test, rows));
    const TransportSettings transport = Transport(args);
    // This warning does not stop the send. It is only given for the subscriber list and is
    // silenced by Quiet().
    if (list == SendList::Subscribers && !LetterHasUnsubscribeLink(ws.message) && !Quiet())
        std::cerr << "listora-cli: warning: the letter has no unsubscribe link in its text; put " << kUnsubscribeUrlTag
                  << " where the link should stand.\n";

    // A scheduled send stores the request in a journal and returns without sending. The
    // environment password and retry options are not applied on this path.
    if (at > 0) {
        SendRequest request = ws.prepareSend(list, rows, transport);
        ChooseServers(ws, args, request);
        const std::string path = ScheduleSend(ws.folder(), request, at, std::chrono::system_clock::now());
        // Only the file name after the last '/' is printed: "data/sends/a.journal" gives
        // "a.journal". With no '/', rfind gives npos, npos + 1 wraps to 0, and the whole path is
        // printed.
        ctx.out << "Scheduled " << path.substr(path.rfind('/') + 1) << " for " << LocalTime(at) << ": "
                << request.recipients.size() << (request.recipients.size() == 1 ? " recipient" : " recipients")
                << ". 'listora-cli due' (run by cron or the listora-due timer) sends it then.\n";
        return;
    }
    if (test) {
        // An explicit test address must pass GivenAddress. Without one, the workspace supplies the
        // test recipient.
        std::string to =
            args.positional().size() == 2 ? GivenAddress("--test", args.positional()[1]).address : std::string();
        if (to.empty()) to = ws.takeTestRecipient();
        // A test request is prepared with no rows; RunTestSend sends the single letter to `to`,
        // using the list's sample data.
        SendRequest request = ws.prepareSend(list, {}, transport);
        ChooseServers(ws, args, request);  // a test letter goes through the first of them
        PasswordFromEnvironment(request);
        // RunTestSend signals success with an empty error text; any other text is appended to the
        // refusal.
        const std::string error = RunTestSend(request, to, ws.testSample(list));
        if (!error.empty()) throw Refusal(ws.text("msg-Letter07") + "\n" + error);
        if (OutputFormat(args) == Format::Json)
            ctx.out << JsonObject().add("test", true).add("to", to).add("sent", true).str() << '\n';
        else
            ctx.out << ws.text("msg-Letter06") << '\n';
        return;
    }

    // A full send first creates its journal in StartSend, using the workspace environment's clock,
    // and then runs it. This is why --resume and --retry-failed can go on with it later.
    SendRequest request = ws.prepareSend(list, rows, transport);
    ChooseServers(ws, args, request);
    PasswordFromEnvironment(request);
    ApplyRetryOptions(args, request);
    ShowPool(request);
    PreparedSend prepared = StartSend(ws.folder(), std::move(request), ws.environment().now());
    const SendOutcome out = RunPrepared(ctx, prepared);
    ReportSend(ctx, args, out, prepared.journalPath());
}

}  // namespace

// Each entry gives the command name, its usage line, its help text, the options that take a value
// and the flags, then the handler function.
std::vector<Command> SendCommands() {
    return {
        {"send",
         "ID --subject S --from ADDRESS [--from-name NAME] (--text FILE | --html FILE [--text FILE]\n"
         "     [--pictures-from DIR]) [--to-list FILE | --segment NAME | --where CONDITION ... [--any]]\n"
         "     [--test [ADDRESS]] [--no-list-unsubscribe] [--at WHEN] [--servers A,B...] [--ca-file FILE]\n"
         "     [--retry-within SECONDS] [--json]\n"
         "  or: send ID --resume [JOURNAL]\n"
         "  or: send ID --retry-failed [JOURNAL] [--include-permanent]",
         "Sends the message, personalised, to every subscriber of profile ID through the default\n"
         "SMTP server, or with --to-list to every line of FILE, or with --segment NAME (or --where\n"
         "CONDITION, see 'segment add --help') to the subscribers the segment takes; those who left\n"
         "are never among them, and a letter's link unsubscribes from the whole list. The body is the text of --text\n"
         "FILE ('-': standard input), or the HTML page --html FILE. An HTML letter goes with a text\n"
         "alternative, made from the page or given with --text FILE beside it, and carries the\n"
         "pictures the page names by a relative path or file: from the page's folder and below, or\n"
         "with --pictures-from DIR from that folder and below instead. Each must decode as PNG,\n"
         "JPEG, GIF or WebP, or be an SVG without scripts or references outside it; one that is\n"
         "missing, outside the folder or refused stops the send before it starts, named with why.\n"
         "--test sends one test message instead, to ADDRESS or to the --from address.\n"
         "Each message is addressed to the subscriber's name and address, carries List-Id, and\n"
         "List-Unsubscribe and List-Unsubscribe-Post with the recipient's own link, for one-click\n"
         "unsubscription; --no-list-unsubscribe leaves those two out (large mailbox providers\n"
         "expect them of bulk mail).\n"
         "--at \"YYYY-MM-DD HH:MM\" (local time) or --at +2h schedules the send instead: the letter, its\n"
         "recipients (a segment as it is now) and the server are frozen in a journal, and 'listora-cli\n"
         "due' sends it when its time has come ('scheduled', 'unschedule', 'reschedule').\n"
         "The letters go through the servers ticked 'use in sends' (servers edit --use-in-sends),\n"
         "else the default server; --servers A,B names them for this send. Over several servers\n"
         "each gets letters in proportion to its weight, within its own rate, caps and connections;\n"
         "one that cannot be used (no connection, TLS or login refused, 421 three times in a row) is\n"
         "set aside for 30 s (doubling each time) and its letters go to the others; the journal\n"
         "names the server of each letter, and --resume and --retry-failed use the same servers.\n"
         "--ca-file trusts that CA bundle for the server's certificate.\n"
         "Prints the progress and, as its last line, the counts: sent, refused, not one address,\n"
         "skipped (unsubscribed, suppressed or repeated), unknown (no reply after the message:\n"
         "never sent again on its own) and not tried; they add up to the recipients. The failed\n"
         "addresses go to log.txt. Every send keeps a journal in the folder 'sends' of the data\n"
         "folder with the letter and each recipient's outcome. A recipient refused with 4xx is\n"
         "tried again after 30 s, 2 min and 10 min, within --retry-within SECONDS (900). When the\n"
         "server cannot be used at all (no connection, TLS failure, login refused) the send stops\n"
         "at once. A server's hourly or daily cap pauses the send: it waits up to --wait\n"
         "SECONDS, else exits with status 75.\n"
         "--resume goes on with the newest send of the profile (or JOURNAL) to the recipients\n"
         "not tried yet; --retry-failed sends again to the ones refused for now (with\n"
         "--include-permanent also the ones refused for good), personalised as the first time.\n"
         "Ctrl-C stops at once (exit 130): a message whose end went out waits for its reply, the\n"
         "others are not sent and --resume sends them. Exit status 1 when a message failed,\n"
         "was not tried or is unknown. The progress goes to standard error; --json prints\n"
         "the outcome as one object. LISTORA_SMTP_PASSWORD, when set, is used instead of the\n"
         "server's stored password (of a send over one server).\n",
         {{"subject", "from", "from-name", "text", "html", "pictures-from", "to-list", "ca-file", "retry-within",
           "segment", "where", "at", "servers"},
          {"test", "list-unsubscribe", "no-list-unsubscribe", "resume", "retry-failed", "include-permanent", "json",
           "any"}},
         Send},
    };
}

}  // namespace listora::cli
