// The send service alone, with neither face: a scheduled send taken up when due, a server's cap
// waited out on the test's clock, a retry of the refused and a resume, each under the journal's
// run lock, against a fake server on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "core/send/send_service.h"
#include "core/send/send_session.h"
#include "core/smtp/smtp_host.h"
#include "core/text/text_file.h"
#include "fake_smtp.h"
#include "temp_dir.h"

namespace listora {
namespace {

// A wall clock that stands still until a wait of the send asks for a later time: a wait of an
// hour takes no time at all.
class StepClock : public TimeSource {
public:
    explicit StepClock(std::int64_t at) : at_(at) {}
    std::int64_t seconds() const override { return at_.load(); }
    void sleepUntil(std::int64_t until, const std::atomic<bool>*) const override {
        ++waits_;
        if (at_.load() < until) at_ = until;
    }
    int waits() const { return waits_.load(); }

private:
    mutable std::atomic<std::int64_t> at_;
    mutable std::atomic<int> waits_{0};
};

std::vector<std::string> EventWords(const std::string& journalPath) {
    std::vector<std::string> words;
    const std::string text = LoadTextFile(journalPath);
    for (std::size_t at = text.find("\nevent\t"); at != std::string::npos; at = text.find("\nevent\t", at + 1))
        words.push_back(text.substr(at + 7, text.find('\t', at + 7) - at - 7));
    return words;
}

TEST(SendService, ADueSendACapsPauseARetryAndAResumeRunWithoutAFace) {
    test::TempDir dir;
    const DataFolder folder(dir.path());
    test::FakeSmtpOptions o;
    o.tempRcpt = {{"r2@x.org", 1}};  // 451 once, then taken
    test::FakeSmtp fake(o);
    RSMTPHost h;
    ClearSMTPHost(h);
    h.ID = "srv1";
    h.name = "Fake";
    h.host = "127.0.0.1";
    h.port = fake.port();
    h.security = "none";
    h.active = "yes";
    h.maxPerHour = 2;
    SmtpServerList servers;
    servers.lines().push_back(SMTPHostToText(h));

    SendRequest r;
    r.list = SendList::Imported;
    r.profileId = "Shop";
    r.message.mode = "text";
    r.message.textBody = "Hello\r\n";
    r.message.subject = "News";
    r.message.replyEmail = "owner@example.com";
    r.server = h;
    for (int i = 1; i <= 5; ++i) r.recipients.push_back("r" + std::to_string(i) + "@x.org");
    StepClock clock(NowSeconds());
    const std::string path = ScheduleSend(folder, r, clock.seconds() - 10, std::chrono::system_clock::now());
    const ProfileForSend profile{&servers, {}, nullptr};
    auto finish = [&](PreparedSend& send) {
        send.request.time = &clock;
        send.request.retryWithin = std::chrono::milliseconds(0);  // a 451 waits for the retry below
        send.request.transport.connectSeconds = 5;
        send.request.transport.stallSeconds = 5;
    };
    int pauses = 0;
    SendWatch watch;
    watch.pausing = [&](std::int64_t) { ++pauses; };
    const std::chrono::seconds twoHours(7200);

    // Due: claimed under its run lock, which keeps every other runner out while it is held.
    const std::vector<ScheduledSend> due = DueSends(folder, "Shop", clock.seconds());
    ASSERT_EQ(due.size(), 1u);
    std::unique_ptr<FolderLock> claimed = ClaimDueSend(folder, due[0], clock.seconds());
    ASSERT_TRUE(claimed);
    EXPECT_THROW(GoOnSend::Prepare(folder, path, GoOn::Resume, profile), SendRunning);
    EXPECT_FALSE(ClaimDueSend(folder, due[0], clock.seconds()));
    GoOnSend started = GoOnSend::PrepareDue(folder, path, std::move(claimed), profile, clock.seconds());
    ASSERT_TRUE(started.send) << started.refusal;
    EXPECT_EQ(started.send->opening(), JournalEvent::Started);
    finish(*started.send);
    const std::int64_t begin = clock.seconds();
    SendOutcome out = started.send->run(folder, watch, nullptr, twoHours);
    // Two an hour: the cap paused the send, the wait went by on the test's clock, and the rest went.
    EXPECT_EQ(out.counts.sent, 4u);
    EXPECT_EQ(out.counts.temporary, 1u);
    EXPECT_EQ(out.pausedUntil, 0);
    EXPECT_GE(pauses, 1);
    EXPECT_GE(clock.seconds(), begin + 3600);
    started.send.reset();  // the run is over: its lock goes

    // The refused one is tried again; its server's cap of the hour is counted from the journal.
    const int waitsBefore = clock.waits();
    GoOnSend retry = GoOnSend::Prepare(folder, path, GoOn::RetryTemporary, profile);
    ASSERT_TRUE(retry.send) << retry.refusal;
    EXPECT_EQ(retry.send->opening(), JournalEvent::Retry);
    EXPECT_EQ(retry.send->request.recipients, Lines{"r2@x.org"});
    finish(*retry.send);
    out = retry.send->run(folder, watch, nullptr, twoHours);
    EXPECT_EQ(out.counts.sent, 1u);
    EXPECT_GT(clock.waits(), waitsBefore) << "the two of the hour before held it back";
    retry.send.reset();

    const GoOnSend resume = GoOnSend::Prepare(folder, path, GoOn::Resume, profile);
    EXPECT_FALSE(resume.send);
    EXPECT_TRUE(resume.nothingLeft);

    const JournalContent j = ReadJournal(path);
    EXPECT_EQ(j.counts().sent, 5u);
    EXPECT_EQ(j.lastEvent, JournalEvent::Finished);
    EXPECT_EQ(EventWords(path), (std::vector<std::string>{"scheduled", "started", "paused", "resumed", "finished",
                                                          "retry", "paused", "resumed", "finished"}));
    std::map<std::string, int> got;
    for (const std::string& to : fake.deliveredTo()) ++got[to];
    for (const std::string& to : r.recipients) EXPECT_EQ(got[to], 1) << to;
    EXPECT_EQ(ScheduledSends(folder, "Shop", clock.seconds()).at(0).state, ScheduleState::Ended);
}

}  // namespace
}  // namespace listora
