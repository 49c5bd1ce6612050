/*
 * Tests the SMTP server settings and the SMTP wire helpers. The first half covers the text form of
 * one server record, port parsing, and SmtpServerList. The list keeps one line marked active=yes
 * as the default through add, edit, setDefault and remove, and it refuses to act while any stored
 * line fails to parse. The second half feeds reply bytes to SmtpReplyReader cut at every position,
 * parses EHLO keywords and checks dot-stuffing of the DATA body. It then steps a
 * PipelinedTransaction through its replies, which arrive in the order the commands were sent.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/smtp/smtp_host.h"
#include "core/smtp/smtp_list.h"
#include "core/smtp/smtp_protocol.h"

namespace listora {
namespace {

// Fields are joined by a 0x03 byte. A field whose value holds a space or a quote is wrapped whole
// in quotes, key included, and its inner quotes are doubled. The last field gets no trailing
// separator.
TEST(SmtpHost, TextFormRoundTripsSpacesAndQuotes) {
    RSMTPHost h;
    ClearSMTPHost(h);
    EXPECT_EQ(h.port, 25);
    EXPECT_EQ(h.agentName, "Listora");
    EXPECT_EQ(h.active, "no");
    h.ID = "0512345abc";
    h.name = "My mail";
    h.host = "smtp.example.com";
    h.port = 587;
    h.userLogin = "say \"hi\"";
    h.userPsw = "p w=d";
    const std::string line = SMTPHostToText(h);
    EXPECT_EQ(line,
              "ID=0512345abc\x03\"name=My mail\"\x03host=smtp.example.com\x03port=587\x03"
              "\"userLogin=say \"\"hi\"\"\"\x03\"userPsw=p w=d\"\x03"
              "agentName=Listora\x03"
              "active=no\x03"
              "defaultEmail=");
    // Parsing the line gives back an equal record, so the wrapping quotes and the doubled quotes
    // are both undone.
    EXPECT_EQ(TextToSMTPHost(line), h);
    // Keys in any case; missing keys are empty, not the cleared values.
    const RSMTPHost r = TextToSMTPHost("PORT=2525\x03HOST=h");
    EXPECT_EQ(r.host, "h");
    EXPECT_EQ(r.port, 2525);
    EXPECT_EQ(r.agentName, "");
    EXPECT_EQ(r.active, "");
}

// Every bad case here throws, including "name=x", so a missing port key is an error while missing
// string keys are only left empty. A sign is accepted, and no range beyond int32 is checked.
TEST(SmtpHost, PortThatIsNotAnIntegerIsAConversionError) {
    for (const char* bad : {"port=", "port=abc", "port=25x", "port=99999999999", "name=x"})
        EXPECT_THROW(TextToSMTPHost(bad), ConversionError) << bad;
    EXPECT_EQ(TextToSMTPHost("port=-1").port, -1);
    EXPECT_EQ(TextToSMTPHost("port=+465").port, 465);
    // The int32 minimum parses, so the bound is inclusive.
    EXPECT_EQ(ParseInt32("-2147483648"), -2147483648LL);
}

class SmtpListTest : public ::testing::Test {
protected:
    // The host is filled in so that the input passes the checks that add applies.
    SmtpServerInput Input(std::string name, bool makeDefault) {
        SmtpServerInput in;
        in.name = std::move(name);
        in.host = "h";
        in.makeDefault = makeDefault;
        return in;
    }
    // The active values of every line, in order: "yes no no".
    std::string Actives() const {
        std::string out;
        // Joins the values with single spaces and no leading space.
        for (std::size_t i = 0; i < list.size(); ++i) out += (i ? " " : "") + list.at(i).active;
        return out;
    }
    SmtpServerList list;
    Environment env;
};

TEST_F(SmtpListTest, AddKeepsOneDefault) {
    // The first server is the default even with makeDefault false. A later makeDefault=true moves
    // the default to the new line and clears the old one.
    list.add(Input("first", false), env);  // the first server is always the default
    EXPECT_EQ(Actives(), "yes");
    list.add(Input("second", false), env);
    EXPECT_EQ(Actives(), "yes no");
    list.add(Input("third", true), env);
    EXPECT_EQ(Actives(), "no no yes");
    EXPECT_EQ(list.defaultIndex(), 2);
    // Each added server gets a 10-character ID.
    EXPECT_EQ(list.at(2).ID.size(), 10u);
}

TEST_F(SmtpListTest, EditAndSetDefault) {
    list.add(Input("a", true), env);
    list.add(Input("b", false), env);
    // Unticking the box on the default server leaves it the default.
    EXPECT_EQ(list.edit(0, Input("a2", false)), "");
    EXPECT_EQ(Actives(), "yes no");
    EXPECT_EQ(list.at(0).name, "a2");
    EXPECT_EQ(list.edit(1, Input("b", true)), "");
    EXPECT_EQ(Actives(), "no yes");
    EXPECT_EQ(list.setDefault(0), "");
    EXPECT_EQ(Actives(), "yes no");
    EXPECT_EQ(list.edit(-1, Input("x", true)), "msg-SMTP05");
    EXPECT_EQ(list.setDefault(5), "msg-SMTP08");
    EXPECT_EQ(list.remove(-1), "msg-SMTP06");
}

TEST_F(SmtpListTest, DeletingTheDefaultPromotesTheFirst) {
    list.add(Input("a", false), env);
    list.add(Input("b", false), env);
    list.add(Input("c", true), env);
    EXPECT_EQ(list.remove(2), "");
    EXPECT_EQ(Actives(), "yes no");
    EXPECT_EQ(list.remove(1), "");
    EXPECT_EQ(list.remove(0), "");
    EXPECT_TRUE(list.empty());
}

TEST_F(SmtpListTest, DialogInputIsTrimmedAndEmptyPortIs25) {
    SmtpServerInput in = Input("  spaced name ", true);
    in.login = " me ";
    in.port = " ";
    // add trims the name and login, and a blank port becomes 25.
    list.add(in, env);
    EXPECT_EQ(list.at(0).name, "spaced name");
    EXPECT_EQ(list.at(0).userLogin, "me");
    EXPECT_EQ(list.at(0).port, 25);
    in.port = "x25";
    // The throw happens before anything is stored, so the list still holds one server.
    EXPECT_THROW(list.add(in, env), ConversionError);
    EXPECT_EQ(list.size(), 1u);
    // The name is checked after trimming, so a name of only spaces counts as empty.
    EXPECT_EQ(CheckSmtpServerInput(Input(" ", true)), "msg-SMTP01");
    SmtpServerInput noHost = Input("n", true);
    noHost.host = "";
    EXPECT_EQ(CheckSmtpServerInput(noHost), "msg-SMTP02");
    // Input never sets a login, so it is empty here.
    EXPECT_TRUE(SmtpInputLacksLogin(noHost));
}

TEST_F(SmtpListTest, BadLineStopsOperationsAndNamesFileAndLine) {
    list.setPath("/data/smtp.vdb");
    list.add(Input("a", true), env);
    // lines() exposes the raw stored text. The appended line has a port that cannot be converted.
    list.lines().push_back("name=broken\x03port=twenty");
    const Lines before = list.lines();
    try {
        list.setDefault(0);
        FAIL() << "no error";
    } catch (const ConversionError& e) {
        // The message names the list's path, the 1-based number of the bad line and the offending
        // value.
        EXPECT_EQ(std::string(e.what()), "/data/smtp.vdb, line 2: 'twenty' is not a valid integer value");
    }
    EXPECT_THROW(list.add(Input("b", true), env), ConversionError);
    // Neither failed operation changed any stored line, so all lines are parsed before anything is
    // modified.
    EXPECT_EQ(list.lines(), before);
}

}  // namespace
}  // namespace listora

namespace listora {
namespace {

// feed is called before the && so every piece is fed even after an earlier failure. ok reports
// whether all feeds succeeded, and then every complete reply is drained with next.
std::vector<SmtpReplyLines> ReadAll(const std::vector<std::string>& pieces, bool* ok = nullptr) {
    SmtpReplyReader reader;
    bool good = true;
    for (const std::string& p : pieces) good = reader.feed(p) && good;
    if (ok) *ok = good;
    std::vector<SmtpReplyLines> out;
    SmtpReplyLines r;
    while (reader.next(r)) out.push_back(r);
    return out;
}

TEST(SmtpReplyReader, WholeRepliesFromAnyCutOfTheBytes) {
    const std::string stream =
        "220 mx.example.org ESMTP\r\n250-mx.example.org\r\n250-PIPELINING\r\n250 SIZE 1000\r\n"
        "550 5.1.1 <b@x.org>: no such user\n354 go ahead\r\n";
    // Every place the bytes may be cut, as the network cuts them.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        bool ok = false;
        const auto replies = ReadAll({stream.substr(0, cut), stream.substr(cut)}, &ok);
        ASSERT_TRUE(ok) << cut;
        ASSERT_EQ(replies.size(), 4u) << cut;
        EXPECT_EQ(replies[1].code, 250);
        EXPECT_EQ(replies[1].lines, (std::vector<std::string>{"mx.example.org", "PIPELINING", "SIZE 1000"}));
        EXPECT_EQ(replies[2].enhanced, "5.1.1");
        EXPECT_EQ(replies[2].last().text, "<b@x.org>: no such user");
        EXPECT_EQ(replies[3].code, 354);
    }
    // A continuation line with no final line yields no reply and no error.
    EXPECT_TRUE(ReadAll({"250-half of a reply\r\n"}).empty());  // not complete yet

    struct Bad {
        std::string bytes;
    };
    // The input fails when it is not a reply line, when the code changes inside one reply, when
    // the code is below 100 or has four digits, when a line is overlong, and when a long run of
    // bytes arrives without a line end.
    for (const Bad& bad : std::vector<Bad>{{"HTTP/1.1 200 OK\r\n"},
                                           {"250-one\r\n251 other code\r\n"},
                                           {"099 too low\r\n"},
                                           {"2500 no blank\r\n"},
                                           {std::string(5000, '2') + "\r\n"},
                                           {std::string(5000, 'x')}}) {
        bool ok = true;
        ReadAll({bad.bytes}, &ok);
        EXPECT_FALSE(ok) << bad.bytes.substr(0, 30);
    }
}

TEST(SmtpProtocol, EhloKeywordsAndTheDataBody) {
    SmtpReplyLines ehlo{250,
                        "",
                        {"mx.example.org greets you", "pipelining", "AUTH login PLAIN", "SIZE 52428800", "STARTTLS",
                         "8BITMIME", "SMTPUTF8"}};
    // The first line is the greeting and is skipped. Keywords match in any case, AUTH mechanisms
    // are upper-cased into a set and SIZE is read as a number.
    const EhloKeywords k = ParseEhlo(ehlo);
    EXPECT_TRUE(k.pipelining && k.startTls && k.eightBitMime && k.smtpUtf8);
    EXPECT_EQ(k.auth, (std::set<std::string>{"LOGIN", "PLAIN"}));
    EXPECT_EQ(k.maxSize, 52428800u);
    EXPECT_FALSE(ParseEhlo({250, "", {"PIPELINING is the greeting, not a keyword"}}).pipelining);

    struct Case {
        std::string in, out;
    };
    // DataBody turns LF, CR and CRLF all into CRLF and doubles a dot that starts a line. It ends
    // the last line if needed and appends the ".\r\n" terminator, so an empty body gives only the
    // terminator. Dots inside a line are left as they are.
    for (const Case& c : std::vector<Case>{{"Hi\r\n.\r\n..two\r\nend", "Hi\r\n..\r\n...two\r\nend\r\n.\r\n"},
                                           {"lone\nfeeds\rand cr\r\n", "lone\r\nfeeds\r\nand cr\r\n.\r\n"},
                                           {".first", "..first\r\n.\r\n"},
                                           {"", ".\r\n"},
                                           {"mid.dle .dots\r\n", "mid.dle .dots\r\n.\r\n"}})
        EXPECT_EQ(DataBody(c.in), c.out) << c.in;
}

TEST(SmtpProtocol, APipelinedTransactionAnswersForEachRecipient) {
    auto reply = [](int code, std::string text) { return SmtpReplyLines{code, "", {std::move(text)}}; };
    // commands() puts MAIL FROM, one RCPT TO per recipient and DATA into one string so that they
    // can be sent in a single write.
    PipelinedTransaction t({"me@x.org", {"a@x.org", "b@x.org", "c@x.org"}});
    EXPECT_EQ(t.commands(),
              "MAIL FROM:<me@x.org>\r\nRCPT TO:<a@x.org>\r\nRCPT TO:<b@x.org>\r\n"
              "RCPT TO:<c@x.org>\r\nDATA\r\n");
    // Replies are taken in command order: MAIL, then each RCPT, then DATA. A 354 with at least one
    // recipient accepted asks for the body, and the reply after the body finishes.
    t.take(reply(250, "ok"));
    t.take(reply(250, "ok"));
    t.take(reply(550, "no such user"));
    t.take(reply(250, "ok"));
    EXPECT_EQ(t.take(reply(354, "go ahead")), PipelinedTransaction::Step::SendBody);
    EXPECT_EQ(t.take(reply(250, "queued as 1")), PipelinedTransaction::Step::Done);
    EXPECT_FALSE(t.needsReset());
    // An accepted recipient gets the final reply after the body, while a refused one keeps its
    // RCPT refusal.
    EXPECT_EQ(t.outcomeOf(0).code, 250);
    EXPECT_EQ(t.outcomeOf(1).code, 550);
    EXPECT_EQ(t.outcomeOf(2).text, "queued as 1");

    // Nobody accepted but DATA taken: the lone dot ends it, then RSET.
    PipelinedTransaction none({"me@x.org", {"a@x.org"}});
    none.take(reply(250, "ok"));
    none.take(reply(550, "no"));
    // A 354 with no recipient accepted asks to abort the body, and the transaction then needs a
    // reset.
    EXPECT_EQ(none.take(reply(354, "go ahead")), PipelinedTransaction::Step::AbortData);
    EXPECT_EQ(none.take(reply(554, "no valid recipients")), PipelinedTransaction::Step::Done);
    EXPECT_TRUE(none.needsReset());
    EXPECT_EQ(none.outcomeOf(0).code, 550);

    // MAIL refused: every recipient gets its refusal; DATA refused: likewise.
    PipelinedTransaction refused({"me@x.org", {"a@x.org"}});
    refused.take(reply(451, "try later"));
    refused.take(reply(503, "need MAIL"));
    EXPECT_EQ(refused.take(reply(503, "need RCPT")), PipelinedTransaction::Step::Done);
    EXPECT_TRUE(refused.needsReset());
    // The single recipient's outcome is the MAIL refusal, not the later RCPT reply.
    EXPECT_EQ(refused.outcomeOf(0).code, 451);
}

}  // namespace
}  // namespace listora
