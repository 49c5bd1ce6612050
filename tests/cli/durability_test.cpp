// Checks that cannot lose a subscriber: killed or interrupted at any moment against the real
// site script, run side by side with each other and with an open desktop program, and fed
// hostile replies by a broken script.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <set>
#include <thread>

#include "core/store/folder_lock.h"
#include "core/store/post_unit.h"
#include "core/text/text_file.h"
#include "core/workspace.h"
#include "fake_script.h"
#include "web_script_fixture.h"

namespace listora {
namespace {

std::string SiteRecord(int i) {
    RPostUnit r;
    r.ID = "r" + std::to_string(i);
    r.email = "user" + std::to_string(i) + "@example.org";
    r.name = "User " + std::to_string(i);
    return PostUnitToText(r);
}

class DurabilityTest : public WebScriptTest {
protected:
    // Puts records straight into the script's queue (a guard line, then one item a line, with
    // the number waiting in the state beside it), as a busy form would have.
    void Queue(const std::string& direction, const Lines& items) {
        const std::string name = "shop." + direction + ".queue.php";
        std::string text = queue.read(name);
        if (text == "<missing>") text = "<?php exit; ?>\n";
        for (const std::string& item : items) text += item + "\n";
        queue.write(name, text);
        const std::string stateName = "shop." + direction + ".state.php";
        std::string state = queue.read(stateName);
        if (state == "<missing>") return;  // the script counts the file on its first step
        std::smatch m;
        ASSERT_TRUE(std::regex_search(state, m, std::regex("\"count\":([0-9]+)")));
        state.replace(m.position(1), m.length(1), std::to_string(std::stol(m.str(1)) + items.size()));
        queue.write(stateName, state);
    }
    // What waits on the site: the queue's lines from the place of its oldest waiting item.
    Lines Waiting(const std::string& direction) {
        std::string text = queue.read("shop." + direction + ".queue.php");
        if (text == "<missing>") return {};
        const std::string state = queue.read("shop." + direction + ".state.php");
        std::smatch m;
        std::size_t head = std::string("<?php exit; ?>\n").size();
        if (std::regex_search(state, m, std::regex("\"head\":([0-9]+)"))) head = std::stoul(m.str(1));
        Lines lines;
        SplitLines(std::string_view(text).substr(std::min(head, text.size())), lines);
        return lines;
    }
    // The IDs of every record that is on disk: in the subscriber list or in the inbox.
    std::multiset<std::string> OnDisk() {
        std::multiset<std::string> ids;
        std::string scratch;
        for (const char* file : {"shop_subscr.txt", "shop_subscr.inbox"}) {
            Lines lines;
            ReadLinesIfExists(data.file(file), lines);
            for (const std::string& l : lines) ids.insert(std::string(PostUnitFieldValue(l, 0, scratch)));
        }
        return ids;
    }
    std::set<std::string> OnSite() {
        std::set<std::string> ids;
        std::string scratch;
        for (const std::string& l : Waiting("in")) ids.insert(std::string(PostUnitFieldValue(l, 0, scratch)));
        return ids;
    }
    std::unique_ptr<test::ChildProcess> StartCli(const std::vector<std::string>& args) {
        std::vector<std::string> argv{LISTORA_CLI, "--data-dir", data.path()};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<test::ChildProcess>(argv);
    }
};

TEST_F(DurabilityTest, KilledOrInterruptedAtAnyMomentEveryRecordIsOnTheSiteOrOnDisk) {
    int made = 0;
    auto refill = [&](int n) {
        Lines items;
        for (int i = 0; i < n; ++i) items.push_back(SiteRecord(++made));
        Queue("in", items);
    };
    refill(2000);
    // The script's answers so far, as its web server logged them (each once it was sent).
    auto answered = [&] {
        const std::string log = accessLog();
        std::size_t n = 0;
        for (std::size_t at = log.find("/listora.php"); at != std::string::npos; at = log.find("/listora.php", at + 1))
            ++n;
        return n;
    };
    int interrupted = 0, killed = 0;
    for (int trial = 0; trial < 50; ++trial) {
        // A check of this many records takes hundreds of requests, so that a signal placed after
        // one of its first few always meets it at work.
        if (Waiting("in").size() < 1500) refill(1000);
        const std::size_t before = answered();
        auto cli = StartCli({"check", "Shop"});
        // Each signal comes after the k-th answer of this check: the count, then the reads and
        // deletes of the first batches, so that the signals meet every step of the exchange.
        const std::size_t k = 1 + static_cast<std::size_t>(trial) % 8;
        for (int i = 0; i < 6000 && answered() < before + k; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(answered(), before + k) << "the check made no requests within 60 s";
        const bool sigint = trial % 2 == 1;
        cli->signal(sigint ? SIGINT : SIGKILL);
        const int status = cli->wait(60);
        ASSERT_NE(status, -1) << "the check did not end within 60 s of the signal";
        if (sigint) {
            // Ctrl-C ends the check cleanly with 130.
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 130) << "trial " << trial;
            interrupted += WEXITSTATUS(status) == 130;
        } else {
            killed += WIFSIGNALED(status);
        }
        const std::multiset<std::string> disk = OnDisk();
        const std::set<std::string> waiting = OnSite();
        for (int i = 1; i <= made; ++i) {
            const std::string id = "r" + std::to_string(i);
            ASSERT_TRUE(disk.count(id) > 0 || waiting.count(id) > 0) << id << " lost in trial " << trial;
        }
    }
    EXPECT_EQ(interrupted, 25);  // every signal met a check at work
    EXPECT_EQ(killed, 25);

    // One check to the end takes everything in, each record exactly once.
    const Result r = Run({"check", "Shop"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Waiting("in").empty());
    EXPECT_FALSE(data.exists("shop_subscr.inbox"));
    const std::multiset<std::string> disk = OnDisk();
    for (int i = 1; i <= made; ++i) EXPECT_EQ(disk.count("r" + std::to_string(i)), 1u) << i;
    EXPECT_EQ(disk.size(), static_cast<std::size_t>(made));
}

TEST_F(DurabilityTest, TwoChecksAtOnceAndAnOpenDesktopProgramLoseNothing) {
    Lines subs, unsubs;
    for (int i = 1; i <= 450; ++i) {
        subs.push_back(SiteRecord(i));
        unsubs.push_back("leaver" + std::to_string(i) + "@example.org");
    }
    Queue("in", subs);
    Queue("out", unsubs);
    // The desktop program has the profile open the whole time.
    Workspace desktop{DataFolder(data.path())};
    desktop.startUp();
    desktop.setOpenId("Shop");
    ASSERT_EQ(desktop.startProfile(), ProfileState::Opened);

    std::vector<std::unique_ptr<test::ChildProcess>> checks;
    for (int i = 0; i < 2; ++i) {
        checks.push_back(StartCli({"check", "Shop"}));
        checks.push_back(StartCli({"check-unsubscribers", "Shop"}));
    }
    for (auto& c : checks) {
        const int status = c->wait(300);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    desktop.close();  // the desktop program changed nothing: it overwrites nothing

    EXPECT_TRUE(Waiting("in").empty());
    EXPECT_TRUE(Waiting("out").empty());
    Workspace after{DataFolder(data.path())};
    after.startUp();
    after.setOpenId("Shop");
    ASSERT_EQ(after.startProfile(), ProfileState::Opened);
    EXPECT_EQ(after.subscribers.size(), 450u);
    EXPECT_EQ(std::set<std::string>(after.unsubscribers.begin(), after.unsubscribers.end()),
              std::set<std::string>(unsubs.begin(), unsubs.end()));
    EXPECT_EQ(after.unsubscribers.size(), 450u);
    EXPECT_EQ(after.suppressed().entries().size(), 450u);
}

TEST_F(DurabilityTest, ABusyFolderEndsWithStatus75NamingTheHolder) {
    RPostUnit ann;
    ann.ID = "1";
    ann.email = "ann@example.org";
    data.write("shop_subscr.txt", PostUnitToText(ann) + "\r\n");
    SetLockOwnerName("mlx2");
    {
        FolderLock held(data.path());
        const auto start = std::chrono::steady_clock::now();
        const Result r = Run({"--wait", "0.5", "delete", "Shop", "--subscribers", "ann@example.org"});
        EXPECT_EQ(r.code, 75);
        EXPECT_NE(r.err.find("in use by mlx2 (PID " + std::to_string(::getpid()) + ")"), std::string::npos) << r.err;
        // The wait asked for was kept: a lower bound, which a busy machine only makes easier.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    }
    EXPECT_EQ(Run({"delete", "Shop", "--subscribers", "ann@example.org", "--wait", "1"}).code, 0);
}

class HostileScriptTest : public CliTest {
protected:
    void SetUp() override {
        ASSERT_EQ(Run({"profile", "add", "Shop", "--login", "acct", "--password", "pw", "--url", script.url()}).code,
                  0);
    }
    // Runs a check and returns its result with its peak resident size in MiB.
    // With `interruptWhenStalled`, Ctrl-C comes once a request of the check hangs on the script.
    Result Check(long& peakMb, bool interruptWhenStalled = false) {
        // A small quarantine, so that the sanitizer's own keeping of freed memory does not hide
        // what the program holds.
        test::ChildProcess cli({LISTORA_CLI, "--data-dir", data.path(), "check", "Shop"},
                               {"ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=4"});
        if (interruptWhenStalled) {
            EXPECT_TRUE(script.waitStalling()) << "no request of the check hung";
            cli.signal(SIGINT);
        }
        Result r;
        long peakKb = 0;
        const int status = cli.wait(120, &peakKb);
        peakMb = peakKb / 1024;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        for (std::string line = cli.readLine(1); !line.empty(); line = cli.readLine(1)) r.out += line + "\n";
        return r;
    }
    test::FakeScript script;
};

TEST_F(HostileScriptTest, ABrokenScriptCannotExhaustMemoryOrRunForEver) {
    struct Case {
        const char* what;
        std::string count;
        std::string read;  // the reply to every read
        int code;
    } cases[] = {
        {"4 MB of record ends under a huge count", "2147483647", std::string(4 << 20, '\x05'), 0},
        {"16 MB of record ends", "100", std::string(16 << 20, '\x05'), 1},
        {"the same ten records for ever", "2147483647", "", 1},
    };
    std::string ten;
    for (int i = 1; i <= 10; ++i) ten += SiteRecord(i) + '\x05';
    for (const auto& c : cases) {
        const std::string read = c.read.empty() ? ten : c.read;
        // By value: a request still in flight when the case ends must not read its strings.
        script.setHook([read, count = c.count](const test::ScriptRequest& r) -> std::optional<test::ScriptAction> {
            if (r.step() == "quantin") return test::ScriptAction{200, count};
            if (r.step() == "readin") return test::ScriptAction{200, read};
            return test::ScriptAction{200, "deleted"};
        });
        long peakMb = 0;
        const auto start = std::chrono::steady_clock::now();
        const Result r = Check(peakMb);
        EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.out;
        EXPECT_LT(peakMb, 120) << c.what;  // was 1.6 GB and 16.8 GB
        // Only a bound against a check that runs for ever: the replies above never end by themselves.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120)) << c.what;
        std::printf("%s: peak %ld MiB\n", c.what, peakMb);
    }
}

TEST_F(HostileScriptTest, CtrlCAbortsAHangingRequest) {
    script.setHook([](const test::ScriptRequest& r) -> std::optional<test::ScriptAction> {
        if (r.step() == "quantin") return test::ScriptAction{200, "5"};
        if (r.step() == "readin") return test::ScriptAction{200, "", 120000};  // hangs
        return std::nullopt;
    });
    long peakMb = 0;
    const Result r = Check(peakMb, true);
    EXPECT_EQ(r.code, 130);
    // The request still hangs on the script's side: the check ended without waiting it out.
    EXPECT_EQ(script.stalling(), 1);
}

TEST_F(HostileScriptTest, EachFailureSaysWhatWentWrong) {
    struct Case {
        std::string url;
        test::ScriptAction count;
        std::string reason;
    } cases[] = {
        {"",
         {200, "<!DOCTYPE html><html><head><title>My shop</title></head><body>Hello</body></html>"},
         "is not a number of waiting records: \"<!DOCTYPE html><html><head><title>My "
         "shop</title></head><body>Hello</body>"},
        {"", {200, "noauthorization"}, "refused the account, the password or the profile ID"},
        {"", {404, "Not found"}, "HTTP status 404 (not found)"},
        {"", {500, ""}, "HTTP status 500"},
        {"http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/s.php", {}, "was refused"},
        {"http://no-such-host.invalid/s.php", {}, "could not be found"},
    };
    for (const auto& c : cases) {
        if (!c.url.empty()) {
            ASSERT_EQ(Run({"profile", "edit", "Shop", "--url", c.url}).code, 0);
        }
        script.setHook([&](const test::ScriptRequest&) { return std::optional<test::ScriptAction>(c.count); });
        const Result r = Run({"check", "Shop"});
        EXPECT_EQ(r.code, 1) << c.reason;
        EXPECT_NE(r.err.find("There was an error connecting to the server."), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // A plain http address to another machine is taken, with a warning each time.
    Result r = Run({"profile", "edit", "Shop", "--url", "http://no-such-host.invalid/s.php"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("the password travels unencrypted"), std::string::npos) << r.err;
    r = Run({"check", "Shop"});
    EXPECT_NE(r.err.find("the password travels unencrypted"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace listora
