// The script client and the receive job against the fake script over real HTTP.
#include <gtest/gtest.h>

#include <chrono>

#include "core/server/receive_job.h"
#include "core/server/script_client.h"
#include "core/store/post_unit.h"
#include "fake_script.h"

namespace listora {
namespace {

using test::FakeScript;
using test::ScriptAction;
using test::ScriptRequest;

// Builds a record line as a save writes it, so tests can compare what a receive returns with the
// lines they queued.
std::string Record(int i, const std::string& email = "") {
    RPostUnit r;
    r.ID = "id" + std::to_string(i);
    r.email = email.empty() ? "user" + std::to_string(i) + "@x" : email;
    r.status = "new";
    return PostUnitToText(r);
}

class ReceiveTest : public ::testing::Test {
protected:
    // Each client targets the fake script with account "acct", password "pw" and profile "Shop";
    // default HttpLimits unless a test passes its own.
    ScriptClient Client(HttpLimits limits = {}) { return ScriptClient({script.url(), "acct", "pw", "Shop"}, limits); }
    void Fill(int n) {
        // Queues subscribers id1 to idn in that order.
        for (int i = 1; i <= n; ++i) script.addSubscriber(Record(i));
    }
    // Makes the n-th request of `step` (1-based, counting from now) answer with `action`.
    void FailNth(const std::string& step, int n, ScriptAction action, int times = 1) {
        // The counter sits behind a shared_ptr so every copy of the hook counts on the same value;
        // only requests of `step` count. Example: n = 2, times = 2 answers `action` to the second
        // and third such requests and lets the rest through.
        auto seen = std::make_shared<int>(0);
        script.setHook([=](const ScriptRequest& r) -> std::optional<ScriptAction> {
            if (r.step() != step) return std::nullopt;
            ++*seen;
            if (*seen >= n && *seen < n + times) return action;
            return std::nullopt;
        });
    }
    FakeScript script;
};

// The fields go in a fixed order; the password is included only when the third argument is true,
// and the read and delete steps add quant=10. "&", "=", "+", "#", "%" and space are
// percent-encoded, space as %20.
TEST(ScriptRequestBody, ExactFormWithEncodedValues) {
    const ScriptAccess a{"http://site/s.php", "me&you=+#%", "p w", "Shop1"};
    EXPECT_EQ(ScriptRequestBody(a, ScriptStep::QuantIn, true),
              "step=quantin&account=me%26you%3D%2B%23%25&password=p%20w&profile=Shop1");
    EXPECT_EQ(ScriptRequestBody(a, ScriptStep::DeleteOut, false),
              "step=deleteout&account=me%26you%3D%2B%23%25&profile=Shop1&quant=10");
    // A URL keeps its punctuation and an existing "%41"; only the space is encoded.
    EXPECT_EQ(EncodeUrlText("http://h/a b.php?x=1&y=%41"), "http://h/a%20b.php?x=1&y=%41");
}

// Leading spaces and a sign are accepted, but any trailing byte (a space, a line end) or a value
// too large gives 0.
TEST(ParseCount, OnlyAWholeIntegerCounts) {
    struct Case {
        const char* reply;
        long count;
    } cases[] = {{"25", 25}, {"  +7", 7}, {"-3", -3}, {"7\r\n", 0},      {"7 ", 0},
                 {"abc", 0}, {"", 0},     {"-", 0},   {"99999999999", 0}};
    for (const auto& c : cases) EXPECT_EQ(ParseCount(c.reply), c.count) << c.reply;
}

TEST_F(ReceiveTest, ValuesReachTheScriptUnchanged) {
    FakeScript odd("me&you=+#%", "p w?", "Shop");
    ScriptClient client({odd.url(), "me&you=+#%", "p w?", "Shop"});
    // The fake script expects these exact odd credentials, so "0" instead of a refusal shows the
    // encoded values arrived intact.
    EXPECT_EQ(client.request(ScriptStep::QuantIn), "0");  // not "noauthorization"
    // Posted, with nothing in the URL; a script without sessions gets the password every time.
    EXPECT_EQ(client.request(ScriptStep::ReadIn), "");
    EXPECT_EQ(odd.targets().at(0),
              "POST /s.php\nstep=quantin&account=me%26you%3D%2B%23%25&password=p%20w%3F&profile=Shop");
    EXPECT_EQ(odd.targets().at(1),
              "POST /s.php\nstep=readin&account=me%26you%3D%2B%23%25&password=p%20w%3F&profile=Shop&quant=10");
}

// Each case names the refusal key, the nothing-waiting key, the count and a piece of the reason;
// the last two checks require a reason exactly when there is a refusal.
TEST_F(ReceiveTest, CountRepliesAndRefusals) {
    struct Case {
        ScriptAction action;
        std::string refusal, nothing;
        long count;
        std::string reason;  // a part of the sentence under the refusal
    } cases[] = {
        {{500, "x"}, "msg-Subscr01", "", 0, "HTTP status 500 (the script failed on the server)"},
        {{404, "gone"}, "msg-Subscr01", "", 0, "HTTP status 404 (not found)"},
        {{200, ""}, "msg-Subscr01", "", 0, "an empty reply"},
        {{200, "noauthorization"}, "msg-Subscr01", "", 0, "refused the account, the password or the profile ID"},
        {{200, "-1"}, "msg-Subscr01", "", 0, "(-1)"},
        // Any page that answers 200 is no count: never "nothing waits".
        {{200, "<html><body>Welcome to my shop</body></html>"},
         "msg-Subscr01",
         "",
         0,
         "not a number of waiting records: \"<html><body>Welcome to my shop</body></html>\""},
        {{200, "12 records"}, "msg-Subscr01", "", 0, "\"12 records\""},
        {{200, "4\r\n"}, "", "", 4, ""},  // a trailing line end no longer hides what waits
        {{200, "0"}, "", "msg-Subscr02", 0, ""},
        {{200, "-5"}, "", "", -5, ""},
        {{200, "12"}, "", "", 12, ""},
    };
    for (const auto& c : cases) {
        // The hook answers every request with this case's action; it captures c by reference,
        // which lives for the whole iteration.
        script.setHook([&](const ScriptRequest&) { return std::optional<ScriptAction>(c.action); });
        ScriptClient client = Client();
        const CountOutcome o = CountWaiting(client, ReceiveKind::Subscribers);
        EXPECT_EQ(o.refusal, c.refusal) << c.action.body;
        EXPECT_EQ(o.nothing, c.nothing) << c.action.body;
        EXPECT_EQ(o.count, c.count) << c.action.body;
        EXPECT_NE(o.reason.find(c.reason), std::string::npos) << o.reason;
        EXPECT_EQ(o.reason.empty(), c.reason.empty()) << o.reason;
    }
    // The quote is cut at 80 bytes.
    script.setHook([](const ScriptRequest&) { return std::optional<ScriptAction>({200, std::string(500, 'y')}); });
    ScriptClient longReply = Client();
    EXPECT_NE(CountWaiting(longReply, ReceiveKind::Subscribers).reason.find("\"" + std::string(80, 'y') + "\""),
              std::string::npos);
    // A zero count for unsubscribers gives a different nothing-waiting key than for subscribers.
    script.setHook([](const ScriptRequest&) { return std::optional<ScriptAction>({200, "0"}); });
    ScriptClient client = Client();
    EXPECT_EQ(CountWaiting(client, ReceiveKind::Unsubscribers).nothing, "msg-Subscr08");
}

// Ten first, then twice as many (what is left of them): two batches, each synced once.
TEST_F(ReceiveTest, TwentyFiveRecordsInTwoGrowingBatchesOverOneConnection) {
    Fill(25);
    ScriptClient client = Client();
    std::vector<std::string> texts;
    ReceiveProgress last;
    const ReceiveResult r = ReceiveBatches(client, ReceiveKind::Subscribers, 25, [&](const ReceiveProgress& p) {
        texts.push_back(p.text);
        last = p;
    });
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.received.size(), 25u);
    EXPECT_EQ(r.received.front(), Record(1));
    EXPECT_EQ(texts, (std::vector<std::string>{"Connecting...", "Retrieved 10 of 25 records", "Disconnecting..."}));
    EXPECT_EQ(last.position, 25);
    EXPECT_EQ(last.maximum, 25);
    EXPECT_EQ(script.waitingSubscribers(), 0u);
    const std::vector<std::string> targets = script.targets();
    // First batch: read 10, then delete. Second batch: the 15 left fit in the doubled quantity of
    // 20, so one more read and delete finishes the count.
    ASSERT_EQ(targets.size(), 4u);  // read and delete, twice
    EXPECT_NE(targets[0].find("&quant=10"), std::string::npos) << targets[0];
    EXPECT_NE(targets[2].find("&quant=20"), std::string::npos) << targets[2];
    // Both sides saw a single connection, reused for all four requests.
    EXPECT_EQ(client.connectionsOpened(), 1);
    EXPECT_EQ(script.connections(), 1);
}

TEST_F(ReceiveTest, CountTooLowOrTooHighOrNegative) {
    Fill(5);
    {
        ScriptClient client = Client();
        // Counted 3, served 5 in the first batch: all five are taken and the batches end.
        script.setHook([](const ScriptRequest& r) -> std::optional<ScriptAction> {
            if (r.step() != "readin") return std::nullopt;
            std::string body;
            for (int i = 1; i <= 5; ++i) body += Record(i) + '\x05';
            return ScriptAction{200, body};
        });
        EXPECT_EQ(ReceiveBatches(client, ReceiveKind::Subscribers, 3).received.size(), 5u);
        // One read and one delete: the count of 3 is already reached, so no second read is made.
        EXPECT_EQ(script.targets().size(), 2u);
    }
    script.setHook(nullptr);
    {
        ScriptClient client = Client();
        // The count says 40 but only 5 wait, so the second read comes back empty and ends the
        // check without a failure.
        const ReceiveResult r = ReceiveBatches(client, ReceiveKind::Subscribers, 40);
        EXPECT_FALSE(r.failed);  // ends at the first empty read
        EXPECT_EQ(r.received.size(), 5u);
    }
    const std::size_t before = script.targets().size();
    ScriptClient client = Client();
    EXPECT_TRUE(ReceiveBatches(client, ReceiveKind::Subscribers, -2).received.empty());
    EXPECT_EQ(script.targets().size(), before);  // no request at all
}

TEST_F(ReceiveTest, CuttingAtTheEndMark) {
    script.setHook([](const ScriptRequest& r) -> std::optional<ScriptAction> {
        if (r.step() == "readin")
            return ScriptAction{
                // Record 1, an empty record between two end marks, record 2 with CR, LF and NUL
                // inside a quoted e-mail, then record 3 with no closing mark.
                200, Record(1) + "\x05\x05" + std::string("ID=2\x03\"email=a\r\nb\0c@x\"", 21) + '\x05' + Record(3)};
        return ScriptAction{200, "ok"};
    });
    ScriptClient client = Client();
    const ReceiveResult r = ReceiveBatches(client, ReceiveKind::Subscribers, 3);
    EXPECT_EQ(r.records, 3);           // the empty record counts, the unterminated last one is lost
    ASSERT_EQ(r.received.size(), 2u);  // an empty record carries nothing and is not kept
    EXPECT_EQ(TextToPostUnit(r.received[1]).email, "a  b c@x");  // CR, LF, NUL: spaces
}

TEST_F(ReceiveTest, RetryOnceThenFailKeepingCompletedBatches) {
    Fill(30);
    // Counting starts from this hook, so only the first read of this check fails and its retry
    // succeeds.
    FailNth("readin", 1, {500, ""});  // fails once, the retry succeeds
    {
        ScriptClient client = Client();
        const ReceiveResult r = ReceiveBatches(client, ReceiveKind::Subscribers, 10);
        EXPECT_FALSE(r.failed);
        EXPECT_EQ(r.received.size(), 10u);
    }
    // A fresh hook counts reads anew: the second read (the second batch's) and its retry fail, so
    // the check fails keeping the ten records of the first batch.
    FailNth("readin", 2, {500, ""}, 2);  // the second batch fails twice
    ScriptClient client = Client();
    const ReceiveResult r = ReceiveBatches(client, ReceiveKind::Subscribers, 20);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.received.size(), 10u);
}

TEST_F(ReceiveTest, RecordsOfABatchWhoseDeleteFailsAreKept) {
    Fill(15);
    struct Case {
        ScriptAction fault;
        bool failed;
    } cases[] = {{{200, "noauthorization"}, true}, {{200, ""}, false}, {{503, "busy"}, true}};
    for (const auto& c : cases) {
        // Both the first delete and its retry get the fault; the batch's ten records are kept in
        // every case, but only a refusal or an HTTP error marks the check failed, an empty 200
        // reply does not.
        FailNth("deletein", 1, c.fault, 2);
        ScriptClient client = Client();
        const ReceiveResult r = ReceiveBatches(client, ReceiveKind::Subscribers, 15);
        EXPECT_EQ(r.received.size(), 10u) << c.fault.body;
        EXPECT_EQ(r.failed, c.failed) << c.fault.body;
    }
}

TEST_F(ReceiveTest, BrokenStalledAndOversizedRepliesFailWithinTheirLimits) {
    Fill(10);
    HttpLimits quick;
    // A one-second stall limit and a 1 MiB body cap; the oversized case sends 10 bytes more than
    // the cap.
    quick.stallSeconds = 1;
    quick.maxBody = 1 << 20;
    struct Case {
        const char* what;
        ScriptAction action;
    } cases[] = {
        {"closed mid-reply", {200, std::string(1000, 'x'), 0, true}},
        {"closed without reply", {200, "", 0, false, true}},
        {"stalled", {200, "5", 3000}},
        {"oversized", {200, std::string((1 << 20) + 10, 'x')}},
    };
    for (const auto& c : cases) {
        script.setHook([&](const ScriptRequest&) { return std::optional<ScriptAction>(c.action); });
        ScriptClient client = Client(quick);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.request(ScriptStep::QuantIn), "noconnection") << c.what;
        // Only a bound against a wait for ever; the stalled answer would have come after 3 s as
        // "5", so "noconnection" is what shows the stall limit was kept.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << c.what;
    }
    // Nothing listens on port 1 of the loopback address, so the request cannot connect and
    // lastError holds the cause.
    ScriptClient nowhere({"http://127.0.0.1:1/s.php", "a", "b", "c"}, quick);
    EXPECT_EQ(nowhere.request(ScriptStep::QuantIn), "noconnection");
    EXPECT_FALSE(nowhere.lastError().empty());
}

// Within one check a record is dropped when its ID or its e-mail was seen before; lines without an
// ID all share the empty ID.
TEST_F(ReceiveTest, DuplicatesWithinOneCheck) {
    script.addSubscriber(Record(1, "same@x"));
    script.addSubscriber(Record(2, "same@x"));   // same e-mail: dropped
    script.addSubscriber(Record(1, "other@x"));  // same ID: dropped
    script.addSubscriber("email=noid1@x");
    script.addSubscriber("email=noid2@x");  // both lack an ID: the second is a duplicate
    ScriptClient client = Client();
    const ReceiveResult r = ReceiveBatches(client, ReceiveKind::Subscribers, 5);
    EXPECT_EQ(r.received, (Lines{Record(1, "same@x"), "email=noid1@x"}));

    for (const char* a : {"A@x", "a@x", "A@x"}) script.addUnsubscriber(a);
    ScriptClient c2 = Client();
    // Unsubscriber addresses are compared with their letter case: the second "A@x" is dropped,
    // "a@x" is kept.
    EXPECT_EQ(ReceiveBatches(c2, ReceiveKind::Unsubscribers, 3).received, (Lines{"A@x", "a@x"}));
}

TEST_F(ReceiveTest, CancelEndsTheCheckAfterTheBatchUnderWay) {
    Fill(35);
    std::atomic<bool> cancel{false};
    ScriptClient client = Client();
    const ReceiveResult r = ReceiveBatches(
        client, ReceiveKind::Subscribers, 35,
        [&](const ReceiveProgress& p) {
            // Set from the progress call once the first batch is counted; that batch is completed,
            // deleted on the script included, and no further batch starts, leaving 25 waiting.
            if (p.position == 10) cancel = true;
        },
        &cancel);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.received.size(), 10u);
    EXPECT_EQ(script.waitingSubscribers(), 25u);
}

}  // namespace
}  // namespace listora
