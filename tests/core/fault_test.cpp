// Faults injected over the whole check and send paths: what was read reaches the saved lists,
// every failure is reported, and nothing waits beyond its time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "core/server/receive_job.h"
#include "core/store/post_unit.h"
#include "core/text/text_file.h"
#include "core/workspace.h"
#include "fake_script.h"
#include "fake_smtp.h"
#include "temp_dir.h"

namespace listora {
namespace {

using Clock = std::chrono::steady_clock;

std::string Garbage(std::size_t n) {
    std::mt19937 rng(99);
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        char c = static_cast<char>(rng() & 0xff);
        s += c == '\x05' ? 'x' : c;  // no record ends: garbage, not records
    }
    return s;
}

TEST(FaultInjection, ACheckKeepsWhatWasReadWhateverTheScriptDoes) {
    struct Case {
        const char* fault;
        std::string step;  // the request of the second batch that misbehaves
        test::ScriptAction action;
        bool reported;     // the check ends with "msg-Subscr01"
        std::size_t kept;  // records that must reach the saved list
    } cases[] = {
        {"closes mid-reply", "readin", {200, std::string(2000, 'x'), 0, true}, true, 10},
        {"closes without a reply", "readin", {200, "", 0, false, true}, true, 10},
        {"replies garbage", "readin", {200, Garbage(3000)}, false, 10},
        {"stalls", "readin", {200, "", 3000}, true, 10},
        {"errors on a read", "readin", {500, "oops"}, true, 10},
        {"refuses a read", "readin", {200, "noauthorization"}, true, 10},
        // The second batch asks for twice the first: all 20 were read, and stay.
        {"errors on a delete", "deletein", {500, "oops"}, true, 30},
        {"refuses a delete", "deletein", {200, "noauthorization"}, true, 30},
        {"empty delete answer", "deletein", {200, ""}, false, 30},
    };
    int tried = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        test::TempDir dir;
        dir.write("profiles.txt",
                  "Shop=acct\x03pw\x03"
                  "http://x\x03linux\x03\x03\r\n");
        Workspace ws{DataFolder(dir.path())};
        ws.startUp();
        ws.setOpenId("Shop");
        ASSERT_EQ(ws.startProfile(), ProfileState::Opened);
        test::FakeScript script;
        for (int i = 0; i < 30; ++i)
            script.addSubscriber("ID=" + std::to_string(i) +
                                 "\x03"
                                 "email=u" +
                                 std::to_string(i) + "@x");
        int seen = 0;
        script.setHook([&](const test::ScriptRequest& r) -> std::optional<test::ScriptAction> {
            if (r.step() == c.step && ++seen >= 2) return c.action;  // the second batch, retry too
            return std::nullopt;
        });
        HttpLimits limits;
        limits.stallSeconds = 1;
        ScriptClient client({script.url(), "acct", "pw", "Shop"}, limits);
        const auto start = Clock::now();
        const CountOutcome count = CountWaiting(client, ReceiveKind::Subscribers);
        ASSERT_EQ(count.count, 30);
        const ReceiveResult result = ReceiveBatches(client, ReceiveKind::Subscribers, count.count);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
        EXPECT_EQ(result.failed, c.reported);
        ws.received = result.received;
        ws.mergeReceivedSubscribers();
        Lines saved;
        ReadLinesIfExists(dir.file("shop_subscr.txt"), saved);
        EXPECT_EQ(saved.size(), c.kept);
        ++tried;
    }
    std::printf("fault injection: %d faults of the check path tried\n", tried);
}

TEST(FaultInjection, ASendReportsEveryFailedMessage) {
    struct Case {
        const char* fault;
        test::FakeSmtpOptions options;
        std::size_t sent, failed, unknown, notTried;
        bool stopped;  // the server cannot be used: the send stops at once
    } cases[] = {
        // The whole message went out before the drop: the server may have it, so it is unknown.
        {"drops in DATA",
         [] {
             test::FakeSmtpOptions o;
             o.dropInData = {2, 5};
             return o;
         }(),
         4, 0, 2, 0, false},
        // 421 is "try later": each is tried again within the send and taken.
        {"421 in DATA",
         [] {
             test::FakeSmtpOptions o;
             o.failData421 = {1, 3, 6};
             return o;
         }(),
         6, 0, 0, 0, false},
        // No reply to the final dot: unknown once the reply is overdue, and the others go on.
        {"silent after the dot",
         [] {
             test::FakeSmtpOptions o;
             o.silentAfterData = {2};
             return o;
         }(),
         5, 0, 1, 0, false},
        {"refuses AUTH",
         [] {
             test::FakeSmtpOptions o;
             o.refuseAuth = true;
             return o;
         }(),
         0, 0, 0, 6, true},
        {"never answers",
         [] {
             test::FakeSmtpOptions o;
             o.silent = true;
             return o;
         }(),
         0, 0, 0, 6, true},
    };
    int tried = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        test::TempDir dir;
        Workspace ws{DataFolder(dir.path())};
        ws.startUp();
        test::FakeSmtp fake(c.options);
        SmtpServerInput in;
        in.name = "fake";
        in.host = "127.0.0.1";
        in.port = std::to_string(fake.port());
        in.login = "user";
        in.password = "pw";
        in.security = "none";
        ws.smtp.add(in, ws.environment());
        ws.imported = {"a@x.org", "b@x.org", "c@x.org", "d@x.org", "e@x.org", "f@x.org"};
        ws.message = {"text", "Hello", "", "", "", "", "me@x.org", "", "S", "", false};
        TransportSettings quick;
        quick.connectSeconds = 2;
        quick.stallSeconds = 1;
        const auto start = Clock::now();
        SendRequest request = ws.prepareSend(SendList::Imported, {0, 1, 2, 3, 4, 5}, quick);
        request.retryWaits = {std::chrono::milliseconds(50)};
        request.retryWithin = std::chrono::seconds(5);
        const SendOutcome out = RunSend(request);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(out.counts.sent, c.sent);
        EXPECT_EQ(out.counts.failed(), c.failed);
        EXPECT_EQ(out.counts.unknown, c.unknown);
        EXPECT_EQ(out.counts.notTried, c.notTried);
        EXPECT_EQ(out.stoppedBecause.empty(), !c.stopped) << out.stoppedBecause;
        EXPECT_EQ(out.counts.sent + out.counts.failed() + out.counts.unknown + out.counts.notTried, 6u);
        ws.writeSendLog(out.failures);
        EXPECT_EQ(ws.readSendLog(), out.failures);
        ++tried;
    }
    std::printf("fault injection: %d faults of the send path tried\n", tried);
}

}  // namespace
}  // namespace listora
