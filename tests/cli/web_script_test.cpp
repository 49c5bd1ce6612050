// The web-site script under PHP's built-in server, with the program checking it.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "web_script_fixture.h"
#include "http_post.h"
#include "server/script_client.h"
#include "store/post_unit.h"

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
    EXPECT_EQ(c.out, "Connecting...\nDisconnecting...\nNew subscribers: 1, updated: 0.\n");
    EXPECT_EQ(Run({"subscribers", "Shop"}).out, "ann@example.org\tAnn \"The\" LeeX-Evil: 1\told\n");
    const std::string line = data.read("shop_subscr.txt");
    const RPostUnit rec = TextToPostUnit(line.substr(0, line.find("\r\n")));
    EXPECT_EQ(rec.sect2, "Paris");
    EXPECT_EQ(rec.ID.size(), 20u);
    EXPECT_TRUE(std::regex_match(rec.date, std::regex(R"(\d{4}/\d\d/\d\d/\d\d:\d\d:\d\d)")));
    EXPECT_EQ(Run({"check", "Shop"}).out, "There are no new subscribers.\n");  // deleted on the site
}

TEST_F(WebScriptTest, UnsubscribeByFormLinkAndOneClick) {
    std::map<std::string, std::string> f = FormFields(Run({"forms", "Shop", "--unsubscribe"}).out);
    EXPECT_EQ(f["step"], "unsubscribe");
    f["email"] = "Form@Example.org";
    EXPECT_EQ(test::PostForm(url, f).status, 200);
    // The link a message carries, single "&", and a mail program's one-click POST to it.
    EXPECT_EQ(test::Get(url + "?step=unsubscribe&account=owner&profile=Shop&email=link@example.org").status, 200);
    EXPECT_EQ(test::PostBody(url + "?step=unsubscribe&account=owner&profile=Shop&email=click%40example.org",
                             "List-Unsubscribe=One-Click").status,
              200);
    EXPECT_EQ(test::Get(url + "?step=unsubscribe&account=other&profile=Shop&email=x@example.org").status, 403);
    Result c = Run({"check-unsubscribers", "Shop"});
    ASSERT_EQ(c.code, 0) << c.err;
    EXPECT_EQ(Run({"unsubscribers", "Shop"}).out, "click@example.org\nlink@example.org\nform@example.org\n");
}

TEST_F(WebScriptTest, WrongPasswordAndDeletesOnlyWhatWasHandedOut) {
    ASSERT_EQ(Run({"profile", "edit", "Shop", "--password", "wrong"}).code, 0);
    Result c = Run({"check", "Shop"});
    EXPECT_EQ(c.code, 1);
    EXPECT_EQ(c.err, "There was an error connecting to the server. Please make sure you have made "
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

}  // namespace
}  // namespace listora
