// The deliverability check end to end: the test message goes through a real SMTP server, arrives
// in a real Dovecot as a receiving server would file it (signed on the way, with its
// Authentication-Results), and its unsubscribe link is opened on the real site script.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/store/post_unit.h"
#include "dovecot_server.h"
#include "smtp_test_server.h"
#include "web_script_fixture.h"

namespace listora {
namespace {

class PreflightTest : public WebScriptTest {
protected:
    void SetUp() override {
        WebScriptTest::SetUp();
        if (HasFatalFailure()) return;
        RPostUnit ann;
        ann.ID = "id1";
        ann.email = "ann@example.org";
        ann.name = "Ann";
        ann.status = "old";
        data.write("shop_subscr.txt", PostUnitToText(ann) + "\r\n");
        ASSERT_EQ(Run({"servers", "add", "--name", "Test", "--host", "127.0.0.1", "--port", std::to_string(smtp.port()),
                       "--login", "user", "--password", "secret", "--security", "none"})
                      .code,
                  0);
        io.write("pw", "secret\n");
        io.write("body.txt", "Hello <!=userName>\n");
    }
    Result Mailbox(const std::string& protocol, int mailPort, const std::string& address) {
        return Run({"mailbox", "Shop", "--protocol", protocol, "--host", "127.0.0.1", "--port",
                    std::to_string(mailPort), "--security", "none", "--login", "bounces", "--password-file",
                    io.file("pw"), "--address", address});
    }
    std::vector<std::string> Preflight(const std::string& timeout = "60") {
        return {"preflight",
                "Shop",
                "--subject",
                "News",
                "--from",
                "owner@example.com",
                "--text",
                io.file("body.txt"),
                "--list-unsubscribe",
                "--timeout",
                timeout};
    }
    test::SmtpTestServer smtp;
    test::DovecotServer dovecot;
};

TEST_F(PreflightTest, JudgesTheMessageAsItArrivedAndOpensItsLinkWithoutUnsubscribing) {
    ASSERT_EQ(Mailbox("imap", dovecot.imapPort(), "bounces@example.com").code, 0);
    Result r;
    std::thread cli([&] { r = Run(Preflight()); });
    // The relay signs, but leaves List-Unsubscribe-Post out of h=; the receiving server says
    // what it found.
    const std::vector<test::Delivered> sent = smtp.messages(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rcptTo, std::vector<std::string>{"bounces@example.com"});
    const std::string link = sent[0].header("List-Unsubscribe");
    EXPECT_NE(link.find("&token="), std::string::npos) << link;
    EXPECT_EQ(link.find("ann"), std::string::npos) << link;  // the address only sealed in the token
    dovecot.deliver(
        "Authentication-Results: mx.example.net; spf=pass smtp.mailfrom=example.com;\r\n"
        "\tdkim=pass header.d=example.com; dmarc=fail (p=none) header.from=example.com\r\n"
        "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.com; s=mail;\r\n"
        "\th=From:To:Subject:Date:Message-Id:\r\n\t List-Unsubscribe; bh=abc=; b=def=\r\n" +
        sent[0].data);
    cli.join();
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    for (const char* line :
         {"ok\tDKIM-Signature present: d=example.com, selector mail.",
          "ok\tThe signature's domain is the From domain example.com.",
          "problem\tThe signature does not cover List-Unsubscribe-Post: mail programs", "ok\tSPF: pass.",
          "ok\tDKIM: pass.", "problem\tDMARC: fail.", "note\tThe message is ",
          "ok\tThe unsubscribe link answers: the script accepts the link's signature and shows its test page",
          "2 problems, 0 warnings."})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_NE(r.err.find("Waiting for it in INBOX"), std::string::npos) << r.err;
    // Opening the link changed nothing at the site; the test message left the inbox.
    const Result unsubscribers = Run({"check-unsubscribers", "Shop"});
    EXPECT_EQ(unsubscribers.code, 0) << unsubscribers.err;
    EXPECT_NE(unsubscribers.out.find("There are no new unsubscription requests."), std::string::npos)
        << unsubscribers.out;
    EXPECT_EQ(dovecot.count("INBOX"), 0u);
    EXPECT_EQ(dovecot.count("Handled bounces"), 1u);

    // The same, as JSON, with a signature that covers everything and a script that no longer
    // knows the link's secret.
    Configure("$config['link_secrets']['Shop'] = '" + std::string(64, 'a') + "';\n");
    std::thread again([&] {
        std::vector<std::string> args = Preflight();
        args.push_back("--json");
        r = Run(args);
    });
    const std::vector<test::Delivered> both = smtp.messages(2);
    ASSERT_EQ(both.size(), 2u);
    dovecot.deliver(
        "DKIM-Signature: v=1; d=news.example.com; s=k; h=from:subject:list-unsubscribe:\r\n"
        " list-unsubscribe-post; bh=a; b=b\r\n" +
        both[1].data);
    again.join();
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    for (const char* part : {"\"problems\":0,\"warnings\":1", "(relaxed alignment)",
                             "{\"verdict\":\"ok\",\"text\":\"The signature covers From, Subject, List-Unsubscribe and "
                             "List-Unsubscribe-Post.\"}",
                             "\"verdict\":\"note\",\"text\":\"The receiving server added no Authentication-Results",
                             "\"verdict\":\"warning\",\"text\":\"The unsubscribe link answers, but the script does not "
                             "accept its signature"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

TEST_F(PreflightTest, SaysWhyWhenItCannotCheck) {
    // No mailbox, a POP3 one, one without an address: refused before anything is sent.
    Result r = Run(Preflight());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("has no bounce mailbox"), std::string::npos) << r.err;
    ASSERT_EQ(Mailbox("pop3", dovecot.pop3Port(), "bounces@example.com").code, 0);
    r = Run(Preflight());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("this bounce mailbox uses POP3"), std::string::npos) << r.err;
    ASSERT_EQ(
        Run({"mailbox", "Shop", "--protocol", "imap", "--port", std::to_string(dovecot.imapPort()), "--address", ""})
            .code,
        0);
    r = Run(Preflight());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("no address of its own"), std::string::npos) << r.err;
    EXPECT_TRUE(smtp.messages().empty());

    // A message that never arrives (the server keeps it): a clear end after the time-out.
    ASSERT_EQ(Mailbox("imap", dovecot.imapPort(), "bounces@example.com").code, 0);
    r = Run(Preflight("3"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("did not arrive in INBOX within 3 seconds"), std::string::npos) << r.err;
    EXPECT_EQ(smtp.messages(1).size(), 1u);
    // A usage error for a time-out that is no number.
    EXPECT_EQ(Run(Preflight("soon")).code, 2);
}

}  // namespace
}  // namespace listora
