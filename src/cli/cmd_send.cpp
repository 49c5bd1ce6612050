// Sending the message to a profile's subscribers or to a text list, and the send log.
#include <fstream>
#include <ostream>
#include <sstream>

#include "commands.h"
#include "lists/import.h"

namespace listora::cli {
namespace {

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Refusal(path + ": cannot be read");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Send(Context& ctx, const Args& args) {
    args.expectPositional(1, 2);
    Workspace& ws = ctx.ws;
    OpenProfile(ws, args.positional()[0]);
    const bool test = args.flag("test");
    if (args.positional().size() == 2 && !args.flag("test"))
        throw UsageError("unexpected argument '" + args.positional()[1] + "'");

    const auto text = args.value("text"), html = args.value("html");
    if (text.has_value() == html.has_value()) throw UsageError("give one of --text FILE and --html FILE");
    if (text) {
        ws.message.mode = "text";
        ws.message.textBody = ReadWholeFile(*text);
    } else {
        ws.message.mode = "html";
        ws.message.htmlPath = *html;
    }
    ws.message.replyEmail = Trim(args.value("from").value_or(""));
    ws.message.replyName = Trim(args.value("from-name").value_or(""));
    ws.message.subject = Trim(args.value("subject").value_or(""));
    ws.message.listUnsubscribe = args.flag("list-unsubscribe");

    SendList list = SendList::Subscribers;
    if (auto file = args.value("to-list")) {
        if (!ws.importList(*file)) throw Refusal(*file + ": No such file");
        list = SendList::Imported;
    }
    const std::vector<std::size_t> rows =
        AllRows(list == SendList::Subscribers ? ws.subscribers.size() : ws.imported.size());
    const SendCheck check = ws.checkSend(list, test, rows);
    if (!check.ok()) {
        std::string reason = ws.text(check.key);
        if (reason.empty()) reason = check.key;
        if (check.followUp == SendFollowUp::ServerList) reason += "\nAdd one with 'listora-cli servers add'.";
        throw Refusal(reason);
    }
    TransportSettings transport;
    if (auto ca = args.value("ca-file")) transport.caFile = *ca;

    if (test) {
        std::string to = args.positional().size() == 2 ? args.positional()[1] : std::string();
        if (to.empty()) to = ws.takeTestRecipient();
        const std::string error = ws.sendTest(list, to, transport);
        if (!error.empty()) throw Refusal(ws.text("msg-Letter07") + "\n" + error);
        ctx.out << ws.text("msg-Letter06") << '\n';
        return;
    }

    const std::atomic<bool>* stop = CatchStopSignals();
    std::size_t shown = 0;
    const SendOutcome out =
        RunSend(ws.prepareSend(list, rows, transport),
                [&](std::size_t done, std::size_t total) {
                    // About a hundred progress lines, whatever the size of the list.
                    if (done != total && done < shown + std::max<std::size_t>(1, total / 100)) return;
                    shown = done;
                    ctx.out << "Sent " << done << " of " << total << '\n' << std::flush;
                },
                stop);
    ws.writeSendLog(out.failures);
    if (list == SendList::Imported) ctx.out << out.sent + out.failed << '\n';
    if (out.skipped > 0)
        ctx.out << "Skipped " << out.skipped
                << " (unsubscribed, suppressed, or an address that already had this message).\n";
    if (out.failed == 0 && out.notTried == 0) {
        ctx.out << ws.text("msg-Letter11") << '\n';
        return;
    }
    std::ostringstream summary;
    summary << "Sent " << out.sent << ", failed " << out.failed;
    if (out.notOneAddress > 0) summary << " (" << out.notOneAddress << " not one address)";
    summary << ", skipped " << out.skipped << ", not tried " << out.notTried << ".";
    if (out.failed > 0) summary << " The failed addresses are in log.txt ('listora-cli log').";
    if (const int status = StopSignalStatus()) throw ExitWith(status, summary.str());
    throw Refusal(summary.str());
}

void ShowLog(Context& ctx, const Args& args) {
    args.expectPositional(0, 0);
    for (const std::string& line : ctx.ws.readSendLog()) ctx.out << line << '\n';
}

}  // namespace

std::vector<Command> SendCommands() {
    return {
        {"send",
         "ID --subject S --from ADDRESS [--from-name NAME] (--text FILE | --html FILE)\n"
         "     [--to-list FILE] [--test [ADDRESS]] [--list-unsubscribe] [--ca-file FILE]",
         "Sends the message, personalised, to every subscriber of profile ID through the default\n"
         "SMTP server, or with --to-list to every line of FILE. The body is the text of --text\n"
         "FILE, or the HTML page --html FILE. --test sends one test message instead, to ADDRESS\n"
         "or to the --from address. --list-unsubscribe gives each message to a subscriber the\n"
         "List-Unsubscribe header with its unsubscribe link, for one-click unsubscription.\n"
         "--ca-file trusts that CA bundle for the server's certificate.\n"
         "Prints the progress and the outcome; the failed addresses go to log.txt. Ctrl-C stops\n"
         "after the messages under way. Exit status 1 when a message failed or was not tried.\n",
         {{"subject", "from", "from-name", "text", "html", "to-list", "ca-file"},
          {"test", "list-unsubscribe"}},
         Send},
        {"log", "", "Prints log.txt: the addresses whose message failed in the last send.\n", {},
         ShowLog},
    };
}

}  // namespace listora::cli
