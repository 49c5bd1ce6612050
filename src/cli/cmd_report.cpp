// The report of a profile: its sends and its weeks, as text, JSON or a picture.
#include <iostream>

#include "commands.h"
#include "core/report.h"
#include "core/send/journal.h"
#include "core/text/text_file.h"
#include "output.h"
#include "progress_line.h"

namespace listora::cli {

namespace {

// The JSON key "unsubscribedWithin7Days" differs from the member name unsubscribed7Days; the
// output keys are what consumers read.
JsonObject SendObject(const SendReport& s) {
    return JsonObject()
        .add("journal", s.journal)
        .add("subject", s.subject)
        .add("recipients", s.recipients)
        .add("sent", s.sent)
        .add("refused", s.refused)
        .add("unknown", s.unknown)
        .add("notTried", s.notTried)
        .add("hardBounces", s.hardBounces)
        .add("softBounces", s.softBounces)
        .add("complaints", s.complaints)
        .add("senderSide", s.senderSide)
        .add("unsubscribedWithin7Days", s.unsubscribed7Days);
}

void Report(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    // Opening the profile loads its subscribers and suppression list, which BuildReport needs
    // along with the data folder and the open ID.
    OpenProfile(ctx.ws, args.positional()[0]);
    ProfileReport r = BuildReport(ctx.ws.folder(), ctx.ws.openId(), ctx.ws.subscribers, ctx.ws.suppressed());
    // A value of -1 means every send is reported; otherwise it holds the index in r.sends of the
    // single send asked for.
    std::ptrdiff_t only = -1;
    if (auto send = args.value("send")) {
        const std::string path = FindJournal(ctx.ws.folder(), ctx.ws.openId(), *send);
        // Sends are matched by the journal's base name, because r.sends records only the name. If
        // FindJournal finds nothing, the empty path never matches, only stays -1, and the refusal
        // below is thrown. When several sends match, the last match wins.
        const std::string name = path.substr(path.rfind('/') + 1);
        for (std::size_t i = 0; i < r.sends.size(); ++i)
            if (!path.empty() && r.sends[i].journal == name) only = static_cast<std::ptrdiff_t>(i);
        if (only < 0) throw Refusal("There is no send journal " + *send + " of profile " + ctx.ws.openId() + ".");
    }
    // The picture is written before any other output, and it is limited to the chosen send when
    // --send is given.
    if (auto svg = args.value("svg")) {
        const std::string path = Absolute(*svg);
        // Refusing the workspace's own data files means an export can never overwrite a list or a
        // profile.
        if (ctx.ws.isDataFile(path)) throw Refusal(path + " is one of the program's own files: name another.");
        // The picture goes through an AtomicFile and is committed only once it has been fully
        // written.
        AtomicFile file(path, FileAccess::Export);
        file.write(ReportSvg(r, only));
        file.commit();
        // The notice goes to standard error, so standard output carries only the report.
        if (!Quiet()) std::cerr << "Wrote the report's picture to " << path << ".\n";
    }
    if (OutputFormat(args) == Format::Json) {
        // With --send, the JSON output is just that send's object, without the profile totals or
        // the weeks.
        if (only >= 0) {
            ctx.out << SendObject(r.sends[static_cast<std::size_t>(only)]).str() << '\n';
            return;
        }
        std::vector<JsonObject> sends, weeks;
        for (const SendReport& s : r.sends) sends.push_back(SendObject(s));
        for (const WeekReport& w : r.weeks)
            weeks.push_back(JsonObject()
                                .add("week", w.week)
                                .add("subscribed", w.subscribed)
                                .add("unsubscribed", w.unsubscribed)
                                .add("subscribers", w.subscribers));
        ctx.out << JsonObject()
                       .add("profile", r.profileId)
                       .add("subscribers", r.subscribers)
                       .add("suppressed", r.suppressed)
                       .add("sends", sends)
                       .add("weeks", weeks)
                       .str()
                << '\n';
        return;
    }
    auto sendLine = [&](const SendReport& s) {
        ctx.out << s.journal << '\t' << s.subject << "\tsent " << s.sent << " of " << s.recipients << ", refused "
                << s.refused << ", unknown " << s.unknown << ", not tried " << s.notTried << "; bounces "
                << s.hardBounces << " hard, " << s.softBounces << " soft; complaints " << s.complaints
                << "; refused for the sender " << s.senderSide << "; left within 7 days " << s.unsubscribed7Days
                << '\n';
    };
    // With --send, the text output is the one send line, with no profile heading and no week
    // lines.
    if (only >= 0) return sendLine(r.sends[static_cast<std::size_t>(only)]);
    // The text layout is the profile totals, then one line per send, then one line per week.
    ctx.out << "Profile " << r.profileId << ": " << r.subscribers << " subscribers, " << r.suppressed
            << " suppressed\n";
    for (const SendReport& s : r.sends) sendLine(s);
    for (const WeekReport& w : r.weeks)
        ctx.out << "week of " << w.week << "\t" << w.subscribed << " new, " << w.unsubscribed << " left, "
                << w.subscribers << " subscribers\n";
}

}  // namespace

std::vector<Command> ReportCommands() {
    return {{"report",
             "ID [--send JOURNAL] [--json] [--svg FILE]",
             "The profile's report, computed from its lists and journals: each send (sent, refused,\n"
             "unknown, not tried, hard and soft bounces, complaints, letters refused because of the\n"
             "sender, and the recipients who unsubscribed within 7 days after it), and each week the new\n"
             "subscriptions, the unsubscriptions and the subscribers at its end. --send gives one send\n"
             "alone. --svg FILE also writes it as a picture (SVG) any browser or image viewer shows.\n",
             {{"send", "svg"}, {"json"}},
             Report}};
}

}  // namespace listora::cli
