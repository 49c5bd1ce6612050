// The send's pace, retries, caps and stops, driven by hand with a clock that moves only when told:
// no server, no waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "core/send/send_feed.h"
#include "core/smtp/smtp_types.h"
#include "core/text/pace.h"

namespace listora {
namespace {

using namespace std::chrono_literals;

class FakeTime : public TimeSource {
public:
    std::chrono::steady_clock::time_point steady() const override { return start_ + elapsed_; }
    std::int64_t seconds() const override {
        return 1'000'000 + std::chrono::duration_cast<std::chrono::seconds>(elapsed_).count();
    }
    void advance(std::chrono::milliseconds d) { elapsed_ += d; }

private:
    std::chrono::steady_clock::time_point start_{};
    std::chrono::milliseconds elapsed_{0};
};

struct Fixture {
    FakeTime time;
    std::map<std::size_t, std::vector<RecipientOutcome>> reported;
    std::unique_ptr<SendFeed> feed;

    Fixture(std::size_t entries, SendFeedSettings settings) {
        feed = std::make_unique<SendFeed>(
            entries, std::move(settings),
            [](std::size_t k, std::size_t) {
                OutgoingMessage m;
                m.id = k;
                m.envelope.to = {"r" + std::to_string(k) + "@x.org"};
                return m;
            },
            time);
        feed->onReport([this](std::size_t k, const RecipientOutcome& o) { reported[k].push_back(o); });
    }
    // The next message, or nothing when the feed says to wait or ends.
    std::optional<OutgoingMessage> take(MessageFeed::Take::Kind expect = MessageFeed::Take::Kind::Message) {
        MessageFeed::Take t = feed->take();
        EXPECT_EQ(t.kind, expect);
        if (t.kind != MessageFeed::Take::Kind::Message) return std::nullopt;
        return t.message;
    }
    void answer(const OutgoingMessage& m, Outcome o, int code) {
        MessageResult r;
        r.recipients.push_back({o, {code, "", "reply"}, "reason"});
        feed->done(m, r);
    }
};

TEST(SendFeed, TheRateSpacesMessagesAndASlowDownHalvesIt) {
    SendFeedSettings s;
    s.rate = 10;  // one every 100 ms
    Fixture f(4, s);
    f.feed->queueTheRest();
    auto first = f.take();
    ASSERT_TRUE(first);
    MessageFeed::Take wait = f.feed->take();
    ASSERT_EQ(wait.kind, MessageFeed::Take::Kind::Wait);
    EXPECT_LE(wait.until - f.time.steady(), SendFeed::kPoll);
    f.time.advance(99ms);
    f.take(MessageFeed::Take::Kind::Wait);
    f.time.advance(1ms);
    auto second = f.take();
    ASSERT_TRUE(second);
    f.answer(*first, Outcome::Sent, 250);
    // 421 "slow down": half the rate, so the next slot is 200 ms after the last.
    f.answer(*second, Outcome::Temporary, 421);
    f.time.advance(100ms);
    auto third = f.take();  // the slot taken before the halving
    ASSERT_TRUE(third);
    f.time.advance(100ms);
    f.take(MessageFeed::Take::Kind::Wait);
    f.time.advance(100ms);
    EXPECT_TRUE(f.take());
}

TEST(SendFeed, ARefusalForNowIsTriedAgainAfterItsWaitsThenGivenUp) {
    SendFeedSettings s;
    s.retryWaits = {30s, 120s};
    s.retryWithin = 15min;
    Fixture f(1, s);
    std::vector<std::string> waits;
    f.feed->onRetryWait([&](const RetryWait& w) { waits.push_back(RetryWaitText(w)); });
    f.feed->queueTheRest();
    auto m = f.take();
    ASSERT_TRUE(m);
    f.answer(*m, Outcome::Temporary, 450);
    f.take(MessageFeed::Take::Kind::Wait);
    f.time.advance(29s);
    f.take(MessageFeed::Take::Kind::Wait);
    // Said once, when the send came to wait for it alone.
    EXPECT_EQ(waits, std::vector<std::string>{"Waiting 30 s to try 1 address again (450 reply)"});
    f.time.advance(1s);
    m = f.take();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, 0u);
    f.answer(*m, Outcome::Temporary, 450);
    f.take(MessageFeed::Take::Kind::Wait);
    f.time.advance(120s);
    m = f.take();
    ASSERT_TRUE(m);
    f.answer(*m, Outcome::Temporary, 450);  // no wait left: refused for now, for good
    f.take(MessageFeed::Take::Kind::End);
    EXPECT_EQ(f.feed->retried(), 2u);
    EXPECT_EQ(f.feed->counts().temporary, 1u);
    EXPECT_EQ(f.reported[0].size(), 3u);
    EXPECT_EQ(f.reported[0].back().time, 1'000'000 + 150);
    EXPECT_EQ(waits.back(), "Waiting 2 min to try 1 address again (450 reply)");

    // A wait that would end past `retryWithin` is not waited for.
    s.retryWithin = 20s;
    Fixture late(1, s);
    late.feed->queueTheRest();
    m = late.take();
    late.answer(*m, Outcome::Temporary, 450);
    late.take(MessageFeed::Take::Kind::End);
    EXPECT_EQ(late.feed->counts().temporary, 1u);
}

TEST(SendFeed, TheHourlyCapPausesTheSendCountingMessagesUnderWay) {
    SendFeedSettings s;
    s.maxPerHour = 3;
    s.earlierSends = {1'000'000 - 3599};  // one within the hour, leaving it at 1'000'001
    Fixture f(5, s);
    f.feed->queueTheRest();
    auto a = f.take();
    auto b = f.take();
    ASSERT_TRUE(a && b);
    // Two under way and one earlier make three: the third recipient waits for the window.
    f.take(MessageFeed::Take::Kind::End);
    EXPECT_EQ(f.feed->pausedUntil(), 1'000'001);
    f.answer(*a, Outcome::Sent, 250);
    f.answer(*b, Outcome::Sent, 250);
    const Counts c = f.feed->counts();
    EXPECT_EQ(c.sent, 2u);
    EXPECT_EQ(c.notTried, 3u);
    EXPECT_EQ(c.recipients(), 5u);
}

TEST(SendFeed, SettledBeforeAnUnusableServerAndAStop) {
    Fixture f(4, {});
    f.feed->settleBefore(1, Outcome::Skipped, "repeated address");
    f.feed->queueTheRest();
    EXPECT_EQ(f.feed->toSend(), 3u);
    auto a = f.take();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->id, 0u);
    auto b = f.take();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->id, 2u);
    // The login was refused: nothing more is taken, and the reason is the send's.
    MessageResult unusable;
    unusable.serverUnusable = true;
    unusable.recipients.push_back({Outcome::NotTried, {535, "5.7.8", "no"}, "the login was refused"});
    f.feed->done(*a, unusable);
    EXPECT_FALSE(f.feed->stillToSend(*b));
    f.take(MessageFeed::Take::Kind::End);
    EXPECT_EQ(f.feed->stoppedBecause(), "the login was refused");
    const Counts c = f.feed->counts();
    EXPECT_EQ(c.skipped, 1u);
    EXPECT_EQ(c.notTried, 3u);
    EXPECT_EQ(f.reported[0].back().kind, Outcome::NotTried);

    // A stop ends the feed at once; a message stopped before it began stays not tried.
    std::atomic<bool> stop{false};
    Fixture g(2, {});
    g.feed->stopWith(&stop);
    g.feed->queueTheRest();
    auto m = g.take();
    stop = true;
    EXPECT_TRUE(g.feed->stopping());
    g.take(MessageFeed::Take::Kind::End);
    g.answer(*m, Outcome::NotTried, 0);
    EXPECT_EQ(g.feed->counts().notTried, 2u);
    EXPECT_TRUE(g.reported.empty());

    // Stopped while an address waits to be tried again: it stays refused for now, as the journal
    // has it, and is not counted as not tried (a resume would not take it).
    std::atomic<bool> stopLater{false};
    Fixture h(2, {});
    h.feed->stopWith(&stopLater);
    h.feed->queueTheRest();
    auto first = h.take();
    ASSERT_TRUE(first);
    h.answer(*first, Outcome::Temporary, 450);
    stopLater = true;
    h.take(MessageFeed::Take::Kind::End);
    h.feed->giveUpRetries();
    const Counts stopped = h.feed->counts();
    EXPECT_EQ(stopped.temporary, 1u);
    EXPECT_EQ(stopped.notTried, 1u);
    EXPECT_EQ(h.reported[0].back().kind, Outcome::Temporary);
}

TEST(SendFeed, WaitsAndPaceInWords) {
    const std::pair<long long, const char*> waits[] = {{0, "0 s"},    {30, "30 s"},       {89, "89 s"},
                                                       {90, "2 min"}, {120, "2 min"},     {600, "10 min"},
                                                       {3600, "1 h"}, {3700, "1 h 2 min"}};
    for (const auto& [seconds, text] : waits) EXPECT_EQ(WaitText(seconds), text) << seconds;
    EXPECT_EQ(PaceText(120, 3000, 2.0), " (60/s, 0:48 left)");
    EXPECT_EQ(PaceText(120, 3000, 0.5), "");  // too early to tell
    EXPECT_EQ(PaceText(3000, 3000, 9.0), "");
    EXPECT_EQ(ClockText(3723), "1:02:03");
}

}  // namespace
}  // namespace listora
