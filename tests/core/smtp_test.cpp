#include <gtest/gtest.h>

#include "mail/smtp_host.h"
#include "mail/smtp_list.h"

namespace listora {
namespace {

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
              "agentName=Listora\x03" "active=no\x03" "defaultEmail=");
    EXPECT_EQ(TextToSMTPHost(line), h);
    // Keys in any case; missing keys are empty, not the cleared values.
    const RSMTPHost r = TextToSMTPHost("PORT=2525\x03HOST=h");
    EXPECT_EQ(r.host, "h");
    EXPECT_EQ(r.port, 2525);
    EXPECT_EQ(r.agentName, "");
    EXPECT_EQ(r.active, "");
}

TEST(SmtpHost, PortThatIsNotAnIntegerIsAConversionError) {
    for (const char* bad : {"port=", "port=abc", "port=25x", "port=99999999999", "name=x"})
        EXPECT_THROW(TextToSMTPHost(bad), ConversionError) << bad;
    EXPECT_EQ(TextToSMTPHost("port=-1").port, -1);
    EXPECT_EQ(TextToSMTPHost("port=+465").port, 465);
    EXPECT_EQ(ParseInt32("-2147483648"), -2147483648LL);
}

class SmtpListTest : public ::testing::Test {
protected:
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
        for (std::size_t i = 0; i < list.size(); ++i) out += (i ? " " : "") + list.at(i).active;
        return out;
    }
    SmtpServerList list;
    Environment env;
};

TEST_F(SmtpListTest, AddKeepsOneDefault) {
    list.add(Input("first", false), env);  // the first server is always the default
    EXPECT_EQ(Actives(), "yes");
    list.add(Input("second", false), env);
    EXPECT_EQ(Actives(), "yes no");
    list.add(Input("third", true), env);
    EXPECT_EQ(Actives(), "no no yes");
    EXPECT_EQ(list.defaultIndex(), 2);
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
    list.add(in, env);
    EXPECT_EQ(list.at(0).name, "spaced name");
    EXPECT_EQ(list.at(0).userLogin, "me");
    EXPECT_EQ(list.at(0).port, 25);
    in.port = "x25";
    EXPECT_THROW(list.add(in, env), ConversionError);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(CheckSmtpServerInput(Input(" ", true)), "msg-SMTP01");
    SmtpServerInput noHost = Input("n", true);
    noHost.host = "";
    EXPECT_EQ(CheckSmtpServerInput(noHost), "msg-SMTP02");
    EXPECT_TRUE(SmtpInputLacksLogin(noHost));
}

TEST_F(SmtpListTest, BadLineStopsOperationsAndNamesFileAndLine) {
    list.setPath("/data/smtp.vdb");
    list.add(Input("a", true), env);
    list.lines().push_back("name=broken\x03port=twenty");
    const Lines before = list.lines();
    try {
        list.setDefault(0);
        FAIL() << "no error";
    } catch (const ConversionError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "/data/smtp.vdb, line 2: 'twenty' is not a valid integer value");
    }
    EXPECT_THROW(list.add(Input("b", true), env), ConversionError);
    EXPECT_EQ(list.lines(), before);
}

}  // namespace
}  // namespace listora
