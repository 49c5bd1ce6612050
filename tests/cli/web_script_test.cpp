// The web-site script under PHP's built-in server, with the program checking it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "core/server/receive_job.h"
#include "core/server/script_client.h"
#include "core/store/post_unit.h"
#include "core/text/strings.h"
#include "http_post.h"
#include "seal_for_test.h"
#include "smtp_test_server.h"
#include "web_script_fixture.h"

namespace listora {
namespace {

TEST_F(WebScriptTest, SubscribeThroughTheGeneratedFormThenCheck) {
    std::map<std::string, std::string> f = FormFields(Run({"forms", "Shop"}).out);
    ASSERT_EQ(f.count("userEmail"), 1u);
    ASSERT_EQ(f.count("userSect2"), 1u);
    EXPECT_EQ(f["step"], "submission");
    f["userEmail"] = "ann@example.org";
    f["userName"] = "Ann \"The\" Lee\r\nX-Evil: 1";
    f["userSect2"] = "Paris";
    test::HttpResult r = test::PostForm(url, f);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("Thank you"), std::string::npos);

    f["userEmail"] = "not an address";
    EXPECT_EQ(test::PostForm(url, f).status, 400);
    f["userEmail"] = "robot@example.org";
    f["listora_hp"] = "filled";  // the honeypot
    EXPECT_EQ(test::PostForm(url, f).status, 200);

    Result c = Run({"check", "Shop"});
    ASSERT_EQ(c.code, 0) << c.err;
    EXPECT_EQ(c.out, "New subscribers: 1, updated: 0.\n");
    EXPECT_EQ(Run({"subscribers", "Shop"}).out, "ann@example.org\tAnn \"The\" LeeX-Evil: 1\told\n");
    const std::string line = data.read("shop_subscr.txt");
    const RPostUnit rec = TextToPostUnit(line.substr(0, line.find("\r\n")));
    EXPECT_EQ(rec.sect2, "Paris");
    EXPECT_EQ(rec.ID.size(), 20u);
    EXPECT_TRUE(std::regex_match(rec.date, std::regex(R"(\d{4}/\d\d/\d\d/\d\d:\d\d:\d\d)")));
    EXPECT_EQ(Run({"check", "Shop"}).out, "There are no new subscribers.\n");  // deleted on the site
}

// The configuration as README gives it is run by PHP, never sent: no answer of the site carries
// its secrets. One that lacks its "<?php" line is refused with a page that says so, and still
// nothing of it is sent.
TEST_F(WebScriptTest, TheConfigurationIsNeverSentAsText) {
    const std::string config = site.read("listora.config.php");
    std::smatch m;
    const std::regex secretLine("\\$config\\['link_secrets'\\]\\['Shop'\\] = '([0-9a-f]+)';");
    ASSERT_TRUE(std::regex_search(config, m, secretLine)) << config;
    const std::string secret = m.str(1);
    std::map<std::string, std::string> form = FormFields(Run({"forms", "Shop"}).out);
    form["userEmail"] = "ann@example.org";
    auto answers = [&] {
        return std::vector<test::HttpResult>{
            test::Get(url), test::Get(url + "?step=quantin"), test::PostForm(url, form),
            test::Get("http://127.0.0.1:" + std::to_string(port) + "/listora.config.php")};
    };
    for (const test::HttpResult& r : answers()) {
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.body.find(secret), std::string::npos) << r.body;
        EXPECT_EQ(r.body.find("link_secrets"), std::string::npos) << r.body;
    }
    EXPECT_EQ(Run({"check", "Shop"}).code, 0);

    // The lines pasted without the file's first line: the script refuses, and shows none of them.
    site.write("listora.config.php", config.substr(config.find('\n') + 1));
    const test::HttpResult refused = test::Get(url);
    EXPECT_EQ(refused.status, 500);
    EXPECT_NE(refused.body.find("listora.config.php must begin with the line <?php"), std::string::npos)
        << refused.body;
    // (The file itself, fetched by its own address, is the web server's to send: the whole file
    // README gives is run, not sent; these are the script's answers.)
    const std::vector<test::HttpResult> script = answers();
    for (std::size_t i = 0; i + 1 < script.size(); ++i) {
        EXPECT_EQ(script[i].status, 500);
        EXPECT_EQ(script[i].body.find(secret), std::string::npos) << script[i].body;
    }
    const Result check = Run({"check", "Shop"});
    EXPECT_EQ(check.code, 1);
    EXPECT_EQ(check.out.find(secret), std::string::npos);
}

TEST_F(WebScriptTest, OnlyASignedLinkUnsubscribesAndOnlyByPost) {
    Configure("$config['goodbye_url'] = 'https://example.org/bye';\n");
    // The links of real messages: the unsubscribe link in the text and the List-Unsubscribe header.
    test::SmtpTestServer server;
    AddPlainServer(server.port());
    data.write("shop_subscr.txt",
               "ID=1\x03"
               "email=Ann@Example.org\x03name=Ann\r\n"
               "ID=2\x03"
               "email=ben+news@example.org\x03name=Ben\r\n");
    io.write("body.txt",
             "Hi <!=userName>\r\nLeave: " + url +
                 "?step=unsubscribe&account=owner&profile=Shop&email=<!=userEmail>&token=<!=unsubscribeToken>\r\n");
    Result r = Run({"send", "Shop", "--subject", "News", "--from", "me@example.org", "--text", io.file("body.txt"),
                    "--list-unsubscribe"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto got = server.messages(2);
    ASSERT_EQ(got.size(), 2u);
    const std::string annLink = got[0].body().substr(got[0].body().find("http"), std::string::npos);
    const std::string annHeader = got[0].header("List-Unsubscribe");
    const std::string benHeader = got[1].header("List-Unsubscribe");
    ASSERT_NE(annHeader.find("&token="), std::string::npos) << annHeader;
    const std::string benLink = benHeader.substr(1, benHeader.size() - 2);

    // Without a valid token, or by any method but POST, nothing changes: link scanners, robots
    // and forgers all fail.
    const std::string plain = url + "?step=unsubscribe&account=owner&profile=Shop&email=ann%40example.org";
    for (const std::string method : {"GET", "HEAD", "PUT", "DELETE", "PATCH"})
        EXPECT_EQ(test::Request(method, plain).status, method == "GET" || method == "HEAD" ? 200 : 405) << method;
    EXPECT_EQ(test::Request("DELETE", benLink).status, 405);
    test::HttpResult page = test::Get(annLink.substr(0, annLink.find("\r")));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<button"), std::string::npos);  // the link's page: one button
    test::Request("HEAD", benLink);
    // The header's link names nobody in the clear.
    EXPECT_EQ(benLink.find("example.org"), std::string::npos) << benLink;
    EXPECT_EQ(benLink.find("%40"), std::string::npos) << benLink;
    // A forged token beside an address in the clear (the form of earlier links) asks for a mail.
    const std::string earlier = EarlierSignedLink("ben+news@example.org");
    const std::string forged = earlier.substr(0, earlier.find("&token=")) + "&token=AAAA";
    EXPECT_EQ(test::PostBody(forged, "List-Unsubscribe=One-Click").status, 200);
    std::string bent = benLink;
    bent[bent.size() - 3] = bent[bent.size() - 3] == 'A' ? 'B' : 'A';
    // A token that opens to nobody: a page that asks for the address, and nothing done.
    const test::HttpResult bentPage = test::PostBody(bent, "List-Unsubscribe=One-Click");
    EXPECT_EQ(bentPage.status, 200);
    EXPECT_NE(bentPage.body.find("name=\"email\""), std::string::npos) << bentPage.body;
    ASSERT_EQ(Run({"check-unsubscribers", "Shop"}).out, "There are no new unsubscription requests.\n");

    // The one-click POST with the header's link: done, answered 200 with no redirect.
    test::HttpResult click = test::PostBody(benLink, "List-Unsubscribe=One-Click");
    EXPECT_EQ(click.status, 200);
    EXPECT_EQ(click.header("Location"), "");
    // The forged one-click went the confirmation route: a mail with a signed link to Ben.
    std::vector<std::string> mails = Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].find("To: ben+news@example.org"), std::string::npos);

    // The unsubscription form posts without a token: its owner gets the signed link by mail, and
    // the button on that link's page unsubscribes.
    std::map<std::string, std::string> f = FormFields(Run({"forms", "Shop", "--unsubscribe"}).out);
    f["email"] = "Form@Example.org";
    EXPECT_EQ(test::PostForm(url, f).status, 200);
    EXPECT_EQ(Run({"check-unsubscribers", "Shop"}).out,
              "New unsubscription requests: 1.\n");  // Ben only
    mails = Mails();
    ASSERT_EQ(mails.size(), 2u);
    const std::string& formMail = mails[0].find("Form@Example.org") != std::string::npos ? mails[0] : mails[1];
    const std::string mailed = LinkIn(formMail, "unsubscribe");
    ASSERT_FALSE(mailed.empty()) << formMail;
    EXPECT_EQ(mailed.find("Example.org"), std::string::npos) << mailed;
    EXPECT_EQ(formMail.find("Ann"), std::string::npos);
    std::map<std::string, std::string> button;
    const std::string buttonPage = test::Get(mailed).body;
    const std::regex hidden("name=\"([a-z]+)\" value=\"([^\"]*)\"");
    for (std::sregex_iterator it(buttonPage.begin(), buttonPage.end(), hidden), e; it != e; ++it)
        button[(*it)[1]] = (*it)[2];
    ASSERT_EQ(button.count("token"), 1u) << buttonPage;
    EXPECT_EQ(test::PostForm(url, button).status, 200);
    ASSERT_EQ(Run({"check-unsubscribers", "Shop"}).code, 0);
    EXPECT_EQ(Run({"unsubscribers", "Shop"}).out, "form@example.org\nben+news@example.org\n");
}

TEST_F(WebScriptTest, ConfirmedOptInFromTheFormToTheCheck) {
    Configure("$config['confirm'] = true;\n$config['mail_from'] = 'list@example.org';\n");
    std::map<std::string, std::string> f = FormFields(Run({"forms", "Shop"}).out);
    f["userEmail"] = "ann@example.org";
    f["userName"] = "<a href=\"https://evil.invalid/login\">Confirm your account</a>";
    test::HttpResult r = test::PostForm(url, f);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("confirm"), std::string::npos);
    EXPECT_EQ(Run({"check", "Shop"}).out, "There are no new subscribers.\n");  // pending is not handed over

    std::vector<std::string> mails = Mails();
    ASSERT_EQ(mails.size(), 1u);
    const std::string& mail = mails[0];
    EXPECT_NE(mail.find("To: ann@example.org"), std::string::npos);
    EXPECT_NE(mail.find("From: list@example.org"), std::string::npos);
    EXPECT_EQ(mail.find("evil"), std::string::npos);  // the address and the link, nothing the visitor typed else
    const std::string link = LinkIn(mail, "confirm");
    ASSERT_FALSE(link.empty()) << mail;

    // Opening the link (as a mail scanner does) shows a button and confirms nothing.
    const test::HttpResult page = test::Get(link);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<button"), std::string::npos);
    EXPECT_EQ(Run({"check", "Shop"}).out, "There are no new subscribers.\n");
    const std::string forged = link.substr(0, link.find("&token=")) + "&token=x";
    EXPECT_EQ(test::PostBody(forged, "").status, 400);
    EXPECT_EQ(test::PostBody(link, "").status, 200);  // the button
    EXPECT_EQ(test::PostBody(link, "").status, 200);  // pressed twice: nothing more
    f["userName"] = "Again";
    // The same answer as for a new address (it tells nobody who is on the list), and no mail.
    EXPECT_NE(test::PostForm(url, f).body.find("unless this address is on the list already"), std::string::npos);
    EXPECT_EQ(Mails().size(), 1u);

    Result c = Run({"check", "Shop"});
    ASSERT_EQ(c.code, 0) << c.err;
    EXPECT_EQ(c.out, "New subscribers: 1, updated: 0.\n");
    EXPECT_EQ(Run({"subscribers", "Shop"}).out,
              "ann@example.org\t<a href=\"https://evil.invalid/login\">Confirm your account</a>\told\n");
    // The proof of consent: when and from where it was asked for and confirmed, in a file of its
    // own; the list record holds none of it.
    const std::string time = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d";
    const std::string consent = data.read("shop_consent.txt");
    EXPECT_TRUE(std::regex_match(consent, std::regex("ann@example\\.org\tsubscribed\t" + time +
                                                     "\t127\\.0\\.0\\.1\t[^\t]*\t\r\n"
                                                     "ann@example\\.org\tconfirmed\t" +
                                                     time + "\t127\\.0\\.0\\.1\t\t\r\n")))
        << consent;
    EXPECT_EQ(data.read("shop_subscr.txt").find("consent"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(data.file("shop_consent.txt")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(WebScriptTest, ConfirmationMailsAreLimitedAndExpire) {
    // Every post counts toward the visitor's allowance, mail or not.
    Configure("$config['confirm'] = true;\n$config['mails_per_ip_per_hour'] = 4;\n");
    std::map<std::string, std::string> f = FormFields(Run({"forms", "Shop"}).out);
    f["userEmail"] = "victim@example.org";
    for (int i = 0; i < 2; ++i) EXPECT_EQ(test::PostForm(url, f).status, 200);
    EXPECT_EQ(Mails().size(), 1u);  // one mail per address a day, however often it is posted
    f["userEmail"] = "second@example.org";
    EXPECT_EQ(test::PostForm(url, f).status, 200);
    std::map<std::string, std::string> u = FormFields(Run({"forms", "Shop", "--unsubscribe"}).out);
    u["email"] = "third@example.org";
    EXPECT_EQ(test::PostForm(url, u).status, 200);
    f["userEmail"] = "fourth@example.org";  // a fourth mail from this visitor within the hour
    EXPECT_EQ(test::PostForm(url, f).status, 429);
    EXPECT_EQ(Mails().size(), 3u);

    // A confirmation not given within 7 days is gone.
    std::string victimLink;
    for (const std::string& m : Mails())
        if (m.find("victim@") != std::string::npos) victimLink = LinkIn(m, "confirm");
    const int aged = AgePendingSubscriptions(8 * 86400);
    EXPECT_EQ(aged, 2);
    EXPECT_EQ(test::PostBody(victimLink, "").status, 410);
    EXPECT_EQ(Run({"check", "Shop"}).out, "There are no new subscribers.\n");
}

// A person erased at the program: the next check asks the site to forget them, and their
// confirmation waiting there is gone; the program keeps no readable trace of the request.
TEST_F(WebScriptTest, AnErasureReachesTheSiteAtTheNextCheck) {
    Configure("$config['confirm'] = true;\n");
    std::map<std::string, std::string> f = FormFields(Run({"forms", "Shop"}).out);
    f["userEmail"] = "erase.me@example.org";
    ASSERT_EQ(test::PostForm(url, f).status, 200);
    const std::string link = LinkIn(Mails().at(0), "confirm");
    ASSERT_EQ(test::Get(link).status, 200);  // waits for the button
    Result r = Run({"person", "Shop", "Erase.Me@example.org", "--erase", "--yes"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(data.exists("shop_forget.txt"));
    EXPECT_EQ(data.read("shop_forget.txt").find("erase.me"), std::string::npos);
    EXPECT_EQ(Run({"check", "Shop"}).out, "There are no new subscribers.\n");
    EXPECT_FALSE(data.exists("shop_forget.txt"));     // told
    EXPECT_EQ(test::PostBody(link, "").status, 410);  // the confirmation is gone
}

TEST_F(WebScriptTest, ANewerConfirmationReplacesTheOlderLink) {
    Configure("$config['confirm'] = true;\n");
    std::map<std::string, std::string> f = FormFields(Run({"forms", "Shop"}).out);
    f["userEmail"] = "liz@example.org";
    f["userName"] = "Set by someone else";
    ASSERT_EQ(test::PostForm(url, f).status, 200);
    const std::string first = LinkIn(Mails().at(0), "confirm");
    // A day later the address is posted again: a new mail, and only its link confirms.
    ASSERT_EQ(AgePendingSubscriptions(25 * 3600), 1);
    f["userName"] = "Liz";
    ASSERT_EQ(test::PostForm(url, f).status, 200);
    std::string second;
    for (const std::string& m : Mails())
        if (LinkIn(m, "confirm") != first) second = LinkIn(m, "confirm");
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(test::PostBody(first, "").status, 400);
    EXPECT_EQ(test::PostBody(second, "").status, 200);
    ASSERT_EQ(Run({"check", "Shop"}).code, 0);
    EXPECT_EQ(Run({"subscribers", "Shop"}).out, "liz@example.org\tLiz\told\n");
}

TEST_F(WebScriptTest, HostileVisitorsFindNoWayIn) {
    Configure("$config['confirm'] = true;\n");
    std::map<std::string, std::string> f = FormFields(Run({"forms", "Shop"}).out);
    // Addresses that could reach another mailbox than they name, or one mailbox under many names.
    for (const char* address :
         {"\"erin\"@example.org", "a%b@example.org", "a!b@example.org", "root@[10.0.0.5]", "x@localhost"}) {
        f["userEmail"] = address;
        EXPECT_EQ(test::PostForm(url, f).status, 400) << address;
    }
    EXPECT_TRUE(Mails().empty());
    // A name from a page in Latin-1 is kept as its letters, and the subscription is held.
    f["userEmail"] = "kim@example.org";
    f["userName"] = "M\xfcller";
    ASSERT_EQ(test::PostForm(url, f).status, 200);
    ASSERT_EQ(Mails().size(), 1u);
    ASSERT_EQ(test::PostBody(LinkIn(Mails()[0], "confirm"), "").status, 200);
    ASSERT_EQ(Run({"check", "Shop"}).code, 0);
    EXPECT_EQ(Run({"subscribers", "Shop"}).out, "kim@example.org\tM\xc3\xbcller\told\n");

    // A valid link posted again and again queues its address once; after a new subscription the
    // next unsubscription counts again.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(test::PostBody(SignedLink("kim@example.org"), "List-Unsubscribe=One-Click").status, 200);
    EXPECT_EQ(Run({"check-unsubscribers", "Shop"}).out, "New unsubscription requests: 1.\n");
    Configure("$config['confirm'] = false;\n");
    ASSERT_EQ(test::PostForm(url, f).status, 200);
    ASSERT_EQ(test::PostBody(SignedLink("kim@example.org"), "List-Unsubscribe=One-Click").status, 200);
    // Handed over again (the list has the address already, so it is not new to it).
    EXPECT_EQ(Run({"check-unsubscribers", "Shop"}).out, "New unsubscription requests: 0.\n");

    // Without the script's own address in the configuration, no mail goes out at all: the links
    // would otherwise be built from the Host header a visitor chooses.
    std::string config = site.read("listora.config.php");
    config = std::regex_replace(config, std::regex("\\$config\\['public_url'\\] = '[^']*';"), "");
    site.write("listora.config.php", config + "$config['confirm'] = true;\n");
    f["userEmail"] = "victim@example.org";
    EXPECT_EQ(test::PostForm(url, f).status, 503);
    std::map<std::string, std::string> u = FormFields(Run({"forms", "Shop", "--unsubscribe"}).out);
    u["email"] = "victim@example.org";
    EXPECT_EQ(test::PostForm(url, u).status, 503);
    EXPECT_EQ(Mails().size(), 1u);
}

TEST_F(WebScriptTest, WrongPasswordAndDeletesOnlyWhatWasHandedOut) {
    ASSERT_EQ(Run({"profile", "edit", "Shop", "--password", "wrong"}).code, 0);
    Result c = Run({"check", "Shop"});
    EXPECT_EQ(c.code, 1);
    EXPECT_EQ(c.err,
              "There was an error connecting to the server. Please make sure you have made "
              "the correct settings for this profile.\nThe script refused the account, the "
              "password or the profile ID: check them in the profile's settings and in the "
              "script's configuration.\n");

    std::map<std::string, std::string> f = FormFields(Run({"forms", "Shop"}).out);
    f["userEmail"] = "first@example.org";
    ASSERT_EQ(test::PostForm(url, f).status, 200);
    ScriptClient client({url, "owner", "s3cret&=", "Shop"});
    EXPECT_EQ(client.request(ScriptStep::QuantIn), "1");
    const std::string batch = client.request(ScriptStep::ReadIn);
    EXPECT_NE(batch.find("first@example.org"), std::string::npos);
    f["userEmail"] = "between@example.org";  // arrives between the read and the delete
    ASSERT_EQ(test::PostForm(url, f).status, 200);
    EXPECT_EQ(client.request(ScriptStep::DeleteIn), "deleted");
    const std::string left = client.request(ScriptStep::ReadIn);
    EXPECT_NE(left.find("between@example.org"), std::string::npos);
    EXPECT_EQ(left.find("first@example.org"), std::string::npos);
}

TEST_F(WebScriptTest, TwoHundredConcurrentPostsArriveOnce) {
    std::map<std::string, std::string> f = FormFields(Run({"forms", "Shop"}).out);
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::map<std::string, std::string> mine = f;
            for (int i = 0; i < 25; ++i) {
                mine["userEmail"] = "p" + std::to_string(t * 25 + i) + "@example.org";
                if (test::PostForm(url, mine).status == 200) ++ok;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(ok.load(), 200);
    Result c = Run({"check", "Shop"});
    ASSERT_EQ(c.code, 0) << c.err;
    std::set<std::string> emails;
    std::size_t lines = 0;
    const std::string out = Run({"subscribers", "Shop"}).out;
    for (std::size_t pos = 0; pos < out.size(); pos = out.find('\n', pos) + 1) {
        emails.insert(out.substr(pos, out.find('\t', pos) - pos));
        ++lines;
    }
    EXPECT_EQ(lines, 200u);
    EXPECT_EQ(emails.size(), 200u);
}

TEST_F(WebScriptTest, NothingStoredCanBeFetchedByItsAddress) {
    // The worst case: the owner put the data folder inside the web root.
    const std::string inside = site.path() + "/listora-data";
    std::string config = site.read("listora.config.php");
    config.replace(config.find(queue.path()), queue.path().size(), inside);
    site.write("listora.config.php", config);
    std::map<std::string, std::string> f = FormFields(Run({"forms", "Shop"}).out);
    f["userEmail"] = "secret.person@example.org";
    ASSERT_EQ(test::PostForm(url, f).status, 200);
    ASSERT_EQ(test::PostBody(SignedLink("gone.person@example.org"), "List-Unsubscribe=One-Click").status, 200);
    Configure("$config['confirm'] = true;\n");
    f["userEmail"] = "pending.person@example.org";
    ASSERT_EQ(test::PostForm(url, f).status, 200);
    ScriptClient client({url, "owner", "s3cret&=", "Shop"});
    ASSERT_NE(client.request(ScriptStep::ReadIn).find("secret.person"), std::string::npos);  // a handed batch too
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(inside)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = std::filesystem::relative(entry.path(), inside).string();
        const test::HttpResult r = test::Get(url.substr(0, url.rfind('/')) + "/listora-data/" + name);
        EXPECT_EQ(r.body.find("person@example.org"), std::string::npos) << name << ": " << r.body;
        EXPECT_EQ(r.body.find("script.key"), std::string::npos);
        ++files;
    }
    EXPECT_GE(files, 8);  // queues, their states and locks, the pending address, a counter, the key

    // Without a configured folder the data goes beside the web root when that may be written.
    std::filesystem::create_directory(site.path() + "/www");
    std::filesystem::copy_file(LISTORA_WEB_SCRIPT, site.path() + "/www/listora.php");
    std::string plain = site.read("listora.config.php");
    plain = plain.substr(0, plain.find("$config['data_dir']"));
    site.write("www/listora.config.php", plain + "$config['confirm'] = false;\n");
    const int port2 = test::FreeLoopbackPort();
    test::ChildProcess www({"/usr/bin/php", "-S", "127.0.0.1:" + std::to_string(port2), "-t", site.path() + "/www"});
    ASSERT_TRUE(test::WaitForPort(port2, 20));
    f["userEmail"] = "beside@example.org";
    ASSERT_EQ(test::PostForm("http://127.0.0.1:" + std::to_string(port2) + "/listora.php", f).status, 200);
    EXPECT_NE(site.read("listora-data/shop.in.queue.php").find("beside@example.org"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(site.path() + "/www/listora-data"));
}

TEST_F(WebScriptTest, APlusInTheLinkAndANameCutInsideACharacter) {
    // The links of messages sent by earlier versions name the address in the clear, and still
    // work. An unencoded "+" in one reaches PHP as a blank; the only valid reading is the "+".
    const std::string link = EarlierSignedLink("ann+news@example.org");
    ASSERT_EQ(test::PostBody(ReplaceAll(link, "%2B", "+"), "List-Unsubscribe=One-Click").status, 200);
    ASSERT_EQ(Run({"check-unsubscribers", "Shop"}).code, 0);
    EXPECT_EQ(Run({"unsubscribers", "Shop"}).out, "ann+news@example.org\n");

    std::map<std::string, std::string> f = FormFields(Run({"forms", "Shop"}).out);
    f["userEmail"] = "long@example.org";
    std::string name;
    while (name.size() < 300) name += "\xc3\xa9";  // "é", two bytes each
    f["userName"] = name;
    ASSERT_EQ(test::PostForm(url, f).status, 200);
    ASSERT_EQ(Run({"check", "Shop"}).code, 0);
    const std::string out = Run({"subscribers", "Shop"}).out;
    const std::string kept = out.substr(out.find('\t') + 1, out.rfind('\t') - out.find('\t') - 1);
    EXPECT_EQ(kept.size(), 254u);  // 255 bytes would end in half an "é"
    EXPECT_EQ(kept, name.substr(0, 254));
}

TEST_F(WebScriptTest, SealedFromThePostToTheCheckWithNoAddressStored) {
    const Result on = Run({"seal", "Shop", "on"});
    ASSERT_EQ(on.code, 0) << on.err;
    SaveConfig(on.out.substr(on.out.find('\n') + 1), "$config['confirm'] = true;\n");
    std::map<std::string, std::string> f = FormFields(Run({"forms", "Shop"}).out);
    f["userEmail"] = "hidden.ann@example.org";
    f["userName"] = "Ann Hidden";
    ASSERT_EQ(test::PostForm(url, f).status, 200);
    f["userEmail"] = "hidden.pending@example.org";  // never confirmed
    ASSERT_EQ(test::PostForm(url, f).status, 200);
    std::string confirm;
    for (const std::string& m : Mails())
        if (m.find("hidden.ann@") != std::string::npos) confirm = LinkIn(m, "confirm");
    ASSERT_EQ(test::PostBody(confirm, "").status, 200);
    ASSERT_EQ(test::PostBody(SignedLink("hidden.gone@example.org"), "List-Unsubscribe=One-Click").status, 200);
    std::map<std::string, std::string> u = FormFields(Run({"forms", "Shop", "--unsubscribe"}).out);
    u["email"] = "hidden.asking@example.org";
    ASSERT_EQ(test::PostForm(url, u).status, 200);

    // A copy of the site's data folder yields no address and no name.
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(queue.path())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("hidden"), std::string::npos) << entry.path();
        EXPECT_EQ(text.find("Ann"), std::string::npos) << entry.path();
        ++files;
    }
    EXPECT_GE(files, 6);

    // An item sealed for a key this profile does not have is taken and kept aside, not lost.
    test::TempDir elsewhere;
    const std::string stranger = test::SealForTest(
        "ID=9\x03"
        "email=stranger@example.org",
        SetSealing(DataFolder(elsewhere.path()), "Other", true).publicKey);
    queue.write("shop.in.queue.php", queue.read("shop.in.queue.php") + stranger + "\n");
    std::string state = queue.read("shop.in.state.php");
    state.replace(state.find("\"count\":1"), 9, "\"count\":2");
    queue.write("shop.in.state.php", state);

    Result c = Run({"check", "Shop"});
    ASSERT_EQ(c.code, 0) << c.err;
    EXPECT_EQ(c.out, "New subscribers: 1, updated: 0.\n");
    EXPECT_NE(c.err.find("1 item from the site could not be opened"), std::string::npos) << c.err;
    EXPECT_EQ(data.read("shop_unopened.txt"), stranger + "\r\n");
    EXPECT_EQ(Run({"subscribers", "Shop"}).out, "hidden.ann@example.org\tAnn Hidden\told\n");
    ASSERT_EQ(Run({"check-unsubscribers", "Shop"}).code, 0);
    EXPECT_EQ(Run({"unsubscribers", "Shop"}).out, "hidden.gone@example.org\n");
    // Each part of a sealed confirmation was opened: the consent of both steps is there.
    const std::string consent = data.read("shop_consent.txt");
    EXPECT_NE(consent.find("hidden.ann@example.org\tsubscribed\t"), std::string::npos) << consent;
    EXPECT_NE(consent.find("hidden.ann@example.org\tconfirmed\t"), std::string::npos) << consent;
    EXPECT_NE(consent.find("hidden.gone@example.org\tunsubscribed\t"), std::string::npos) << consent;
}

TEST_F(WebScriptTest, AFullQueueTurnsVisitorsAwayPolitelyAndAnOldQueueIsRead) {
    // A queue left by the earlier version of the script: one whole file, no state.
    queue.write("shop.in.queue",
                "ID=1\x03"
                "email=old1@example.org\n"
                "ID=2\x03"
                "email=old2@example.org\n");
    Configure("$config['queue_cap'] = 3;\n");
    std::map<std::string, std::string> f = FormFields(Run({"forms", "Shop"}).out);
    f["userEmail"] = "third@example.org";
    EXPECT_EQ(test::PostForm(url, f).status, 200);
    f["userEmail"] = "fourth@example.org";
    const test::HttpResult full = test::PostForm(url, f);
    EXPECT_EQ(full.status, 503);
    EXPECT_EQ(full.header("Retry-After"), "3600");
    EXPECT_NE(full.body.find("try again later"), std::string::npos);
    EXPECT_EQ(test::PostBody(SignedLink("out@example.org"), "List-Unsubscribe=One-Click").status, 200);

    Result c = Run({"check", "Shop"});
    ASSERT_EQ(c.code, 0) << c.err;
    EXPECT_EQ(c.out, "New subscribers: 3, updated: 0.\n");
    EXPECT_FALSE(std::filesystem::exists(queue.file("shop.in.queue")));
    f["userEmail"] = "fourth@example.org";  // room again
    EXPECT_EQ(test::PostForm(url, f).status, 200);
    EXPECT_EQ(Run({"check", "Shop"}).out, "New subscribers: 1, updated: 0.\n");
    EXPECT_EQ(queue.read("shop.in.queue.php"), "<?php exit; ?>\n");  // all taken: the file starts again
}

TEST_F(WebScriptTest, PasswordGuessesAreSlowedThenLockedOut) {
    Configure("$config['login_failures_per_hour'] = 2;\n");
    ScriptClient wrong({url, "owner", "guess", "Shop"});
    EXPECT_EQ(wrong.request(ScriptStep::QuantIn), "noauthorization");
    EXPECT_EQ(wrong.request(ScriptStep::QuantIn), "noauthorization");
    // Locked out now, even with the right password.
    ASSERT_EQ(Run({"profile", "edit", "Shop", "--password", "s3cret&="}).code, 0);
    Result c = Run({"check", "Shop"});
    EXPECT_EQ(c.code, 1);
    EXPECT_NE(c.err.find("HTTP status 429 (too many wrong passwords from this computer)"), std::string::npos) << c.err;
}

TEST_F(WebScriptTest, NoPasswordAndNoAddressReachTheSitesLog) {
    const Result on = Run({"seal", "Shop", "on"});
    ASSERT_EQ(on.code, 0) << on.err;
    SaveConfig(on.out.substr(on.out.find('\n') + 1), "$config['confirm'] = true;\n");
    // Every way an address reaches the script: the form, the confirmation link and its button, a
    // message's unsubscribe link and its one-click POST, the unsubscription form and its mailed link.
    std::map<std::string, std::string> f = FormFields(Run({"forms", "Shop"}).out);
    f["userEmail"] = "logged.ann@example.org";
    ASSERT_EQ(test::PostForm(url, f).status, 200);
    const std::string confirm = LinkIn(Mails().at(0), "confirm");
    ASSERT_EQ(test::Get(confirm).status, 200);
    ASSERT_EQ(test::PostBody(confirm, "").status, 200);
    const std::string leave = SignedLink("logged.ben@example.org");
    ASSERT_EQ(test::Get(leave).status, 200);
    ASSERT_EQ(test::PostBody(leave, "List-Unsubscribe=One-Click").status, 200);
    std::map<std::string, std::string> u = FormFields(Run({"forms", "Shop", "--unsubscribe"}).out);
    u["email"] = "logged.cy@example.org";
    ASSERT_EQ(test::PostForm(url, u).status, 200);
    std::string mailed;
    for (const std::string& m : Mails())
        if (m.find("logged.cy@") != std::string::npos) mailed = LinkIn(m, "unsubscribe");
    ASSERT_EQ(test::Get(mailed).status, 200);
    Configure("$config['confirm'] = false;\n");
    for (int i = 0; i < 24; ++i) {
        f["userEmail"] = "logged.p" + std::to_string(i) + "@example.org";
        ASSERT_EQ(test::PostForm(url, f).status, 200);
    }

    // A check of 25 records in three batches: the password goes in the first request's body only.
    ScriptClient client({url, "owner", "s3cret&=", "Shop"});
    const CountOutcome count = CountWaiting(client, ReceiveKind::Subscribers);
    ASSERT_EQ(count.count, 25) << count.reason;
    const ReceiveResult got = ReceiveBatches(client, ReceiveKind::Subscribers, count.count);
    EXPECT_FALSE(got.failed) << got.reason;
    EXPECT_EQ(got.records, 25);
    EXPECT_EQ(client.passwordsSent(), 1);
    ASSERT_EQ(Run({"check-unsubscribers", "Shop"}).code, 0);

    const std::string log = accessLog();
    EXPECT_NE(log.find("POST /listora.php"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /listora.php?step=confirm"), std::string::npos) << log;
    for (const char* secret : {"s3cret", "password", "logged", "%40", "example.org"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;

    // With the session's cookie, a GET that would change the queue is refused: a page elsewhere
    // could make the owner's browser send one.
    const test::HttpResult forged =
        test::Get(url + "?step=deletein&account=owner&profile=Shop", "listora_session=1.2.3");
    EXPECT_EQ(forged.status, 405);
}

TEST_F(WebScriptTest, WithoutAValidTokenEveryAddressGetsTheSameAnswer) {
    Configure("$config['confirm'] = true;\n$config['mails_per_ip_per_hour'] = 1000;\n");
    std::map<std::string, std::string> f = FormFields(Run({"forms", "Shop"}).out);
    f["userEmail"] = "on.list@example.org";
    ASSERT_EQ(test::PostForm(url, f).status, 200);
    ASSERT_EQ(test::PostBody(LinkIn(Mails().at(0), "confirm"), "").status, 200);
    f["userEmail"] = "waiting@example.org";
    ASSERT_EQ(test::PostForm(url, f).status, 200);
    // Every page that takes an address, asked without a valid token; the address itself is
    // masked, all else must be byte for byte the same.
    auto answers = [&](const std::string& email) {
        const std::string e = PercentEncode(email);
        const std::string confirm = url + "?step=confirm&profile=Shop&email=" + e;
        std::vector<test::HttpResult> replies{
            test::Get(confirm),
            test::Get(confirm + "&token=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"),
            test::PostBody(confirm + "&token=x", ""),
            test::Get(url + "?step=unsubscribe&account=owner&profile=Shop&email=" + e + "&token=AAAA"),
            test::PostBody(url + "?step=unsubscribe&account=owner&profile=Shop&email=" + e + "&token=AAAA",
                           "List-Unsubscribe=One-Click"),
        };
        std::map<std::string, std::string> form = f;
        form["userEmail"] = email;
        replies.push_back(test::PostForm(url, form));
        std::string all;
        for (const test::HttpResult& r : replies)
            all += std::to_string(r.status) + " " + ReplaceAll(r.body, email, "ADDRESS") + "\n";
        return all;
    };
    const std::string confirmed = answers("on.list@example.org");
    EXPECT_EQ(answers("waiting@example.org"), confirmed);
    EXPECT_EQ(answers("nobody@example.org"), confirmed);
}

TEST_F(WebScriptTest, FortyGuessesAtOnceCheckNoMorePasswordsThanTheLimit) {
    php.reset();
    port = StartPhp(32);
    ASSERT_NE(port, 0);
    url = "http://127.0.0.1:" + std::to_string(port) + "/listora.php";
    std::atomic<int> checked{0}, locked{0};
    std::vector<std::thread> guesses;
    for (int i = 0; i < 40; ++i) {
        guesses.emplace_back([&, i] {
            ScriptClient client({url, "owner", "guess" + std::to_string(i), "Shop"});
            const std::string reply = client.request(ScriptStep::QuantIn);
            if (reply == "noauthorization")
                ++checked;
            else if (client.lastStatus() == 429)
                ++locked;
        });
    }
    for (std::thread& t : guesses) t.join();
    EXPECT_EQ(checked.load(), 10);  // login_failures_per_hour as shipped
    EXPECT_EQ(locked.load(), 30);
}

// A subscription is answered as fast for an address on the list as for a new one, whose
// confirmation mail goes only after the answer: how long the form takes tells nobody who is on
// the list. Each post comes from a visitor of its own, known and new ones taking turns.
TEST_F(WebScriptTest, TheAnswerTakesNoLongerForANewAddressThanForOneOnTheList) {
    Configure("$config['confirm'] = true;\n");
    std::map<std::string, std::string> f = FormFields(Run({"forms", "Shop"}).out);
    constexpr int kEach = 20;
    for (int i = 0; i < kEach; ++i) {
        f["userEmail"] = "known" + std::to_string(i) + "@example.org";
        ASSERT_EQ(PostFrom("10.0.1." + std::to_string(i), f).status, 200);
    }
    const std::vector<std::string> confirmations = Mails();
    ASSERT_EQ(confirmations.size(), static_cast<std::size_t>(kEach));
    for (const std::string& mail : confirmations) ASSERT_EQ(test::PostBody(LinkIn(mail, "confirm"), "").status, 200);
    ASSERT_TRUE(WaitUntilIdle());

    std::vector<double> known, fresh;
    std::string first;
    for (int i = 0; i < kEach; ++i) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool isKnown = (turn == 0) == (i % 2 == 0);
            f["userEmail"] = (isKnown ? "known" : "new") + std::to_string(i) + "@example.org";
            const std::string source = (isKnown ? "10.0.2." : "10.0.3.") + std::to_string(i);
            const auto start = std::chrono::steady_clock::now();
            const test::HttpResult r = PostFrom(source, f);
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            ASSERT_EQ(r.status, 200) << f["userEmail"];
            const std::string answer = std::regex_replace(r.headers, std::regex("Date: [^\r]*"), "") + r.body;
            if (first.empty()) first = answer;
            EXPECT_EQ(answer, first) << f["userEmail"];
            (isKnown ? known : fresh).push_back(took.count());
            // The mail of one post is not being sent while the next is timed.
            ASSERT_TRUE(WaitUntilIdle());
        }
    }
    EXPECT_EQ(Mails().size(), static_cast<std::size_t>(2 * kEach));  // the new ones' mails went all the same

    std::sort(known.begin(), known.end());
    std::sort(fresh.begin(), fresh.end());
    const double knownMedian = (known[kEach / 2 - 1] + known[kEach / 2]) / 2;
    const double freshMedian = (fresh[kEach / 2 - 1] + fresh[kEach / 2]) / 2;
    std::printf("median answer: address on the list %.2f ms, new address %.2f ms\n", knownMedian, freshMedian);
    EXPECT_LE(std::abs(knownMedian - freshMedian), 2.0);
    EXPECT_GE(known.back(), fresh.front()) << "every address on the list was answered faster than any new one";
    EXPECT_GE(fresh.back(), known.front()) << "every new address was answered faster than any on the list";
}

// Beyond the per-visitor limits, the whole site sends at most so many confirmation mails and checks
// at most so many wrong passwords an hour, however many addresses the posts come from. A
// subscription over the cap is answered as any other.
TEST_F(WebScriptTest, TheSiteCapsMailsAndPasswordChecksFromManyAddresses) {
    Configure(
        "$config['confirm'] = true;\n$config['max_confirmations_per_hour'] = 5;\n"
        "$config['max_password_checks_per_hour'] = 4;\n");
    const std::map<std::string, std::string> f = FormFields(Run({"forms", "Shop"}).out);
    const std::map<std::string, std::string> guess{
        {"step", "quantin"}, {"account", "owner"}, {"profile", "Shop"}, {"password", "guess"}};
    std::map<std::string, std::string> right = guess;
    right["password"] = "s3cret&=";
    for (int i = 0; i < 6; ++i) ASSERT_EQ(PostFrom("10.2.0.1", right).body, "0");  // right ones use none of it

    constexpr int kSources = 30;
    std::mutex mutex;
    std::set<std::string> answers;
    std::atomic<int> checked{0}, locked{0};
    std::vector<std::thread> visitors;
    for (int t = 0; t < 6; ++t) {
        visitors.emplace_back([&, t] {
            for (int i = t; i < kSources; i += 6) {
                const std::string source = "10.1." + std::to_string(i) + ".1";
                std::map<std::string, std::string> mine = f;
                mine["userEmail"] = "many" + std::to_string(i) + "@example.org";
                const test::HttpResult r = PostFrom(source, mine);
                {
                    std::lock_guard<std::mutex> hold(mutex);
                    answers.insert(std::to_string(r.status) + " " + r.body);
                }
                const test::HttpResult g = PostFrom(source, guess);
                if (g.body == "noauthorization")
                    ++checked;
                else if (g.status == 429)
                    ++locked;
            }
        });
    }
    for (std::thread& t : visitors) t.join();
    std::map<std::string, std::string> u = FormFields(Run({"forms", "Shop", "--unsubscribe"}).out);
    u["email"] = "leaving@example.org";  // the cap counts the mails of unsubscriptions too
    EXPECT_EQ(PostFrom("10.3.0.1", u).status, 200);

    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.begin()->substr(0, 4), "200 ");
    EXPECT_EQ(Mails().size(), 5u);
    EXPECT_EQ(AgePendingSubscriptions(0), 5);  // one refused its mail may be posted again
    EXPECT_EQ(checked.load(), 4);
    EXPECT_EQ(locked.load(), kSources - 4);
    const test::HttpResult owner = PostFrom("10.2.0.2", right);
    EXPECT_EQ(owner.status, 429);
    EXPECT_EQ(owner.body, "locked: too many wrong passwords for this site; try again in an hour");
}

// The per-visitor limits count an IPv4 visitor by its address and an IPv6 one by its /64 network,
// which one line or one host has whole.
TEST_F(WebScriptTest, LimitsCountAnIPv6VisitorByItsNetwork) {
    Configure("$config['posts_per_ip_per_hour'] = 1;\n");
    std::map<std::string, std::string> f = FormFields(Run({"forms", "Shop"}).out);
    f["userEmail"] = "ann@example.org";
    const struct {
        const char* first;
        const char* second;
        bool shared;
    } cases[] = {
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:fffe", true},
        {"2001:db8:a::1", "2001:DB8:A:0:0:0:0:2", true},  // written another way
        {"2001:db8:b::1", "2001:db8:b:1::1", false},      // the next network
        {"fe80::1%eth0", "fe80::2", true},
        {"192.0.2.1", "192.0.2.2", false},
        {"192.0.2.3", "::ffff:192.0.2.3", true},  // as a server listening on IPv6 sees an IPv4 visitor
        {"::ffff:192.0.2.4", "::ffff:192.0.2.5", false},
        {"::1", "::2", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PostFrom(c.first, f).status, 200) << c.first;
        EXPECT_EQ(PostFrom(c.second, f).status, c.shared ? 429 : 200) << c.first << " then " << c.second;
    }
}

TEST_F(WebScriptTest, ACheckStopsAtItsBudget) {
    std::map<std::string, std::string> f = FormFields(Run({"forms", "Shop"}).out);
    for (int i = 0; i < 15; ++i) {
        f["userEmail"] = "b" + std::to_string(i) + "@example.org";
        ASSERT_EQ(test::PostForm(url, f).status, 200);
    }
    Result c = Run({"check", "Shop", "--max-records", "10"});
    ASSERT_EQ(c.code, 0) << c.err;
    EXPECT_EQ(c.out, "New subscribers: 10, updated: 0.\n");
    EXPECT_NE(c.err.find("The check stopped after 10 records"), std::string::npos) << c.err;
    EXPECT_EQ(Run({"check", "Shop"}).out, "New subscribers: 5, updated: 0.\n");  // the rest waited
    EXPECT_EQ(Run({"check", "Shop", "--max-records", "0"}).code, 2);

    // A hostile site announces 2^31 - 1 records and answers every read with a new one of 4 MiB.
    site.write("hostile.php",
               "<?php\nheader('Content-Type: text/plain');\n$s = $_POST['step'] ?? '';\n"
               "if ($s === 'quantin') { echo '2147483647'; }\n"
               "elseif ($s === 'readin') { echo 'ID=' . bin2hex(random_bytes(8)) . \"\\x03email=\" . "
               "bin2hex(random_bytes(6)) . '@example.org' . \"\\x03name=\" . str_repeat('x', 4 << 20) . \"\\x05\"; }\n"
               "else { echo 'deleted'; }\n");
    ASSERT_EQ(Run({"profile", "edit", "Shop", "--url", url.substr(0, url.rfind('/')) + "/hostile.php"}).code, 0);
    const auto before = std::filesystem::file_size(data.file("shop_subscr.txt"));
    c = Run({"check", "Shop", "--max-mib", "24", "--json"});
    EXPECT_EQ(c.code, 0) << c.err;
    EXPECT_NE(c.err.find("The check stopped after 5 records (21 MiB)"), std::string::npos) << c.err;
    EXPECT_NE(c.out.find("\"reason\":\"The check stopped"), std::string::npos) << c.out;
    std::uintmax_t written = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data.path()))
        if (entry.is_regular_file()) written += entry.file_size();
    EXPECT_LE(written, before + (24u << 20) + 4096);  // never more than the budget
    EXPECT_GE(std::filesystem::file_size(data.file("shop_subscr.txt")), before + (20u << 20));
}

TEST_F(WebScriptTest, ATextListLetterIsPersonalisedAndItsLinksUnsubscribe) {
    test::SmtpTestServer server;
    AddPlainServer(server.port());
    io.write("list.txt", "Dee Fox <dee@example.org>\r\neve@example.org\r\n");
    io.write("body.txt", "Hi <!=userName>,\r\nto leave: <!=unsubscribeUrl>\r\n");
    Result r = Run({"send", "Shop", "--subject", "News", "--from", "Shop <me@example.org>", "--text",
                    io.file("body.txt"), "--to-list", io.file("list.txt"), "--list-unsubscribe"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto got = server.messages(2);
    ASSERT_EQ(got.size(), 2u);
    const std::string dee = got[0].body();
    ASSERT_EQ(dee.substr(0, dee.find("\r\n")), "Hi Dee Fox,");
    const std::string inText = dee.substr(dee.find("http"), dee.rfind("\r\n") - dee.find("http"));
    const std::string header = got[0].header("List-Unsubscribe");
    EXPECT_EQ(header, "<" + inText + ">");
    EXPECT_EQ(inText.find("dee"), std::string::npos);
    EXPECT_EQ(got[1].body().substr(0, got[1].body().find("\r\n")), "Hi ,");

    // The mail program's one-click POST of Dee's header, the link in Eve's text and its button.
    EXPECT_EQ(test::PostBody(inText, "List-Unsubscribe=One-Click").status, 200);
    const std::string eve = got[1].body();
    const std::string eveLink = eve.substr(eve.find("http"), eve.rfind("\r\n") - eve.find("http"));
    EXPECT_EQ(test::PostBody(eveLink, "").status, 200);
    ASSERT_EQ(Run({"check-unsubscribers", "Shop"}).code, 0);
    EXPECT_EQ(Run({"unsubscribers", "Shop"}).out, "eve@example.org\ndee@example.org\n");
}

// The test letter shows the first subscriber's fields, but following its link, or the mail
// program's one-click POST of its header, unsubscribes nobody: the script says it is a test.
TEST_F(WebScriptTest, ATestLettersLinkUnsubscribesNobody) {
    test::SmtpTestServer server;
    AddPlainServer(server.port());
    data.write("shop_subscr.txt",
               "ID=1\x03"
               "email=ann@example.org\x03name=Ann\r\n");
    io.write("body.txt", "Hi <!=userName>,\r\nto leave: <!=unsubscribeUrl>\r\n");
    const Result r = Run({"send", "Shop", "--subject", "For <!=userName>", "--from", "me@example.org", "--text",
                          io.file("body.txt"), "--list-unsubscribe", "--test", "tester@example.org"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto got = server.messages(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].header("Subject"), "For Ann");
    const std::string body = got[0].body();
    ASSERT_EQ(body.substr(0, body.find("\r\n")), "Hi Ann,");
    const std::string inText = body.substr(body.find("http"), body.rfind("\r\n") - body.find("http"));
    EXPECT_EQ(got[0].header("List-Unsubscribe"), "<" + inText + ">");
    for (const test::HttpResult& page :
         {test::Get(inText), test::PostBody(inText, "List-Unsubscribe=One-Click"), test::PostBody(inText, "")}) {
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("the unsubscribe link of a test message"), std::string::npos) << page.body;
        EXPECT_EQ(page.body.find("<button"), std::string::npos) << page.body;
    }
    EXPECT_EQ(Run({"check-unsubscribers", "Shop"}).out, "There are no new unsubscription requests.\n");
    EXPECT_TRUE(Mails().empty());
}

}  // namespace
}  // namespace listora
