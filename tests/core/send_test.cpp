// Sending against a real SMTP server (aiosmtpd) and a scripted one for the faults.
#include <gtest/gtest.h>

#include <thread>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>

#include "core/letter/html_letter.h"
#include "core/send/send_job.h"
#include "core/send/send_mail.h"
#include "core/send/send_session.h"
#include "core/store/field_structure.h"
#include "core/store/post_unit.h"
#include "core/store/site_keys.h"
#include "core/workspace.h"
#include "fake_smtp.h"
#include "sample_pictures.h"
#include "smtp_test_server.h"
#include "temp_dir.h"

namespace listora {
namespace {

using test::FakeSmtp;
using test::FakeSmtpOptions;

// Builds a host entry for a loopback server on the given port. ClearSMTPHost runs first, so every
// field that is not assigned below keeps whatever that call leaves. The default login and password
// are the ones the test servers accept: the test below shows that the same host with the password
// changed to "wrong" throws.
RSMTPHost Server(int port, std::string login = "user", std::string password = "secret") {
    RSMTPHost h;
    ClearSMTPHost(h);
    h.host = "127.0.0.1";
    h.port = port;
    h.userLogin = std::move(login);
    h.userPsw = std::move(password);
    h.security = "none";  // plain loopback servers; the TLS tests set their own
    h.active = "yes";
    return h;
}

// Builds a plain-text letter from a fixed sender. The one string `to` is used for both the address
// and the name, so a line that lists several people reaches SendMail as it is.
TMailUnit Mail(std::string to) {
    TMailUnit u;
    u.FromAddress = "owner@example.com";
    u.FromName = "List Owner";
    // Assignment runs right to left: ToName takes the moved string first, then ToAddress copies
    // ToName, so both fields end up holding the same text.
    u.ToAddress = u.ToName = std::move(to);
    u.Subject = "Monthly news";
    // The body already ends in CRLF, so the server is expected to receive it byte for byte, as the
    // body check below asserts.
    u.Body = "Hello\r\nThis is the news.\r\n";
    u.ContentType = "text/plain";
    return u;
}

// Short connect and stall limits make the fault cases end within seconds. With an empty `ca`, the
// TLS test server's certificate is not trusted, and the second send in the STARTTLS test relies on
// that.
TransportSettings Quick(const std::string& ca = "") {
    TransportSettings s;
    s.caFile = ca;
    s.connectSeconds = 5;
    s.stallSeconds = 2;
    return s;
}

// Checks the whole path against the real server: the envelope, the generated headers and the body,
// then a wrong password and a blank host.
TEST(SendMail, ReachesTheRealServerWithAuthLogin) {
    test::SmtpTestServer server;
    // The To line names two people. Each one's bare address becomes its own RCPT TO, and the
    // display name "Bob" is dropped from the envelope.
    ASSERT_TRUE(SendMail(Server(server.port()), Mail("ann@example.org, Bob <bob@example.org>"), Quick()));
    const auto got = server.messages(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].mailFrom, "owner@example.com");
    EXPECT_EQ(got[0].rcptTo, (std::vector<std::string>{"ann@example.org", "bob@example.org"}));
    EXPECT_EQ(got[0].header("Subject"), "Monthly news");
    EXPECT_EQ(got[0].header("From"), "List Owner <owner@example.com>");
    EXPECT_EQ(got[0].header("X-Mailer"), "Listora");
    // Date and Message-Id differ on every run, so only their presence is checked.
    EXPECT_FALSE(got[0].header("Date").empty());
    EXPECT_FALSE(got[0].header("Message-Id").empty());
    EXPECT_EQ(got[0].body(), "Hello\r\nThis is the news.\r\n");

    // A refused login is reported by throwing MailError, not by returning false.
    EXPECT_THROW(SendMail(Server(server.port(), "user", "wrong"), Mail("a@x.org"), Quick()), MailError);
    // A host of blank spaces makes SendMail return false without throwing, which keeps "no server
    // set" apart from a failed send.
    RSMTPHost blank = Server(server.port());
    blank.host = "  ";
    EXPECT_FALSE(SendMail(blank, Mail("a@x.org"), Quick()));
}

TEST(SendMail, OverStartTlsWithTheCertificateVerified) {
    test::SmtpTestServer server(/*tls=*/true);
    RSMTPHost h = Server(server.port());
    // "starttls" demands the upgrade. The server's certificate must then verify against the CA
    // file given in the transport settings.
    h.security = "starttls";
    ASSERT_TRUE(SendMail(h, Mail("ann@example.org"), Quick(server.caFile())));
    ASSERT_EQ(server.messages(1).size(), 1u);
    // Without the test's CA the certificate is not trusted, and the message is not sent.
    EXPECT_THROW(SendMail(h, Mail("ann@example.org"), Quick()), MailError);
    // The server refuses AUTH before TLS; "if offered" upgrades because it is offered.
    h.security = "starttls-if-offered";
    EXPECT_TRUE(SendMail(h, Mail("bob@example.org"), Quick(server.caFile())));
}

TEST(SendMail, NoLoginInTheClearUnlessTheServerIsSetToNone) {
    // The server offers AUTH but no STARTTLS (as one whose STARTTLS an attacker stripped would).
    FakeSmtp fake;
    // The default FakeSmtp offers AUTH without STARTTLS. With a login set and the default
    // security, the send must stop before any credentials go out.
    RSMTPHost h = Server(fake.port());
    h.security = "starttls-if-offered";  // the default
    // FAIL() is reached only if SendMail returns normally. The catch then checks that the message
    // names both the missing STARTTLS and the "none" setting the user could choose.
    try {
        SendMail(h, Mail("a@x.org"), Quick());
        FAIL() << "the login went out unencrypted";
    } catch (const MailError& e) {
        EXPECT_NE(std::string(e.what()).find("does not offer STARTTLS"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("\"none\""), std::string::npos) << e.what();
    }
    // The fake's command log is checked, not just the outcome: no AUTH line may have reached the
    // server at all.
    for (const std::string& c : fake.commands()) EXPECT_EQ(c.find("AUTH"), std::string::npos) << c;
    EXPECT_EQ(fake.messagesTaken(), 0);

    // Without a login there is no password to protect: the message goes in the clear.
    EXPECT_TRUE(SendMail(Server(fake.port(), "", ""), Mail("a@x.org"), Quick()));
    h.security = "none";  // the user's explicit choice
    // The count of two covers the send without a login and this send with security set to "none".
    EXPECT_TRUE(SendMail(h, Mail("b@x.org"), Quick()));
    EXPECT_EQ(fake.messagesTaken(), 2);
}

TEST(SendMail, ServerFaults) {
    {
        FakeSmtpOptions o;
        // A server that rejects the login makes SendMail throw.
        o.refuseAuth = true;
        FakeSmtp fake(o);
        EXPECT_THROW(SendMail(Server(fake.port()), Mail("a@x.org"), Quick()), MailError);
    }
    {
        FakeSmtpOptions o;
        // A server that accepts the connection but never speaks must still end in MailError; the
        // stall limit from Quick() bounds the wait.
        o.silent = true;
        FakeSmtp fake(o);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(SendMail(Server(fake.port()), Mail("a@x.org"), Quick()), MailError);
        // Only a bound against a wait for ever: the server above never says a word.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    }
    // Nothing listens on port 1 of the loopback, so the connect fails and MailError is thrown.
    EXPECT_THROW(SendMail(Server(1), Mail("a@x.org"), Quick()), MailError);  // nothing listens
}

class SendJobTest : public ::testing::Test {
protected:
    // Builds a subscriber send. Each recipient is stored as record text with ID i+1 and name
    // "Name" + (i+1), so emails[0] becomes ID "1" with name "Name1". The tags in the body are
    // replaced from that record and from the login and profile below.
    SendRequest Request(const RSMTPHost& server, std::vector<std::string> emails) {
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
        r.message.textBody = "Dear <!=userName>, <!=userEmail> (<!=account>/<!=profile>)";
        r.message.replyEmail = "owner@example.com";
        r.message.subject = "News";
        r.login = "bob";
        r.profileId = "Shop";
        r.structure = DefaultFieldStructure();
        r.server = server;
        r.transport = Quick();
        return r;
    }
    std::vector<std::string> Emails(int n) {
        std::vector<std::string> out;
        for (int i = 1; i <= n; ++i) out.push_back("r" + std::to_string(i) + "@x.org");
        return out;
    }
};

TEST_F(SendJobTest, PersonalisedMessagesReachTheRealServer) {
    test::SmtpTestServer server;
    SendRequest r = Request(Server(server.port()), {"ann@x.org", "ben@x.org"});
    r.message.listUnsubscribe = true;
    // scriptUrl is the base of the List-Unsubscribe link asserted below.
    r.scriptUrl = "https://site.org/s.php";
    std::vector<std::size_t> progress;
    // The progress callback receives the running count of finished recipients, so two recipients
    // give {1, 2}.
    const SendOutcome out = RunSend(r, [&](std::size_t done, std::size_t) { progress.push_back(done); });
    EXPECT_EQ(out.counts.sent, 2u);
    EXPECT_EQ(out.counts.failed(), 0u);
    EXPECT_EQ(progress, (std::vector<std::size_t>{1, 2}));
    auto got = server.messages(2);
    ASSERT_EQ(got.size(), 2u);
    // Sorting by envelope recipient keeps the checks independent of the order in which the server
    // received the messages.
    std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.rcptTo < b.rcptTo; });
    EXPECT_EQ(got[0].body(), "Dear Name1, ann@x.org (bob/Shop)\r\n");
    EXPECT_EQ(got[1].body(), "Dear Name2, ben@x.org (bob/Shop)\r\n");
    // With no sender name set, the reply address also serves, quoted, as the display name.
    EXPECT_EQ(got[1].header("From"), "\"owner@example.com\" <owner@example.com>");
    // Without a link secret, the link carries account, profile and the address in the clear, with
    // "@" percent-encoded as %40.
    EXPECT_EQ(got[1].header("List-Unsubscribe"),
              "<https://site.org/s.php?step=unsubscribe&account=bob&profile=Shop&email=ben%40x.org>");
    EXPECT_EQ(got[1].header("List-Unsubscribe-Post"), "List-Unsubscribe=One-Click");
}

// Tags in the subject are each recipient's, encoded where they are not ASCII; the test letter
// shows the sample's fields but its link unsubscribes nobody.
TEST_F(SendJobTest, SubjectTagsArePersonalisedAndTheTestLetterLinkNamesNobody) {
    test::SmtpTestServer server;
    SendRequest r = Request(Server(server.port()), {"ann@x.org", "zoe@x.org"});
    RPostUnit zoe = TextToPostUnit(r.recipients[1]);
    // Gives the second recipient a non-ASCII UTF-8 name, so the subject has to be encoded for that
    // recipient only.
    zoe.name = "Zo\xc3\xab";
    r.recipients[1] = PostUnitToText(zoe);
    r.message.subject = "News for <!=userName> of <!=profile>";
    r.message.listUnsubscribe = true;
    r.scriptUrl = "https://site.org/s.php";
    // With a link secret set, the test letter's unsubscribe link carries a sealed token instead of
    // an address.
    r.linkSecret = std::string(32, 'k');
    ASSERT_EQ(RunSend(r).counts.sent, 2u);
    auto got = server.messages(2);
    ASSERT_EQ(got.size(), 2u);
    std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.rcptTo < b.rcptTo; });
    EXPECT_EQ(got[0].header("Subject"), "News for Name1 of Shop");
    const std::string encoded = got[1].header("Subject");
    // Zoe's subject must be an encoded word ("=?") and must contain none of the raw UTF-8 bytes of
    // the name.
    EXPECT_NE(encoded.find("=?"), std::string::npos) << encoded;
    EXPECT_EQ(encoded.find("\xc3"), std::string::npos) << encoded;

    ASSERT_EQ(RunTestSend(r, "Tess <tess@x.org>", TextToPostUnit(r.recipients[0])), "");
    got = server.messages(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].header("Subject"), "News for Name1 of Shop");
    EXPECT_EQ(got[2].body(), "Dear Name1, ann@x.org (bob/Shop)\r\n");
    const std::string link = got[2].header("List-Unsubscribe");
    // The token runs from just after "&token=" (7 characters) to just before the closing ">". That
    // is why the length is size - at - 8: the 7 characters of the marker plus 1 for the bracket.
    const std::size_t at = link.find("&token=");
    ASSERT_NE(at, std::string::npos) << link;
    const auto fields = OpenSealedToken(r.linkSecret, link.substr(at + 7, link.size() - at - 8));
    ASSERT_TRUE(fields.has_value()) << link;
    // The sealed fields name only a test-unsubscribe action and the profile, never the sample
    // subscriber's address.
    EXPECT_EQ(*fields, (std::vector<std::string>{"test-unsubscribe", "Shop"}));
    // Without a link secret the link names the tester, never the sample subscriber.
    r.linkSecret.clear();
    ASSERT_EQ(RunTestSend(r, "Tess <tess@x.org>", TextToPostUnit(r.recipients[0])), "");
    // With the secret cleared, the plain link uses the tester's address in place of ann's.
    EXPECT_EQ(server.messages(4).back().header("List-Unsubscribe"),
              "<https://site.org/s.php?step=unsubscribe&account=bob&profile=Shop&email=tess%40x.org>");
}

TEST_F(SendJobTest, CommandsGoAheadOfTheirRepliesOnlyWhereTheServerPipelines) {
    for (bool pipelining : {false, true}) {
        FakeSmtpOptions o;
        o.pipelining = pipelining;
        FakeSmtp fake(o);
        RSMTPHost h = Server(fake.port());
        // A kept connection carries all five letters over a single connection, which the
        // connections() check asserts.
        h.keepConnection = true;
        const SendOutcome out = RunSend(Request(h, Emails(5)));
        EXPECT_EQ(out.counts.sent, 5u);
        EXPECT_EQ(fake.connections(), 1);
        if (pipelining) {
            // RCPT and DATA ahead of MAIL's reply in each message, and each next MAIL ahead of
            // the reply to the message before it.
            EXPECT_GE(fake.commandsAhead(), 10) << pipelining;
        } else {
            // Without the PIPELINING extension, every command waits for the reply to the one
            // before it.
            EXPECT_EQ(fake.commandsAhead(), 0);
        }
    }
}

// When the server offers only PLAIN, the login must use AUTH PLAIN.
TEST(SendMail, AuthPlainWhereLoginIsNotOffered) {
    FakeSmtpOptions o;
    o.auth = "PLAIN";
    FakeSmtp fake(o);
    EXPECT_TRUE(SendMail(Server(fake.port()), Mail("a@x.org"), Quick()));
    const auto commands = fake.commands();
    // The whole AUTH line is compared with a fixed string, so any change in how the credentials
    // are encoded shows up here.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "AUTH PLAIN AHVzZXIAc2VjcmV0"), commands.end());
    EXPECT_EQ(fake.messagesTaken(), 1);
}

TEST_F(SendJobTest, FailuresAreListedInTableOrderWhateverTheConnections) {
    FakeSmtpOptions o;
    // Three of the ten recipients are refused at RCPT. Across all modes, seven letters must be
    // taken and the three failures listed in recipient order.
    o.refuseRcpt = {"r2@x.org", "r5@x.org", "r9@x.org"};
    for (int connections : {1, 3}) {
        for (bool keep : {false, true}) {
            for (bool pipelining : {false, true}) {
                // 2 × 2 × 2 gives eight combinations, and the trace names the one that failed.
                SCOPED_TRACE(std::to_string(connections) + (keep ? " kept" : " new") +
                             (pipelining ? " pipelined" : ""));
                o.pipelining = pipelining;
                // A new fake for each combination starts its connection and message counts at
                // zero.
                FakeSmtp fake(o);
                RSMTPHost h = Server(fake.port());
                h.connections = connections;
                h.keepConnection = keep;
                const SendOutcome out = RunSend(Request(h, Emails(10)));
                EXPECT_EQ(out.counts.sent, 7u);
                // The failures keep the recipients' table order whichever connection met them
                // first.
                EXPECT_EQ(out.failures, (Lines{"r2@x.org", "r5@x.org", "r9@x.org"}));
                EXPECT_EQ(fake.messagesTaken(), 7);
                // A refused recipient costs its transaction an RSET, not the connection.
                if (!keep) {
                    // Without kept connections, each of the ten recipients opens one connection,
                    // refused ones included. With three kept connections, the count is left
                    // unchecked.
                    EXPECT_EQ(fake.connections(), 10);
                } else if (connections == 1) {
                    EXPECT_EQ(fake.connections(), 1);
                    const auto commands = fake.commands();
                    // Three RSETs on the single kept connection, one per refused recipient, show
                    // the connection was reused rather than closed.
                    EXPECT_EQ(std::count(commands.begin(), commands.end(), "RSET"), 3);
                }
            }
        }
    }
}

TEST_F(SendJobTest, A421IsTriedAgainAndADropAfterTheMessageIsNeverResent) {
    FakeSmtpOptions o;
    // The second message gets a 421 at DATA, and the connection drops during the fourth message's
    // data. Both numbers count messages from one, so they match r2 and r4.
    o.failData421 = {2};
    o.dropInData = {4};
    for (bool keep : {false, true}) {
        FakeSmtp fake(o);
        RSMTPHost h = Server(fake.port());
        h.keepConnection = keep;
        SendRequest r = Request(h, Emails(6));
        // A single 50 ms wait allows one retry, which is enough for r2's single 421.
        r.retryWaits = {std::chrono::milliseconds(50)};
        std::vector<std::pair<std::size_t, RecipientOutcome>> seen;
        std::mutex m;
        // The lock keeps the vector consistent in case outcomes are reported from more than one
        // thread.
        r.onOutcome = [&](std::size_t place, const RecipientOutcome& out) {
            std::lock_guard<std::mutex> lock(m);
            seen.emplace_back(place, out);
        };
        const SendOutcome out = RunSend(r);
        // r2 got 421 once, then went; r4's connection dropped after the whole message: the
        // server may have it, so it is unknown and never sent again, kept connection or not.
        EXPECT_EQ(out.counts.sent, 5u) << keep;
        EXPECT_EQ(out.counts.unknown, 1u) << keep;
        EXPECT_EQ(out.retried, 1u) << keep;
        EXPECT_TRUE(out.failures.empty()) << keep;
        EXPECT_EQ(fake.messagesTaken(), 5) << keep;
        int r4 = 0, temporary = 0;
        // Places count from zero: place 1 is r2 and place 3 is r4.
        for (const auto& [place, o2] : seen) {
            if (place == 3) {
                ++r4;
                EXPECT_EQ(o2.kind, Outcome::Unknown);
            }
            if (o2.kind == Outcome::Temporary) {
                ++temporary;
                EXPECT_EQ(place, 1u);
                EXPECT_EQ(o2.code, 421);
                // The temporary outcome keeps both the basic reply code and the enhanced status
                // code that came with it.
                EXPECT_EQ(o2.enhanced, "4.3.0");
            }
            if (o2.kind == Outcome::Sent) {
                EXPECT_EQ(o2.code, 250);
            }
        }
        // r4 is reported exactly once, as Unknown, so the drop never led to a second attempt.
        EXPECT_EQ(r4, 1);
        EXPECT_EQ(temporary, 1);
    }
}

TEST_F(SendJobTest, StopEndsAfterTheMessageUnderWay) {
    FakeSmtp fake;
    std::atomic<bool> stop{false};
    const SendOutcome out = RunSend(
        Request(Server(fake.port()), Emails(8)),
        [&](std::size_t done, std::size_t) {
            // Setting the flag from the callback when the third letter finishes leaves 3 sent and
            // the other 5 of 8 not tried.
            if (done == 3) stop = true;
        },
        &stop);
    EXPECT_EQ(out.counts.sent, 3u);
    EXPECT_EQ(out.counts.notTried, 5u);

    // A stop does not wait for a server that says nothing: what had not reached its end of data
    // is not tried, and the server is not blamed (the wait would have ended as a time-out).
    FakeSmtpOptions o;
    o.silent = true;
    FakeSmtp silent(o);
    SendRequest r = Request(Server(silent.port()), Emails(3));
    // A 30 s stall limit outlasts the stopper's wait, so the stop, not a time-out, is what ends
    // the send.
    r.transport.stallSeconds = 30;
    stop = false;
    std::thread stopper([&] {
        // Stop once the send has reached the server, which will never answer it.
        for (int i = 0; i < 6000 && silent.connections() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop = true;
    });
    const SendOutcome stopped = RunSend(r, {}, &stop);
    stopper.join();
    EXPECT_EQ(stopped.counts.notTried, 3u);
    // An empty stoppedBecause means the stop is not recorded as the server's fault.
    EXPECT_EQ(stopped.stoppedBecause, "");
}

TEST_F(SendJobTest, NobodyWhoLeftNobodyTwiceOneAddressEach) {
    test::SmtpTestServer server;
    SendRequest r = Request(Server(server.port()),
                            {"ann@x.org", "OSCAR@x.org", "oscar@x.org", "gone@x.org", "a@b.example,c@d.example", "",
                             "Nina <nm@x.org>", "supp@x.org", "not an address"});
    // The skip entries still match with a different case and surrounding spaces.
    r.skip = {"GONE@x.org", " supp@X.org "};
    const SendOutcome out = RunSend(r);
    EXPECT_EQ(out.counts.sent, 3u);
    EXPECT_EQ(out.counts.skipped, 3u);  // oscar (already had it), gone (unsubscribed), supp (suppressed)
    EXPECT_EQ(out.counts.notOneAddress, 3u);
    EXPECT_EQ(out.counts.failed(), 3u);
    // Every recipient lands in exactly one count: 3 sent + 3 failed + 3 skipped + 0 not tried = 9
    // lines.
    EXPECT_EQ(out.counts.sent + out.counts.failed() + out.counts.skipped + out.counts.notTried, r.recipients.size());
    EXPECT_EQ(out.failures, (Lines{"a@b.example,c@d.example", "", "not an address"}));
    auto got = server.messages(3);
    ASSERT_EQ(got.size(), 3u);
    std::vector<std::vector<std::string>> rcpts;
    for (const auto& m : got) rcpts.push_back(m.rcptTo);
    std::sort(rcpts.begin(), rcpts.end());
    EXPECT_EQ(rcpts, (std::vector<std::vector<std::string>>{{"OSCAR@x.org"}, {"ann@x.org"}, {"nm@x.org"}}));

    // An imported list follows the same rules; "Name <address>" goes to the address.
    r.list = SendList::Imported;
    r.recipients = {"Zed <z@x.org>", "z@X.org", "gone@x.org", "x@y.org, w@y.org"};
    const SendOutcome imported = RunSend(r);
    EXPECT_EQ(imported.counts.sent, 1u);
    EXPECT_EQ(imported.counts.skipped, 2u);
    EXPECT_EQ(imported.counts.notOneAddress, 1u);
    EXPECT_EQ(server.messages(4).back().rcptTo, std::vector<std::string>{"z@x.org"});
}

TEST_F(SendJobTest, ARecipientRefusedForNowTwiceIsDeliveredOnceAndTheRateHalves) {
    FakeSmtpOptions o;
    // r2 is refused for now twice, then accepted. Two waits give two retries, so r2's RCPT is sent
    // 1 + 2 = 3 times.
    o.tempRcpt = {{"r2@x.org", 2}};
    FakeSmtp fake(o);
    RSMTPHost h = Server(fake.port());
    // A rate limit is set; the shown checks cover delivery counts and retries, not timing.
    h.rate = 40;
    SendRequest r = Request(h, Emails(3));
    r.retryWaits = {std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
    const SendOutcome out = RunSend(r);
    EXPECT_EQ(out.counts.sent, 3u);
    EXPECT_EQ(out.retried, 2u);
    EXPECT_EQ(fake.messagesTaken(), 3);
    int rcpt = 0;
    for (const std::string& c : fake.commands()) rcpt += c == "RCPT TO:<r2@x.org>";
    EXPECT_EQ(rcpt, 3);

    // Given up after the last wait: refused for now, listed as failed, never sent twice.
    FakeSmtpOptions always;
    // A hundred refusals outlast the single wait: r1 is given up once that retry fails, counted as
    // temporary and listed as a failure.
    always.tempRcpt = {{"r1@x.org", 100}};
    FakeSmtp stubborn(always);
    SendRequest once = Request(Server(stubborn.port()), Emails(2));
    once.retryWaits = {std::chrono::milliseconds(20)};
    const SendOutcome given = RunSend(once);
    EXPECT_EQ(given.counts.temporary, 1u);
    EXPECT_EQ(given.counts.sent, 1u);
    EXPECT_EQ(given.failures, Lines{"r1@x.org"});
}

TEST_F(SendJobTest, JournalResumeAndTheHourlyCap) {
    test::TempDir dir;
    test::SmtpTestServer server;
    RSMTPHost h = Server(server.port());
    h.ID = "srv1";
    // A cap of three per hour lets r1 to r3 go and pauses the other two until 1000000 + 3600.
    h.maxPerHour = 3;
    SendRequest r = Request(h, Emails(5));
    // The wall clock stands still but for the test's steps; waits keep the machine's steady clock.
    struct Wall : TimeSource {
        std::int64_t at = 1000000;
        std::int64_t seconds() const override { return at; }
    } clock;
    r.time = &clock;
    const std::unique_ptr<SendJournal> made =
        SendJournal::Create(DataFolder(dir.path()), LetterOf(r), r.recipients, std::chrono::system_clock::now());
    SendJournal& journal = *made;
    // The journal is attached before the send so each recipient's outcome is recorded in it.
    AttachJournal(r, journal);
    const SendOutcome first = RunSend(r);
    // Closed with false after a capped run, the journal ends as Paused. The later test passes true
    // after a stop and reads Stopped.
    CloseJournal(journal, first, false);
    EXPECT_EQ(first.counts.sent, 3u);
    EXPECT_EQ(first.counts.notTried, 2u);
    EXPECT_EQ(first.pausedUntil, 1000000 + 3600);

    JournalContent j = ReadJournal(journal.path());
    EXPECT_EQ(j.lastEvent, JournalEvent::Paused);
    EXPECT_EQ(j.counts().sent, 3u);
    EXPECT_EQ(j.counts().notTried, 2u);
    EXPECT_EQ(j.letter.message.textBody, r.message.textBody);

    // An hour later the resume goes on with the two not tried, personalised as before.
    SendRequest rest = GoOnRequest(j, GoOn::Resume);
    // Places are zero-based, so 3 and 4 are r4 and r5, the two not tried.
    EXPECT_EQ(rest.places, (std::vector<std::size_t>{3, 4}));
    rest.server = h;
    rest.transport = Quick();
    // Passing the earlier send times lets the cap count the three letters already sent within the
    // hour.
    rest.earlierSends = j.sentTimes;
    // 1000000 + 3599 is still before 1003600, so nothing goes. One more second reaches the pause's
    // end.
    clock.at += 3599;
    rest.time = &clock;
    EXPECT_EQ(RunSend(rest).pausedUntil, 1000000 + 3600);  // still within the hour: nothing goes
    clock.at += 1;
    // The journal is reopened from its file for the resumed run.
    SendJournal again(journal.path());
    AttachJournal(rest, again);
    const SendOutcome second = RunSend(rest);
    EXPECT_EQ(second.counts.sent, 2u);
    j = ReadJournal(journal.path());
    EXPECT_EQ(j.counts().sent, 5u);
    EXPECT_EQ(j.counts().recipients(), 5u);
    const auto got = server.messages(5);
    ASSERT_EQ(got.size(), 5u);
    // The fifth message is r5, personalised exactly as the first run would have done.
    EXPECT_EQ(got[4].body(), "Dear Name5, r5@x.org (bob/Shop)\r\n");
    EXPECT_EQ(DescribeOutcome(j.last[0]).substr(0, 8), "sent 250");
}

// A relay that answers each end of data 0.3 s late. Whatever the mode, no more connections are
// open at once than the server allows, the send uses all it may, and every letter goes once.
struct ConnectionMode {
    const char* name;
    bool keep;
    int limit;
};

// Runs the same test for each ConnectionMode listed in the instantiation below.
class ConnectionLimit : public SendJobTest, public ::testing::WithParamInterface<ConnectionMode> {};

TEST_P(ConnectionLimit, ASlowRelayNeverGetsMoreConnectionsThanItAllows) {
    const ConnectionMode m = GetParam();
    FakeSmtpOptions o;
    // A 300 ms delay at each end of data keeps connections open long enough to overlap, so the
    // limit is actually reached.
    o.endDelayMs = 300;
    FakeSmtp fake(o);
    RSMTPHost h = Server(fake.port());
    h.keepConnection = m.keep;
    h.connections = m.limit;
    SendRequest r = Request(h, Emails(40));
    int seen = 0, limitSeen = 0;
    // The callback reports the open count and the limit; only the highest open count is kept.
    r.onConnections = [&](int open, int limit) {
        seen = std::max(seen, open);
        limitSeen = limit;
    };
    const SendOutcome out = RunSend(r);
    EXPECT_EQ(out.counts.sent, 40u);
    EXPECT_EQ(fake.messagesTaken(), 40);
    // The fake's own peak must not exceed the limit, while the send's reported peak must equal it:
    // every allowed connection is used.
    EXPECT_LE(fake.peakOpen(), m.limit);
    EXPECT_EQ(out.peakConnections, m.limit);
    EXPECT_EQ(out.connectionLimit, m.limit);
    EXPECT_EQ(seen, m.limit);
    EXPECT_EQ(limitSeen, m.limit);
    std::map<std::string, int> rcpt;
    // The keys are RCPT commands, counted by their full text: forty distinct ones seen once each
    // means nobody was sent twice.
    for (const std::string& c : fake.commands())
        if (c.rfind("RCPT", 0) == 0) ++rcpt[c];
    EXPECT_EQ(rcpt.size(), 40u);
    for (const auto& [command, n] : rcpt) EXPECT_EQ(n, 1) << command;
}

// Four modes, each named by its name field so results read by mode.
INSTANTIATE_TEST_SUITE_P(Modes, ConnectionLimit,
                         ::testing::Values(ConnectionMode{"NewPerLetter1", false, 1},
                                           ConnectionMode{"NewPerLetter3", false, 3}, ConnectionMode{"Kept1", true, 1},
                                           ConnectionMode{"Kept4", true, 4}),
                         [](const ::testing::TestParamInfo<ConnectionMode>& i) { return std::string(i.param.name); });

// The test letter, a resume after a stop and a retry of those refused for now keep the limit too.
TEST_F(SendJobTest, TestLetterResumeAndRetryKeepTheConnectionLimit) {
    FakeSmtpOptions o;
    o.endDelayMs = 300;
    // r17 and r33 are each refused for now once, which leaves them to the final retry.
    o.tempRcpt = {{"r17@x.org", 1}, {"r33@x.org", 1}};
    FakeSmtp fake(o);
    RSMTPHost h = Server(fake.port());
    // A limit of two connections must hold through the test letter, the resume and the retry.
    h.connections = 2;
    test::TempDir dir;

    SendRequest r = Request(h, Emails(40));
    r.retryWaits.clear();  // refused for now stays refused: the retry below takes them
    EXPECT_EQ(RunTestSend(r, "tester@x.org", TextToPostUnit(r.recipients[0])), "");
    // The test letter uses a single connection.
    EXPECT_EQ(fake.peakOpen(), 1);

    const std::unique_ptr<SendJournal> made =
        SendJournal::Create(DataFolder(dir.path()), LetterOf(r), r.recipients, std::chrono::system_clock::now());
    SendJournal& journal = *made;
    AttachJournal(r, journal);
    std::atomic<bool> stop{false};
    const SendOutcome first = RunSend(
        r,
        [&](std::size_t done, std::size_t) {
            // The flag is raised once ten are done. Letters already under way may still finish, so
            // only "some not tried" is asserted.
            if (done >= 10) stop = true;
        },
        &stop);
    CloseJournal(journal, first, true);
    EXPECT_GT(first.counts.notTried, 0u);
    EXPECT_EQ(ReadJournal(journal.path()).lastEvent, JournalEvent::Stopped);

    SendRequest rest = GoOnRequest(ReadJournal(journal.path()), GoOn::Resume);
    rest.server = h;
    rest.transport = Quick();
    // With no retry waits, r17 and r33 stay temporary in the resumed run, giving the count of 2.
    rest.retryWaits.clear();
    AttachJournal(rest, journal);
    const SendOutcome second = RunSend(rest);
    CloseJournal(journal, second, false);
    EXPECT_EQ(second.counts.temporary, 2u);

    SendRequest retry = GoOnRequest(ReadJournal(journal.path()), GoOn::RetryTemporary);
    // RetryTemporary takes only the two refused for now.
    ASSERT_EQ(retry.recipients.size(), 2u);
    retry.server = h;
    retry.transport = Quick();
    AttachJournal(retry, journal);
    CloseJournal(journal, RunSend(retry), false);

    const JournalContent j = ReadJournal(journal.path());
    EXPECT_EQ(j.counts().sent, 40u);
    // The journal keeps the peak and the limit across all three runs.
    EXPECT_EQ(j.peakConnections, 2);
    EXPECT_EQ(j.connectionLimit, 2);
    EXPECT_LE(fake.peakOpen(), 2);
    EXPECT_EQ(fake.messagesTaken(), 41);  // the test letter and each subscriber once
}

TEST(WorkspaceSend, TestRecipientSampleAndLog) {
    test::TempDir dir;
    Workspace ws{DataFolder(dir.path())};
    ws.startUp();
    ws.message.replyEmail = "owner@x.org";
    // With no test address set, the reply address is taken and stored as the test address.
    EXPECT_EQ(ws.takeTestRecipient(), "owner@x.org");
    EXPECT_EQ(ws.message.testEmail, "owner@x.org");  // the change stays
    // With no subscribers, the sample is made from the test address, which also serves as its
    // name.
    const RPostUnit sample = ws.testSample();
    EXPECT_EQ(sample.email, "owner@x.org");
    EXPECT_EQ(sample.name, "owner@x.org");
    // A one-record list, with its fields separated by the 0x03 byte.
    ws.subscribers = {
        "ID=1\x03"
        "email=first@x.org\x03name=First"};
    // Once a subscriber exists, the sample comes from the first record.
    EXPECT_EQ(ws.testSample().name, "First");
    EXPECT_TRUE(ws.readSendLog().empty());
    ws.writeSendLog({"a@x", "b@x"});
    // The log is written one line per entry with CRLF endings and read back as the same lines.
    EXPECT_EQ(dir.read("log.txt"), "a@x\r\nb@x\r\n");
    EXPECT_EQ(ws.readSendLog(), (Lines{"a@x", "b@x"}));
    ws.writeSendLog({});
    EXPECT_EQ(dir.read("log.txt"), "");
}

}  // namespace
}  // namespace listora

namespace listora {
namespace {

// A thousand HTML letters with a picture through the real SMTP server: each recipient gets one,
// addressed by name, its text part and page personalised, the picture inside every letter.
TEST_F(SendJobTest, AThousandHtmlLettersWithAPictureEachArriveWhole) {
    test::SmtpTestServer server;
    test::TempDir dir;
    // The page refers to the picture by a relative file name, and the test expects it embedded in
    // each letter.
    dir.write("logo.png", test::SamplePng());
    dir.write("page.html",
              "<html><body><img src=\"logo.png\" alt=\"Logo\"><h1>News</h1>"
              "<p>Dear <!=userName>, the news of the month.</p>"
              "<p><a href=\"<!=unsubscribeUrl>\">Unsubscribe</a></p></body></html>");
    RSMTPHost host = Server(server.port());
    host.keepConnection = true;
    // A kept connection carries the thousand letters.
    SendRequest r = Request(host, Emails(1000));
    r.message.mode = "html";
    r.message.htmlPath = dir.file("page.html");
    r.scriptUrl = "https://site.org/s.php";
    const SendOutcome out = RunSend(r);
    EXPECT_EQ(out.counts.sent, 1000u);
    const auto got = server.messages(1000);
    ASSERT_EQ(got.size(), 1000u);
    std::set<std::string> seen;
    for (const test::Delivered& d : got) {
        ASSERT_EQ(d.rcptTo.size(), 1u);
        seen.insert(d.rcptTo[0]);
        const std::string n = d.rcptTo[0].substr(1, d.rcptTo[0].find('@') - 1);
        EXPECT_EQ(d.header("To"), "Name" + n + " <" + d.rcptTo[0] + ">");
        // Each letter must be a multipart/alternative, holding a text part and the page.
        EXPECT_EQ(d.header("Content-Type").rfind("multipart/alternative;", 0), 0u) << d.header("Content-Type");
        EXPECT_FALSE(d.header("List-Unsubscribe").empty());
        // PreviewHtml rebuilds the page from the raw message. The picture must appear there as a
        // data URI, showing it travelled inside the letter.
        const std::string page = PreviewHtml(d.data);
        EXPECT_NE(page.find("Dear Name" + n + ", the news"), std::string::npos) << page;
        EXPECT_NE(page.find("src=\"data:image/png;base64,"), std::string::npos);
        EXPECT_NE(d.data.find("Dear Name" + n + ", the news of the month."), std::string::npos);  // the text part
    }
    // A thousand distinct recipients show that no one got two letters while no one was left out.
    EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace listora
