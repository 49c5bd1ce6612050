/*
 * Checks a letter before it is sent, in two halves whose findings are joined in one list. The
 * first half runs the given spam filter program as a child process with the letter on its standard
 * input (RunProgram), reads the score and rule table out of its test-mode report (ParseSpamReport)
 * and turns them into findings (SpamFindings). The second half parses the letter with GMime,
 * collects its text and HTML parts (PartsOf, CollectParts) and judges its size, missing text part,
 * alt text, picture-heavy pages and links (JudgeLetterItself). CheckLetter runs both, the spam
 * findings first.
 */
#include "core/bounce/letter_check.h"

#include <fcntl.h>
#include <gmime/gmime.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "core/letter/gmime_support.h"
#include "core/letter/html_letter.h"
#include "core/text/strings.h"

// The process environment, handed to posix_spawnp so that the child sees the same PATH and
// settings as this process.
extern char** environ;

namespace listora {

using Verdict = PreflightFinding::Verdict;

namespace {

// ---- Running the filter ----

struct ProgramRun {
    // started stays false when a pipe or the spawn fails; timedOut is also set when the output
    // grows too large, so that the child is killed either way.
    bool started = false, timedOut = false;
    // Stays -1 when the child did not exit normally, for instance when it was killed by a signal.
    int status = -1;  // the exit status when it exited
    std::string out, err;
};

// Runs `argv` with `input` on its standard input and collects its output, for at most `limit`;
// a program that takes longer is killed (it is this call's own child).
ProgramRun RunProgram(const std::vector<std::string>& argv, std::string_view input, std::chrono::seconds limit) {
    ProgramRun run;
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps the pipe ends out of the child; the dup2 actions below give it copies on 0,
    // 1 and 2, which exec does not close.
    if (::pipe2(in, O_CLOEXEC) != 0) return run;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]);
        return run;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child between fork and exec.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]), ::close(out[1]), ::close(err[1]);
    if (spawned != 0) {
        ::close(in[1]), ::close(out[0]), ::close(err[0]);
        return run;
    }
    run.started = true;
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t written = 0;
    int inFd = in[1];
    // With no input the child gets end of file at once.
    if (input.empty()) ::close(inFd), inFd = -1;
    bool outOpen = true, errOpen = true;
    char buf[65536];
    // Ends when both outputs reach end of file or a read error, not when the child exits.
    while (outOpen || errOpen) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timedOut = true;
            break;
        }
        pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {out[0], POLLIN, 0};
        if (errOpen) fds[n++] = {err[0], POLLIN, 0};
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        // Waits at most one second or the time left, whichever is shorter, so the deadline is
        // checked at least once a second; an EINTR leaves ready negative, skips the inner loop and
        // polls again.
        const int ready =
            ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < n && ready > 0; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == inFd) {
                const ssize_t w = ::write(inFd, input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                // A write error other than EAGAIN or EINTR, such as a closed read end, counts the
                // input as sent, so stdin gets closed and is no longer polled.
                if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();  // it stopped reading
                if (written >= input.size()) ::close(inFd), inFd = -1;
                continue;
            }
            const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
            if (r > 0) {
                (fds[i].fd == out[0] ? run.out : run.err).append(buf, static_cast<std::size_t>(r));
                // 64u << 20 is 67,108,864 bytes; output past that is handled as a timeout, so the
                // child is killed.
                if (run.out.size() > (64u << 20)) run.timedOut = true;  // a report is never this long
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                (fds[i].fd == out[0] ? outOpen : errOpen) = false;
            }
        }
        if (run.timedOut) break;
    }
    if (inFd >= 0) ::close(inFd);
    ::close(out[0]), ::close(err[0]);
    // Only a child that ran out of time or wrote too much is killed; waitpid then reaps it in
    // every case, retrying when interrupted.
    if (run.timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

// ---- The letter's parts ----

struct LetterParts {
    std::string html, text;
    std::size_t pictureBytes = 0, pictures = 0;
};

// Walks the MIME tree depth first, stopping below depth 20 so that deeply nested multiparts cannot
// recurse without bound. text/html parts are appended to html and every other text subtype to
// text, so several parts of one kind end up joined. Each image part is counted, and its size is
// measured by writing its content into a null stream that discards it and adding the byte count
// the write reports, with a negative result counted as 0.
void CollectParts(GMimeObject* part, LetterParts& parts, int depth) {
    if (depth > 20 || !part) return;
    if (GMIME_IS_MULTIPART(part)) {
        GMimeMultipart* mp = GMIME_MULTIPART(part);
        for (int i = 0; i < g_mime_multipart_get_count(mp); ++i)
            CollectParts(g_mime_multipart_get_part(mp, i), parts, depth + 1);
        return;
    }
    if (!GMIME_IS_PART(part)) return;
    GMimeContentType* type = g_mime_object_get_content_type(part);
    const std::string media =
        ToLowerAscii(g_mime_content_type_get_media_type(type) ? g_mime_content_type_get_media_type(type) : "");
    const std::string sub =
        ToLowerAscii(g_mime_content_type_get_media_subtype(type) ? g_mime_content_type_get_media_subtype(type) : "");
    if (GMIME_IS_TEXT_PART(part) && media == "text") {
        char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
        if (text) {
            (sub == "html" ? parts.html : parts.text) += text;
            g_free(text);
        }
        return;
    }
    if (media == "image") {
        ++parts.pictures;
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
        if (!content) return;
        GRef<GMimeStream> sink(g_mime_stream_null_new());
        parts.pictureBytes +=
            static_cast<std::size_t>(std::max<gint64>(0, g_mime_data_wrapper_write_to_stream(content, sink.p)));
    }
}

// A letter GMime cannot parse gives empty parts, so JudgeLetterItself reports only its size.
LetterParts PartsOf(std::string_view message) {
    InitGMimeOnce();
    LetterParts parts;
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(message.data(), message.size()));
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.p));
    GRef<GMimeMessage> m(g_mime_parser_construct_message(parser.p, nullptr));
    if (!m.p) return parts;
    CollectParts(g_mime_message_get_mime_part(m.p), parts, 0);
    return parts;
}

std::string HostOf(std::string_view url) {
    std::string u = ToLowerAscii(Trim(url));
    const std::size_t scheme = u.find("://");
    if (scheme != std::string::npos) u = u.substr(scheme + 3);
    const std::size_t end = u.find_first_of("/?#:");
    if (end != std::string::npos) u.resize(end);
    if (u.rfind("www.", 0) == 0) u = u.substr(4);
    return u;
}

// A link text that reads as an address: "www.example.com", "https://example.com/x", "example.com".
bool LooksLikeAddress(std::string_view text) {
    const std::string t = ToLowerAscii(Trim(text));
    if (t.empty() || t.find(' ') != std::string::npos || t.find('@') != std::string::npos) return false;
    if (t.rfind("http://", 0) == 0 || t.rfind("https://", 0) == 0 || t.rfind("www.", 0) == 0) return true;
    const std::string host = HostOf(t);
    const std::size_t dot = host.rfind('.');
    // Otherwise the last label must have at least two characters, all letters: "example.com" gives
    // dot 7 in a host of 11, so 4 is not under 3 and "com" passes; "1.50" fails because "50" is
    // not letters.
    if (dot == std::string::npos || dot == 0 || host.size() - dot < 3) return false;
    for (char c : host.substr(dot + 1))
        if (!std::isalpha(static_cast<unsigned char>(c))) return false;
    return true;
}

// What the rules that letters of a list most often hit mean, and what to do.
std::string PlainWords(const std::string& rule) {
    // Matched by prefix, the first match winning; "URI_" covers a whole family of rules. An
    // unknown rule gives an empty string, and the caller then shows the report's own description
    // alone.
    const std::pair<const char*, const char*> plain[] = {
        {"HTML_IMAGE_ONLY",
         "pictures with little text beside them (under about 3,200 characters): write more "
         "text, or leave pictures out"},
        {"HTML_IMAGE_RATIO", "much picture area for little text: make pictures smaller or write more"},
        {"MIME_HTML_ONLY", "no text part beside the HTML"},
        {"TO_NO_BRKTS", "the To address without angle brackets"},
        {"LIST_PARTIAL_SHORT_MSG", "a short letter that looks like a list's: write more"},
        {"HTML_SHORT_LINK_IMG", "a short letter whose link is a picture"},
        {"MISSING_MID", "no Message-ID"},
        {"MISSING_DATE", "no Date"},
        {"HTML_FONT_LOW_CONTRAST", "text nearly the colour of its background"},
        {"HTML_MIME_NO_HTML_TAG", "an HTML part without an <html> tag"},
        {"URI_", "a link that looks like the links of spam"},
        {"FREEMAIL_FROM", "a sender at a free mail provider: send from your own domain"},
    };
    for (const auto& [prefix, words] : plain)
        if (rule.rfind(prefix, 0) == 0) return words;
    return {};
}

// One decimal place, as the report prints points: 4.96 gives "5.0".
std::string Points(double p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", p);
    return buf;
}

}  // namespace

// The header line reads like "Content analysis details:   (5.3 points, 5.0 required)". strtod on
// up to 16 characters after '(' stops at " points" and gives 5.3; after the comma it skips the
// space and gives 5.0. The parenthesis must be on the header's own line, and ran is set once the
// score is read, even when no rule table follows.
SpamVerdict ParseSpamReport(std::string_view report) {
    SpamVerdict v;
    const std::size_t head = report.find("Content analysis details:");
    if (head == std::string_view::npos) return v;
    const std::size_t open = report.find('(', head), lineEnd = report.find('\n', head);
    if (open == std::string_view::npos || (lineEnd != std::string_view::npos && open > lineEnd)) return v;
    v.score = std::strtod(std::string(report.substr(open + 1, 16)).c_str(), nullptr);
    const std::size_t comma = report.find(',', open);
    if (comma != std::string_view::npos && comma < lineEnd)
        v.required = std::strtod(std::string(report.substr(comma + 1, 16)).c_str(), nullptr);
    v.ran = true;
    // The table after its "---- ----" line: " 1.7 RULE_NAME  description", longer descriptions
    // going on in lines that start with spaces; it ends at an empty line.
    std::size_t at = report.find("\n----", head);
    if (at == std::string_view::npos) return v;
    // Moves past the dashed line, so that the first line read is the first row of the table.
    at = report.find('\n', at + 1);
    while (at != std::string_view::npos && at + 1 < report.size()) {
        const std::size_t end = report.find('\n', at + 1);
        std::string_view line = report.substr(at + 1, (end == std::string_view::npos ? report.size() : end) - at - 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (Trim(line).empty()) break;
        const std::string fields = Trim(line);
        const std::size_t space = fields.find(' ');
        // A row begins with its points, which may carry a sign: " 1.7 RULE_NAME  description"
        // trims to "1.7 RULE_NAME  description" and yields 1.7, "RULE_NAME" and "description".
        const bool points = space != std::string::npos && (std::isdigit(static_cast<unsigned char>(fields[0])) ||
                                                           fields[0] == '-' || fields[0] == '+');
        if (points) {
            SpamRule r;
            r.points = std::strtod(fields.substr(0, space).c_str(), nullptr);
            const std::string rest = Trim(fields.substr(space));
            const std::size_t gap = rest.find(' ');
            r.name = rest.substr(0, gap);
            r.description = gap == std::string::npos ? std::string() : Trim(rest.substr(gap));
            v.rules.push_back(std::move(r));
        } else if (!v.rules.empty()) {
            v.rules.back().description += " " + fields;
        }
        at = end;
    }
    // Heaviest rules first; stable, so rules of equal weight keep the report's order.
    std::stable_sort(v.rules.begin(), v.rules.end(),
                     [](const SpamRule& a, const SpamRule& b) { return a.points > b.points; });
    return v;
}

SpamVerdict RunSpamFilter(std::string_view message, std::chrono::seconds limit, const std::string& program) {
    // Local tests only, no Bayes, no learning, no user state written; the report in test mode.
    const ProgramRun run = RunProgram({program, "--local", "--test-mode", "--cf=use_bayes 0", "--cf=bayes_auto_learn 0",
                                       "--cf=use_auto_whitelist 0", "--cf=use_txrep 0"},
                                      message, limit);
    SpamVerdict v;
    // Covers both a failed pipe and a program that could not be spawned, for example one missing
    // from PATH.
    if (!run.started) {
        v.failure =
            "SpamAssassin is not installed: install it with 'apt-get install spamassassin' (as root) to "
            "see the letter's spam score";
        return v;
    }
    if (run.timedOut) {
        v.failure = "SpamAssassin gave no verdict within " + std::to_string(limit.count()) + " s";
        return v;
    }
    // The parsed verdict replaces v entirely, so no failure text is carried over.
    v = ParseSpamReport(run.out);
    if (!v.ran) {
        // The first line of the filter's error output gives the reason, when there is one.
        std::string why = Trim(run.err.substr(0, run.err.find('\n')));
        v.failure = "SpamAssassin gave no verdict" + (why.empty() ? std::string() : ": " + why);
    }
    return v;
}

std::vector<PreflightFinding> SpamFindings(const SpamVerdict& v) {
    std::vector<PreflightFinding> out;
    if (!v.ran) {
        out.push_back({Verdict::Note, v.failure + "."});
        return out;
    }
    // With 5.0 required, a score of 5.3 is a Problem, 3.1 a Warning and 1.2 Good.
    const Verdict verdict = v.score >= v.required ? Verdict::Problem : v.score > 2.0 ? Verdict::Warning : Verdict::Good;
    std::string text = "SpamAssassin scores the letter " + Points(v.score) + " points (" + Points(v.required) +
                       " or more is spam; the stock rules, local tests only)";
    text += v.score >= v.required ? ": most filters would take it for spam."
            : v.score > 2.0       ? ": mend what adds most."
                                  : ".";
    out.push_back({verdict, text});
    for (const SpamRule& r : v.rules) {
        if (r.points == 0) continue;  // facts that weigh nothing
        const std::string plain = PlainWords(r.name);
        // Rules that add points become Notes, shown with a '+'; rules that take points away are
        // Good. They follow the rules' order, heaviest first.
        out.push_back({r.points > 0 ? Verdict::Note : Verdict::Good,
                       (r.points > 0 ? "+" : "") + Points(r.points) + " " + r.name + ": " +
                           (plain.empty() ? r.description : plain + " (" + r.description + ")")});
    }
    return out;
}

std::vector<PreflightFinding> JudgeLetterItself(std::string_view message) {
    std::vector<PreflightFinding> out;
    const LetterParts parts = PartsOf(message);
    // Rounded up to whole KB: 50,000 bytes gives 49. The warning starts past 102 × 1024 = 104,448
    // bytes.
    const std::size_t kb = (message.size() + 1023) / 1024;
    if (message.size() > 102 * 1024)
        out.push_back({Verdict::Warning, "The letter is " + std::to_string(kb) +
                                             " KB: the largest webmail provider cuts off letters over 102 KB and "
                                             "hides the rest, the unsubscribe link too."});
    else
        out.push_back({Verdict::Good, "The letter is " + std::to_string(kb) +
                                          " KB (under the 102 KB at which "
                                          "webmail cuts letters off)."});
    // A letter without HTML, a plain-text or unparsable one, gets only the size finding.
    if (parts.html.empty()) return out;
    const PageFacts page = ReadPage(parts.html);
    if (parts.text.empty())
        out.push_back({Verdict::Warning,
                       "The letter has no text part beside its HTML: filters count that "
                       "against it, and some readers see nothing."});
    std::size_t noAlt = 0;
    for (const PageFacts::Picture& p : page.pictures) noAlt += !p.hasAlt;
    if (noAlt > 0)
        out.push_back({Verdict::Warning, std::to_string(noAlt) + (noAlt == 1 ? " picture has" : " pictures have") +
                                             " no alt text: readers who do not load pictures see nothing there. "
                                             "Write what it shows in its alt attribute."});
    // Mostly a picture: few words beside the pictures.
    if (!page.pictures.empty() && page.words < 25)
        out.push_back({Verdict::Problem, "The letter is mostly pictures (" + std::to_string(page.words) +
                                             " words beside " + std::to_string(page.pictures.size()) +
                                             (page.pictures.size() == 1 ? " picture" : " pictures") +
                                             "): filters take a letter that is one big picture for spam. Write its "
                                             "message as text."});
    std::size_t https = 0;
    std::vector<std::string> plain;
    std::set<std::string> misleading;
    for (const PageFacts::Link& l : page.links) {
        const std::string href = ToLowerAscii(Trim(l.href));
        if (href.rfind("https://", 0) == 0) ++https;
        if (href.rfind("http://", 0) == 0) plain.push_back(l.href);
        // Only links to http or https whose text reads as an address are compared.
        if (LooksLikeAddress(l.text) && (href.rfind("http", 0) == 0)) {
            const std::string shown = HostOf(l.text), target = HostOf(l.href);
            // The target may be the shown host or a subdomain of it: shown "example.com" and
            // target "news.example.com" match, because the character before the matching end is
            // '.', while "badexample.com" does not.
            const bool same =
                shown == target || (target.size() > shown.size() &&
                                    target.compare(target.size() - shown.size(), shown.size(), shown) == 0 &&
                                    target[target.size() - shown.size() - 1] == '.');
            // A set, so a link repeated in the letter is reported once, in sorted order.
            if (!same) misleading.insert("\"" + l.text + "\" goes to " + target);
        }
    }
    if (https > 0 && !plain.empty())
        out.push_back({Verdict::Warning, std::to_string(plain.size()) +
                                             (plain.size() == 1 ? " link uses" : " links use") +
                                             " http:// where the others use https://, e.g. " + plain.front() +
                                             ": readers are warned of such links; use https:// throughout."});
    for (const std::string& m : misleading)
        out.push_back({Verdict::Problem, "A link text shows another domain than the link goes to (" + m +
                                             "): filters take that for phishing. Let the text name the "
                                             "link's own domain."});
    return out;
}

LetterCheck CheckLetter(std::string_view message, const std::string& spamProgram) {
    LetterCheck c;
    // The filter has 90 seconds; its findings come before those about the letter itself.
    c.spam = RunSpamFilter(message, std::chrono::seconds(90), spamProgram);
    c.findings = SpamFindings(c.spam);
    for (PreflightFinding& f : JudgeLetterItself(message)) c.findings.push_back(std::move(f));
    return c;
}

}  // namespace listora
