/*
 * Helps the send commands read the message files and options, run a prepared send and report its
 * outcome. TakeMessage fills the workspace's message and picks the list. ChooseServers,
 * PasswordFromEnvironment, ApplyRetryOptions and ShowPool edit the SendRequest that RunPrepared
 * later runs through PreparedSend. PasswordFromEnvironment reads the pool size, so it sees a
 * --servers pool only if ChooseServers ran before it. ReportSend writes the log and the counts,
 * then throws ExitWith or Refusal to set the exit status unless the send was clean.
 */
#include "send_support.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "core/store/folder_lock.h"
#include "core/text/text_file.h"
#include "output.h"
#include "progress_line.h"

namespace listora::cli {

std::string ReadWholeFile(const std::string& path) {
    // The folder check comes before opening the file, so a folder gets its own message instead of
    // the generic read error.
    if (std::filesystem::is_directory(path)) throw Refusal(path + ": is a folder, not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Refusal(path + ": cannot be read");
    std::ostringstream s;
    // Copies the whole stream; binary mode keeps line ends byte for byte.
    s << in.rdbuf();
    return s.str();
}

std::string LocalTime(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char text[32];
    // "YYYY-MM-DD HH:MM:SS" is 19 characters plus the NUL, well within 32.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

JsonObject& AddCounts(JsonObject& o, const Counts& c) {
    // "refused" is the sum of temporary and permanent refusals, while "refusedForNow" is the
    // temporary ones alone.
    return o.add("recipients", c.recipients())
        .add("sent", c.sent)
        .add("refused", c.temporary + c.permanent)
        .add("refusedForNow", c.temporary)
        .add("notOneAddress", c.notOneAddress)
        .add("skipped", c.skipped)
        .add("unknown", c.unknown)
        .add("notTried", c.notTried);
}

TransportSettings Transport(const Args& args) {
    TransportSettings transport;
    if (auto ca = args.value("ca-file")) transport.caFile = *ca;
    return transport;
}

void PasswordFromEnvironment(SendRequest& request) {
    // With a pool of two or more servers the variable is ignored; with one server or none it
    // replaces request.server's password.
    if (auto p = FromEnvironment("LISTORA_SMTP_PASSWORD"); p && request.pool.size() < 2) request.server.userPsw = *p;
}

void ChooseServers(const Workspace& ws, const Args& args, SendRequest& request) {
    const auto given = args.value("servers");
    if (!given) return;
    std::vector<RSMTPHost> pool;
    Lines names;
    // A comma is added so the last name ends with a delimiter like the others.
    SplitByDelimiter(*given + ",", ',', names);
    for (const std::string& name : names) {
        const std::string which = Trim(name);
        // Empty entries, as in "A,,B" or a trailing comma, are skipped.
        if (which.empty()) continue;
        const std::ptrdiff_t at = FindServer(ws.smtp, which);
        if (at < 0) throw UsageError("--servers: no SMTP server is named '" + which + "' (see 'listora-cli servers')");
        RSMTPHost h = ws.smtp.at(static_cast<std::size_t>(at));
        // Duplicates are matched by ID, so naming the same server once by name and once by ID also
        // counts as twice.
        if (std::any_of(pool.begin(), pool.end(), [&](const RSMTPHost& p) { return p.ID == h.ID; }))
            throw UsageError("--servers names '" + which + "' twice");
        pool.push_back(std::move(h));
    }
    // Reached when only commas or spaces were given, as in "--servers ,".
    if (pool.empty()) throw UsageError("--servers takes the names of SMTP servers, separated by commas");
    request.server = pool.front();
    request.pool.clear();
    // A single server is set only in request.server and leaves the pool empty, so the send behaves
    // as if it had no pool.
    if (pool.size() > 1) request.pool = std::move(pool);
}

void ShowPool(SendRequest& request) {
    if (request.pool.size() < 2 || Quiet()) return;
    std::cerr << "Sending through " << request.pool.size() << " servers: " << PoolText(request.pool) << ".\n";
    // Said once when a server is set aside or reaches its cap, not with every update.
    request.onRelays = [said = std::make_shared<std::vector<std::string>>()](const std::vector<RelayState>& relays) {
        // Grows with empty states when relays are added, so a new relay starts as "nothing said".
        said->resize(relays.size());
        std::size_t all = 0;
        for (const RelayState& r : relays) all += r.taken;
        for (std::size_t i = 0; i < relays.size(); ++i) {
            const RelayState& r = relays[i];
            // Aside outranks cap. The state text includes the problem, so a new problem on a relay
            // that is already aside is printed again.
            const std::string state = r.asideSeconds > 0 ? "aside " + r.problem : r.cappedUntil > 0 ? "cap" : "";
            // Prints only on a change to a non-empty state; a return to normal is recorded
            // silently, so a later setback is reported again.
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

SendOutcome RunPrepared(Context& ctx, PreparedSend& send) {
    // The stop flag is handed to send.run, so Ctrl-C or SIGTERM ends the send between messages
    // instead of killing the process.
    const std::atomic<bool>* stop = CatchStopSignals();
    ProgressLine line("Done with", "messages");  // sent or refused: the counts come at the end
    SendRequest& request = send.request;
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
    // LockWait is cut to whole seconds for run.
    return send.run(ctx.ws.folder(), watch, stop, std::chrono::duration_cast<std::chrono::seconds>(LockWait()));
}

void ReportSend(Context& ctx, const Args& args, const SendOutcome& out, const std::string& journalPath) {
    ctx.ws.writeSendLog(out.failures);
    // A resume or a retry is one part of a send: the send as a whole is what its journal says.
    const SendVerdict verdict = JudgeSend(out, journalPath);
    // A clean send prints its report and returns; every other outcome ends in a throw below.
    const bool clean = out.counts.failed() == 0 && out.counts.notTried == 0 && out.counts.unknown == 0;
    if (OutputFormat(args) == Format::Json) {
        JsonObject o;
        // The journal's file name is taken after the last '/'. With no '/', rfind gives npos, +1
        // wraps to 0, and the whole path is kept.
        o.add("journal", journalPath.substr(journalPath.rfind('/') + 1));
        AddCounts(o, out.counts);
        // A negative pausedUntil is written as 0.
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
        // Total taken across all relays, so RelayStateText can set each relay's share against it.
        for (const RelayState& r : out.relays) all += r.taken;
        for (const RelayState& r : out.relays) ctx.out << RelayStateText(r, all) << '\n';
        if (verdict.allArrived) ctx.out << ctx.ws.text("msg-Letter11") << '\n';
        ctx.out << out.counts.summary() << '\n';
    }
    // Goes to standard error in both formats, so JSON output on standard output stays one object.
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
    const std::string name = journalPath.substr(journalPath.rfind('/') + 1);
    if (out.counts.temporary + out.counts.permanent > 0)
        why << "Try the refused ones again with 'send " << ctx.ws.openId() << " --retry-failed " << name << "'. ";
    // A pause throws exit status 75 before the --resume hint for untried addresses is added,
    // because the pause message already says to resume.
    if (out.pausedUntil > 0) {
        why << "Paused until " << LocalTime(out.pausedUntil) << " by the server's cap; go on with --resume.";
        throw ExitWith(75, why.str());
    }
    if (out.counts.notTried > 0) why << "Go on with 'send " << ctx.ws.openId() << " --resume " << name << "'.";
    // A stop by signal exits with 128 plus the signal number (SIGINT, 2, gives 130); any other
    // unclean end is a Refusal.
    if (const int status = StopSignalStatus()) throw ExitWith(status, why.str());
    throw Refusal(why.str());
}

std::int64_t ParseWhen(const std::string& text, std::int64_t now) {
    const std::string t = Trim(text);
    // Relative form: "+", digits, one unit letter. "+2h" gives digits "2", unit 'h', and the
    // result now + 7200.
    if (t.size() >= 3 && t[0] == '+') {
        const char unit = t.back();
        const std::string digits = t.substr(1, t.size() - 2);
        // At most six digits, and the total must be at most 366 days, so "+400d" is rejected.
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
        // A tm_isdst of -1 lets mktime decide whether daylight saving time applies at that local
        // time.
        tm.tm_isdst = -1;
        const int month = tm.tm_mon, day = tm.tm_mday;
        const std::int64_t at = static_cast<std::int64_t>(std::mktime(&tm));
        // mktime moves an impossible date forward, so February 30 comes back as a March day; a
        // changed month or day shows the date does not exist.
        const bool real = tm.tm_mon == month && tm.tm_mday == day && tm.tm_hour < 24 && tm.tm_min < 60;
        if (real && at > now) return at;
        // A real date that is not after now is reported as past rather than as a bad format.
        if (real) throw UsageError("--at " + text + " is past: give a time to come");
    }
    throw UsageError("--at takes \"YYYY-MM-DD HH:MM\" (local time) or +30m, +2h, +1d, not '" + text + "'");
}

OneAddress GivenAddress(const std::string& option, const std::string& text) {
    OneAddress one = ParseOneAddress(text);
    // Requires both a single parsed address and a valid one, so "Name <x>" with a bad address is
    // also rejected.
    if (!one.ok || !IsValidAddress(one.address))
        throw UsageError(option + " takes one address, as name@example.com or \"Name <name@example.com>\", not '" +
                         text + "'");
    return one;
}

SendList TakeMessage(Workspace& ws, const Args& args) {
    const auto text = args.value("text"), html = args.value("html");
    // All usage checks run before any file is read or stdin is consumed.
    if (!text && !html) throw UsageError("give --text FILE or --html FILE (or both: the text beside the page)");
    if (args.flag("list-unsubscribe") && args.flag("no-list-unsubscribe"))
        throw UsageError("give one of --list-unsubscribe and --no-list-unsubscribe");
    if (!args.value("from") || Trim(*args.value("from")).empty())
        throw UsageError("give the sender with --from ADDRESS");
    if (!args.value("subject") || Trim(*args.value("subject")).empty())
        throw UsageError("give the subject with --subject TEXT");
    // Text and HTML together: an HTML letter with a text alternative. Both must be real files,
    // because "-" cannot stand for the alternative.
    if (text && html) {
        ws.message.mode = "html";
        ws.message.htmlPath = *html;
        if (!FileExists(*html) || std::filesystem::is_directory(*html)) throw Refusal(*html + ": No such file");
        if (*text == "-") throw UsageError("the text beside an HTML page is a file: give --text FILE");
        if (!FileExists(*text) || std::filesystem::is_directory(*text)) throw Refusal(*text + ": No such file");
        ws.message.htmlTextPath = *text;
    } else if (text) {
        ws.message.mode = "text";
        // "-" reads the whole text body from standard input.
        if (*text == "-") {
            std::ostringstream s;
            s << std::cin.rdbuf();
            ws.message.textBody = s.str();
        } else {
            // The text body is read now, while for HTML only the checked path is stored.
            ws.message.textBody = ReadWholeFile(*text);
        }
    } else {
        ws.message.mode = "html";
        ws.message.htmlPath = *html;
        if (!FileExists(*html) || std::filesystem::is_directory(*html)) throw Refusal(*html + ": No such file");
    }
    // The pictures come from this folder and below instead of the page's folder; kept as the
    // real path, so that a resume from elsewhere builds the same letter.
    if (auto pictures = args.value("pictures-from")) {
        if (!html) throw UsageError("--pictures-from goes with an HTML letter: give --html FILE");
        std::error_code error;
        // canonical resolves relative parts and links, and fails with an error code instead of
        // throwing when the folder is missing.
        const std::filesystem::path folder = std::filesystem::canonical(*pictures, error);
        if (error || !std::filesystem::is_directory(folder)) throw Refusal(*pictures + ": No such folder");
        ws.message.picturesFrom = folder.string();
    }
    const OneAddress from = GivenAddress("--from", *args.value("from"));
    ws.message.replyEmail = from.address;
    // --from-name, when given, replaces the name written inside --from.
    ws.message.replyName = args.value("from-name") ? Trim(*args.value("from-name")) : from.name;
    ws.message.subject = Trim(args.value("subject").value_or(""));
    // One-click unsubscription is what large mailbox providers expect of every bulk letter.
    ws.message.listUnsubscribe = !args.flag("no-list-unsubscribe");
    if (!ws.message.listUnsubscribe)
        std::cerr << "listora-cli: warning: letters without List-Unsubscribe: large mailbox providers expect the "
                     "one-click unsubscribe headers of bulk mail and may file or refuse letters without them.\n";
    if (auto file = args.value("to-list")) {
        // A false return from importList is reported as a missing file.
        if (!ws.importList(*file)) throw Refusal(*file + ": No such file");
        return SendList::Imported;
    }
    return SendList::Subscribers;
}

void RefuseUnlessSendable(const Workspace& ws, const SendCheck& check) {
    if (check.ok()) return;
    std::string reason = ws.text(check.key);
    // Falls back to the key itself when the workspace has no text for it.
    if (reason.empty()) reason = check.key;
    if (check.followUp == SendFollowUp::ServerList) reason += "\nAdd one with 'listora-cli servers add'.";
    throw Refusal(reason);
}

}  // namespace listora::cli
