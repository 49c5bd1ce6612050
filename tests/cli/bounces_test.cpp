// The bounce check end to end: listora-cli reads a real Dovecot over IMAP and POP3, filled with
// the reports real servers write, and acts on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "cli_fixture.h"
#include "core/mail/journal.h"
#include "core/store/post_unit.h"
#include "core/text/text_file.h"
#include "dovecot_server.h"
#include "smtp_test_server.h"

namespace listora {
namespace {

std::string Sample(const std::string& name) {
    std::string bytes;
    EXPECT_TRUE(ReadFileIfExists(std::string(LISTORA_GOLDEN_DIR) + "/bounces/" + name, bytes)) << name;
    return bytes;
}

// The same report again, as a new message (another Message-ID).
std::string Again(std::string bytes, int n) {
    const std::string id = "Message-ID: <5fd48b4a.1c69fb81.0001.GMR@mx.google.example>";
    const std::size_t at = bytes.find(id);
    if (at != std::string::npos)
        bytes.replace(at, id.size(), "Message-ID: <again" + std::to_string(n) + "@mx.google.example>");
    return bytes;
}

class BouncesTest : public CliTest {
protected:
    void SetUp() override {
        AddShop();
        std::string text;
        int i = 0;
        for (const char* e : {"bob@example.org", "carol@example.org", "dave@example.net", "erin@corp.example.org",
                              "frank@example.org", "ann@example.org"}) {
            RPostUnit r;
            r.ID = "id" + std::to_string(++i);
            r.email = e;
            r.status = "old";
            text += PostUnitToText(r) + "\r\n";
        }
        data.write("shop_subscr.txt", text);
        io.write("pw", "secret\n");
    }
    Result Mailbox(const std::string& protocol, int port, const std::string& security = "none") {
        return Run({"mailbox", "Shop", "--protocol", protocol, "--host", "127.0.0.1", "--port", std::to_string(port),
                    "--security", security, "--login", "bounces", "--password-file", io.file("pw")});
    }
    Lines Suppressed() {
        Lines lines;
        ReadLinesIfExists(data.file("shop_suppress.txt"), lines);
        return lines;
    }
    // The data folder's files, but the lock a check holds while it runs.
    std::string Files() {
        std::string s = test::Snapshot(data.path());
        const std::size_t at = s.find("shop_bounces.checking:\n");
        if (at != std::string::npos) s.erase(at, s.find("\n\n", at) + 2 - at);
        return s;
    }
    // The test's SMTP server as the default, and a letter's text in "body.txt".
    void AddServer(int port) {
        ASSERT_EQ(Run({"servers", "add", "--name", "Test", "--host", "127.0.0.1", "--port", std::to_string(port),
                       "--login", "user", "--password", "secret", "--security", "none"})
                      .code,
                  0);
        io.write("body.txt", "Hello\n");
    }
    static bool Has(const Lines& lines, const std::string& part) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
};

TEST_F(BouncesTest, HardSoftAndAutoRepliesOverImapEachCountedOnce) {
    // A real send first, so that the bounces have a journal to be noted in.
    test::SmtpTestServer smtp;
    AddServer(smtp.port());
    ASSERT_EQ(
        Run({"send", "Shop", "--subject", "Monthly news", "--from", "owner@example.com", "--text", io.file("body.txt")})
            .code,
        0);

    test::DovecotServer dovecot;
    for (const char* f : {"postfix-hard.eml", "exim-hard.eml", "webmail-soft.eml", "exchange-hard.eml", "autoreply.eml",
                          "never-sent.eml"})
        dovecot.deliver(Sample(f));
    const Result set = Mailbox("imap", dovecot.imapPort());
    ASSERT_EQ(set.code, 0) << set.err;
    EXPECT_NE(set.out.find("password\t(set)"), std::string::npos) << set.out;
    EXPECT_EQ(set.out.find("secret"), std::string::npos);  // never shown

    // A dry run judges and changes nothing, here or in the mailbox.
    const std::string before = Files();
    Result r = Run({"bounces", "Shop", "--dry-run", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"messages\":6,\"hard\":3,\"soft\":0,\"complaints\":0,\"senderSide\":0,\"delayed\":1,"
                         "\"autoReplies\":1,\"unmatched\":1,\"other\":0"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"suppressed\":3,\"dryRun\":true"), std::string::npos) << r.out;
    EXPECT_EQ(Files(), before);
    EXPECT_EQ(dovecot.count("INBOX"), 6u);

    r = Run({"bounces", "Shop"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Read 6 messages: 3 dead addresses, 0 soft, 0 complaints, 0 refused because of the sender, "
                         "1 delayed, 1 automatic replies, 1 unmatched, 0 other."),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Suppressed 3 addresses."), std::string::npos) << r.out;
    Lines s = Suppressed();
    EXPECT_EQ(s.size(), 3u);
    EXPECT_TRUE(Has(s, "bob@example.org\t"));
    EXPECT_TRUE(Has(s, "bounced: 5.1.1"));
    EXPECT_TRUE(Has(s, "erin@corp.example.org\t"));
    EXPECT_FALSE(Has(s, "dave@example.net"));  // a "delayed" notice never counts
    EXPECT_FALSE(Has(s, "stranger@"));
    // Handled reports are moved, never deleted.
    EXPECT_EQ(dovecot.count("INBOX"), 0u);
    EXPECT_EQ(dovecot.count("Handled bounces"), 6u);
    const Lines journals = ListJournals(DataFolder(data.path()), "Shop");
    ASSERT_EQ(journals.size(), 1u);
    JournalContent j = ReadJournal(journals.back());
    EXPECT_EQ(j.bounces.size(), 3u);
    EXPECT_EQ(j.counts().sent, 6u);  // what the server said at the time stays

    // Two more "delayed" notices about dave's letter suppress nobody; a report read again counts
    // nothing twice.
    dovecot.deliver(Again(Sample("webmail-soft.eml"), 1));
    dovecot.deliver(Again(Sample("webmail-soft.eml"), 2));
    dovecot.deliver(Sample("postfix-hard.eml"));
    r = Run({"bounces", "Shop"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Suppressed 0 addresses."), std::string::npos) << r.out;
    s = Suppressed();
    EXPECT_FALSE(Has(s, "dave@example.net\t"));
    j = ReadJournal(journals.back());
    EXPECT_EQ(j.bounces.size(), 3u);  // bob's report again adds nothing
}

// A send, the reports that come back for it (a dead address, a complaint that names nobody but
// the letter, refusals because of the sender, a full mailbox, delays), the check, and a second
// send that skips exactly the dead address and the complainer.
TEST_F(BouncesTest, CausesDecideWhoIsSuppressedAndTheSenderHearsOfItsOwnProblems) {
    test::SmtpTestServer smtp;
    AddServer(smtp.port());
    const std::vector<std::string> send = {
        "send", "Shop", "--subject", "News", "--from", "owner@example.com", "--text", io.file("body.txt")};
    ASSERT_EQ(Run(send).code, 0);
    const Lines journals = ListJournals(DataFolder(data.path()), "Shop");
    ASSERT_EQ(journals.size(), 1u);
    const JournalContent sent = ReadJournal(journals.back());
    ASSERT_EQ(sent.letter.idTag.size(), 16u);
    // Each letter's Message-ID names its send and place.
    const auto got = smtp.messages(6);
    ASSERT_EQ(got.size(), 6u);
    std::string carolsId;
    for (const auto& m : got)
        if (m.rcptTo == std::vector<std::string>{"carol@example.org"}) carolsId = m.header("Message-Id");
    EXPECT_EQ(carolsId.rfind("<ls." + sent.letter.idTag + ".1.", 0), 0u) << carolsId;

    auto dsn = [](const std::string& to, const std::string& status, const std::string& diag,
                  const std::string& action) {
        return "From: MAILER-DAEMON@mx.example.net\r\nTo: owner@example.com\r\nSubject: Undelivered Mail\r\n"
               "Message-Id: <" +
               std::to_string(std::hash<std::string>{}(to + diag + action)) +
               "@mx.example.net>\r\n"
               "MIME-Version: 1.0\r\nContent-Type: multipart/report; report-type=delivery-status; boundary=B\r\n\r\n"
               "--B\r\nContent-Type: text/plain\r\n\r\nReport.\r\n--B\r\nContent-Type: message/delivery-status\r\n\r\n"
               "Reporting-MTA: dns; mx.example.net\r\n\r\nFinal-Recipient: rfc822; " +
               to + "\r\nAction: " + action + "\r\nStatus: " + status + "\r\nDiagnostic-Code: smtp; " + diag +
               "\r\n\r\n--B--\r\n";
    };
    test::DovecotServer dovecot;
    dovecot.deliver(dsn("bob@example.org", "5.1.1", "550 5.1.1 User unknown", "failed"));
    dovecot.deliver(dsn("dave@example.net", "5.7.26",
                        "550 5.7.26 Unauthenticated email is not accepted due to domain's DMARC policy", "failed"));
    dovecot.deliver(
        dsn("frank@example.org", "5.7.1", "554 5.7.1 Client host blocked using zen.spamhaus.org", "failed"));
    dovecot.deliver(dsn("erin@corp.example.org", "5.2.2", "552 5.2.2 Mailbox full", "failed"));
    for (int i = 0; i < 3; ++i)
        dovecot.deliver(dsn("ann@example.org", "4.4.1", "Connection timed out " + std::to_string(i), "delayed"));
    // The complaint names no recipient (the provider redacted it): its letter's Message-ID does.
    dovecot.deliver(
        "From: fbl@fbl.example.net\r\nTo: owner@example.com\r\nSubject: Complaint\r\n"
        "Message-Id: <fbl1@fbl.example.net>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/report; report-type=feedback-report; boundary=F\r\n\r\n"
        "--F\r\nContent-Type: text/plain\r\n\r\nAn abuse report.\r\n"
        "--F\r\nContent-Type: message/feedback-report\r\n\r\nFeedback-Type: abuse\r\nVersion: 1\r\n\r\n"
        "--F\r\nContent-Type: text/rfc822-headers\r\n\r\nFrom: owner@example.com\r\nTo: redacted@fbl.example.net\r\n"
        "Message-Id: " +
        carolsId + "\r\n\r\n--F--\r\n");
    ASSERT_EQ(Mailbox("imap", dovecot.imapPort()).code, 0);
    Result r = Run({"bounces", "Shop"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Read 8 messages: 1 dead addresses, 1 soft, 1 complaints, 2 refused because of the sender, "
                         "3 delayed"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("example.net refused 1 letter: 5.7.26 the domain's DMARC check failed: check DKIM and SPF of "
                         "example.com; no address was suppressed."),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("2 receiving domains refused letters for the sender's reputation or authentication"),
              std::string::npos)
        << r.out;
    const Lines s = Suppressed();
    EXPECT_EQ(s.size(), 2u);
    EXPECT_TRUE(Has(s, "bob@example.org\t"));
    EXPECT_TRUE(Has(s, "carol@example.org\t") && Has(s, "complained (marked as spam)"));
    // The send's journal keeps the sender's problems.
    r = Run({"sends", "Shop", "--show", journals.back().substr(journals.back().rfind('/') + 1)});
    EXPECT_NE(r.out.find("example.net\texample.net refused 1 letter: 5.7.26"), std::string::npos) << r.out;

    // The next send skips exactly the dead address and the complainer.
    r = Run(std::vector<std::string>(send.begin(), send.end()));
    ASSERT_EQ(r.code, 0) << r.err;
    const auto again = smtp.messages(10);
    ASSERT_EQ(again.size(), 10u);
    std::vector<std::string> second;
    for (std::size_t i = 6; i < again.size(); ++i) second.push_back(again[i].rcptTo.front());
    std::sort(second.begin(), second.end());
    EXPECT_EQ(second, (std::vector<std::string>{"ann@example.org", "dave@example.net", "erin@corp.example.org",
                                                "frank@example.org"}));
}

TEST_F(BouncesTest, Pop3RemembersWhatItReadAndDeletesNothing) {
    test::DovecotServer dovecot;
    dovecot.deliver(Sample("postfix-hard.eml"));
    dovecot.deliver(Sample("autoreply.eml"));
    ASSERT_EQ(Mailbox("pop3", dovecot.pop3Port()).code, 0);
    Result r = Run({"bounces", "Shop", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"messages\":2,\"hard\":1,\"soft\":0,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"autoReplies\":1,"), std::string::npos) << r.out;
    // Each bounce an object, not a line to take apart.
    EXPECT_NE(r.out.find("\"bounces\":[{\"address\":\"bob@example.org\",\"cause\":\"dead address\",\"status\":\"5."),
              std::string::npos)
        << r.out;
    r = Run({"bounces", "Shop", "--json"});
    EXPECT_NE(r.out.find("\"messages\":0,"), std::string::npos) << r.out;
    EXPECT_EQ(dovecot.count("INBOX"), 2u);
    EXPECT_TRUE(Has(Suppressed(), "bob@example.org\t"));
}

TEST_F(BouncesTest, AFolderLargerThanOneSliceIsReadWhole) {
    // The folder is listed 2,000 messages at a time: the slices meet without a gap or a repeat.
    test::DovecotServer dovecot;
    for (int i = 0; i < 2003; ++i)
        dovecot.deliver("From: news@example.com\r\nSubject: note " + std::to_string(i) + "\r\n\r\nHello\r\n");
    ASSERT_EQ(Mailbox("imap", dovecot.imapPort()).code, 0);
    const Result r = Run({"bounces", "Shop", "--dry-run", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"messages\":2003,"), std::string::npos) << r.out.substr(0, 200);
    EXPECT_NE(r.out.find("\"other\":2003,"), std::string::npos) << r.out.substr(0, 200);
}

TEST_F(BouncesTest, StartTlsWithTheCertificateVerifiedAndClearErrors) {
    test::DovecotServer dovecot(/*tls=*/true);
    dovecot.deliver(Sample("exim-hard.eml"));
    ASSERT_EQ(Mailbox("imap", dovecot.imapPort(), "starttls").code, 0);
    // Not trusted without the test's CA: nothing read, nothing changed.
    Result r = Run({"bounces", "Shop", "--json"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("The bounce check failed"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.rfind("{\"failed\":true,\"reason\":\"The bounce check failed", 0), 0u) << r.out;  // for scripts too
    EXPECT_EQ(dovecot.count("INBOX"), 1u);
    r = Run({"bounces", "Shop", "--ca-file", dovecot.caFile()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(Suppressed(), "carol@example.org\t"));

    io.write("pw", "wrong\n");
    ASSERT_EQ(Mailbox("imap", dovecot.imapsPort(), "tls").code, 0);
    r = Run({"bounces", "Shop", "--ca-file", dovecot.caFile()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("login"), std::string::npos) << r.err;

    EXPECT_EQ(Run({"mailbox", "Shop", "--protocol", "smtp"}).code, 2);
    EXPECT_EQ(Run({"bounces", "Nobody"}).code, 1);
}

}  // namespace
}  // namespace listora
