// The bounce check end to end: listora-cli reads a real Dovecot over IMAP and POP3, filled with
// the reports real servers write, and acts on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "cli_fixture.h"
#include "core/send/journal.h"
#include "core/store/post_unit.h"
#include "core/text/text_file.h"
#include "dovecot_server.h"
#include "fake_imap.h"
#include "smtp_test_server.h"

namespace listora {
namespace {

std::string Sample(const std::string& name) {
    std::string bytes;
    EXPECT_TRUE(ReadFileIfExists(std::string(LISTORA_GOLDEN_DIR) + "/bounces/" + name, bytes)) << name;
    return bytes;
}

// The sample as a report about one of our letters: the returned letter's Message-ID it was
// written with replaced by the one our letter really carried.
struct Sampled {
    const char* file;
    const char* returnedId;  // as the sample has it
    const char* to;
};
const Sampled kSamples[] = {
    {"postfix-hard.eml", "<6759a1b0.1234abcd.1@example.com>", "bob@example.org"},
    {"exim-hard.eml", "<6759a1b0.99aa77cc.2@example.com>", "carol@example.org"},
    {"webmail-soft.eml", "<6759a1b0.55.3@example.com>", "dave@example.net"},
    {"exchange-hard.eml", "<6759a1b0.77.4@example.com>", "erin@corp.example.org"},
};

std::string About(const std::string& file, const std::map<std::string, std::string>& ids) {
    std::string bytes = Sample(file);
    for (const Sampled& k : kSamples) {
        if (file != k.file) continue;
        const std::string real = ids.at(k.to), old = k.returnedId;
        for (std::size_t at = bytes.find(old); at != std::string::npos; at = bytes.find(old, at + real.size()))
            bytes.replace(at, old.size(), real);
    }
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
    // Sends "Monthly news" to the six subscribers through the test's server; returns the
    // Message-ID each letter carried, by recipient.
    std::map<std::string, std::string> SendNews(test::SmtpTestServer& smtp) {
        AddServer(smtp.port());
        const Result r = Run({"send", "Shop", "--subject", "Monthly news", "--from", "owner@example.com", "--text",
                              io.file("body.txt")});
        EXPECT_EQ(r.code, 0) << r.err;
        std::map<std::string, std::string> ids;
        for (const auto& m : smtp.messages(6)) ids[m.rcptTo.front()] = m.header("Message-Id");
        EXPECT_EQ(ids.size(), 6u);
        return ids;
    }
    static bool Has(const Lines& lines, const std::string& part) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
};

TEST_F(BouncesTest, HardSoftAndAutoRepliesOverImapEachCountedOnce) {
    // A real send first: the reports come back about its letters.
    test::SmtpTestServer smtp;
    const std::map<std::string, std::string> ids = SendNews(smtp);

    test::DovecotServer dovecot;
    for (const char* f : {"postfix-hard.eml", "exim-hard.eml", "webmail-soft.eml", "exchange-hard.eml", "autoreply.eml",
                          "never-sent.eml"})
        dovecot.deliver(About(f, ids));
    const Result set = Mailbox("imap", dovecot.imapPort());
    ASSERT_EQ(set.code, 0) << set.err;
    EXPECT_NE(set.out.find("password\t(set)"), std::string::npos) << set.out;
    EXPECT_EQ(set.out.find("secret"), std::string::npos);  // never shown

    // A dry run judges and changes nothing, here or in the mailbox.
    const std::string before = Files();
    Result r = Run({"bounces", "Shop", "--dry-run", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"messages\":6,\"hard\":3,\"soft\":0,\"complaints\":0,\"senderSide\":0,\"delayed\":1,"
                         "\"autoReplies\":1,\"unattributed\":1,\"other\":0"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"suppressed\":3,\"dryRun\":true"), std::string::npos) << r.out;
    EXPECT_EQ(Files(), before);
    EXPECT_EQ(dovecot.count("INBOX"), 6u);

    r = Run({"bounces", "Shop"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Read 6 messages: 3 dead addresses, 0 soft, 0 complaints, 0 refused because of the sender, "
                         "1 delayed, 1 automatic replies, 1 not tied to a letter of ours."),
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
    dovecot.deliver(Again(About("webmail-soft.eml", ids), 1));
    dovecot.deliver(Again(About("webmail-soft.eml", ids), 2));
    dovecot.deliver(About("postfix-hard.eml", ids));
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

    std::map<std::string, std::string> ids;
    for (const auto& m : got) ids[m.rcptTo.front()] = m.header("Message-Id");
    auto dsn = [&](const std::string& to, const std::string& status, const std::string& diag,
                   const std::string& action) {
        return "From: MAILER-DAEMON@mx.example.net\r\nTo: owner@example.com\r\nSubject: Undelivered Mail\r\n"
               "Message-Id: <" +
               std::to_string(std::hash<std::string>{}(to + diag + action)) +
               "@mx.example.net>\r\n"
               "MIME-Version: 1.0\r\nContent-Type: multipart/report; report-type=delivery-status; boundary=B\r\n\r\n"
               "--B\r\nContent-Type: text/plain\r\n\r\nReport.\r\n--B\r\nContent-Type: message/delivery-status\r\n\r\n"
               "Reporting-MTA: dns; mx.example.net\r\n\r\nFinal-Recipient: rfc822; " +
               to + "\r\nAction: " + action + "\r\nStatus: " + status + "\r\nDiagnostic-Code: smtp; " + diag +
               "\r\n\r\n--B\r\nContent-Type: text/rfc822-headers\r\n\r\nFrom: owner@example.com\r\nTo: " + to +
               "\r\nMessage-Id: " + ids[to] + "\r\n\r\n--B--\r\n";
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

// Only a report that carries our signature for the letter and its address moves anybody: forged
// and altered ones wait for review, and people's own mail is left where it is, unread.
TEST_F(BouncesTest, OnlySignedReportsMoveAnybodyAndPeoplesMailIsLeftAlone) {
    test::SmtpTestServer smtp;
    std::map<std::string, std::string> ids = SendNews(smtp);
    const JournalContent sent = ReadJournal(ListJournals(DataFolder(data.path()), "Shop").back());
    const std::string tag = sent.letter.idTag;
    auto placeOf = [&](const std::string& address) {
        for (std::size_t i = 0; i < sent.recipients.size(); ++i)
            if (sent.recipients[i].find(address) != std::string::npos) return std::to_string(i);
        return std::string("?");
    };
    int n = 0;
    auto dsn = [&](const std::string& to, const std::string& returnedId, const std::string& reportTo) {
        std::string m =
            "From: MAILER-DAEMON@mx.other.example\r\nTo: " + reportTo +
            "\r\nSubject: Undelivered Mail Returned to Sender\r\nMessage-Id: <report" + std::to_string(++n) +
            "@mx.other.example>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/report; report-type=delivery-status; boundary=B\r\n\r\n"
            "--B\r\nContent-Type: text/plain\r\n\r\nYour letter could not be delivered.\r\n"
            "--B\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.other.example"
            "\r\n\r\nFinal-Recipient: rfc822; " +
            to + "\r\nAction: failed\r\nStatus: 5.1.1\r\nDiagnostic-Code: smtp; 550 5.1.1 User unknown\r\n\r\n";
        if (!returnedId.empty())
            m += "--B\r\nContent-Type: text/rfc822-headers\r\n\r\nFrom: owner@example.com\r\nTo: " + to +
                 "\r\nSubject: Monthly news\r\nMessage-Id: " + returnedId + "\r\n\r\n";
        return m + "--B--\r\n";
    };
    test::DovecotServer dovecot;
    // Genuine: bob's own letter came back.
    dovecot.deliver(dsn("bob@example.org", ids["bob@example.org"], "owner@example.com"));
    // Bob's Message-ID counted through to carol's place.
    std::string countedThrough = ids["bob@example.org"];
    countedThrough.replace(countedThrough.find("." + placeOf("bob@example.org") + "."), 3,
                           "." + placeOf("carol@example.org") + ".");
    dovecot.deliver(dsn("carol@example.org", countedThrough, "owner@example.com"));
    // A plain notice of another host naming three subscribers.
    dovecot.deliver(
        "From: MAILER-DAEMON@relay.other.example (Mail Delivery System)\r\nTo: owner@example.com\r\n"
        "Subject: Undelivered Mail Returned to Sender\r\nMessage-Id: <plain1@relay.other.example>\r\n\r\n"
        "This is the mail system at host relay.other.example.\r\n\r\n"
        "I'm sorry to have to inform you that your message could not\r\nbe delivered to one or more recipients.\r\n\r\n"
        "<dave@example.net>: host mx.example.net said: 550 5.1.1 User unknown\r\n\r\n"
        "<erin@corp.example.org>: host mx.corp.example.org said: 550 5.1.1 User unknown\r\n\r\n"
        "<frank@example.org>: host mx.example.org said: 550 5.1.1 User unknown\r\n");
    // An abuse report about a letter that is not ours.
    dovecot.deliver(
        "From: fbl@fbl.other.example\r\nTo: owner@example.com\r\nSubject: Complaint\r\n"
        "Message-Id: <fbl9@fbl.other.example>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/report; report-type=feedback-report; boundary=F\r\n\r\n"
        "--F\r\nContent-Type: text/plain\r\n\r\nAn abuse report.\r\n"
        "--F\r\nContent-Type: message/feedback-report\r\n\r\nFeedback-Type: abuse\r\nVersion: 1\r\n"
        "Original-Rcpt-To: ann@example.org\r\n\r\n"
        "--F\r\nContent-Type: text/rfc822-headers\r\n\r\nFrom: owner@example.com\r\nTo: ann@example.org\r\n"
        "Message-Id: <1234.5678@mail.other.example>\r\n\r\n--F--\r\n");
    // A VERP address with a signature of nobody's.
    dovecot.deliver(dsn("dave@example.net", "",
                        "owner+ls." + tag + "." + placeOf("dave@example.net") + ".0123456789abcdef@example.com"));
    // Bob's genuine report replayed with frank's address.
    std::string replay = dsn("bob@example.org", ids["bob@example.org"], "owner@example.com");
    for (std::size_t at = replay.find("bob@example.org"); at != std::string::npos;
         at = replay.find("bob@example.org", at))
        replay.replace(at, 15, "frank@example.org");
    dovecot.deliver(replay);
    // A subscriber's question and her vacation notice.
    dovecot.deliver(
        "From: Ann <ann@example.org>\r\nTo: owner@example.com\r\nSubject: Re: Monthly news\r\n"
        "Message-Id: <q1@example.org>\r\nIn-Reply-To: " +
        ids["ann@example.org"] + "\r\n\r\nWhat is the price of the wool hats?\r\n");
    dovecot.deliver(
        "From: Carol <carol@example.org>\r\nTo: owner@example.com\r\nSubject: Out of office\r\n"
        "Message-Id: <v1@example.org>\r\nAuto-Submitted: auto-replied\r\n\r\nAway until Monday.\r\n");
    ASSERT_EQ(Mailbox("imap", dovecot.imapPort()).code, 0);

    Result r = Run({"bounces", "Shop", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"messages\":8,\"hard\":1,\"soft\":0,\"complaints\":0,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"autoReplies\":1,\"unattributed\":5,\"other\":1,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"suppressed\":1,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("{\"kind\":\"bounce\",\"cause\":\"dead address\",\"addresses\":[\"bob@example.org\"],"
                         "\"attributed\":true"),
              std::string::npos)
        << r.out;
    Lines s = Suppressed();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_TRUE(Has(s, "bob@example.org\t"));
    // The reply stays where it was, unread; the reports and the vacation notice are handled.
    EXPECT_EQ(dovecot.count("INBOX"), 1u);
    EXPECT_EQ(dovecot.unread("INBOX"), 1u);
    EXPECT_EQ(dovecot.count("Handled bounces"), 7u);

    // The five wait for review, each with what it names and why it moved nobody.
    r = Run({"bounces", "Shop", "--review"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("5 reports wait for review."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2. dead address dave@example.net, erin@corp.example.org, frank@example.org 5.1.1"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("not acted on: its signature does not hold"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("not acted on: it names another address than the letter it returns"), std::string::npos)
        << r.out;
    // The user trusts the plain notice: its three addresses are suppressed, and only those.
    r = Run({"bounces", "Shop", "--accept", "2"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Suppressed 3 addresses from 1 report you confirmed."), std::string::npos) << r.out;
    s = Suppressed();
    EXPECT_EQ(s.size(), 4u);
    EXPECT_TRUE(Has(s, "frank@example.org\t") && Has(s, "(confirmed by you)"));
    EXPECT_FALSE(Has(s, "carol@example.org") || Has(s, "ann@example.org"));
    EXPECT_EQ(Run({"bounces", "Shop", "--accept", "5"}).code, 2);  // only four are left
    r = Run({"bounces", "Shop", "--dismiss", "all"});
    EXPECT_NE(r.out.find("Dismissed 4 reports; nobody was suppressed."), std::string::npos) << r.out;
    EXPECT_EQ(Run({"bounces", "Shop", "--review", "--json"}).out, "[]\n");
    EXPECT_EQ(Suppressed().size(), 4u);
}

// A mailbox that claims more than it holds, or keeps the check waiting, ends the check with a
// clear error, and nothing is suppressed.
TEST_F(BouncesTest, AHostileMailboxEndsTheCheckWithinItsBound) {
    struct Case {
        const char* what;
        test::FakeImapOptions options;
        std::vector<std::string> extra;
        const char* says;
    } cases[] = {
        {"an inflated count with empty searches", {}, {}, "holds 99999999999999 messages, but its search"},
        {"a server that goes quiet", {"5", "", true}, {"--time-limit", "2"}, "seconds (the limit)"},
    };
    for (const Case& c : cases) {
        test::FakeImap imap(c.options);
        ASSERT_EQ(Mailbox("imap", imap.port()).code, 0);
        std::vector<std::string> args{"bounces", "Shop"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result r = Run(args);
        EXPECT_EQ(r.code, 1) << c.what;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("nothing was suppressed"), std::string::npos) << c.what << ": " << r.err;
        EXPECT_LT(imap.commands(), 20) << c.what;  // no round trips for messages that are not there
        EXPECT_TRUE(Suppressed().empty()) << c.what;
    }
}

TEST_F(BouncesTest, Pop3RemembersWhatItReadAndDeletesNothing) {
    test::SmtpTestServer smtp;
    const std::map<std::string, std::string> ids = SendNews(smtp);
    test::DovecotServer dovecot;
    dovecot.deliver(About("postfix-hard.eml", ids));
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
    // None of them is a report: all are left as they were, unread.
    EXPECT_EQ(dovecot.unread(), 2003u);
}

TEST_F(BouncesTest, StartTlsWithTheCertificateVerifiedAndClearErrors) {
    test::SmtpTestServer smtp;
    const std::map<std::string, std::string> ids = SendNews(smtp);
    test::DovecotServer dovecot(/*tls=*/true);
    dovecot.deliver(About("exim-hard.eml", ids));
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
