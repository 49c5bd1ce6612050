// A send over a pool of relays: letters dealt by weight, a server that refuses its login or dies
// mid-send set aside while the others carry its share, each server within its own cap.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "core/send/send_job.h"
#include "core/send/send_session.h"
#include "core/store/field_structure.h"
#include "core/store/post_unit.h"
#include "fake_smtp.h"
#include "temp_dir.h"

namespace listora {
namespace {

using test::FakeSmtp;
using test::FakeSmtpOptions;

RSMTPHost Relay(const std::string& name, int port, int weight) {
    RSMTPHost h;
    ClearSMTPHost(h);
    h.ID = "id-" + name;
    h.name = name;
    h.host = "127.0.0.1";
    h.port = port;
    h.userLogin = "user";
    h.userPsw = "secret";
    h.security = "none";
    h.keepConnection = true;
    h.useInSends = true;
    h.weight = weight;
    return h;
}

SendRequest Request(std::vector<RSMTPHost> pool, int n) {
    SendRequest r;
    r.list = SendList::Subscribers;
    for (int i = 1; i <= n; ++i) {
        RPostUnit p;
        p.ID = std::to_string(i);
        p.email = "r" + std::to_string(i) + "@x.org";
        r.recipients.push_back(PostUnitToText(p));
    }
    r.message.mode = "text";
    r.message.textBody = "Dear <!=userEmail>\r\n";
    r.message.replyEmail = "owner@example.com";
    r.message.subject = "News";
    r.login = "bob";
    r.profileId = "Shop";
    r.structure = DefaultFieldStructure();
    r.server = pool.front();
    r.pool = std::move(pool);
    r.transport.connectSeconds = 5;
    r.transport.stallSeconds = 5;
    r.retryWaits = {std::chrono::milliseconds(50)};
    return r;
}

FakeSmtpOptions Chunking() {
    FakeSmtpOptions o;
    o.chunking = true;
    return o;
}

// Letters are dealt in proportion to the weights while every server takes them.
TEST(RelayPool, WeightsShareTheLetters) {
    FakeSmtp a(Chunking()), b(Chunking());
    SendRequest r = Request({Relay("A", a.port(), 3), Relay("B", b.port(), 1)}, 400);
    std::mutex m;
    std::map<std::size_t, std::size_t> serverOf;
    r.onAttempt = [&](std::size_t place, std::size_t server) {
        std::lock_guard<std::mutex> lock(m);
        serverOf[place] = server;
    };
    const SendOutcome out = RunSend(r);
    EXPECT_EQ(out.counts.sent, 400u);
    ASSERT_EQ(out.relays.size(), 2u);
    EXPECT_EQ(out.relays[0].sent, static_cast<std::size_t>(a.messagesTaken()));
    EXPECT_EQ(out.relays[1].sent, static_cast<std::size_t>(b.messagesTaken()));
    EXPECT_NEAR(static_cast<double>(a.messagesTaken()), 300, 40) << "weight 3 of 4";
    EXPECT_EQ(serverOf.size(), 400u);
    std::size_t toA = 0;
    for (const auto& [place, server] : serverOf) toA += server == 0;
    EXPECT_EQ(toA, out.relays[0].sent) << "each letter is recorded with the server that took it";
    EXPECT_LE(out.peakConnections, 2);
}

// Three servers: one refuses the login, one dies mid-send, the third has an hourly cap. Nobody gets
// two letters; the dead one's letters go to the others; the capped one stops at its cap, and
// with nothing left to carry the rest the send pauses.
TEST(RelayPool, ALoginRefusedAServerThatDiesAndACap) {
    FakeSmtpOptions refusing = Chunking();
    refusing.refuseAuth = true;
    FakeSmtp a(Chunking()), b(refusing);
    auto c = std::make_unique<FakeSmtp>(Chunking());
    RSMTPHost ha = Relay("A", a.port(), 2);
    ha.maxPerHour = 150;
    SendRequest r = Request({ha, Relay("B", b.port(), 1), Relay("C", c->port(), 1)}, 240);
    r.pool[2].rate = 200;  // C goes slowly enough to die under way
    std::mutex m;
    std::map<std::size_t, std::vector<std::size_t>> attempts;
    r.onAttempt = [&](std::size_t place, std::size_t server) {
        std::lock_guard<std::mutex> lock(m);
        attempts[place].push_back(server);
    };
    std::vector<RelayState> changes;
    r.onRelays = [&](const std::vector<RelayState>& s) {
        std::lock_guard<std::mutex> lock(m);
        changes = s;
    };
    std::atomic<bool> running{true};
    std::multiset<std::string> fromC;
    std::thread killer([&] {
        // C dies once it has taken 20 letters (or the send ended without it, which fails below).
        for (int i = 0; i < 12000 && running && c->messagesTaken() < 20; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::vector<std::string> got = c->deliveredTo();
        c.reset();  // C dies: its connection drops and nothing listens on its port any more
        fromC.insert(got.begin(), got.end());
    });
    const SendOutcome out = RunSend(r);
    running = false;
    killer.join();

    std::multiset<std::string> delivered(fromC);
    for (const std::string& to : a.deliveredTo()) delivered.insert(to);
    EXPECT_TRUE(b.deliveredTo().empty());
    for (const std::string& to : delivered) EXPECT_EQ(delivered.count(to), 1u) << to << " got two letters";
    EXPECT_EQ(out.counts.sent, delivered.size());
    EXPECT_LE(out.counts.unknown, 32u);
    EXPECT_EQ(out.counts.sent + out.counts.unknown + out.counts.notTried, 240u);
    ASSERT_EQ(out.relays.size(), 3u);
    EXPECT_EQ(out.relays[0].sent, 150u) << "A stops at its hourly cap";
    EXPECT_EQ(out.relays[1].sent, 0u);
    EXPECT_NE(out.relays[1].problem.find("refused the login"), std::string::npos) << out.relays[1].problem;
    EXPECT_FALSE(out.relays[2].problem.empty()) << "C was set aside when it died";
    EXPECT_GT(out.pausedUntil, 0) << "the rest waits for A's cap: " << out.stoppedBecause;
    EXPECT_GT(out.counts.notTried, 0u);
    // Each letter that went names its server; none went through B.
    for (const auto& [place, servers] : attempts)
        for (std::size_t s : servers) EXPECT_NE(s, 1u) << place;
    EXPECT_FALSE(changes.empty()) << "the pool's changes were told as they happened";
}

// A server whose connection keeps breaking under way is set aside after its third break, and
// each break halves the letters it has in flight: few are left unknown, nobody gets two.
TEST(RelayPool, AServerWhoseConnectionKeepsBreakingIsSetAside) {
    FakeSmtpOptions breaking = Chunking();
    for (int i = 3; i <= 300; i += 3) breaking.dropInData.insert(i);
    FakeSmtp good(Chunking()), bad(breaking);
    SendRequest r = Request({Relay("Good", good.port(), 1), Relay("Bad", bad.port(), 1)}, 300);
    const SendOutcome out = RunSend(r);
    std::multiset<std::string> delivered;
    for (const std::string& to : good.deliveredTo()) delivered.insert(to);
    for (const std::string& to : bad.deliveredTo()) delivered.insert(to);
    for (const std::string& to : delivered) EXPECT_EQ(delivered.count(to), 1u) << to;
    EXPECT_EQ(out.counts.sent, delivered.size());
    EXPECT_EQ(out.counts.sent + out.counts.unknown, 300u);
    EXPECT_LE(out.counts.unknown, 32u + 16u + 8u) << "each break halves the window";
    ASSERT_EQ(out.relays.size(), 2u);
    EXPECT_NE(out.relays[1].problem.find("broke three times"), std::string::npos) << out.relays[1].problem;
}

// A send that goes on (resume, retry) uses the pool its journal names, as far as its servers are
// still on the list; the caps count each server's own letters.
TEST(RelayPool, ASendThatGoesOnUsesItsJournalsPool) {
    test::TempDir dir;
    const DataFolder folder(dir.path());
    SendRequest r = Request({Relay("A", 2501, 1), Relay("B", 2502, 1)}, 3);
    auto journal = SendJournal::Create(folder, LetterOf(r), r.recipients, std::chrono::system_clock::now());
    journal->attempt(0, "id-A");
    journal->outcome(0, {Outcome::Sent, 250, "2.0.0", "ok", 1000});
    journal->attempt(1, "id-B");
    journal->outcome(1, {Outcome::Sent, 250, "2.0.0", "ok", 1001});
    const std::string path = journal->path();
    journal.reset();
    const JournalContent j = ReadJournal(path);
    EXPECT_EQ(JournalServerOf(j, 0), "id-A");
    EXPECT_EQ(JournalServerOf(j, 1), "id-B");
    EXPECT_EQ(RecentSends(folder, "id-B", 0), (std::vector<std::int64_t>{1001}));

    SmtpServerList servers;
    for (const RSMTPHost& h : r.pool) servers.lines().push_back(SMTPHostToText(h));
    {
        GoOnSend goOn = GoOnSend::Prepare(folder, path, GoOn::Resume, {&servers, {}, nullptr});
        ASSERT_TRUE(goOn.send) << goOn.refusal;
        ASSERT_EQ(goOn.send->request.pool.size(), 2u);
        EXPECT_EQ(goOn.send->request.pool[1].ID, "id-B");
        EXPECT_EQ(goOn.send->request.recipients.size(), 1u);
    }
    // B is gone from the list: A alone goes on.
    servers.lines().pop_back();
    GoOnSend goOn = GoOnSend::Prepare(folder, path, GoOn::Resume, {&servers, {}, nullptr});
    ASSERT_TRUE(goOn.send) << goOn.refusal;
    EXPECT_TRUE(goOn.send->request.pool.empty());
    EXPECT_EQ(goOn.send->request.server.ID, "id-A");
}

}  // namespace
}  // namespace listora
