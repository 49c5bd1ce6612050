// Letters sent with BDAT, a window of them in flight on one connection: against the scripted
// server for the faults and against a private Postfix for the real replies.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "core/send/send_job.h"
#include "core/smtp/smtp_protocol.h"
#include "core/store/field_structure.h"
#include "core/store/post_unit.h"
#include "fake_smtp.h"
#include "postfix_server.h"

namespace listora {
namespace {

using test::FakeSmtp;
using test::FakeSmtpOptions;

RSMTPHost Kept(int port, int window = 8) {
    RSMTPHost h;
    ClearSMTPHost(h);
    h.host = "127.0.0.1";
    h.port = port;
    h.security = "none";
    h.keepConnection = true;
    h.window = window;
    return h;
}

std::vector<std::string> Emails(int n) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) out.push_back("r" + std::to_string(i) + "@x.org");
    return out;
}

SendRequest Request(const RSMTPHost& server, const std::vector<std::string>& emails) {
    SendRequest r;
    r.list = SendList::Subscribers;
    for (std::size_t i = 0; i < emails.size(); ++i) {
        RPostUnit p;
        p.ID = std::to_string(i + 1);
        p.email = emails[i];
        p.name = "Name" + std::to_string(i + 1);
        r.recipients.push_back(PostUnitToText(p));
    }
    r.message.mode = "text";
    r.message.textBody = "Dear <!=userName>,\r\n.a line that starts with a dot\r\n<!=userEmail>\r\n";
    r.message.replyEmail = "owner@example.com";
    r.message.subject = "News";
    r.login = "bob";
    r.profileId = "Shop";
    r.structure = DefaultFieldStructure();
    r.server = server;
    r.transport.connectSeconds = 5;
    r.transport.stallSeconds = 5;
    r.retryWaits = {std::chrono::milliseconds(50)};
    return r;
}

// Each recipient's outcomes, in the order they came.
struct Seen {
    std::mutex m;
    std::map<std::size_t, std::vector<RecipientOutcome>> of;
    void attach(SendRequest& r) {
        r.onOutcome = [this](std::size_t place, const RecipientOutcome& o) {
            std::lock_guard<std::mutex> lock(m);
            of[place].push_back(o);
        };
    }
};

TEST(Chunking, TheChunkIsTheMessageWithoutTheDotsOfData) {
    for (const std::string message : {"a\r\n.b\r\n..c\r\n", ".first\r\nx", "", "no dots\r\n"}) {
        const std::string data = DataBody(message);
        std::string chunk;
        AppendChunk(chunk, data);
        std::string expected = message;
        if (!expected.empty() && expected.substr(expected.size() - 2) != "\r\n") expected += "\r\n";
        EXPECT_EQ(chunk, expected);
        EXPECT_EQ(ChunkSize(data), chunk.size());
    }
}

// The replies are matched to their letters, however many are in flight: refused recipients
// keep their own refusal and the rest are sent; with chunking off the same send uses DATA.
TEST(Chunking, RepliesFindTheirLettersInAFullWindow) {
    for (bool chunking : {true, false}) {
        FakeSmtpOptions o;
        o.chunking = true;
        o.refuseRcpt = {"r5@x.org", "r17@x.org"};
        FakeSmtp fake(o);
        RSMTPHost h = Kept(fake.port());
        h.chunking = chunking;
        SendRequest r = Request(h, Emails(40));
        Seen seen;
        seen.attach(r);
        const SendOutcome out = RunSend(r);
        EXPECT_EQ(out.counts.sent, 38u) << chunking;
        EXPECT_EQ(out.counts.permanent, 2u) << chunking;
        EXPECT_EQ(out.failures, (Lines{"r5@x.org", "r17@x.org"}));
        for (std::size_t k : {4u, 16u}) {
            ASSERT_EQ(seen.of[k].size(), 1u);
            EXPECT_EQ(seen.of[k][0].code, 550);
            EXPECT_EQ(seen.of[k][0].enhanced, "5.1.1");
        }
        std::multiset<std::string> got;
        for (const std::string& to : fake.deliveredTo()) got.insert(to);
        EXPECT_EQ(got.size(), 38u);
        for (const std::string& e : Emails(40)) EXPECT_LE(got.count(e), 1u) << e;
        const std::vector<std::string> commands = fake.commands();
        const auto bdat = std::count_if(commands.begin(), commands.end(),
                                        [](const std::string& c) { return c.rfind("BDAT ", 0) == 0; });
        const auto data = std::count(commands.begin(), commands.end(), "DATA");
        EXPECT_EQ(bdat, chunking ? 40 : 0);
        EXPECT_EQ(data, chunking ? 0 : 40);  // pipelined: DATA goes with the envelope
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "RSET"), chunking ? 0 : 2)
            << "a refused chunk leaves nothing to reset";
        if (chunking) EXPECT_GT(fake.commandsAhead(), 30) << "letters go without waiting for replies";
    }
}

// A connection lost mid-window: the letters whose chunk went are unknown (never sent again),
// at most the window of them; after a 421 the server read nothing more, so every letter goes,
// also when it closed without reading what the client had written after it (the replies before
// the 421 are read first); a reply to a letter before all of it was sent, or replies nobody asked
// for, break the protocol and stop the connection, and no letter is taken for refused.
TEST(Chunking, FaultsMidWindow) {
    struct Case {
        const char* name;
        FakeSmtpOptions options;
        std::size_t bodySize;
        int letters, window;
    };
    FakeSmtpOptions drop, closing, closingUnread, early, extra;
    drop.dropInData = {5};
    closing.failData421 = {3};
    closingUnread.close421AtMail = {6};
    early.earlyBdatReply = {2};
    extra.extraAfterBdat = {5};
    const Case cases[] = {{"drop after a chunk", drop, 0, 12, 8},
                          {"421 mid-window", closing, 0, 12, 8},
                          {"421 to a MAIL, the rest unread", closingUnread, 200u << 10, 12, 8},
                          {"a reply before the chunk", early, 16u << 20, 3, 1},
                          {"replies nobody asked for", extra, 0, 12, 8}};
    for (const Case& c : cases) {
        const std::string name = c.name;
        FakeSmtpOptions o = c.options;
        o.chunking = true;
        FakeSmtp fake(o);
        const int n = c.letters;
        SendRequest r = Request(Kept(fake.port(), c.window), Emails(n));
        if (c.bodySize) r.message.textBody = std::string(c.bodySize, 'x');
        Seen seen;
        seen.attach(r);
        const SendOutcome out = RunSend(r);
        std::multiset<std::string> got;
        for (const std::string& to : fake.deliveredTo()) got.insert(to);
        for (const std::string& e : Emails(n)) EXPECT_LE(got.count(e), 1u) << c.name << " " << e;
        // Every letter counted sent arrived; an unknown one may have.
        EXPECT_LE(out.counts.sent, got.size()) << c.name;
        EXPECT_LE(got.size(), out.counts.sent + out.counts.unknown) << c.name;
        EXPECT_EQ(out.counts.sent + out.counts.unknown, static_cast<std::size_t>(n)) << c.name;
        EXPECT_EQ(out.counts.permanent, 0u) << c.name;
        if (name == "421 mid-window") {
            EXPECT_EQ(out.counts.unknown, 0u) << c.name;
            EXPECT_EQ(seen.of[2].front().code, 421);
        } else if (name == "421 to a MAIL, the rest unread") {
            EXPECT_EQ(out.counts.unknown, 0u) << c.name;
            EXPECT_EQ(seen.of[5].front().code, 421);
            for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(seen.of[k].front().kind, Outcome::Sent) << k;
        } else if (name == "drop after a chunk") {
            EXPECT_GE(out.counts.unknown, 1u) << c.name;
            EXPECT_LE(out.counts.unknown, 8u) << c.name;
            EXPECT_EQ(seen.of[4].back().kind, Outcome::Unknown);
        } else if (name == "replies nobody asked for") {
            EXPECT_GE(out.counts.unknown, 1u) << c.name;
            EXPECT_EQ(seen.of[5].back().kind, Outcome::Unknown) << seen.of[5].back().text;
        } else {
            EXPECT_EQ(out.counts.unknown, 1u) << c.name;
            EXPECT_EQ(seen.of[1].back().kind, Outcome::Unknown);
            EXPECT_NE(seen.of[1].back().text.find("before all of the letter had been sent"), std::string::npos)
                << seen.of[1].back().text;
            EXPECT_GE(fake.connections(), 2) << "the connection stopped; the next letter went on a new one";
        }
    }
}

// One "250" nobody asked for after a letter, the server then going on as if nothing happened or
// closing: no letter is taken for sent on a reply that was not its own (each letter's own reply
// to its end says "queued", the others "ok"), with DATA or with CHUNKING. The connection stops;
// what may have reached the server is unknown, and what cannot have goes on another.
TEST(Chunking, AReplyNobodyAskedForStopsTheConnection) {
    struct Case {
        const char* name;
        bool chunking, pipelining, close;
    } cases[] = {
        {"DATA, one command at a time, the server going on", false, false, false},
        {"DATA, one command at a time, the server closing", false, false, true},
        {"DATA, pipelined, the server closing", false, true, true},
        {"CHUNKING, the server closing", true, true, true},
    };
    for (const Case& c : cases) {
        FakeSmtpOptions o;
        o.chunking = c.chunking;
        o.pipelining = c.pipelining;
        (c.close ? o.oneExtraThenClose : o.oneExtra) = {5};
        FakeSmtp fake(o);
        const int n = 12;
        SendRequest r = Request(Kept(fake.port(), 8), Emails(n));
        Seen seen;
        seen.attach(r);
        const SendOutcome out = RunSend(r);
        std::multiset<std::string> got;
        for (const std::string& to : fake.deliveredTo()) got.insert(to);
        const std::vector<std::string> emails = Emails(n);
        for (std::size_t k = 0; k < emails.size(); ++k) {
            const std::string& e = emails[k];
            EXPECT_LE(got.count(e), 1u) << c.name << ": " << e;
            ASSERT_FALSE(seen.of[k].empty()) << c.name << ": " << e;
            const RecipientOutcome& last = seen.of[k].back();
            if (last.kind != Outcome::Sent) continue;
            EXPECT_EQ(got.count(e), 1u) << c.name << ": " << e << " is sent but never arrived";
            EXPECT_NE(last.text.find("queued"), std::string::npos)
                << c.name << ": " << e << " is sent on a reply that was not its own: " << last.text;
        }
        EXPECT_EQ(out.counts.permanent, 0u) << c.name;
        EXPECT_EQ(out.counts.sent + out.counts.unknown, static_cast<std::size_t>(n)) << c.name;
        // A letter that cannot have reached the server goes on a new connection; with CHUNKING the
        // whole rest may have been in flight (and is unknown), at most a window of it.
        if (c.chunking)
            EXPECT_LE(out.counts.unknown, 8u) << c.name;
        else
            EXPECT_GE(fake.connections(), 2) << c.name;
    }
}

// A stop ends the window at once: letters not yet handed to the network are not tried, those
// that went get their replies; nothing is both.
TEST(Chunking, AStopEndsTheWindow) {
    FakeSmtpOptions o;
    o.chunking = true;
    FakeSmtp fake(o);
    SendRequest r = Request(Kept(fake.port(), 32), Emails(400));
    std::atomic<bool> stop{false};
    const SendOutcome out = RunSend(
        r,
        [&](std::size_t done, std::size_t) {
            if (done == 50) stop = true;
        },
        &stop);
    EXPECT_TRUE(out.stopped);
    EXPECT_EQ(out.counts.sent, static_cast<std::size_t>(fake.messagesTaken()));
    EXPECT_LE(out.counts.sent, 50u + 32u);
    EXPECT_EQ(out.counts.sent + out.counts.unknown + out.counts.notTried, 400u);
    EXPECT_LE(out.counts.unknown, 32u);
}

class PostfixTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = test::PostfixServer::unavailable(); !why.empty()) GTEST_SKIP() << why;
    }
};

// 2,000 letters over one kept connection to a real Postfix with chunking: refused recipients and
// refused whole letters get their own replies, every other recipient gets exactly one letter
// (counted in Postfix's log), and Postfix saw BDAT, not DATA.
TEST_F(PostfixTest, TwoThousandLettersOverOneKeptConnection) {
    test::PostfixOptions options;
    options.refuseRecipients = {"r7@x.org", "r1500@x.org"};
    options.refuseLettersTo = {"r42@x.org", "r999@x.org"};
    test::PostfixServer postfix(options);
    SendRequest r = Request(Kept(postfix.port(), 32), Emails(2000));
    Seen seen;
    seen.attach(r);
    const SendOutcome out = RunSend(r);
    EXPECT_EQ(out.counts.sent, 1996u);
    EXPECT_EQ(out.counts.permanent, 4u);
    EXPECT_EQ(out.peakConnections, 1);
    for (std::size_t k : {6u, 1499u}) EXPECT_EQ(seen.of[k].back().enhanced, "5.1.1") << k;
    for (std::size_t k : {41u, 998u}) {
        EXPECT_EQ(seen.of[k].back().code, 550) << k;
        EXPECT_EQ(seen.of[k].back().enhanced, "5.7.1") << k;
    }
    const std::map<std::string, int> got = postfix.delivered(1996);
    EXPECT_EQ(got.size(), 1996u);
    for (const auto& [to, count] : got) EXPECT_EQ(count, 1) << to;
    for (const char* refused : {"r7@x.org", "r42@x.org", "r999@x.org", "r1500@x.org"})
        EXPECT_EQ(got.count(refused), 0u) << refused;
    EXPECT_TRUE(postfix.logHas("bdat=1996/2000")) << "Postfix counts the chunks it took:\n" << postfix.log();
    EXPECT_EQ(postfix.log().find(" data="), std::string::npos);
}

}  // namespace
}  // namespace listora
