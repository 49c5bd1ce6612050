// Sends that survive anything: listora-cli killed or interrupted at every step and resumed,
// the failed tried again as subscribers, a server that cannot be used, and a cap that pauses.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "child_process.h"
#include "cli_fixture.h"
#include "core/send/journal.h"
#include "core/send/send_session.h"
#include "core/store/post_unit.h"
#include "core/store/site_keys.h"
#include "core/text/clock.h"
#include "core/workspace.h"
#include "fake_smtp.h"
#include "postfix_server.h"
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
    test::FakeSmtpOptions o;
    o.pipelining = false;  // one letter and its commands at a time, as most small servers take them
    test::FakeSmtp server(o);
    ASSERT_EQ(Run({"servers", "add", "--name", "Test", "--host", "127.0.0.1", "--port", std::to_string(server.port()),
                   "--login", "user", "--password", "secret", "--security", "none"})
                  .code,
              0);
    std::map<std::string, std::size_t> expected;  // address -> messages it must have (0 or 1)
    std::size_t unknownTotal = 0, interrupted = 0;
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<std::string> emails;
        for (int i = 0; i < 12; ++i) emails.push_back("t" + std::to_string(trial) + "r" + std::to_string(i) + "@x.org");
        Subscribers(emails);
        std::vector<std::string> argv{LISTORA_CLI, "--data-dir", data.path()};
        for (const std::string& a : Send()) argv.push_back(a);
        // Each kill comes while letter k+1 waits for its reply (k from 0 to 11, across the list):
        // the server holds that letter until the signal is sent, so that every kill interrupts.
        const std::size_t k = static_cast<std::size_t>(trial) % emails.size();
        server.holdMessage(server.messagesBegun() + static_cast<int>(k) + 1);
        // Ctrl-C meets the even places, each with a letter still to come after the one under way
        // (at the last letter there is nothing left to stop); SIGKILL the odd ones, up to the last.
        const bool sigint = trial % 2 == 0;
        {
            test::ChildProcess cli(argv);
            ASSERT_TRUE(server.waitHolding()) << "letter " << k + 1 << " never came in trial " << trial;
            cli.signal(sigint ? SIGINT : SIGKILL);
            server.release();
            const int status = cli.wait(60);
            ASSERT_NE(status, -1);
            if (sigint) {
                ASSERT_TRUE(WIFEXITED(status)) << status;
                EXPECT_EQ(WEXITSTATUS(status), 130) << "trial " << trial;
                interrupted += WEXITSTATUS(status) == 130;
            } else {
                interrupted += WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            }
        }
        {
            // What the journal knows at the interruption: the k letters before it went, the one
            // under way may or may not have, and nothing after it was tried.
            const JournalContent j = Newest();
            ASSERT_EQ(j.recipients.size(), emails.size()) << "trial " << trial;
            ASSERT_NE(j.recipients.front().find(emails.front()), std::string::npos) << "trial " << trial;
            for (std::size_t i = 0; i < k; ++i)
                EXPECT_TRUE(j.last[i] && j.last[i]->kind == Outcome::Sent) << emails[i] << " in trial " << trial;
            for (std::size_t i = k + 1; i < emails.size(); ++i)
                EXPECT_FALSE(j.last[i].has_value()) << emails[i] << " in trial " << trial;
        }
        const Result r = Run(Send({"--resume"}));
        EXPECT_TRUE(r.code == 0 || r.code == 1) << r.err;
        const JournalContent j = Newest();
        ASSERT_EQ(j.recipients.size(), emails.size());
        std::size_t unknown = 0;
        for (std::size_t i = 0; i < emails.size(); ++i) {
            ASSERT_TRUE(j.last[i].has_value()) << emails[i] << " left untried in trial " << trial;
            const Outcome kind = j.last[i]->kind;
            if (kind == Outcome::Sent) {
                expected[emails[i]] = 1;
            } else {
                // The message that was under way when the program died: it may or may not have
                // arrived, and it is never sent again.
                EXPECT_EQ(i, k) << "trial " << trial;
                EXPECT_TRUE(kind == Outcome::Attempt || kind == Outcome::Unknown) << static_cast<char>(kind);
                expected[emails[i]] = 2;  // 0 or 1
                ++unknown;
            }
        }
        EXPECT_LE(unknown, 1u) << "one connection: at most one message under way per kill";
        unknownTotal += unknown;
    }
    std::size_t sure = 0;
    for (const auto& [a, n] : expected) sure += n == 1;
    ASSERT_TRUE(server.waitTaken(static_cast<int>(sure)));
    std::map<std::string, std::size_t> delivered;
    for (const std::string& to : server.deliveredTo()) ++delivered[to];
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
    EXPECT_EQ(interrupted, 50u) << "every kill meets a send under way";
    std::printf("50 kills: %zu sends interrupted and resumed, %zu messages unknown\n", interrupted, unknownTotal);
}

// One runner a send, whoever starts it: while a send is under way a resume of it, by --resume
// or by its journal's name, sends nothing and names the runner (status 75), 'sends' says it is
// running, and a second resume after a crash waits its turn the same way. Everybody gets one
// letter.
TEST_F(SendJournalTest, ASendRunsOnceWhoeverStartsIt) {
    test::FakeSmtpOptions o;
    o.pipelining = false;
    test::FakeSmtp server(o);
    ASSERT_EQ(Run({"servers", "add", "--name", "Test", "--host", "127.0.0.1", "--port", std::to_string(server.port()),
                   "--security", "none"})
                  .code,
              0);
    std::vector<std::string> emails;
    for (int i = 0; i < 20; ++i) emails.push_back("once" + std::to_string(i) + "@x.org");
    Subscribers(emails);
    std::vector<std::string> argv{LISTORA_CLI, "--data-dir", data.path()};
    auto second = [&](const test::ChildProcess& first, const std::vector<std::string>& extra) {
        const Result r = Run(Send(extra));
        EXPECT_EQ(r.code, 75) << r.err;
        EXPECT_NE(r.err.find("this send is running in process " + std::to_string(first.pid()) + " (started "),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("try again when it ends"), std::string::npos) << r.err;
    };
    // A send killed with its third letter under way: a crashed send, to be resumed.
    server.holdMessage(3);
    {
        std::vector<std::string> a = argv;
        for (const std::string& x : Send()) a.push_back(x);
        test::ChildProcess first(a);
        ASSERT_TRUE(server.waitHolding());
        const Lines journals = ListJournals(DataFolder(data.path()), "Shop");
        ASSERT_EQ(journals.size(), 1u);
        const std::string name = journals.back().substr(journals.back().rfind('/') + 1);
        // While it runs: 'sends' says so, and neither kind of resume sends anything.
        const Result listed = Run({"sends", "Shop"});
        EXPECT_NE(listed.out.find("running in process " + std::to_string(first.pid())), std::string::npos)
            << listed.out;
        second(first, {"--resume"});
        second(first, {"--resume", name});
        first.signal(SIGKILL);
        server.release();
        ASSERT_NE(first.wait(60), -1);
    }
    EXPECT_EQ(Run({"sends", "Shop"}).out.find("running"), std::string::npos) << "a dead runner holds nothing";
    // Two resumes of the crashed send: the one that holds it sends, the other waits its turn.
    server.holdMessage(server.messagesBegun() + 2);
    {
        std::vector<std::string> a = argv;
        for (const std::string& x : Send({"--resume"})) a.push_back(x);
        test::ChildProcess first(a);
        ASSERT_TRUE(server.waitHolding());
        second(first, {"--resume"});
        second(first, {"--retry-failed"});
        server.release();
        const int status = first.wait(60);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    ASSERT_TRUE(server.waitTaken(20));
    std::map<std::string, int> got;
    for (const std::string& to : server.deliveredTo()) ++got[to];
    for (const std::string& e : emails) EXPECT_EQ(got[e], 1) << e;  // the third, unknown, arrived once too
    const Counts c = Newest().counts();
    EXPECT_EQ(c.sent, 19u);
    EXPECT_EQ(c.unknown, 1u);
    EXPECT_EQ(c.notTried, 0u);

    // A scheduled send under way in 'due' can be neither cancelled nor moved: both say who runs it.
    Workspace ws{DataFolder(data.path())};
    ws.startUp();
    ws.setOpenId("Shop");
    ASSERT_EQ(ws.startProfile(), ProfileState::Opened);
    ws.message.mode = "text";
    ws.message.textBody = "Later\r\n";
    ws.message.replyEmail = "me@x.org";
    ws.message.subject = "Due";
    const std::string due = ScheduleSend(ws.folder(), ws.prepareSend(SendList::Subscribers, {0, 1, 2, 3}, {}),
                                         NowSeconds() - 5, std::chrono::system_clock::now());
    const std::string dueName = due.substr(due.rfind('/') + 1);
    server.holdMessage(server.messagesBegun() + 2);
    {
        test::ChildProcess runner({LISTORA_CLI, "--data-dir", data.path(), "due"});
        ASSERT_TRUE(server.waitHolding());
        for (const std::vector<std::string>& cmd :
             {std::vector<std::string>{"unschedule", "Shop", dueName},
              std::vector<std::string>{"reschedule", "Shop", dueName, "--at", "+1h"}}) {
            const Result r = Run(cmd);
            EXPECT_EQ(r.code, 75) << cmd[0] << ": " << r.err;
            EXPECT_NE(r.err.find("this send is running in process " + std::to_string(runner.pid())), std::string::npos)
                << r.err;
        }
        server.release();
        ASSERT_NE(runner.wait(60), -1);
    }
    EXPECT_EQ(ReadJournal(due).counts().sent, 4u);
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
    EXPECT_EQ(Newest().lastEvent, JournalEvent::Failed);
    // The report's counts of the send add up to its recipients.
    const std::string report = Run({"report", "Shop"}).out;
    EXPECT_NE(report.find("sent 0 of 4, refused 0, unknown 0, not tried 4;"), std::string::npos) << report;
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

namespace listora {
namespace {

// A send over two servers named on the command line, one of which refuses the login: it is set
// aside, the other carries every letter, the journal names the server of each, and the outcome
// says how each fared. The server settings of the pool round-trip through the command line.
TEST_F(SendJournalTest, APoolOfServersOneRefusingItsLogin) {
    test::FakeSmtpOptions chunking;
    chunking.chunking = true;
    test::FakeSmtpOptions refusing = chunking;
    refusing.refuseAuth = true;
    test::FakeSmtp good(chunking), bad(refusing);
    for (const auto& [name, port] : {std::pair<std::string, int>{"Good", good.port()}, {"Bad", bad.port()}})
        ASSERT_EQ(Run({"servers", "add", "--name", name, "--host", "127.0.0.1", "--port", std::to_string(port),
                       "--login", "user", "--password", "secret", "--security", "none", "--keep-connection", "--weight",
                       name == "Good" ? "3" : "1", "--window", "8"})
                      .code,
                  0);
    const Result shown = Run({"servers", "show", "Good", "--json"});
    EXPECT_NE(shown.out.find("\"weight\":3"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\"window\":8"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\"chunking\":true"), std::string::npos) << shown.out;
    EXPECT_EQ(Run({"servers", "edit", "Good", "--weight", "0"}).code, 2);
    EXPECT_EQ(Run({"servers", "edit", "Good", "--chunking", "--no-chunking"}).code, 2);

    std::vector<std::string> emails;
    for (int i = 0; i < 60; ++i) emails.push_back("p" + std::to_string(i) + "@x.org");
    Subscribers(emails);
    const Result unnamed = Run(Send({"--servers", "Good,Nobody"}));
    EXPECT_EQ(unnamed.code, 2);
    EXPECT_NE(unnamed.err.find("no SMTP server is named 'Nobody'"), std::string::npos) << unnamed.err;
    const Result r = Run(Send({"--servers", "Good,Bad", "--json"}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("Sending through 2 servers: Good (weight 3, 75 %), Bad (weight 1, 25 %)"), std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("\"name\":\"Bad\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("refused the login"), std::string::npos) << r.out;
    EXPECT_EQ(good.messagesTaken(), 60);
    EXPECT_EQ(bad.messagesTaken(), 0);
    const JournalContent j = Newest();
    ASSERT_EQ(j.letter.poolNames, (Lines{"Good", "Bad"}));
    const std::string goodId = j.letter.poolIds[0];
    for (std::size_t i = 0; i < emails.size(); ++i) {
        ASSERT_TRUE(j.last[i].has_value());
        EXPECT_EQ(j.last[i]->kind, Outcome::Sent);
        EXPECT_EQ(JournalServerOf(j, i), goodId) << emails[i];
    }
    const Lines journals = ListJournals(DataFolder(data.path()), "Shop");
    const std::string name = journals.back().substr(journals.back().rfind('/') + 1);
    const Result shownSend = Run({"sends", "Shop", "--show", name, "--json"});
    EXPECT_EQ(shownSend.code, 0) << shownSend.err;
    EXPECT_NE(shownSend.out.find("\"bounces\":[],\"server\":\"Good\"}"), std::string::npos)
        << shownSend.out.substr(0, 300);
}

// Killed with a window of letters in flight to a real Postfix, then resumed: nobody gets two
// letters, every sent one arrived once (counted in Postfix's log), and no more letters are
// unknown than one window holds.
TEST_F(SendJournalTest, KilledMidWindowThenResumedAgainstPostfix) {
    if (const std::string why = test::PostfixServer::unavailable(); !why.empty()) GTEST_SKIP() << why;
    test::PostfixServer postfix;
    ASSERT_EQ(Run({"servers", "add", "--name", "Postfix", "--host", "127.0.0.1", "--port",
                   std::to_string(postfix.port()), "--security", "none", "--keep-connection", "--window", "32"})
                  .code,
              0);
    std::vector<std::string> emails;
    for (int i = 0; i < 2000; ++i) emails.push_back("k" + std::to_string(i) + "@x.org");
    Subscribers(emails);
    std::vector<std::string> argv{LISTORA_CLI, "--data-dir", data.path()};
    for (const std::string& a : Send()) argv.push_back(a);
    {
        test::ChildProcess cli(argv);
        // Killed once a few hundred letters are in (a bound of 60 s on that wait).
        for (int i = 0; i < 1200 && postfix.delivered(0, 0).size() < 300; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cli.signal(SIGKILL);
        ASSERT_NE(cli.wait(30), -1);
    }
    const JournalContent killed = Newest();
    ASSERT_EQ(killed.recipients.size(), emails.size());
    const Counts before = killed.counts();
    EXPECT_GT(before.sent, 0u);
    EXPECT_GT(before.notTried, 0u) << "killed before the end";
    const Result resumed = Run(Send({"--resume"}));
    EXPECT_TRUE(resumed.code == 0 || resumed.code == 1) << resumed.err;
    const JournalContent j = Newest();
    std::size_t sent = 0, unknown = 0;
    std::set<std::string> sure;
    for (std::size_t i = 0; i < emails.size(); ++i) {
        ASSERT_TRUE(j.last[i].has_value()) << emails[i] << " left untried";
        if (j.last[i]->kind == Outcome::Sent) {
            ++sent;
            sure.insert(emails[i]);
        } else {
            EXPECT_TRUE(j.last[i]->kind == Outcome::Attempt || j.last[i]->kind == Outcome::Unknown);
            ++unknown;
        }
    }
    EXPECT_LE(unknown, 32u) << "at most the window is unknown";
    const std::map<std::string, int> got = postfix.delivered(sent);
    for (const auto& [to, n] : got) EXPECT_EQ(n, 1) << to << " got more than one letter";
    for (const std::string& e : sure) EXPECT_EQ(got.count(e), 1u) << e << " is sent in the journal but never arrived";
    std::printf("killed after %zu sent; %zu unknown after the resume\n", before.sent, unknown);
}

}  // namespace
}  // namespace listora
