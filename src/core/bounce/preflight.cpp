/*
 * Checks deliverability before a send by mailing a test message to the bounce mailbox's own
 * address, polling that mailbox over IMAP until the copy arrives, and judging the copy as
 * received. RunPreflight drives the steps: PreflightRefusal gates the mailbox, RunTestSend sends
 * and reports the Message-ID, and a fresh MailboxClient per poll searches for it.
 * JudgeArrivedMessage then reads the first header block for DKIM, Authentication-Results and size,
 * and ListUnsubscribeUrl with JudgeUnsubscribePage probes the unsubscribe link with one page
 * request. Any failure before judging ends the run with a sentence in failure and an empty
 * findings list.
 */
#include "core/bounce/preflight.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "core/bounce/report.h"
#include "core/server/script_client.h"
#include "core/text/address.h"
#include "core/text/strings.h"

namespace listora {

namespace {

using Verdict = PreflightFinding::Verdict;

// Matches names exactly, so callers pass the lower-cased names that ReadHeaderBlocks produces;
// values come back in header order, and the result is empty when the field is absent.
std::vector<std::string> FieldsNamed(const HeaderBlock& header, std::string_view name) {
    std::vector<std::string> out;
    for (const auto& [n, v] : header)
        if (n == name) out.push_back(v);
    return out;
}

// The tags of a DKIM-Signature ("v=1; a=rsa-sha256; d=example.org; h=From:Subject; ..."), names
// lower-cased, blanks removed from the values (RFC 6376 allows folding white space anywhere).
std::vector<std::pair<std::string, std::string>> DkimTags(std::string_view value) {
    std::vector<std::pair<std::string, std::string>> tags;
    Lines parts;
    // The appended ';' ends the last tag like the others, so "d=x; s=y" and "d=x; s=y;" give the
    // same tags.
    SplitByDelimiter(std::string(value) + ';', ';', parts);
    for (const std::string& part : parts) {
        const std::size_t eq = part.find('=');
        // Pieces without '=' (blank ones between or after semicolons) carry no tag and are
        // skipped.
        if (eq == std::string::npos) continue;
        std::string v;
        // The value is everything after the first '=', so base64 padding survives: "b=ab c=="
        // gives name "b" and value "abc==".
        for (char c : part.substr(eq + 1))
            if (c != ' ' && c != '\t') v += c;
        tags.emplace_back(ToLowerAscii(Trim(part.substr(0, eq))), v);
    }
    return tags;
}

// Returns the first tag of that name; a missing tag and an empty value both give an empty string.
std::string Tag(const std::vector<std::pair<std::string, std::string>>& tags, std::string_view name) {
    for (const auto& [n, v] : tags)
        if (n == name) return v;
    return {};
}

// The address of a From header: inside the last angle brackets ("Name" <a@b.org>), or the whole.
std::string AddressOfFrom(std::string_view value) {
    // Using the last '<' and '>' skips brackets inside a display name; without a closing bracket
    // after the opening one, the whole value is trimmed and tested. An invalid address gives an
    // empty string.
    const std::size_t open = value.rfind('<'), close = value.rfind('>');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open)
        value = value.substr(open + 1, close - open - 1);
    const std::string address = Trim(value);
    return IsValidAddress(address) ? address : std::string();
}

std::string DomainOf(std::string_view address) {
    // The domain follows the last '@' and is lower-cased; there is no domain without an '@'.
    const std::size_t at = address.rfind('@');
    return at == std::string_view::npos ? std::string() : ToLowerAscii(address.substr(at + 1));
}

// d= is the From domain, or one is the other's parent: what DMARC's relaxed alignment accepts for
// the usual cases (a sending subdomain of the organisation's domain).
bool Aligned(std::string_view d, std::string_view from) {
    // A child must end in "." plus the parent, and the parent must contain a dot. So
    // "mail.example.org" is under "example.org", "badexample.org" is not (no dot before), and
    // "x.org" is not under "org". Comparison is case-sensitive, which is why callers lower-case
    // both sides.
    auto under = [](std::string_view child, std::string_view parent) {
        return child.size() > parent.size() && child.substr(child.size() - parent.size()) == parent &&
               child[child.size() - parent.size() - 1] == '.' && parent.find('.') != std::string_view::npos;
    };
    return d == from || under(from, d) || under(d, from);
}

std::string JoinWords(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // ["From", "Subject", "List-Unsubscribe"] gives "From, Subject and List-Unsubscribe"; two
        // words give "A and B"; an empty list gives "".
        if (i) out += i + 1 == words.size() ? " and " : ", ";
        out += words[i];
    }
    return out;
}

void JudgeDkim(const HeaderBlock& header, std::vector<PreflightFinding>& out) {
    const std::vector<std::string> from = FieldsNamed(header, "from");
    // Only the first From field is read; an empty fromDomain (no From, or no valid address) leads
    // to the warning below.
    const std::string fromDomain = from.empty() ? std::string() : DomainOf(AddressOfFrom(from.front()));
    const std::vector<std::string> signatures = FieldsNamed(header, "dkim-signature");
    if (signatures.empty()) {
        out.push_back({Verdict::Problem,
                       "No DKIM signature: the message is not signed. The large providers file unsigned bulk "
                       "mail as spam; have the SMTP server sign with a DKIM key of " +
                           (fromDomain.empty() ? std::string("the From domain") : fromDomain) + "."});
        return;
    }
    // The signature that serves best: aligned with From first.
    std::vector<std::pair<std::string, std::string>> best;
    // The first signature is kept unless a later one is aligned while the current one is not, so
    // the first aligned signature wins. Example: d=esp.net then d=example.org with From at
    // example.org picks the second.
    for (const std::string& s : signatures) {
        auto tags = DkimTags(s);
        if (best.empty() ||
            (!Aligned(ToLowerAscii(Tag(best, "d")), fromDomain) && Aligned(ToLowerAscii(Tag(tags, "d")), fromDomain)))
            best = std::move(tags);
    }
    const std::string d = ToLowerAscii(Tag(best, "d"));
    // Missing d= or s= tags show as empty text here, not as an error.
    out.push_back({Verdict::Good, "DKIM-Signature present: d=" + d + ", selector " + Tag(best, "s") + "."});
    // Order matters: an exact match must be reported before the relaxed one, since Aligned also
    // accepts equal domains.
    if (fromDomain.empty()) {
        out.push_back({Verdict::Warning, "The From header holds no address to compare the signature's domain with."});
    } else if (d == fromDomain) {
        out.push_back({Verdict::Good, "The signature's domain is the From domain " + fromDomain + "."});
    } else if (Aligned(d, fromDomain)) {
        out.push_back({Verdict::Good, "The signature's domain " + d + " belongs with the From domain " + fromDomain +
                                          " (relaxed alignment)."});
    } else {
        out.push_back({Verdict::Problem, "The signature's domain " + d + " is not the From domain " + fromDomain +
                                             ": DMARC does not count it. Sign with a key of " + fromDomain + "."});
    }
    // h= names the signed fields; one-click unsubscribe needs both List-Unsubscribe fields signed.
    Lines signedFields;
    // The appended ':' ends the last name; names are trimmed and lower-cased so "From : subject"
    // matches the lower-cased wanted names below.
    SplitByDelimiter(Tag(best, "h") + ':', ':', signedFields);
    for (std::string& f : signedFields) f = ToLowerAscii(Trim(f));
    std::vector<std::string> wanted{"From", "Subject"};
    // The two List-Unsubscribe fields are required only when the message carries List-Unsubscribe
    // at all.
    const bool listUnsubscribe = !FieldsNamed(header, "list-unsubscribe").empty();
    if (listUnsubscribe) {
        wanted.emplace_back("List-Unsubscribe");
        wanted.emplace_back("List-Unsubscribe-Post");
    }
    std::vector<std::string> missing;
    for (const std::string& w : wanted)
        if (std::find(signedFields.begin(), signedFields.end(), ToLowerAscii(w)) == signedFields.end())
            missing.push_back(w);
    if (missing.empty()) {
        out.push_back({Verdict::Good, "The signature covers " + JoinWords(wanted) + "."});
    } else {
        // rfind at position 0 is a prefix test, so both List-Unsubscribe and List-Unsubscribe-Post
        // count.
        const bool unsubscribeLost = std::any_of(
            missing.begin(), missing.end(), [](const std::string& m) { return m.rfind("List-Unsubscribe", 0) == 0; });
        out.push_back({Verdict::Problem, "The signature does not cover " + JoinWords(missing) +
                                             (unsubscribeLost ? ": mail programs do not offer one-click unsubscribe "
                                                                "for it. Have the server sign these header fields."
                                                              : ": have the server sign these header fields.")});
    }
}

// "spf=pass smtp.mailfrom=x" in the topmost Authentication-Results (the receiving server's own).
std::string MethodResult(std::string_view results, std::string_view method) {
    // The search is case-insensitive. A hit counts only at the start or after ';', a space or a
    // tab, followed by optional blanks, '=', blanks, then letters. In "mx; dkim=pass header.d=x;
    // spf=Fail (why)", "spf" gives "fail". Searching for "d" would skip "header.d" because of the
    // preceding '.'. The first valid hit is returned, or an empty string.
    const std::string lower = ToLowerAscii(results);
    std::size_t at = 0;
    while ((at = lower.find(method, at)) != std::string::npos) {
        const bool start = at == 0 || lower[at - 1] == ';' || lower[at - 1] == ' ' || lower[at - 1] == '\t';
        std::size_t i = at + method.size();
        while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
        if (start && i < lower.size() && lower[i] == '=') {
            ++i;
            while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
            std::string word;
            while (i < lower.size() && std::isalpha(static_cast<unsigned char>(lower[i]))) word += lower[i++];
            return word;
        }
        // A hit that is not a method name is skipped past, and the search continues after it.
        at += method.size();
    }
    return {};
}

void JudgeAuthentication(const HeaderBlock& header, std::vector<PreflightFinding>& out) {
    const std::vector<std::string> results = FieldsNamed(header, "authentication-results");
    std::string spfFallback;
    // Received-SPF is kept as a fallback: its first word, cut at a blank, ';' or '('. For example,
    // "Pass (sender ok)" gives "pass", and a one-word value is taken whole.
    if (const auto received = FieldsNamed(header, "received-spf"); !received.empty()) {
        const std::string v = ToLowerAscii(Trim(received.front()));
        spfFallback = v.substr(0, v.find_first_of(" \t;("));
    }
    if (results.empty() && spfFallback.empty()) {
        out.push_back({Verdict::Note,
                       "The receiving server added no Authentication-Results: SPF, DKIM and DMARC "
                       "cannot be judged from here."});
        return;
    }
    // Only the first Authentication-Results field is read, the one taken to be the receiving
    // server's own.
    const std::string top = results.empty() ? std::string() : results.front();
    struct Method {
        const char* name;
        const char* label;
    };
    for (const Method m : {Method{"spf", "SPF"}, Method{"dkim", "DKIM"}, Method{"dmarc", "DMARC"}}) {
        std::string r = MethodResult(top, m.name);
        // The Received-SPF fallback applies to SPF only; DKIM and DMARC have no second source.
        if (r.empty() && std::string_view(m.name) == "spf") r = spfFallback;
        if (r.empty()) {
            out.push_back({Verdict::Note, std::string(m.label) + ": the receiving server gave no result."});
        } else if (r == "pass") {
            out.push_back({Verdict::Good, std::string(m.label) + ": pass."});
        } else if (r == "none" || r == "neutral" || r == "temperror" || r == "policy") {
            out.push_back(
                {Verdict::Warning,
                 std::string(m.label) + ": " + r + ". " +
                     (std::string_view(m.name) == "spf"     ? "Publish an SPF record that names the sending server."
                      : std::string_view(m.name) == "dmarc" ? "Publish a DMARC record for the From domain."
                                                            : "Have the server sign with DKIM.")});
        } else {
            out.push_back({Verdict::Problem, std::string(m.label) + ": " + r +
                                                 ". The receiving servers treat the "
                                                 "message as not from its domain."});
        }
    }
}

}  // namespace

// The final return covers values outside the four enumerators.
std::string_view VerdictWord(Verdict verdict) {
    switch (verdict) {
        case Verdict::Good:
            return "ok";
        case Verdict::Warning:
            return "warning";
        case Verdict::Problem:
            return "problem";
        case Verdict::Note:
            return "note";
    }
    return "note";
}

std::vector<PreflightFinding> JudgeArrivedMessage(std::string_view message) {
    // The header ends at the first CRLF blank line; without one, find gives npos and the whole
    // message is read as header. Only the first block is judged.
    const std::vector<HeaderBlock> blocks = ReadHeaderBlocks(message.substr(0, message.find("\r\n\r\n")));
    const HeaderBlock header = blocks.empty() ? HeaderBlock{} : blocks.front();
    std::vector<PreflightFinding> out;
    JudgeDkim(header, out);
    JudgeAuthentication(header, out);
    // Sizes round up to whole KB: 1 byte gives 1, 1024 gives 1, 1025 gives 2, empty gives 0. The
    // limit is tested on bytes, so 104449 bytes warns and reports 103 KB.
    const std::size_t kb = (message.size() + 1023) / 1024;
    if (message.size() > 102 * 1024) {
        out.push_back({Verdict::Warning, "The message is " + std::to_string(kb) +
                                             " KB as it arrived: some webmail providers cut off messages over "
                                             "102 KB and hide the rest, the unsubscribe link too."});
    } else {
        out.push_back({Verdict::Note, "The message is " + std::to_string(kb) + " KB as it arrived."});
    }
    return out;
}

std::string ListUnsubscribeUrl(std::string_view message) {
    const std::vector<HeaderBlock> blocks = ReadHeaderBlocks(message.substr(0, message.find("\r\n\r\n")));
    if (blocks.empty()) return {};
    // Names are lower-cased by ReadHeaderBlocks. Every List-Unsubscribe field is scanned in order
    // until an http(s) URL turns up.
    for (const auto& [n, v] : blocks.front()) {
        if (n != "list-unsubscribe") continue;
        // "<https://...>, <mailto:...>": the first http(s) one.
        std::size_t at = 0;
        // Each bracketed entry has its blanks removed, which rejoins folded URLs. The scheme is
        // tested case-insensitively, but the URL is returned as written. A '<' with no later '>'
        // ends the scan of that field.
        while ((at = v.find('<', at)) != std::string::npos) {
            const std::size_t close = v.find('>', at);
            if (close == std::string::npos) break;
            std::string url;
            for (char c : v.substr(at + 1, close - at - 1))
                if (c != ' ' && c != '\t') url += c;
            const std::string lower = ToLowerAscii(url);
            if (lower.rfind("https://", 0) == 0 || lower.rfind("http://", 0) == 0) return url;
            at = close;
        }
    }
    return {};
}

PreflightFinding JudgeUnsubscribePage(std::string_view page, std::string_view failure) {
    // A failed request decides before any page text. After that, the markers are tried in the
    // order below, and the first match gives the verdict.
    if (!failure.empty()) return {Verdict::Problem, "The unsubscribe link does not answer: " + std::string(failure)};
    // The test message's link opens the script's test page when the script accepts its signature
    // (sealed with the same secret as the letters' links). The page for a letter's link asks to
    // confirm and carries the link's token in its form; a link the script does not accept offers
    // to mail a confirmation instead.
    if (page.find("the unsubscribe link of a test message") != std::string_view::npos)
        return {Verdict::Good,
                "The unsubscribe link answers: the script accepts the link's signature and shows its test "
                "page (a test message's link unsubscribes nobody; nothing was changed)."};
    if (page.find("name=\"token\"") != std::string_view::npos)
        return {Verdict::Good,
                "The unsubscribe link answers: its page asks to confirm the removal, and the "
                "script accepts the link's signature (nothing was changed)."};
    if (page.find("name=\"step\" value=\"unsubscribe\"") != std::string_view::npos)
        return {Verdict::Warning,
                "The unsubscribe link answers, but the script does not accept its signature: "
                "readers get a confirmation mail instead, and one-click unsubscribe fails. Paste "
                "the profile's link_secrets line into the script's configuration again (Form "
                "codes, or 'listora-cli forms ID --config'), and put this version's script on the site."};
    return {Verdict::Warning,
            "The unsubscribe link answers, but not with the script's unsubscribe page: check "
            "the profile's script address."};
}

std::string PreflightRefusal(const BounceMailbox& mailbox) {
    // Checks run in order and the first refusal is returned. Any protocol other than "imap" is
    // refused, and an empty string means the check may run.
    if (!mailbox.isSet()) return "The profile has no bounce mailbox to send the test message to.";
    if (mailbox.protocol != "imap")
        return "The deliverability check reads the test message back over IMAP; this bounce mailbox uses POP3.";
    if (!IsValidAddress(Trim(mailbox.address)))
        return "The bounce mailbox has no address of its own to send the test message to: set it first.";
    return {};
}

PreflightRun RunPreflight(const PreflightInputs& in, const std::function<void(const std::string&)>& stage,
                          const std::atomic<bool>* cancel) {
    PreflightRun run;
    // Without a stage callback, progress messages are dropped.
    auto say = [&](const std::string& text) {
        if (stage) stage(text);
    };
    // A null cancel pointer means the run cannot be cancelled.
    auto cancelled = [&] { return cancel && cancel->load(); };
    run.failure = PreflightRefusal(in.mailbox);
    if (!run.failure.empty()) return run;
    const std::string to = Trim(in.mailbox.address);
    say("Sending the test message to " + to + "...");
    // run.messageId is passed in to be filled; the mailbox search below looks for exactly that ID.
    const std::string error = RunTestSend(in.request, to, in.sample, &run.messageId);
    if (!error.empty()) {
        run.failure = "The test message could not be sent: " + error;
        return run;
    }
    say("Waiting for it in " + in.mailbox.folder + " of " + Trim(in.mailbox.host) + "...");
    std::string uid, message;
    // The deadline starts after the send, so send time does not use up the wait.
    const auto deadline = std::chrono::steady_clock::now() + in.wait;
    try {
        for (;;) {
            // A new session each time: some servers show a folder's new mail only to a new session.
            MailboxClient client(in.mailbox, in.limits, cancel);
            const std::vector<std::string> found = client.searchHeader("Message-ID", run.messageId);
            if (!found.empty()) {
                // When several messages carry the ID, the last one found is fetched and marked
                // handled.
                uid = found.back();
                message = client.fetch(uid);
                client.markHandled({uid});
                break;
            }
            // The deadline is tested only after a search, so even a zero wait searches once. With
            // the default 120 seconds, that is about 60 searches plus session time.
            if (std::chrono::steady_clock::now() >= deadline) break;
            // Twenty 100 ms sleeps make the two-second pause, checking cancel between them so it
            // is noticed within about 100 ms.
            for (int i = 0; i < 20 && !cancelled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Cancellation is thrown as a MailboxError so the same catch ends the run. The catch
            // tells the two apart by the text "cancelled".
            if (cancelled()) throw MailboxError("cancelled");
        }
    } catch (const MailboxError& e) {
        run.failure = std::string(e.what()) == "cancelled"
                          ? "The check was cancelled."
                          : "The bounce mailbox could not be read: " + std::string(e.what()) + ".";
        return run;
    }
    // uid stays empty only when the deadline passed with no match.
    if (uid.empty()) {
        run.failure = "The test message did not arrive in " + in.mailbox.folder + " within " +
                      std::to_string(in.wait.count()) +
                      " seconds. It may be late, filed as spam, or refused: look in the mailbox's other folders "
                      "and in the bounce mailbox later.";
        return run;
    }
    run.findings = JudgeArrivedMessage(message);
    const std::string url = ListUnsubscribeUrl(message);
    // With no http(s) unsubscribe URL, the note depends on whether this send asked for
    // List-Unsubscribe, and the link check is skipped.
    if (url.empty()) {
        run.findings.push_back({Verdict::Note, in.request.message.listUnsubscribe
                                                   ? "The message arrived without its List-Unsubscribe header."
                                                   : "The message has no List-Unsubscribe header (one-click "
                                                     "unsubscribe is off for this send)."});
        return run;
    }
    say("Opening the unsubscribe link...");
    // Only the URL is given to ScriptAccess; its other members stay empty.
    ScriptClient site(ScriptAccess{url, {}, {}, {}});
    site.setCancel(cancel);
    const std::string page = site.page(url);
    // A failure sentence is passed only when the page is kNoConnection and the client recorded a
    // failure. Otherwise the page text itself is judged.
    run.findings.push_back(JudgeUnsubscribePage(page, page == kNoConnection && site.lastFailure() != ScriptFailure::None
                                                          ? site.failureSentence()
                                                          : std::string()));
    return run;
}

}  // namespace listora
