// Sending the message to a profile's subscribers or to a text list, and the send log.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <thread>

#include "commands.h"
#include "core/bounce/letter_check.h"
#include "core/lists/import.h"
#include "core/send/send_session.h"
#include "core/store/folder_lock.h"
#include "core/store/post_unit.h"
#include "core/text/address.h"
#include "core/text/text_file.h"
#include "output.h"
#include "progress_line.h"

namespace listora::cli {
namespace {

std::string ReadWholeFile(const std::string& path) {
    if (std::filesystem::is_directory(path)) throw Refusal(path + ": is a folder, not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Refusal(path + ": cannot be read");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string LocalTime(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// Runs a journaled send to its end: a cap reached within --wait is waited out and the send goes
// on; the outcome of the whole.
SendOutcome RunJournaled(Context& ctx, SendRequest request, SendJournal& journal) {
    const std::atomic<bool>* stop = CatchStopSignals();
    ProgressLine line("Done with", "messages");  // sent or refused: the counts come at the end
    // Several connections: how many are open shows beside the count.
    request.onConnections = [&](int open, int limit) {
        if (limit > 1) line.setDetail(std::to_string(open) + " of " + std::to_string(limit) + " connections open");
    };
    // Nothing left but addresses refused for now: say what the send waits for.
    request.onRetryWait = [&](const RetryWait& wait) { line.note(RetryWaitText(wait) + "."); };
    SendWatch watch;
    watch.progress = [&](std::size_t done, std::size_t total) { line.update(done, total); };
    watch.pausing = [&](std::int64_t until) {
        line.note("Paused until " + LocalTime(until) + " by the server's cap.");
    };
    return RunJournaledSend(ctx.ws.folder(), std::move(request), journal, watch, stop,
                            std::chrono::duration_cast<std::chrono::seconds>(LockWait()));
}

// The counts of a send, as every JSON outcome and listing of sends gives them.
JsonObject& AddCounts(JsonObject& o, const Counts& c) {
    return o.add("recipients", c.recipients())
        .add("sent", c.sent)
        .add("refused", c.temporary + c.permanent)
        .add("refusedForNow", c.temporary)
        .add("notOneAddress", c.notOneAddress)
        .add("skipped", c.skipped)
        .add("unknown", c.unknown)
        .add("notTried", c.notTried);
}

// The end of a send for the user: the log, the counts as the last line, the exit status.
void Report(Context& ctx, const Args& args, const SendOutcome& out, const SendJournal& journal) {
    ctx.ws.writeSendLog(out.failures);
    // A resume or a retry is one part of a send: the send as a whole is what its journal says.
    const SendVerdict verdict = JudgeSend(out, journal.path());
    const bool clean = out.counts.failed() == 0 && out.counts.notTried == 0 && out.counts.unknown == 0;
    if (OutputFormat(args) == Format::Json) {
        JsonObject o;
        o.add("journal", journal.path().substr(journal.path().rfind('/') + 1));
        AddCounts(o, out.counts);
        o.add("stoppedBecause", out.stoppedBecause)
            .add("pausedUntil", std::max<std::int64_t>(0, out.pausedUntil))
            .add("peakConnections", out.peakConnections)
            .add("connectionLimit", out.connectionLimit);
        if (!out.relays.empty()) {
            std::vector<JsonObject> servers;
            for (const RelayState& r : out.relays)
                servers.push_back(JsonObject()
                                      .add("name", r.name)
                                      .add("weight", r.weight)
                                      .add("taken", r.taken)
                                      .add("sent", r.sent)
                                      .add("problem", r.problem));
            o.add("servers", servers);
        }
        ctx.out << o.str() << '\n';
    } else {
        std::size_t all = 0;
        for (const RelayState& r : out.relays) all += r.taken;
        for (const RelayState& r : out.relays) ctx.out << RelayStateText(r, all) << '\n';
        if (verdict.allArrived) ctx.out << ctx.ws.text("msg-Letter11") << '\n';
        ctx.out << out.counts.summary() << '\n';
    }
    if (const std::size_t earlier = verdict.earlierUnknown; earlier > 0)
        std::cerr << "listora-cli: " << earlier << (earlier == 1 ? " letter" : " letters")
                  << " of this send may or may not have arrived earlier (no reply after the message); "
                     "they are not sent again.\n";
    if (clean) return;
    std::ostringstream why;
    if (!out.stoppedBecause.empty()) why << "The send stopped: " << out.stoppedBecause << "\n";
    if (out.counts.failed() > 0) why << "The failed addresses are in log.txt ('listora-cli log'). ";
    if (out.counts.unknown > 0)
        why << out.counts.unknown << (out.counts.unknown == 1 ? " message" : " messages")
            << " may or may not have arrived (no reply after the message); "
            << "they are not sent again. ";
    const std::string name = journal.path().substr(journal.path().rfind('/') + 1);
    if (out.counts.temporary + out.counts.permanent > 0)
        why << "Try the refused ones again with 'send " << ctx.ws.openId() << " --retry-failed " << name << "'. ";
    if (out.pausedUntil > 0) {
        why << "Paused until " << LocalTime(out.pausedUntil) << " by the server's cap; go on with --resume.";
        throw ExitWith(75, why.str());
    }
    if (out.counts.notTried > 0) why << "Go on with 'send " << ctx.ws.openId() << " --resume " << name << "'.";
    if (const int status = StopSignalStatus()) throw ExitWith(status, why.str());
    throw Refusal(why.str());
}

TransportSettings Transport(const Args& args) {
    TransportSettings transport;
    if (auto ca = args.value("ca-file")) transport.caFile = *ca;
    return transport;
}

// LISTORA_SMTP_PASSWORD, when set, stands for the server's stored password (of a send over one
// server: the servers of a pool each keep their own).
void PasswordFromEnvironment(SendRequest& request) {
    if (auto p = FromEnvironment("LISTORA_SMTP_PASSWORD"); p && request.pool.size() < 2) request.server.userPsw = *p;
}

// --servers A,B: the send goes through those servers (names or IDs), whatever is ticked.
void ChooseServers(const Workspace& ws, const Args& args, SendRequest& request) {
    const auto given = args.value("servers");
    if (!given) return;
    std::vector<RSMTPHost> pool;
    Lines names;
    SplitByDelimiter(*given + ",", ',', names);
    for (const std::string& name : names) {
        const std::string which = Trim(name);
        if (which.empty()) continue;
        const std::ptrdiff_t at = FindServer(ws.smtp, which);
        if (at < 0) throw UsageError("--servers: no SMTP server is named '" + which + "' (see 'listora-cli servers')");
        RSMTPHost h = ws.smtp.at(static_cast<std::size_t>(at));
        if (std::any_of(pool.begin(), pool.end(), [&](const RSMTPHost& p) { return p.ID == h.ID; }))
            throw UsageError("--servers names '" + which + "' twice");
        pool.push_back(std::move(h));
    }
    if (pool.empty()) throw UsageError("--servers takes the names of SMTP servers, separated by commas");
    request.server = pool.front();
    request.pool.clear();
    if (pool.size() > 1) request.pool = std::move(pool);
}

// The pool as the send starts, and whenever a server of it is set aside.
void ShowPool(SendRequest& request) {
    if (request.pool.size() < 2 || Quiet()) return;
    std::cerr << "Sending through " << request.pool.size() << " servers: " << PoolText(request.pool) << ".\n";
    // Said once when a server is set aside or reaches its cap, not with every update.
    request.onRelays = [said = std::make_shared<std::vector<std::string>>()](const std::vector<RelayState>& relays) {
        said->resize(relays.size());
        std::size_t all = 0;
        for (const RelayState& r : relays) all += r.taken;
        for (std::size_t i = 0; i < relays.size(); ++i) {
            const RelayState& r = relays[i];
            const std::string state = r.asideSeconds > 0 ? "aside " + r.problem : r.cappedUntil > 0 ? "cap" : "";
            if (state != (*said)[i] && !state.empty()) std::cerr << RelayStateText(r, all) << '\n';
            (*said)[i] = state;
        }
    };
}

void ApplyRetryOptions(const Args& args, SendRequest& r) {
    if (auto v = args.value("retry-within")) {
        r.retryWithin = ParseSeconds("--retry-within", *v);
        // The waits shrink with a short total, so that a short total still tries again.
        for (auto& w : r.retryWaits) w = std::min(w, r.retryWithin / 4);
    }
}

void GoOnWith(Context& ctx, const Args& args, GoOn how) {
    Workspace& ws = ctx.ws;
    const std::string given = args.positional().size() == 2 ? args.positional()[1] : std::string();
    const std::string path = FindJournal(ws.folder(), ws.openId(), given);
    if (path.empty())
        throw Refusal(given.empty() ? "Profile " + ws.openId() + " has no send to go on with."
                                    : "There is no send journal " + given + ".");
    if (ws.smtp.empty()) throw Refusal(ws.text("msg-Letter04"));
    SendRequest named;
    ChooseServers(ws, args, named);  // a server misnamed is said before anything else
    // One runner a send: the journal is read again under its lock, for the whole run.
    const std::unique_ptr<FolderLock> running = TakeRunLock(path);
    GoOnPlan plan = PlanGoOn(ws.folder(), ws.smtp, path, how);
    if (plan.nothingLeft) {
        ctx.out << plan.refusal << '\n';
        return;
    }
    if (!plan.refusal.empty()) throw Refusal(plan.refusal);
    SendRequest& request = plan.request;
    if (plan.journal.letter.imported) request.subscriberRecords = &ws.subscribers;
    request.transport = Transport(args);
    ChooseServers(ws, args, request);
    PasswordFromEnvironment(request);
    request.skip = ws.skipAddresses();
    ApplyRetryOptions(args, request);
    ShowPool(request);
    SendJournal journal(path);
    journal.event(how == GoOn::Resume ? "resumed" : "retry", std::to_string(request.recipients.size()));
    const SendOutcome out = RunJournaled(ctx, std::move(plan.request), journal);
    Report(ctx, args, out, journal);
}

// When --at means: "+30m", "+2h", "+1d" from now, or "YYYY-MM-DD HH:MM" in local time; a time
// already past is a usage error.
std::int64_t ParseWhen(const std::string& text, std::int64_t now) {
    const std::string t = Trim(text);
    if (t.size() >= 3 && t[0] == '+') {
        const char unit = t.back();
        const std::string digits = t.substr(1, t.size() - 2);
        const bool number = !digits.empty() && digits.size() <= 6 &&
                            std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(c) != 0; });
        const long n = number ? std::stol(digits) : 0;
        const long unitSeconds = unit == 'm' ? 60 : unit == 'h' ? 3600 : unit == 'd' ? 86400 : 0;
        if (n > 0 && unitSeconds > 0 && n * unitSeconds <= 366L * 86400) return now + n * unitSeconds;
    } else if (t.size() == 16 && t[4] == '-' && t[7] == '-' && t[10] == ' ' && t[13] == ':') {
        std::tm tm{};
        tm.tm_year = std::atoi(t.substr(0, 4).c_str()) - 1900;
        tm.tm_mon = std::atoi(t.substr(5, 2).c_str()) - 1;
        tm.tm_mday = std::atoi(t.substr(8, 2).c_str());
        tm.tm_hour = std::atoi(t.substr(11, 2).c_str());
        tm.tm_min = std::atoi(t.substr(14, 2).c_str());
        tm.tm_isdst = -1;
        const int month = tm.tm_mon, day = tm.tm_mday;
        const std::int64_t at = static_cast<std::int64_t>(std::mktime(&tm));
        const bool real = tm.tm_mon == month && tm.tm_mday == day && tm.tm_hour < 24 && tm.tm_min < 60;
        if (real && at > now) return at;
        if (real) throw UsageError("--at " + text + " is past: give a time to come");
    }
    throw UsageError("--at takes \"YYYY-MM-DD HH:MM\" (local time) or +30m, +2h, +1d, not '" + text + "'");
}

// One address as an option gives it: "address" or "Name <address>"; anything else (no address,
// several, a stray "<") is a usage error, before any connection is made.
OneAddress GivenAddress(const std::string& option, const std::string& text) {
    OneAddress one = ParseOneAddress(text);
    if (!one.ok || !IsValidAddress(one.address))
        throw UsageError(option + " takes one address, as name@example.com or \"Name <name@example.com>\", not '" +
                         text + "'");
    return one;
}

// The message of --text FILE or --html FILE (with --text FILE beside it: its text alternative)
// with --from, --from-name, --subject and --no-list-unsubscribe; the list it goes to (the
// subscribers, or the lines of --to-list FILE).
SendList TakeMessage(Workspace& ws, const Args& args) {
    const auto text = args.value("text"), html = args.value("html");
    if (!text && !html) throw UsageError("give --text FILE or --html FILE (or both: the text beside the page)");
    if (args.flag("list-unsubscribe") && args.flag("no-list-unsubscribe"))
        throw UsageError("give one of --list-unsubscribe and --no-list-unsubscribe");
    if (!args.value("from") || Trim(*args.value("from")).empty())
        throw UsageError("give the sender with --from ADDRESS");
    if (!args.value("subject") || Trim(*args.value("subject")).empty())
        throw UsageError("give the subject with --subject TEXT");
    if (text && html) {
        ws.message.mode = "html";
        ws.message.htmlPath = *html;
        if (!FileExists(*html) || std::filesystem::is_directory(*html)) throw Refusal(*html + ": No such file");
        if (*text == "-") throw UsageError("the text beside an HTML page is a file: give --text FILE");
        if (!FileExists(*text) || std::filesystem::is_directory(*text)) throw Refusal(*text + ": No such file");
        ws.message.htmlTextPath = *text;
    } else if (text) {
        ws.message.mode = "text";
        if (*text == "-") {
            std::ostringstream s;
            s << std::cin.rdbuf();
            ws.message.textBody = s.str();
        } else {
            ws.message.textBody = ReadWholeFile(*text);
        }
    } else {
        ws.message.mode = "html";
        ws.message.htmlPath = *html;
        if (!FileExists(*html) || std::filesystem::is_directory(*html)) throw Refusal(*html + ": No such file");
    }
    const OneAddress from = GivenAddress("--from", *args.value("from"));
    ws.message.replyEmail = from.address;
    ws.message.replyName = args.value("from-name") ? Trim(*args.value("from-name")) : from.name;
    ws.message.subject = Trim(args.value("subject").value_or(""));
    // One-click unsubscription is what large mailbox providers expect of every bulk letter.
    ws.message.listUnsubscribe = !args.flag("no-list-unsubscribe");
    if (!ws.message.listUnsubscribe)
        std::cerr << "listora-cli: warning: letters without List-Unsubscribe: large mailbox providers expect the "
                     "one-click unsubscribe headers of bulk mail and may file or refuse letters without them.\n";
    if (auto file = args.value("to-list")) {
        if (!ws.importList(*file)) throw Refusal(*file + ": No such file");
        return SendList::Imported;
    }
    return SendList::Subscribers;
}

void RefuseUnlessSendable(const Workspace& ws, const SendCheck& check) {
    if (check.ok()) return;
    std::string reason = ws.text(check.key);
    if (reason.empty()) reason = check.key;
    if (check.followUp == SendFollowUp::ServerList) reason += "\nAdd one with 'listora-cli servers add'.";
    throw Refusal(reason);
}

void Send(Context& ctx, const Args& args) {
    args.expectPositional(1, 2);
    Workspace& ws = ctx.ws;
    OpenProfile(ws, args.positional()[0]);
    const bool test = args.flag("test");
    const bool resume = args.flag("resume"), retry = args.flag("retry-failed");
    if (resume && retry) throw UsageError("give one of --resume and --retry-failed");
    if (resume || retry) {
        return GoOnWith(
            ctx, args,
            resume ? GoOn::Resume : (args.flag("include-permanent") ? GoOn::RetryFailed : GoOn::RetryTemporary));
    }
    if (args.positional().size() == 2 && !args.flag("test"))
        throw UsageError("unexpected argument '" + args.positional()[1] + "'");

    const SendList list = TakeMessage(ws, args);
    std::int64_t at = 0;
    if (auto when = args.value("at")) {
        if (test) throw UsageError("a test letter goes at once: give no --at with --test");
        at = ParseWhen(*when, NowSeconds());
    }
    std::vector<std::size_t> rows = AllRows(list == SendList::Subscribers ? ws.subscribers.size() : ws.imported.size());
    if (const std::optional<Segment> segment = ChosenSegment(ws, args)) {
        if (list != SendList::Subscribers) throw UsageError("a segment takes subscribers: give no --to-list with it");
        rows = ws.segmentRows(*segment);
        if (rows.empty() && !test) throw Refusal("The segment takes none of the subscribers: nothing was sent.");
    }
    RefuseUnlessSendable(ws, ws.checkSend(list, test, rows));
    const TransportSettings transport = Transport(args);
    if (list == SendList::Subscribers && !LetterHasUnsubscribeLink(ws.message) && !Quiet())
        std::cerr << "listora-cli: warning: the letter has no unsubscribe link in its text; put " << kUnsubscribeUrlTag
                  << " where the link should stand.\n";

    if (at > 0) {
        SendRequest request = ws.prepareSend(list, rows, transport);
        ChooseServers(ws, args, request);
        const std::string path = ScheduleSend(ws.folder(), request, at, std::chrono::system_clock::now());
        ctx.out << "Scheduled " << path.substr(path.rfind('/') + 1) << " for " << LocalTime(at) << ": "
                << request.recipients.size() << (request.recipients.size() == 1 ? " recipient" : " recipients")
                << ". 'listora-cli due' (run by cron or the listora-due timer) sends it then.\n";
        return;
    }
    if (test) {
        std::string to =
            args.positional().size() == 2 ? GivenAddress("--test", args.positional()[1]).address : std::string();
        if (to.empty()) to = ws.takeTestRecipient();
        SendRequest request = ws.prepareSend(list, {}, transport);
        ChooseServers(ws, args, request);  // a test letter goes through the first of them
        PasswordFromEnvironment(request);
        const std::string error = RunTestSend(request, to, ws.testSample(list));
        if (!error.empty()) throw Refusal(ws.text("msg-Letter07") + "\n" + error);
        if (OutputFormat(args) == Format::Json)
            ctx.out << JsonObject().add("test", true).add("to", to).add("sent", true).str() << '\n';
        else
            ctx.out << ws.text("msg-Letter06") << '\n';
        return;
    }

    SendRequest request = ws.prepareSend(list, rows, transport);
    ChooseServers(ws, args, request);
    PasswordFromEnvironment(request);
    ApplyRetryOptions(args, request);
    ShowPool(request);
    const std::unique_ptr<SendJournal> journal =
        SendJournal::Create(ws.folder(), LetterOf(request), request.recipients, ws.environment().now());
    const SendOutcome out = RunJournaled(ctx, std::move(request), *journal);
    Report(ctx, args, out, *journal);
}

// The findings of a check, a line each ("ok", "warning", "problem" or "note", a tab, the words)
// and the count, or with --json one object: `head`'s members, the counts and the findings. Exit
// status 1 when a problem was found.
void ReportFindings(Context& ctx, const Args& args, const std::vector<PreflightFinding>& all, JsonObject head) {
    std::size_t problems = 0, warnings = 0;
    for (const PreflightFinding& f : all) {
        problems += f.verdict == PreflightFinding::Verdict::Problem;
        warnings += f.verdict == PreflightFinding::Verdict::Warning;
    }
    if (OutputFormat(args) == Format::Json) {
        std::vector<JsonObject> findings;
        for (const PreflightFinding& f : all)
            findings.push_back(JsonObject().add("verdict", VerdictWord(f.verdict)).add("text", f.text));
        ctx.out << head.add("problems", problems).add("warnings", warnings).add("findings", findings).str() << '\n';
    } else {
        for (const PreflightFinding& f : all) ctx.out << VerdictWord(f.verdict) << '\t' << f.text << '\n';
        ctx.out << (problems == 0 && warnings == 0
                        ? std::string("No problems found.")
                        : std::to_string(problems) + (problems == 1 ? " problem, " : " problems, ") +
                              std::to_string(warnings) + (warnings == 1 ? " warning." : " warnings."))
                << '\n';
    }
    if (problems) throw ExitWith(1, "Mend the problems above before a big send.");
}

// The letter judged on this machine: the spam filter's score and rules, and the program's own
// findings. Exit status 1 when a problem was found (a score at the filter's limit is one).
void OfflinePreflight(Context& ctx, const Args& args) {
    Workspace& ws = ctx.ws;
    const SendList list = TakeMessage(ws, args);
    RefuseUnlessSendable(ws, ws.checkSend(list, /*test=*/true, {}, /*needServer=*/false));
    std::string letter;
    try {
        letter = ws.sampleLetter(list, {});
    } catch (const MailError& e) {
        throw Refusal(std::string("The letter cannot be built: ") + e.what() + ".");
    }
    if (!Quiet()) std::cerr << "Running SpamAssassin on the letter (local tests only)...\n";
    const char* program = std::getenv("LISTORA_SPAMASSASSIN");
    const LetterCheck check = CheckLetter(letter, program && *program ? program : "spamassassin");
    JsonObject head;
    head.add("spamScored", check.spam.ran);
    if (check.spam.ran) {
        std::vector<JsonObject> rules;
        for (const SpamRule& r : check.spam.rules)
            rules.push_back(JsonObject().add("rule", r.name).add("points", r.points).add("description", r.description));
        head.add("score", check.spam.score).add("required", check.spam.required).add("rules", rules);
    }
    ReportFindings(ctx, args, check.findings, head.add("size", letter.size()));
}

void Preflight(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    std::chrono::seconds timeout{120};
    if (auto t = args.value("timeout"))
        timeout = std::chrono::duration_cast<std::chrono::seconds>(ParseSeconds("--timeout", *t));
    Workspace& ws = ctx.ws;
    OpenProfile(ws, args.positional()[0]);
    const std::string id = ws.openId();
    if (args.flag("offline")) return OfflinePreflight(ctx, args);
    const BounceMailbox mailbox = ws.mailbox();
    if (const std::string refusal = PreflightRefusal(mailbox); !refusal.empty())
        throw Refusal(refusal + "\nSet it with 'listora-cli mailbox " + id +
                      " --protocol imap --host HOST --login NAME --address ADDRESS --password-stdin'.");
    const SendList list = TakeMessage(ws, args);
    RefuseUnlessSendable(ws, ws.checkSend(list, /*test=*/true, {}));
    MailboxLimits limits;
    if (auto ca = args.value("ca-file")) limits.caFile = *ca;
    if (auto p = FromEnvironment("LISTORA_MAILBOX_PASSWORD")) limits.password = *p;
    PreflightInputs inputs = ws.preparePreflight(list, Transport(args), limits);
    PasswordFromEnvironment(inputs.request);
    inputs.wait = timeout;
    const std::atomic<bool>* stop = CatchStopSignals();
    const PreflightRun run = RunPreflight(
        inputs,
        [](const std::string& stage) {
            if (!Quiet()) std::cerr << stage << '\n';
        },
        stop);
    if (const int status = StopSignalStatus()) throw ExitWith(status, "Interrupted.");
    if (!run.failure.empty()) throw Refusal(run.failure);
    ReportFindings(ctx, args, run.findings, JsonObject().add("messageId", run.messageId));
}

// Every scheduled send that is due, or that a runner left half-way, of every profile: each under
// its journal's run lock, so that two runs at once never send one twice.
void RunDue(Context& ctx, const Args& args) {
    args.expectPositional(0, 0);
    Workspace& ws = ctx.ws;
    const std::int64_t now = NowSeconds();
    int status = 0;
    std::size_t started = 0;
    for (const ScheduledSend& s : ScheduledSends(ws.folder(), {}, now)) {
        if (s.state != ScheduleState::Due && s.state != ScheduleState::Interrupted) continue;
        const std::unique_ptr<FolderLock> running = TryRunLock(s.path);
        if (!running) continue;                        // another runner has it
        if (!StillDue(ws.folder(), s, now)) continue;  // another runner ended it in between
        ++started;
        try {
            OpenProfile(ws, s.profileId);
            if (ws.smtp.empty()) throw Refusal(ws.text("msg-Letter04"));
            SendJournal journal(s.path);
            if (s.state == ScheduleState::Due) {
                const std::int64_t late = now - s.at;
                journal.event("started", late > 90 ? "late " + std::to_string(late) + " s" : std::string("on time"));
                ctx.out << s.name << ": \"" << s.subject << "\" due " << LocalTime(s.at)
                        << (late > 90 ? ", " + std::to_string(late / 60) + " min late" : std::string()) << ".\n";
            }
            GoOnPlan plan = PlanGoOn(ws.folder(), ws.smtp, s.path, GoOn::Resume);
            if (!plan.refusal.empty()) throw Refusal(plan.refusal);
            SendRequest& request = plan.request;
            if (plan.journal.letter.imported) request.subscriberRecords = &ws.subscribers;
            request.transport = Transport(args);
            PasswordFromEnvironment(request);
            request.skip = ws.skipAddresses();
            if (s.state != ScheduleState::Due) {
                journal.event("resumed", std::to_string(request.recipients.size()));
                ctx.out << s.name << ": \"" << s.subject << "\" goes on where it was left.\n";
            }
            const SendOutcome out = RunJournaled(ctx, std::move(plan.request), journal);
            Report(ctx, args, out, journal);
        } catch (const ExitWith& e) {
            std::cerr << "listora-cli: " << s.name << ": " << e.what() << '\n';
            status = std::max(status, e.status());
        } catch (const std::exception& e) {
            std::cerr << "listora-cli: " << s.name << ": " << e.what() << '\n';
            status = std::max(status, 1);
        }
    }
    if (started == 0 && !Quiet()) std::cerr << "Nothing is due.\n";
    if (status) throw ExitWith(status, "Not every due send went through; see above.");
}

void ListScheduled(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    OpenProfile(ctx.ws, args.positional()[0]);
    TableWriter table(ctx.out, OutputFormat(args, true), {"journal", "at", "state", "recipients", "subject"});
    for (const ScheduledSend& s : ScheduledSends(ctx.ws.folder(), ctx.ws.openId(), NowSeconds()))
        table.row({s.name, LocalTime(s.at), std::string(ScheduleStateWord(s.state)), std::to_string(s.recipients),
                   s.subject});
}

std::string ScheduledJournal(Context& ctx, const Args& args) {
    OpenProfile(ctx.ws, args.positional()[0]);
    const std::string path = FindJournal(ctx.ws.folder(), ctx.ws.openId(), args.positional()[1]);
    if (path.empty()) throw Refusal("There is no send journal " + args.positional()[1] + ".");
    return path;
}

void Unschedule(Context& ctx, const Args& args) {
    args.expectPositional(2, 2);
    const std::string path = ScheduledJournal(ctx, args);
    if (!listora::Unschedule(path, NowSeconds()))
        throw Refusal(args.positional()[1] + " is no send waiting for its time (see 'listora-cli scheduled').");
    ctx.out << "Cancelled " << args.positional()[1] << "; nothing was sent.\n";
}

void Reschedule(Context& ctx, const Args& args) {
    args.expectPositional(2, 2);
    const auto when = args.value("at");
    if (!when) throw UsageError("give the new time with --at");
    const std::int64_t at = ParseWhen(*when, NowSeconds());
    const std::string path = ScheduledJournal(ctx, args);
    if (!listora::Reschedule(path, at, NowSeconds()))
        throw Refusal(args.positional()[1] + " is no send waiting for its time (see 'listora-cli scheduled').");
    ctx.out << args.positional()[1] << " goes at " << LocalTime(at) << ".\n";
}

void ListSends(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    const Format format = OutputFormat(args);
    const std::string& id = args.positional()[0];
    OpenProfile(ctx.ws, id);
    if (auto show = args.value("show")) {
        const std::string path = FindJournal(ctx.ws.folder(), id, *show);
        if (path.empty()) throw Refusal("There is no send journal " + *show + ".");
        const JournalContent j = ReadJournal(path);
        if (!j.valid) throw Refusal(path + ": not a complete send journal.");
        std::string scratch;
        auto who = [&](std::size_t i) {
            return std::string(j.letter.imported ? std::string_view(j.recipients[i])
                                                 : PostUnitFieldValue(j.recipients[i], 1, scratch));
        };
        // The name of a server the journal names by its ID.
        auto serverName = [&](const std::string& id) {
            for (std::size_t k = 0; k < j.letter.poolIds.size() && k < j.letter.poolNames.size(); ++k)
                if (j.letter.poolIds[k] == id) return j.letter.poolNames[k];
            return id == j.letter.serverId ? j.letter.serverName : id;
        };
        // The bounces the checks noted, by recipient.
        std::vector<std::vector<const JournalBounce*>> bounced(j.recipients.size());
        for (const JournalBounce& b : j.bounces)
            if (b.index < bounced.size()) bounced[b.index].push_back(&b);
        if (format == Format::Json) {
            JsonArray array(ctx.out);
            for (std::size_t i = 0; i < j.recipients.size(); ++i) {
                const std::optional<RecipientOutcome>& o = j.last[i];
                std::vector<JsonObject> bounces;
                for (const JournalBounce* b : bounced[i])
                    bounces.push_back(JsonObject()
                                          .add("kind", b->kind)
                                          .add("status", b->status)
                                          .add("text", b->text)
                                          .add("time", b->time));
                array.add(JsonObject()
                              .add("recipient", who(i))
                              .add("outcome", std::string(OutcomeWord(o ? o->kind : Outcome::NotTried)))
                              .add("code", o ? o->code : 0)
                              .add("status", o ? o->enhanced : std::string())
                              .add("text", o ? o->text : std::string())
                              .add("time", o ? o->time : 0)
                              .add("bounces", bounces)
                              .add("server", o && o->kind != Outcome::Skipped && o->kind != Outcome::NotOneAddress
                                                 ? serverName(JournalServerOf(j, i))
                                                 : std::string()));
            }
            for (const JournalContent::SenderRefused& r : j.senderRefusals)
                array.add(JsonObject()
                              .add("domain", r.domain)
                              .add("outcome", "refused because of the sender")
                              .add("status", r.status)
                              .add("letters", r.letters)
                              .add("text", r.text));
            return;
        }
        TableWriter table(ctx.out, format, {"recipient", "outcome"});
        for (std::size_t i = 0; i < j.recipients.size(); ++i) {
            table.row({who(i), DescribeOutcome(j.last[i])});
            for (const JournalBounce* b : bounced[i])
                table.row({who(i), "bounced (" + b->kind + ")" + (b->status.empty() ? "" : " " + b->status) +
                                       (b->text.empty() ? "" : " " + b->text)});
        }
        // What the bounce checks found the receiving domains refused because of the sender.
        for (const JournalContent::SenderRefused& r : j.senderRefusals) table.row({r.domain, r.text});
        return;
    }
    // One line a send, or one object of a JSON array.
    std::optional<JsonArray> array;
    if (format == Format::Json) array.emplace(ctx.out);
    for (const std::string& path : ListJournals(ctx.ws.folder(), id)) {
        JournalContent j;
        try {
            j = ReadJournal(path);
        } catch (const FileError&) {
            continue;
        }
        const Counts c = j.counts();
        const std::string name = path.substr(path.rfind('/') + 1);
        const std::string ended = SendStateWord(path, j);
        if (array) {
            JsonObject o;
            o.add("journal", name).add("ended", ended).add("subject", j.letter.message.subject);
            AddCounts(o, c);
            array->add(o.add("peakConnections", j.peakConnections).add("connectionLimit", j.connectionLimit));
        } else {
            // The counts in the words the desktop program uses for the same send.
            ctx.out << name << '\t' << ended << '\t' << j.letter.message.subject << '\t' << c.summary();
            if (j.peakConnections > 0)
                ctx.out << "; at most " << j.peakConnections << " of " << j.connectionLimit << " connections open";
            ctx.out << '\n';
        }
    }
}

// The failed addresses of the last send, each with what its server said, from that send's journal.
void ShowLog(Context& ctx, const Args& args) {
    args.expectPositional(0, 0);
    const Lines journals = ListJournals(ctx.ws.folder(), {});
    const Lines log = ctx.ws.readSendLog();
    const Lines reasons = FailureReasons(journals.empty() ? std::string() : journals.back(), log);
    TableWriter table(ctx.out, OutputFormat(args), {"address", "reason"});
    for (std::size_t i = 0; i < log.size(); ++i) table.row({log[i], reasons[i]});
}

}  // namespace

std::vector<Command> SendCommands() {
    return {
        {"send",
         "ID --subject S --from ADDRESS [--from-name NAME] (--text FILE | --html FILE [--text FILE])\n"
         "     [--to-list FILE | --segment NAME | --where CONDITION ... [--any]] [--test [ADDRESS]]\n"
         "     [--no-list-unsubscribe] [--at WHEN] [--servers A,B...] [--ca-file FILE] [--retry-within SECONDS]\n"
         "     [--json]\n"
         "  or: send ID --resume [JOURNAL]\n"
         "  or: send ID --retry-failed [JOURNAL] [--include-permanent]",
         "Sends the message, personalised, to every subscriber of profile ID through the default\n"
         "SMTP server, or with --to-list to every line of FILE, or with --segment NAME (or --where\n"
         "CONDITION, see 'segment add --help') to the subscribers the segment takes; those who left\n"
         "are never among them, and a letter's link unsubscribes from the whole list. The body is the text of --text\n"
         "FILE ('-': standard input), or the HTML page --html FILE. An HTML letter goes with a text\n"
         "alternative, made from the page or given with --text FILE beside it, and carries the\n"
         "pictures the page names by a relative path or file: (a missing one stops the send before\n"
         "it starts). --test sends one test message instead, to ADDRESS or to the --from address.\n"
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
         {{"subject", "from", "from-name", "text", "html", "to-list", "ca-file", "retry-within", "segment", "where",
           "at", "servers"},
          {"test", "list-unsubscribe", "no-list-unsubscribe", "resume", "retry-failed", "include-permanent", "json",
           "any"}},
         Send},
        {"preflight",
         "ID --subject S --from ADDRESS [--from-name NAME] (--text FILE | --html FILE [--text FILE])\n"
         "     [--to-list FILE] [--no-list-unsubscribe] [--timeout SECONDS] [--ca-file FILE] [--json]\n"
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
         "or the check could not be made.\n",
         {{"subject", "from", "from-name", "text", "html", "to-list", "ca-file", "timeout"},
          {"list-unsubscribe", "no-list-unsubscribe", "offline", "json"}},
         Preflight},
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
        {"sends",
         "ID [--show JOURNAL] [--json]",
         "Lists the sends of profile ID, oldest first: the journal, how it ended, the subject and\n"
         "the counts. --show lists each recipient of one send with its outcome and the server's\n"
         "reason.\n",
         {{"show"}, {"json"}},
         ListSends},
        {"log",
         "[--json]",
         "Prints log.txt: the addresses whose message failed in the last send.\n",
         {{}, {"json"}},
         ShowLog},
    };
}

}  // namespace listora::cli
