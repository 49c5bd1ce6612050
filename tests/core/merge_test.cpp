#include <gtest/gtest.h>

#include "core/server/form_codes.h"
#include "core/server/merge.h"
#include "core/store/field_structure.h"
#include "core/store/post_unit.h"
#include "core/workspace.h"
#include "temp_dir.h"

namespace listora {
namespace {

std::string Rec(const std::string& id, const std::string& email, const std::string& name = "",
                const std::string& status = "old") {
    RPostUnit r;
    r.ID = id;
    r.email = email;
    r.name = name;
    r.status = status;
    return PostUnitToText(r);
}

TEST(MergeSubscriptions, ReplacesInPlaceAndPutsTheRestOnTopLastFirst) {
    Lines subscribers{Rec("s1", "a@x", "Ann"), Rec("s2", "b@x"), Rec("s3", "Case@x")};
    const Lines received{
        Rec("n1", "new1@x", "", "new"), Rec("r9", "a@x", "Ann Server", "new"),  // same e-mail as s1
        Rec("n2", "case@x", "", "new"),                                         // letter case differs: no match
        Rec("s2", "bb@x", "", "new"),                                           // same ID as s2
        Rec("n3", "new3@x", "", "new"),
    };
    const SubscriberMerge m = MergeSubscriptions(subscribers, received);
    EXPECT_EQ(m.replaced, 2u);
    EXPECT_EQ(m.added, 3u);
    EXPECT_EQ(subscribers,
              (Lines{Rec("n3", "new3@x", "", "new"), Rec("n2", "case@x", "", "new"), Rec("n1", "new1@x", "", "new"),
                     Rec("r9", "a@x", "Ann Server"), Rec("s2", "bb@x"), Rec("s3", "Case@x")}));
}

TEST(MergeSubscriptions, ASubscriberMatchingTwoRecordsTakesTheEarlierAndDropsBoth) {
    Lines subscribers{Rec("s1", "a@x"), Rec("s2", "c@x")};
    // The first matches s1 by e-mail, the second by ID; the later subscriber s2 can no longer
    // take the second, which has gone.
    const Lines received{Rec("r1", "a@x", "first"), Rec("s1", "c@x", "second")};
    const SubscriberMerge m = MergeSubscriptions(subscribers, received);
    EXPECT_EQ(m.replaced, 1u);
    EXPECT_EQ(m.added, 0u);
    EXPECT_EQ(subscribers, (Lines{Rec("r1", "a@x", "first"), Rec("s2", "c@x")}));
}

TEST(MergeUnsubscriptions, LowerCasesAndSkipsListedAddresses) {
    Lines unsubscribers{"old@x", "Mixed@X"};
    EXPECT_EQ(MergeUnsubscriptions(unsubscribers, {"OLD@x", "New@x", "mixed@x", "NEW@X"}), 2u);
    EXPECT_EQ(unsubscribers, (Lines{"new@x", "new@x", "old@x", "Mixed@X"}));
}

TEST(RemoveAddresses, RemovesEverySubscriberAndEntryWithTheAddress) {
    Lines subscribers{Rec("1", "A@x"), Rec("2", "b@x"), Rec("3", "a@X")};
    Lines unsubscribers{"a@x", "z@x", "A@X"};
    const RemovalCounts c = RemoveAddresses(subscribers, unsubscribers, {"a@x", "z@x"});
    EXPECT_EQ(c.subscribers, 2u);
    EXPECT_EQ(c.unsubscribers, 3u);
    EXPECT_EQ(subscribers, Lines{Rec("2", "b@x")});
    EXPECT_TRUE(unsubscribers.empty());
}

TEST(WorkspaceServer, DeleteAndRemoveRefusalsAndSaves) {
    test::TempDir dir;
    dir.write("profiles.txt",
              "Shop=a\x03"
              "b\x03"
              "c\x03"
              "linux\x03\x03\r\n");
    Workspace ws{DataFolder(dir.path())};
    ws.startUp();
    ws.setOpenId("Shop");
    ASSERT_EQ(ws.startProfile(), ProfileState::Opened);
    EXPECT_EQ(ws.deleteSelectedSubscribers({0}).refusal, "msg-Subscr07");
    EXPECT_EQ(ws.removeUnsubscribed({0}).refusal, "msg-Subscr09");
    ws.subscribers = {Rec("1", "a@x", "", "new"), Rec("2", "b@x", "", "new")};
    ws.unsubscribers = {"B@x"};
    EXPECT_EQ(Workspace::checkDeleteRows(ws.subscribers, {}), "msg-Subscr05");
    EXPECT_EQ(ws.deleteSelectedSubscribers({7}).refusal, "msg-Subscr05");
    EXPECT_EQ(ws.checkRemoveUnsubscribed({}), "msg-Subscr10");
    EXPECT_EQ(ws.removeUnsubscribed({0}).count, 1u);
    EXPECT_EQ(dir.read("shop_subscr.txt"), Rec("1", "a@x") + "\r\n");  // saved, status old
    EXPECT_EQ(dir.read("shop_unsubscr.txt"), "");
    EXPECT_EQ(ws.deleteSelectedSubscribers({0}).count, 1u);
    EXPECT_EQ(dir.read("shop_subscr.txt"), "");
    EXPECT_EQ(ws.scriptAccess().url, "c");
    EXPECT_EQ(ws.scriptAccess().profileId, "Shop");
}

// Lines of a code, without their CR LF (each is checked to end with one).
std::vector<std::string> CodeLines(const std::string& code) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < code.size()) {
        const std::size_t end = code.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "every line ends with CR LF";
        if (end == std::string::npos) break;
        out.push_back(code.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

TEST(FormCodes, SubscriptionFormWithOneUsedField) {
    FormSource s{"http://site/s.php?a=1&b=\"><script>", "bob ", "Shop\"1", DefaultFieldStructure()};
    s.structure[0] = "userEmail=Your <b>e-mail</b>";
    const std::vector<std::string> expected{
        "<HTML><HEAD>", "<TITLE>SUBSCRIPTION FORM</TITLE>", "</HEAD>", "<BODY><CENTER><BR>", "",
        // Values are escaped: none can end its attribute or open a tag.
        "<FORM METHOD=\"POST\" ACTION=\"http://site/s.php?a=1&amp;b=&quot;&gt;&lt;script&gt;\">",
        "<INPUT TYPE=\"HIDDEN\" NAME=\"step\" VALUE=\"submission\">",
        "<INPUT TYPE=\"HIDDEN\" NAME=\"account\" VALUE=\"bob \">",
        "<INPUT TYPE=\"HIDDEN\" NAME=\"profile\" VALUE=\"Shop&quot;1\">", "<BR>", "",
        "<TABLE width=400><TR><TD><FONT size=2>", "Your &lt;b&gt;e-mail&lt;/b&gt; :<BR>",
        "<INPUT type=\"TEXT\" size=45 name=\"userEmail\" ><BR>", "<BR>", "",
        "<INPUT type=\"SUBMIT\" name=\"submit\" value=\" SUBSCRIBE \">", "</FONT></TD></TR></TABLE>", "", "</FORM>",
        "</CENTER>", "</BODY></HTML>"};
    EXPECT_EQ(CodeLines(CreateSubscriptionCode(s)), expected);

    s.structure = DefaultFieldStructure();  // no used field: the table holds the break and button
    const std::vector<std::string> bare = CodeLines(CreateSubscriptionCode(s));
    ASSERT_EQ(bare.size(), 20u);
    EXPECT_EQ(bare[12], "<BR>");
}

TEST(FormCodes, UnsubscriptionForm) {
    const FormSource s{"", "bob", "Shop", {}};
    const std::vector<std::string> lines = CodeLines(CreateUnsubscriptionCode(s));
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[1], "<TITLE>UNSUBSCRIPTION FORM</TITLE>");
    EXPECT_EQ(lines[5], "<FORM METHOD=\"POST\" ACTION=\"\">");
    EXPECT_EQ(lines[6], "<INPUT TYPE=\"HIDDEN\" NAME=\"step\" VALUE=\"unsubscribe\">");
    EXPECT_EQ(lines[12], "<INPUT type=\"TEXT\" size=45 name=\"email\"><BR>");
    EXPECT_EQ(lines[15], "<INPUT type=\"SUBMIT\" name=\"submit\" value=\" UNSUBSCRIBE \">");
    EXPECT_EQ(lines[20], "</BODY></HTML>");
}

}  // namespace
}  // namespace listora
