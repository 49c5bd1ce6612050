// Sends set for a later time: running those that are due, listing them, cancelling one and
// setting one to another time.
#include <algorithm>
#include <iostream>
#include <memory>

#include "commands.h"
#include "core/send/send_session.h"
#include "output.h"
#include "progress_line.h"
#include "send_support.h"

namespace listora::cli {
namespace {

// Every scheduled send that is due, or that a runner left half-way, of every profile: each under
// its journal's run lock, so that two runs at once never send one twice.
void RunDue(Context& ctx, const Args& args) {
    args.expectPositional(0, 0);
    Workspace& ws = ctx.ws;
    // A single instant is used for selecting due sends, claiming them and measuring lateness, so
    // all of them are judged against the same time.
    const std::int64_t now = NowSeconds();
    int status = 0;
    std::size_t started = 0;
    for (const ScheduledSend& s : DueSends(ws.folder(), {}, now)) {
        // The claim returns the journal's lock, or null when the send cannot be taken.
        std::unique_ptr<FolderLock> claimed = ClaimDueSend(ws.folder(), s, now);
        if (!claimed) continue;  // another runner has it, or ended it in between
        ++started;
        // Each send has its own try block, so a failure is reported under the send's name and the
        // remaining due sends still run.
        try {
            OpenProfile(ws, s.profileId);
            if (ws.smtp.empty()) throw Refusal(ws.text("msg-Letter04"));
            // The lock is moved into the prepared send and stays held while it runs; a refusal or
            // a missing send aborts only this one.
            GoOnSend goOn = GoOnSend::PrepareDue(ws.folder(), s.path, std::move(claimed), ws.profileForSend(), now);
            if (!goOn.send) throw Refusal(goOn.refusal);
            if (goOn.send->opening() == JournalEvent::Started) {
                // Lateness is shown only when it exceeds 90 seconds, in whole minutes: a send due
                // 330 s ago prints "5 min late", and one due 60 s ago prints no lateness.
                const std::int64_t late = now - s.at;
                ctx.out << s.name << ": \"" << s.subject << "\" due " << LocalTime(s.at)
                        << (late > 90 ? ", " + std::to_string(late / 60) + " min late" : std::string()) << ".\n";
            } else {
                ctx.out << s.name << ": \"" << s.subject << "\" goes on where it was left.\n";
            }
            SendRequest& request = goOn.send->request;
            // The transport and the environment password are set on the prepared request before it
            // runs, so they apply to resumed sends as well.
            request.transport = Transport(args);
            PasswordFromEnvironment(request);
            const SendOutcome out = RunPrepared(ctx, *goOn.send);
            ReportSend(ctx, args, out, goOn.send->journalPath());
        } catch (const ExitWith& e) {
            std::cerr << "listora-cli: " << s.name << ": " << e.what() << '\n';
            // The worst exit status across all sends is kept; any other exception counts as status
            // 1.
            status = std::max(status, e.status());
        } catch (const std::exception& e) {
            std::cerr << "listora-cli: " << s.name << ": " << e.what() << '\n';
            status = std::max(status, 1);
        }
    }
    if (started == 0 && !Quiet()) std::cerr << "Nothing is due.\n";
    // The process exits non-zero only after every due send has been tried.
    if (status) throw ExitWith(status, "Not every due send went through; see above.");
}

void ListScheduled(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    OpenProfile(ctx.ws, args.positional()[0]);
    TableWriter table(ctx.out, OutputFormat(args, true), {"journal", "at", "state", "recipients", "subject"});
    // The current time lets each send be given its state word, such as waiting or due.
    for (const ScheduledSend& s : ScheduledSends(ctx.ws.folder(), ctx.ws.openId(), NowSeconds()))
        table.row({s.name, LocalTime(s.at), std::string(ScheduleStateWord(s.state)), std::to_string(s.recipients),
                   s.subject});
}

// Callers must already have checked that there are two positional arguments, the profile ID and
// the journal name.
std::string ScheduledJournal(Context& ctx, const Args& args) {
    OpenProfile(ctx.ws, args.positional()[0]);
    const std::string path = FindJournal(ctx.ws.folder(), ctx.ws.openId(), args.positional()[1]);
    if (path.empty()) throw Refusal("There is no send journal " + args.positional()[1] + ".");
    return path;
}

void Unschedule(Context& ctx, const Args& args) {
    args.expectPositional(2, 2);
    const std::string path = ScheduledJournal(ctx, args);
    // The qualified call reaches the library function rather than this command of the same name;
    // it returns false when the send is not one that is waiting for its time.
    if (!listora::Unschedule(path, NowSeconds()))
        throw Refusal(args.positional()[1] + " is no send waiting for its time (see 'listora-cli scheduled').");
    ctx.out << "Cancelled " << args.positional()[1] << "; nothing was sent.\n";
}

void Reschedule(Context& ctx, const Args& args) {
    args.expectPositional(2, 2);
    const auto when = args.value("at");
    if (!when) throw UsageError("give the new time with --at");
    // The time is parsed before the profile is opened, so a malformed --at fails as a usage error
    // before any lookup.
    const std::int64_t at = ParseWhen(*when, NowSeconds());
    const std::string path = ScheduledJournal(ctx, args);
    if (!listora::Reschedule(path, at, NowSeconds()))
        throw Refusal(args.positional()[1] + " is no send waiting for its time (see 'listora-cli scheduled').");
    ctx.out << args.positional()[1] << " goes at " << LocalTime(at) << ".\n";
}

}  // namespace

std::vector<Command> ScheduleCommands() {
    return {
        {"due",
         "",
         "Starts every scheduled send of every profile that is due, and goes on with one that was left\n"
         "half-way (the machine went down, the process was killed). Run it every minute from cron\n"
         "('* * * * * listora-cli --quiet due') or the systemd user timer listora-due.timer; two runs\n"
         "at once never send one letter twice. A send that was due while the machine slept starts at\n"
         "the next run, and its journal says how late. Exit status 1 when a send failed.\n",
         {{"ca-file"}, {"json"}},
         RunDue},
        {"scheduled",
         "ID [--json | --format tsv|csv]",
         "Lists the scheduled sends of a profile: the journal, the time, the state (waiting, due,\n"
         "running, interrupted, paused, ended, cancelled), the recipients and the subject.\n",
         {{"format"}, {"json"}},
         ListScheduled},
        {"unschedule", "ID JOURNAL", "Cancels a scheduled send that has not started.\n", {{}, {}}, Unschedule},
        {"reschedule",
         "ID JOURNAL --at WHEN",
         "Sets a scheduled send that has not started to another time (as 'send --at' takes it).\n",
         {{"at"}, {}},
         Reschedule},
    };
}

}  // namespace listora::cli
