// The deliverability check end to end: the test message goes through a real SMTP server, arrives
// in a real Dovecot as a receiving server would file it (signed on the way, with its
// Authentication-Results), and its unsubscribe link is opened on the real site script.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "../core/sample_pictures.h"
#include "core/store/post_unit.h"
#include "dovecot_server.h"
#include "fake_smtp.h"
#include "smtp_test_server.h"
#include "web_script_fixture.h"

namespace listora {
namespace {

// Gives each test a real SMTP server, a real Dovecot and the site script from WebScriptTest. The
// profile has one subscriber, Ann, and an SMTP server entry "Test" without TLS.
class PreflightTest : public WebScriptTest {
protected:
    void SetUp() override {
        WebScriptTest::SetUp();
        // A fatal failure in the base SetUp means the script fixture is not usable, so nothing
        // further is set up.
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
        // Password file for --password-file. It ends in a newline like a file written by hand.
        io.write("pw", "secret\n");
        // The body carries a name placeholder, so the test message is personalised like a real
        // letter.
        io.write("body.txt", "Hello <!=userName>\n");
    }
    // Sets the profile's bounce mailbox to login "bounces" on the given protocol and port. The
    // address given here is where the preflight sends its test message.
    Result Mailbox(const std::string& protocol, int mailPort, const std::string& address) {
        return Run({"mailbox", "Shop", "--protocol", protocol, "--host", "127.0.0.1", "--port",
                    std::to_string(mailPort), "--security", "none", "--login", "bounces", "--password-file",
                    io.file("pw"), "--address", address});
    }
    // The time-out is passed as a string, so a test can also give something that is not a number.
    // By default the command waits up to 60 seconds.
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
    // The IMAP mailbox with an address is the setup that lets the preflight run at all; the second
    // test shows each refusal without it.
    ASSERT_EQ(Mailbox("imap", dovecot.imapPort(), "bounces@example.com").code, 0);
    Result r;
    // The command blocks until the message shows up in INBOX, so it runs on its own thread while
    // the test plays the receiving server. r is read only after the join.
    std::thread cli([&] { r = Run(Preflight()); });
    // The relay signs, but leaves List-Unsubscribe-Post out of h=; the receiving server says
    // what it found.
    const std::vector<test::Delivered> sent = smtp.messages(1);
    ASSERT_EQ(sent.size(), 1u);
    // The test message goes to the mailbox's own address, not to any subscriber.
    EXPECT_EQ(sent[0].rcptTo, std::vector<std::string>{"bounces@example.com"});
    const std::string link = sent[0].header("List-Unsubscribe");
    EXPECT_NE(link.find("&token="), std::string::npos) << link;
    // Ann's address does not appear in the link in plain form.
    EXPECT_EQ(link.find("ann"), std::string::npos) << link;  // the address only sealed in the token
    // Prepends the headers a receiving server and a signing relay would add. h= lists
    // List-Unsubscribe but not List-Unsubscribe-Post, and DMARC fails, which are the two problems
    // expected below.
    dovecot.deliver(
        "Authentication-Results: mx.example.net; spf=pass smtp.mailfrom=example.com;\r\n"
        "\tdkim=pass header.d=example.com; dmarc=fail (p=none) header.from=example.com\r\n"
        "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.com; s=mail;\r\n"
        "\th=From:To:Subject:Date:Message-Id:\r\n\t List-Unsubscribe; bh=abc=; b=def=\r\n" +
        sent[0].data);
    cli.join();
    // Status 1 because the check found problems (two of them), not because it failed to run.
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    for (const char* line :
         {"ok\tDKIM-Signature present: d=example.com, selector mail.",
          "ok\tThe signature's domain is the From domain example.com.",
          "problem\tThe signature does not cover List-Unsubscribe-Post: mail programs", "ok\tSPF: pass.",
          "ok\tDKIM: pass.", "problem\tDMARC: fail.", "note\tThe message is ",
          "ok\tThe unsubscribe link answers: the script accepts the link's signature and shows its test page",
          "2 problems, 0 warnings."})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    // Progress messages go to stderr, so stdout holds only the findings.
    EXPECT_NE(r.err.find("Waiting for it in INBOX"), std::string::npos) << r.err;
    // Opening the link changed nothing at the site; the test message left the inbox.
    const Result unsubscribers = Run({"check-unsubscribers", "Shop"});
    EXPECT_EQ(unsubscribers.code, 0) << unsubscribers.err;
    EXPECT_NE(unsubscribers.out.find("There are no new unsubscription requests."), std::string::npos)
        << unsubscribers.out;
    // Once judged, the test message is moved from INBOX into "Handled bounces".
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
    // messages(2) waits for two messages in all, so the new one is at index 1.
    const std::vector<test::Delivered> both = smtp.messages(2);
    ASSERT_EQ(both.size(), 2u);
    // This time there is no Authentication-Results, and h= is lower case and folded over two
    // lines. d=news.example.com is a subdomain of the From domain, which passes only under relaxed
    // alignment.
    dovecot.deliver(
        "DKIM-Signature: v=1; d=news.example.com; s=k; h=from:subject:list-unsubscribe:\r\n"
        " list-unsubscribe-post; bh=a; b=b\r\n" +
        both[1].data);
    again.join();
    // Status 0: one warning and a note alone do not fail the check.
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
    // The mailbox is edited to an empty address, which is refused before anything is sent.
    ASSERT_EQ(
        Run({"mailbox", "Shop", "--protocol", "imap", "--port", std::to_string(dovecot.imapPort()), "--address", ""})
            .code,
        0);
    r = Run(Preflight());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("no address of its own"), std::string::npos) << r.err;
    // None of the three refusals reached the SMTP server.
    EXPECT_TRUE(smtp.messages().empty());

    // A message that never arrives (the server keeps it): a clear end after the time-out.
    ASSERT_EQ(Mailbox("imap", dovecot.imapPort(), "bounces@example.com").code, 0);
    // Nothing is delivered to Dovecot here, so the 3-second wait runs out and the command ends
    // with status 1.
    r = Run(Preflight("3"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("did not arrive in INBOX within 3 seconds"), std::string::npos) << r.err;
    // The message was still sent; only its arrival was missing.
    EXPECT_EQ(smtp.messages(1).size(), 1u);
    // A usage error for a time-out that is no number.
    EXPECT_EQ(Run(Preflight("soon")).code, 2);
}

}  // namespace
}  // namespace listora

namespace listora {
namespace {

// The letter judged on this machine, by the real SpamAssassin of the machine: no server, no
// mailbox. A real newsletter (a logo beside the page, a name, the unsubscribe link) passes; a
// letter that is one picture does not.
class OfflinePreflightTest : public CliTest {
protected:
    // logo.png lies in the same folder as page.html, so a relative src of "logo.png" resolves to
    // it.
    void SetUp() override {
        AddShop();
        RPostUnit ann;
        ann.ID = "id1";
        ann.email = "ann@example.org";
        ann.name = "Ann Archer";
        ann.status = "old";
        data.write("shop_subscr.txt", PostUnitToText(ann) + "\r\n");
        io.write("logo.png", test::SamplePng());
    }
    // Each call overwrites page.html with the given page and appends any extra arguments after the
    // fixed ones.
    std::vector<std::string> Offline(const std::string& page, std::vector<std::string> more = {}) {
        io.write("page.html", page);
        std::vector<std::string> args = {"preflight",
                                         "Shop",
                                         "--offline",
                                         "--subject",
                                         "December news",
                                         "--from",
                                         "Winter Shop <news@shop.example.com>",
                                         "--html",
                                         io.file("page.html")};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
};

// Mostly text with one picture that has alt text and a size, a personal greeting, a link to the
// site and the unsubscribe placeholder. This is the shape the offline check is expected to pass.
const char* const kNewsletter =
    "<html><body><p><img src=\"logo.png\" alt=\"Winter Shop\" width=\"240\" height=\"60\"></p>"
    "<h1>December news</h1><p>Dear <!=userName>,</p>"
    "<p>the days are short and cold, and our workshop has been busy. This month we bring you boots lined with "
    "wool from the hills behind the village, scarves knitted by hand in six colours, and gloves that keep "
    "fingers warm while they still let you tie a knot. Every piece is made by the people you meet in the "
    "shop, and every piece can be mended there for as long as you wear it.</p>"
    "<p>Our shop in the old market hall is open every day but Sunday until Christmas, from nine in the "
    "morning until seven in the evening. Come in for a cup of tea and try things on; nobody will hurry you.</p>"
    "<h2>From the workshop</h2>"
    "<p>Marta, who has cut leather for our boots for twenty years, shows on Saturday mornings how a boot is "
    "made, from the last to the last stitch. Children may try the awl under her eye, and everyone who comes "
    "goes home with a key ring cut from the leftovers. The mornings are free, and there is room for twelve; "
    "tell us at the counter if you would like to come, and on which Saturday.</p>"
    "<p>The wool this year comes from two farms we have worked with for a long time. The sheep graze on the "
    "hills above the river all summer, and the wool is washed and spun in the valley, so it travels less than "
    "fifty kilometres before it becomes a scarf. It is a little rougher than the wool from far away, and it "
    "lasts much longer; a scarf from our first winter is still worn by its first owner.</p>"
    "<h2>Repairs</h2>"
    "<p>Bring back anything you bought from us, however old, and we will mend it for the cost of the "
    "material. Soles, seams, buttons and holes in elbows are all welcome. Over the year we mended more than "
    "four hundred pieces, and we would rather mend than sell: it is what the shop was started for.</p>"
    "<h2>Before the holidays</h2>"
    "<p>If you are looking for a present, ask us to wrap it in the brown paper we print with our own stamps; "
    "it costs nothing, and the paper can be used again. Gift cards are there for any amount, and they never "
    "run out. Parcels that leave us by the twentieth of December arrive before Christmas anywhere in the "
    "country; for other countries, please order by the twelfth.</p>"
    "<p>Between Christmas and the New Year the shop is closed, and the workshop rests too. We open again on "
    "the second of January, with the sale of the pieces that did not find an owner in the winter, and with "
    "the first spring shoes, if Marta finishes them in time. Thank you for a good year, and for every letter "
    "and every visit: they are what keeps a small workshop going.</p>"
    "<p>One more thing: many of you asked for boots for children. We listened, and from February there will "
    "be boots for small feet too, made the same way as the large ones, with soles that can be changed as "
    "the children grow and run. If you would like to be told when they are ready, simply answer this "
    "letter with the word boots, and we will write to you once, and only once, when the first pairs stand "
    "on the shelf in the market hall.</p>"
    "<ul><li>Winter boots, lined with wool</li><li>Scarves in six colours</li><li>Gloves for work and for "
    "walks</li></ul>"
    "<p>You can also <a href=\"https://shop.example.com/winter\">see the winter pieces on our site</a> and "
    "order them there; we send them within two days.</p>"
    "<p>Warm greetings from all of us,<br>the Winter Shop</p>"
    "<p><small>You get this letter because you subscribed on our site. "
    "<a href=\"<!=unsubscribeUrl>\">Unsubscribe</a></small></p></body></html>";

TEST_F(OfflinePreflightTest, ANewsletterPassesAndAPictureLetterDoesNot) {
    Result r = Run(Offline(kNewsletter, {"--json"}));
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\"spamScored\":true"), std::string::npos) << r.out;
    // "\"score\":" is 8 characters long, so the number starts right after it. std::stod reads that
    // number and ignores whatever follows.
    const std::size_t at = r.out.find("\"score\":");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_LE(std::stod(r.out.substr(at + 8)), 0.5) << r.out;
    EXPECT_EQ(r.out.find("\"verdict\":\"problem\""), std::string::npos) << r.out;

    // One big picture with a few words: a problem, exit status 1, the rules in words.
    r =
        Run(Offline("<html><body><a href=\"https://shop.example.com\"><img src=\"logo.png\"></a>"
                    "<p><a href=\"<!=unsubscribeUrl>\">Unsubscribe</a></p></body></html>"));
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("SpamAssassin scores the letter"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("problem\tThe letter is mostly pictures"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("warning\t1 picture has no alt text"), std::string::npos) << r.out;

    // A picture that is not there stops it before anything is judged.
    r = Run(Offline("<p><img src=\"gone.png\" alt=\"x\"></p>"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot carry: gone.png (not there)"), std::string::npos) << r.err;

    // Without SpamAssassin: how to install it, and the rest of the findings.
    r = Run(Offline(kNewsletter), Env({"LISTORA_SPAMASSASSIN=/nonexistent/spamassassin"}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("note\tSpamAssassin is not installed: install it with 'apt-get install spamassassin'"),
              std::string::npos)
        << r.out;
    // The other findings are still made without SpamAssassin.
    EXPECT_NE(r.out.find("ok\tThe letter is "), std::string::npos) << r.out;
}

// A picture from outside the page's folder stops a send and a preflight before anything goes,
// named with why.
TEST_F(OfflinePreflightTest, APictureFromOutsideTheLettersFolderStopsTheSend) {
    test::FakeSmtp smtp;
    AddPlainServer(smtp.port());
    std::filesystem::create_directory(io.file("letter"));
    // logo.png does not exist yet at this point, so the refusal below comes from the path leaving
    // the page's folder, not from a missing file.
    io.write("letter/page.html",
             "<p><img src=\"../logo.png\" alt=\"Logo\"> Hi <a href=\"<!=unsubscribeUrl>\">x</a></p>");
    // Both a real send and an offline preflight refuse the picture with the same message.
    for (const char* command : {"send", "preflight"}) {
        std::vector<std::string> args = {command,  "Shop",     "--subject", "S",
                                         "--from", "me@x.org", "--html",    io.file("letter/page.html")};
        if (std::string(command) == "preflight") args.push_back("--offline");
        const Result r = Run(args);
        EXPECT_NE(r.code, 0) << command;
        EXPECT_NE(r.err.find("../logo.png (outside the letter's folder; give --pictures-from to allow another folder)"),
                  std::string::npos)
            << r.err;
    }
    // The send refused the picture before it began any message with the server.
    EXPECT_EQ(smtp.messagesBegun(), 0);
    // Named with --pictures-from, the folder the picture is in lends it: the letter goes.
    io.write("logo.png", test::SamplePng());
    // --pictures-from names the folder that holds logo.png, which allows ../logo.png. The test
    // send then delivers exactly one message.
    const Result r = Run({"send", "Shop", "--subject", "S", "--from", "me@x.org", "--html", io.file("letter/page.html"),
                          "--pictures-from", io.path(), "--test"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(smtp.messagesTaken(), 1);
}

}  // namespace
}  // namespace listora
