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

TEST_F(WebScriptTest, NothingStoredCanBeFetchedByItsAddress) {
    // The worst case: the owner put the data folder inside the web root.
    const std::string inside = site.path() + "/listora-data";
    std::string config = site.read("listora.config.php");
    config.replace(config.find(queue.path()), queue.path().size(), inside);
    site.write("listora.config.php", config);
    std::map<std::string, std::string> f = FormFields(Run({"forms", "Shop"}).out);
    f["userEmail"] = "secret.person@example.org";
    ASSERT_EQ(test::PostForm(url, f).status, 200);
    ASSERT_EQ(test::Get(url + "?step=unsubscribe&account=owner&profile=Shop&email=gone.person@example.org").status, 200);
    ScriptClient client({url, "owner", "s3cret&=", "Shop"});
    ASSERT_NE(client.request(ScriptStep::ReadIn).find("secret.person"), std::string::npos);  // a handed file too
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(inside)) {
        const std::string name = entry.path().filename().string();
        const test::HttpResult r = test::Get(url.substr(0, url.rfind('/')) + "/listora-data/" + name);
        EXPECT_EQ(r.body.find("person@example.org"), std::string::npos) << name << ": " << r.body;
        ++files;
    }
    EXPECT_GE(files, 4);  // the two queues, the handed list, the locks

    // Without a configured folder the data goes beside the web root when that may be written.
    std::filesystem::create_directory(site.path() + "/www");
    std::filesystem::copy_file(LISTORA_WEB_SCRIPT, site.path() + "/www/listora.php");
    std::string plain = site.read("listora.config.php");
    plain = plain.substr(0, plain.find("$config['data_dir']"));
    site.write("www/listora.config.php", plain);
    const int port2 = test::FreeLoopbackPort();
    test::ChildProcess www({"/usr/bin/php", "-S", "127.0.0.1:" + std::to_string(port2), "-t", site.path() + "/www"});
    ASSERT_TRUE(test::WaitForPort(port2, 20));
    f["userEmail"] = "beside@example.org";
    ASSERT_EQ(test::PostForm("http://127.0.0.1:" + std::to_string(port2) + "/listora.php", f).status, 200);
    EXPECT_NE(site.read("listora-data/shop.in.queue.php").find("beside@example.org"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(site.path() + "/www/listora-data"));
}

TEST_F(WebScriptTest, APlusInTheLinkAndANameCutInsideACharacter) {
    // An unencoded "+" reaches PHP as a blank; the only valid reading is the "+".
    ASSERT_EQ(test::Get(url + "?step=unsubscribe&account=owner&profile=Shop&email=ann+news@example.org").status, 200);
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

}  // namespace
}  // namespace listora
