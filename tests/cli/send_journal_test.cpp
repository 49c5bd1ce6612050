// Sends that survive anything: listora-cli killed or interrupted at random moments and resumed,
// the failed tried again as subscribers, a server that cannot be used, and a cap that pauses.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <thread>

#include "child_process.h"
#include "cli_fixture.h"
#include "core/mail/journal.h"
#include "core/store/post_unit.h"
#include "core/store/site_keys.h"
#include "fake_smtp.h"
#include "smtp_test_server.h"

namespace listora {
namespace {

class SendJournalTest : public CliTest {
protected:
    void SetUp() override {
        AddShop();
        io.write("body.txt", "Hello <!=userName> (<!=userEmail>)\n");
    }
    void Subscribers(const std::vector<std::string>& emails) {
        std::string text;
        for (std::size_t i = 0; i < emails.size(); ++i) {
            RPostUnit r;
            r.ID = "id" + std::to_string(i);
            r.email = emails[i];
            r.name = "Name" + std::to_string(i);
            r.status = "old";
            text += PostUnitToText(r) + "\r\n";
        }
        data.write("shop_subscr.txt", text);
    }
    std::vector<std::string> Send(std::vector<std::string> extra = {}) {
        std::vector<std::string> a{"send",   "Shop",     "--subject", "News",
                                   "--from", "me@x.org", "--text",    io.file("body.txt")};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    JournalContent Newest() {
        const Lines all = ListJournals(DataFolder(data.path()), "Shop");
        return all.empty() ? JournalContent{} : ReadJournal(all.back());
    }
};

TEST_F(SendJournalTest, KilledAtAnyMomentThenResumedEachRecipientGetsOneMessage) {
    test::SmtpTestServer server;
    ASSERT_EQ(Run({"servers", "add", "--name", "Test", "--host", "127.0.0.1", "--port", std::to_string(server.port()),
                   "--login", "user", "--password", "secret", "--security", "none", "--rate", "50"})
                  .code,
              0);
    std::mt19937 random(1212);
    std::map<std::string, std::size_t> expected;  // address -> messages it must have (0 or 1)
    std::size_t unknownTotal = 0, interrupted = 0;
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<std::string> emails;
        for (int i = 0; i < 12; ++i) emails.push_back("t" + std::to_string(trial) + "r" + std::to_string(i) + "@x.org");
        Subscribers(emails);
        std::vector<std::string> argv{LISTORA_CLI, "--data-dir", data.path()};
        for (const std::string& a : Send()) argv.push_back(a);
        {
            test::ChildProcess cli(argv);
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
            cli.signal(trial % 2 ? SIGINT : SIGKILL);
            ASSERT_NE(cli.wait(30), -1);
        }
        const Lines journals = ListJournals(DataFolder(data.path()), "Shop");
        if (journals.empty() || ReadJournal(journals.back()).recipients.size() != emails.size() ||
            ReadJournal(journals.back()).recipients.front().find(emails.front()) == std::string::npos) {
            // Killed before its journal existed: nothing went; a fresh send takes them all.
            const Result fresh = Run(Send());
            EXPECT_EQ(fresh.code, 0) << fresh.err;
        } else {
            ++interrupted;
            const Result r = Run(Send({"--resume"}));
            EXPECT_TRUE(r.code == 0 || r.code == 1) << r.err;
        }
        const JournalContent j = Newest();
        ASSERT_EQ(j.recipients.size(), emails.size());
        std::size_t unknown = 0;
        for (std::size_t i = 0; i < emails.size(); ++i) {
            ASSERT_TRUE(j.last[i].has_value()) << emails[i] << " left untried in trial " << trial;
            const Outcome k = j.last[i]->kind;
            if (k == Outcome::Sent) {
                expected[emails[i]] = 1;
            } else {
                // The message that was under way when the program died: it may or may not have
                // arrived, and it is never sent again.
                EXPECT_TRUE(k == Outcome::Attempt || k == Outcome::Unknown) << static_cast<char>(k);
                expected[emails[i]] = 2;  // 0 or 1
                ++unknown;
            }
        }
        EXPECT_LE(unknown, 1u) << "one connection: at most one message under way per kill";
        unknownTotal += unknown;
    }
    std::size_t sure = 0;
    for (const auto& [a, n] : expected) sure += n == 1;
    const auto got = server.messages(sure);
    std::map<std::string, std::size_t> delivered;
    for (const auto& m : got)
        for (const std::string& to : m.rcptTo) ++delivered[to];
    for (const auto& [address, n] : expected) {
        const auto it = delivered.find(address);
        const std::size_t d = it == delivered.end() ? 0 : it->second;
        if (n == 1) {
            EXPECT_EQ(d, 1u) << address;
        } else {
            EXPECT_LE(d, 1u) << address;
        }
    }
    for (const auto& [address, n] : delivered) EXPECT_EQ(n, 1u) << address << " got more than one message";
    EXPECT_GT(interrupted, 25u);
    std::printf("50 kills: %zu sends interrupted and resumed, %zu messages unknown\n", interrupted, unknownTotal);
}

TEST_F(SendJournalTest, TheFailedAreTriedAgainAsSubscribers) {
    test::FakeSmtpOptions o;
    o.refuseRcpt = {"b@x.org"};
    o.tempRcpt = {{"c@x.org", 1}};
    test::FakeSmtp fake(o);
    ASSERT_EQ(
        Run({"servers", "add", "--name", "Relay", "--host", "127.0.0.1", "--port", std::to_string(fake.port())}).code,
        0);
    Subscribers({"a@x.org", "b@x.org", "c@x.org"});
    Result r = Run(Send({"--list-unsubscribe", "--retry-within", "0"}));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.substr(r.out.rfind("Sent 1")),
              "Sent 1, refused 2 (1 for now), not one address 0, skipped 0, unknown 0, not tried 0 of 3.\n");
    // The log: each failed address with what its server said, as text and as JSON.
    EXPECT_EQ(Run({"log"}).out,
              "b@x.org\trefused 550 5.1.1 no such user\nc@x.org\trefused for now 451 4.7.1 try again later\n");
    EXPECT_NE(Run({"log", "--json"})
                  .out.find("{\"address\":\"c@x.org\",\"reason\":\"refused for now 451 4.7.1 try again later\"}"),
              std::string::npos);
    r = Run({"sends", "Shop", "--show", ""});
    EXPECT_NE(r.out.find("b@x.org\trefused 550 5.1.1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("c@x.org\trefused for now 451 4.7.1"), std::string::npos) << r.out;
    r = Run({"sends", "Shop", "--show", "", "--json"});
    EXPECT_NE(r.out.find("{\"recipient\":\"b@x.org\",\"outcome\":\"refused\",\"code\":550,\"status\":\"5.1.1\""),
              std::string::npos)
        << r.out;

    // The same server, now a real one that takes everything: the retry personalises.
    test::SmtpTestServer server;
    ASSERT_EQ(Run({"servers", "edit", "Relay", "--port", std::to_string(server.port())}).code, 0);
    r = Run(Send({"--retry-failed"}));
    EXPECT_EQ(r.code, 0) << r.err;
    auto got = server.messages(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rcptTo, std::vector<std::string>{"c@x.org"});
    EXPECT_EQ(got[0].body(), "Hello Name2 (c@x.org)\r\n");
    // Personalised as the first time: c's own unsubscribe token.
    EXPECT_NE(
        got[0]
            .header("List-Unsubscribe")
            .find("&token=" + UnsubscribeToken(LinkSecretOf(DataFolder(data.path()), "Shop"), "Shop", "c@x.org") + ">"),
        std::string::npos)
        << got[0].header("List-Unsubscribe");
    r = Run(Send({"--retry-failed", "--include-permanent"}));
    EXPECT_EQ(r.code, 0) << r.err;
    got = server.messages(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].body(), "Hello Name1 (b@x.org)\r\n");
    EXPECT_NE(Run({"sends", "Shop"})
                  .out.find("\tSent 3, refused 0 (0 for now), not one address 0, skipped 0, "
                            "unknown 0, not tried 0 of 3."),
              std::string::npos);
    EXPECT_EQ(Run(Send({"--retry-failed"})).out, "No recipient of this send was refused.\n");
}

TEST_F(SendJournalTest, AServerThatCannotBeUsedStopsTheSendAtOnce) {
    test::FakeSmtpOptions o;
    o.refuseAuth = true;
    test::FakeSmtp fake(o);
    ASSERT_EQ(Run({"servers", "add", "--name", "Relay", "--host", "127.0.0.1", "--port", std::to_string(fake.port()),
                   "--login", "me", "--password", "wrong", "--security", "none"})
                  .code,
              0);
    Subscribers({"a@x.org", "b@x.org", "c@x.org", "d@x.org"});
    const Result r = Run(Send());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("The send stopped:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("535"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--resume"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.substr(r.out.rfind("Sent 0")),
              "Sent 0, refused 0 (0 for now), not one address 0, skipped 0, unknown 0, not tried 4 of 4.\n");
    int auths = 0;
    for (const std::string& c : fake.commands()) auths += c == "AUTH LOGIN";
    EXPECT_EQ(auths, 1);  // not once per recipient
    EXPECT_EQ(Newest().lastEvent, "failed");
}

TEST_F(SendJournalTest, AnHourlyCapPausesWithStatus75AcrossSends) {
    test::SmtpTestServer server;
    ASSERT_EQ(Run({"servers", "add", "--name", "Test", "--host", "127.0.0.1", "--port", std::to_string(server.port()),
                   "--login", "user", "--password", "secret", "--security", "none", "--max-per-hour", "3"})
                  .code,
              0);
    EXPECT_NE(data.read("smtp.vdb").find("maxPerHour=3"), std::string::npos);
    Subscribers({"a@x.org", "b@x.org"});
    ASSERT_EQ(Run(Send()).code, 0);
    Subscribers({"c@x.org", "d@x.org", "e@x.org"});
    Result r = Run(Send({"--wait", "0"}));
    EXPECT_EQ(r.code, 75);
    EXPECT_NE(r.err.find("Paused until "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("go on with --resume"), std::string::npos) << r.err;
    EXPECT_EQ(Newest().counts().sent, 1u);  // the day's first send counts against the hour
    EXPECT_EQ(Newest().counts().notTried, 2u);
    EXPECT_EQ(Run(Send({"--resume", "--wait", "0"})).code, 75);  // still within the hour
    EXPECT_EQ(server.messages(3).size(), 3u);
}

}  // namespace
}  // namespace listora
