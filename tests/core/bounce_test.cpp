// Reading what comes back to the bounce mailbox: the reports real servers write, judged by status.
#include <gtest/gtest.h>

#include <string>

#include "core/bounce/preflight.h"
#include "core/bounce/report.h"
#include "core/smtp/smtp_host.h"
#include "core/store/bounce_mailbox.h"
#include "core/text/text_file.h"

namespace listora {
namespace {

// Reads one golden sample from the bounces subdirectory of LISTORA_GOLDEN_DIR. If the file is
// missing, EXPECT_TRUE fails the current test and names the file, but the function still returns
// whatever ReadFileIfExists left in bytes.
std::string Sample(const std::string& name) {
    std::string bytes;
    EXPECT_TRUE(ReadFileIfExists(std::string(LISTORA_GOLDEN_DIR) + "/bounces/" + name, bytes)) << name;
    return bytes;
}

// Each sample is parsed and checked for its kind, its own message id and the id of the returned
// message. For bounces, exactly one recipient is checked for address, status, cause and a
// diagnostic fragment. The never-sent case expects an empty returned id, since that mail did not
// come from this sender.
TEST(BounceReport, TheFormsRealServersWrite) {
    struct Case {
        const char* file;
        BounceKind kind;
        BounceCause cause;
        const char* address;
        const char* status;
        const char* returnedId;
        // This is a substring that must appear somewhere in the diagnostic, so the server's
        // surrounding wording may vary.
        const char* diagnosticPart;
    } cases[] = {
        {"postfix-hard.eml", BounceKind::Bounce, BounceCause::DeadAddress, "bob@example.org", "5.1.1",
         "6759a1b0.1234abcd.1@example.com", "User unknown"},
        {"exim-hard.eml", BounceKind::Bounce, BounceCause::DeadAddress, "carol@example.org", "5.1.1",
         "6759a1b0.99aa77cc.2@example.com", "Mailbox does not exist"},
        {"webmail-soft.eml", BounceKind::Bounce, BounceCause::Delayed, "dave@example.net", "4.2.2",
         "6759a1b0.55.3@example.com", "over quota"},
        {"exchange-hard.eml", BounceKind::Bounce, BounceCause::DeadAddress, "erin@corp.example.org", "5.1.10",
         "6759a1b0.77.4@example.com", "RecipientNotFound"},
        {"never-sent.eml", BounceKind::Bounce, BounceCause::DeadAddress, "stranger@example.net", "5.1.1", "",
         "No such user"},
        {"autoreply.eml", BounceKind::AutoReply, BounceCause::Other, nullptr, nullptr, "", nullptr},
    };
    for (const Case& c : cases) {
        // Inside the loop this labels every failure with the sample's file name.
        SCOPED_TRACE(c.file);
        const BounceReport r = ReadBounce(Sample(c.file));
        EXPECT_EQ(r.kind, c.kind);
        // Every case, the auto-reply included, must yield a non-empty messageId.
        EXPECT_FALSE(r.messageId.empty());
        EXPECT_EQ(r.returnedMessageId, c.returnedId);
        // A null address marks the auto-reply case. The continue skips the recipient checks,
        // because status and diagnosticPart are also null there and passing a null pointer to find
        // or operator== is undefined.
        if (!c.address) {
            EXPECT_TRUE(r.recipients.empty());
            continue;
        }
        // ASSERT rather than EXPECT, because recipients[0] is indexed below. A failure here ends
        // the whole test, so later samples go unchecked.
        ASSERT_EQ(r.recipients.size(), 1u);
        EXPECT_EQ(r.recipients[0].address, c.address);
        EXPECT_EQ(r.recipients[0].status, c.status);
        EXPECT_EQ(r.recipients[0].cause, c.cause);
        EXPECT_NE(r.recipients[0].diagnostic.find(c.diagnosticPart), std::string::npos) << r.recipients[0].diagnostic;
        // The stored diagnostic must be a single line, with no CR, LF or tab left from folded
        // header lines.
        EXPECT_EQ(r.recipients[0].diagnostic.find_first_of("\r\n\t"), std::string::npos);
    }
}

TEST(BounceReport, OnlyFailedOrDelayedRecipientsAndNothingFromOtherMail) {
    const std::string mixed =
        "From: MAILER-DAEMON@mx.example.com\r\nTo: owner@example.com\r\nSubject: Delivery report\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/report; report-type=delivery-status; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nReport.\r\n"
        "--b\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx\r\n\r\n"
        "Final-Recipient: rfc822; <Gina@Example.org>\r\nAction: delivered\r\nStatus: 2.0.0\r\n\r\n"
        "Final-Recipient: rfc822; hal@example.org\r\nAction: failed\r\nStatus: 5.2.1 (mailbox disabled)\r\n\r\n"
        "--b--\r\n";
    // Gina's block has Action delivered and status 2.0.0, so it is dropped and only hal's failed
    // block remains. Hal's status keeps only the code 5.2.1, without the parenthesised comment.
    BounceReport r = ReadBounce(mixed);
    EXPECT_EQ(r.kind, BounceKind::Bounce);
    ASSERT_EQ(r.recipients.size(), 1u);
    EXPECT_EQ(r.recipients[0].address, "hal@example.org");
    EXPECT_EQ(r.recipients[0].status, "5.2.1");
    EXPECT_EQ(r.recipients[0].cause, BounceCause::Mailbox);  // disabled: soft, not dead

    // A long diagnostic is cut to 300 bytes on a character's boundary, folded onto one line.
    std::string longer = mixed;
    std::string words;
    // Each pass appends a CRLF followed by a space, which folds the value over many continuation
    // lines. 120 passes give far more than 300 bytes, so the cut is certain to happen.
    for (int i = 0; i < 120; ++i) words += "\xc3\xa9t\xc3\xa9\r\n ";
    // The insertion point is the blank line that closes hal's block, so the Diagnostic-Code joins
    // the failed recipient's fields.
    longer.insert(longer.find("\r\n\r\n--b--"), "\r\nDiagnostic-Code: smtp; 550 " + words);
    r = ReadBounce(longer);
    ASSERT_EQ(r.recipients.size(), 1u);
    const std::string& d = r.recipients[0].diagnostic;
    EXPECT_LE(d.size(), 300u);
    // The lower bound shows the text was cut close to the limit rather than dropped or shortened
    // by a whole fold.
    EXPECT_GT(d.size(), 290u);
    EXPECT_EQ(d.find_first_of("\r\n"), std::string::npos);
    // The diagnostic must end on a complete repeated unit or on the 't', which shows that no
    // multi-byte sequence was split at the cut.
    EXPECT_TRUE(d.size() >= 2 && (d.substr(d.size() - 2) == "\xc3\xa9" || d.back() == 't')) << d;

    // A person's mail that mentions codes and addresses is no bounce; bytes that are no mail
    // neither.
    r = ReadBounce(
        "From: ann@example.org\r\nTo: owner@example.com\r\nSubject: Thanks\r\n\r\n"
        "Error 550 5.1.1 happened to bob@example.org, I think.\r\n");
    // Error numbers and an address in a person's body text do not make a bounce without a report
    // structure.
    EXPECT_EQ(r.kind, BounceKind::NotABounce);
    // The junk inputs are an empty string, seven bytes including a NUL (its length is given so the
    // embedded zero survives), and 5000 dashes that resemble boundary lines.
    for (const std::string& junk : {std::string(), std::string("\0\xff\r\n\r\n--", 7), std::string(5000, '-')})
        EXPECT_EQ(ReadBounce(junk).kind, BounceKind::NotABounce);

    // StatusClass returns the leading class digit for an accepted code and 0 otherwise. A
    // two-digit last part passes (5.1.10), but four digits, a missing part, an empty part, a
    // non-digit class and class 6 are all refused.
    for (const auto& [status, cls] : std::initializer_list<std::pair<const char*, char>>{{"5.1.1", '5'},
                                                                                         {"4.2.2", '4'},
                                                                                         {"2.0.0", '2'},
                                                                                         {"5.1.10", '5'},
                                                                                         {"5.1", 0},
                                                                                         {"6.1.1", 0},
                                                                                         {"5..1", 0},
                                                                                         {"5.1.1234", 0},
                                                                                         {"x.1.1", 0}})
        EXPECT_EQ(StatusClass(status), cls) << status;
}

TEST(BounceMailboxFile, RoundTripAndRefusals) {
    BounceMailbox m;
    // Option values are normalised as they are set, as the checks below show: the protocol is
    // lowercased and line ends are removed from the password.
    SetMailboxOption(m, "protocol", "POP3");
    SetMailboxOption(m, "host", " mail.example.com ");
    SetMailboxOption(m, "password", "p=w\r\nx");
    SetMailboxOption(m, "soft-limit", "5");
    EXPECT_EQ(m.protocol, "pop3");
    // With no port set, the port is derived from the protocol, giving 995 for pop3.
    EXPECT_EQ(m.effectivePort(), 995);
    EXPECT_EQ(m.password, "p=wx");  // no line end can reach the file
    // Writing to lines and reading back must reproduce an equal mailbox, including the password
    // whose '=' could be confused with a separator.
    EXPECT_EQ(MailboxFromLines(MailboxToLines(m)), m);
    // Each pair must throw ConversionError: an unsupported protocol, an unknown security value, a
    // port above 65535, a zero soft-limit and a non-numeric soft-days.
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
             {"protocol", "smtp"}, {"security", "ssl"}, {"port", "70000"}, {"soft-limit", "0"}, {"soft-days", "x"}})
        EXPECT_THROW(SetMailboxOption(m, name, value), ConversionError) << name;
    // A default-constructed mailbox reports itself as not configured.
    EXPECT_FALSE(BounceMailbox{}.isSet());
}

}  // namespace
}  // namespace listora

namespace listora {
namespace {

// The given headers go first, then fixed From, Subject and List-Unsubscribe headers, the latter
// folded over a mailto and an https entry with a one-click Post header. The body holds a From line
// that must not be read as a header.
std::string Arrived(const std::string& headers) {
    return headers +
           "Date: Sun, 13 Dec 2026 02:44:06 +0000\r\nFrom: \"owner@example.com\" <owner@example.com>\r\n"
           "Subject: News\r\nTo: bounces@example.com\r\nList-Unsubscribe: <mailto:u@example.com>,\r\n"
           " <https://example.com/s.php?step=unsubscribe&email=a%40b.org&token=x>\r\n"
           "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n\r\nHello\r\nFrom: nobody@else.org\r\n";
}

// Findings are flattened into "verdict TAB text" lines so the tests can search for substrings.
std::string Findings(const std::string& message) {
    std::string out;
    for (const PreflightFinding& f : JudgeArrivedMessage(message))
        out += std::string(VerdictWord(f.verdict)) + "\t" + f.text + "\n";
    return out;
}

// Each case adds headers to the same arrived message and lists the findings that must appear among
// those reported.
TEST(Preflight, JudgesSignatureAlignmentSignedFieldsAndAuthenticationResults) {
    struct Case {
        std::string headers;
        std::vector<std::string> expected;
    } cases[] = {
        {"",
         {"problem\tNo DKIM signature: the message is not signed. The large providers file unsigned bulk mail as spam; "
          "have the SMTP server sign with a DKIM key of example.com.",
          "note\tThe receiving server added no Authentication-Results"}},
        // Folded tags, upper-case field names, a second signature of the relay's own domain.
        {"DKIM-Signature: v=1; d=relay.net; s=r; h=from\r\nDKIM-Signature: v=1; d=news.Example.com; s=k; "
         "h=From:SUBJECT:list-unsubscribe:\r\n list-unsubscribe-post; bh=a; b=b\r\n",
         {"ok\tDKIM-Signature present: d=news.example.com, selector k.", "(relaxed alignment)",
          "ok\tThe signature covers From, Subject, List-Unsubscribe and List-Unsubscribe-Post."}},
        {"Authentication-Results: mx.example.net; spf=softfail smtp.mailfrom=example.com; dkim=none;\r\n"
         "\tdmarc=pass header.from=example.com\r\nAuthentication-Results: forged.example; spf=pass\r\n"
         "DKIM-Signature: v=1; d=mailer.example; s=s1; h=From:To\r\n",
         {"problem\tThe signature's domain mailer.example is not the From domain example.com: DMARC does not count it.",
          "problem\tThe signature does not cover Subject, List-Unsubscribe and List-Unsubscribe-Post: mail programs",
          "problem\tSPF: softfail.", "warning\tDKIM: none.", "ok\tDMARC: pass."}},
        // Only the receiving server's Received-SPF: SPF is known, the rest is not.
        {"Received-SPF: Pass (mx.example.net: domain of example.com designates 192.0.2.1)\r\n",
         {"ok\tSPF: pass.", "note\tDKIM: the receiving server gave no result."}},
    };
    // Expectations are matched as substrings, so their order and any extra findings do not matter,
    // and several of them are only prefixes of longer texts.
    for (const Case& c : cases) {
        const std::string out = Findings(Arrived(c.headers));
        for (const std::string& e : c.expected) EXPECT_NE(out.find(e), std::string::npos) << e << "\n" << out;
    }
    // "example.com" and "com" are no alignment: a bare top-level domain is nobody's organisation.
    const std::string tld = Findings(Arrived("DKIM-Signature: v=1; d=com; s=x; h=from\r\n"));
    EXPECT_NE(tld.find("problem\tThe signature's domain com is not the From domain"), std::string::npos) << tld;
    // About 110 KiB of body plus the headers comes to just over 110 KiB, which the size warning
    // states as 111 KB.
    EXPECT_NE(Findings(Arrived("") + std::string(110 * 1024, 'x')).find("warning\tThe message is 111 KB"),
              std::string::npos);
}

TEST(Preflight, TheUnsubscribeLinkAndItsPage) {
    // The https entry from the folded List-Unsubscribe header is returned and the mailto entry is
    // skipped.
    EXPECT_EQ(ListUnsubscribeUrl(Arrived("")), "https://example.com/s.php?step=unsubscribe&email=a%40b.org&token=x");
    // When the header holds only a mailto entry, the result is empty; an https link in the body
    // after the blank line is not used.
    EXPECT_EQ(ListUnsubscribeUrl("List-Unsubscribe: <mailto:u@example.com>\r\n\r\n<https://x.org/>"), "");
    EXPECT_EQ(ListUnsubscribeUrl(""), "");
    using V = PreflightFinding::Verdict;
    // A hidden token field counts as good. A form without a token, or a page with no form at all,
    // only draws a warning.
    EXPECT_EQ(JudgeUnsubscribePage("<input type=\"hidden\" name=\"token\" value=\"x\">", "").verdict, V::Good);
    EXPECT_EQ(JudgeUnsubscribePage("<input type=\"hidden\" name=\"step\" value=\"unsubscribe\">", "").verdict,
              V::Warning);
    EXPECT_EQ(JudgeUnsubscribePage("<html>Welcome</html>", "").verdict, V::Warning);
    // An empty page together with a fetch error is a problem, and the error text is appended to a
    // fixed prefix.
    const PreflightFinding down = JudgeUnsubscribePage("", "The site answered with HTTP status 404 (Not Found).");
    EXPECT_EQ(down.verdict, V::Problem);
    EXPECT_EQ(down.text, "The unsubscribe link does not answer: The site answered with HTTP status 404 (Not Found).");
}

}  // namespace
}  // namespace listora
