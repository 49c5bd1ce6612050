/*
 * Tests how received subscription records and unsubscribed addresses are merged into a profile's
 * lists, and how addresses are removed from them. They also cover the workspace's refusal keys and
 * file saves, the generated subscription and unsubscription forms, and the consent events read
 * from site items. List records are built by Rec, which serialises an RPostUnit, so the
 * expectations compare text lines. The workspace tests write a profiles.txt into a temporary
 * folder, then call startUp, setOpenId and startProfile in that order before acting on the lists.
 */
#include <gtest/gtest.h>

#include "core/server/form_codes.h"
#include "core/server/merge.h"
#include "core/store/consent.h"
#include "core/store/field_structure.h"
#include "core/store/inbox.h"
#include "core/store/post_unit.h"
#include "core/workspace.h"
#include "temp_dir.h"

namespace listora {

// GoogleTest finds this overload by argument-dependent lookup, so it must live in namespace
// listora. It prints events readably in failure messages.
void PrintTo(const ConsentEvent& e, std::ostream* os) {
    *os << "{" << e.address << " | " << e.event << " | " << e.when << " | " << e.from << " | " << e.page << " | "
        << e.detail << "}";
}

namespace {

// Status defaults to "old", which is what records kept in a list are expected to carry.
std::string Rec(const std::string& id, const std::string& email, const std::string& name = "",
                const std::string& status = "old") {
    RPostUnit r;
    r.ID = id;
    r.email = email;
    r.name = name;
    r.status = status;
    return PostUnitToText(r);
}

// Trace: r9 replaces s1 by e-mail, n2 replaces s3 despite the case, and the received s2 replaces
// s2 by ID, so replaced is 3. n1 and n3 are added on top, n3 first. Replaced records stay in place
// and are expected with status "old", while added ones keep "new".
TEST(MergeSubscriptions, ReplacesInPlaceAndPutsTheRestOnTopLastFirst) {
    Lines subscribers{Rec("s1", "a@x", "Ann"), Rec("s2", "b@x"), Rec("s3", "Case@x")};
    const Lines received{
        Rec("n1", "new1@x", "", "new"), Rec("r9", "a@x", "Ann Server", "new"),  // same e-mail as s1
        Rec("n2", "case@x", "", "new"),  // letter case differs: the same address, one subscriber
        Rec("s2", "bb@x", "", "new"),    // same ID as s2
        Rec("n3", "new3@x", "", "new"),
    };
    const SubscriberMerge m = MergeSubscriptions(subscribers, received);
    EXPECT_EQ(m.replaced, 3u);
    EXPECT_EQ(m.added, 2u);
    EXPECT_EQ(subscribers, (Lines{Rec("n3", "new3@x", "", "new"), Rec("n1", "new1@x", "", "new"),
                                  Rec("r9", "a@x", "Ann Server"), Rec("s2", "bb@x"), Rec("n2", "case@x")}));
}

TEST(MergeSubscriptions, ASubscriberMatchingTwoRecordsTakesTheEarlierAndDropsBoth) {
    Lines subscribers{Rec("s1", "a@x"), Rec("s2", "c@x")};
    // The first matches s1 by e-mail, the second by ID; the later subscriber s2 can no longer
    // take the second, which has gone.
    const Lines received{Rec("r1", "a@x", "first"), Rec("s1", "c@x", "second")};
    // s1 takes r1 and uses up both received records; nothing is added, since both were consumed.
    const SubscriberMerge m = MergeSubscriptions(subscribers, received);
    EXPECT_EQ(m.replaced, 1u);
    EXPECT_EQ(m.added, 0u);
    EXPECT_EQ(subscribers, (Lines{Rec("r1", "a@x", "first"), Rec("s2", "c@x")}));
}

TEST(MergeUnsubscriptions, LowerCasesAndSkipsListedAddresses) {
    Lines unsubscribers{"old@x", "Mixed@X"};
    // Incoming addresses are lower-cased. "OLD@x" and "mixed@x" match existing entries regardless
    // of case and are skipped. "New@x" and "NEW@X" are both added as "new@x", on top, giving 2;
    // existing entries keep their case.
    EXPECT_EQ(MergeUnsubscriptions(unsubscribers, {"OLD@x", "New@x", "mixed@x", "NEW@X"}), 2u);
    EXPECT_EQ(unsubscribers, (Lines{"new@x", "new@x", "old@x", "Mixed@X"}));
}

TEST(RemoveAddresses, RemovesEverySubscriberAndEntryWithTheAddress) {
    Lines subscribers{Rec("1", "A@x"), Rec("2", "b@x"), Rec("3", "a@X")};
    Lines unsubscribers{"a@x", "z@x", "A@X"};
    // Matching ignores case: two subscribers and all three unsubscriber entries go, z@x included.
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
    // The third field of the profile line becomes the script URL, as scriptAccess() shows at the
    // end.
    Workspace ws{DataFolder(dir.path())};
    ws.startUp();
    ws.setOpenId("Shop");
    ASSERT_EQ(ws.startProfile(), ProfileState::Opened);
    // With both lists empty, each action is refused before any rows are looked at.
    EXPECT_EQ(ws.deleteSelectedSubscribers({0}).refusal, "msg-Subscr07");
    EXPECT_EQ(ws.removeUnsubscribed({0}).refusal, "msg-Subscr09");
    ws.subscribers = {Rec("1", "a@x", "", "new"), Rec("2", "b@x", "", "new")};
    ws.unsubscribers = {"B@x"};
    // No rows, or a row past the end (7 of 2), gives the same refusal key.
    EXPECT_EQ(Workspace::checkDeleteRows(ws.subscribers, {}), "msg-Subscr05");
    EXPECT_EQ(ws.deleteSelectedSubscribers({7}).refusal, "msg-Subscr05");
    EXPECT_EQ(ws.checkRemoveUnsubscribed({}), "msg-Subscr10");
    // B@x matches subscriber b@x regardless of case. Afterwards the saved subscriber file holds
    // only record 1, now with status "old", and the unsubscriber file is empty.
    EXPECT_EQ(ws.removeUnsubscribed({0}).count, 1u);
    // The file name is the profile ID lower-cased plus "_subscr.txt".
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
        // A last line with no CR LF is dropped after the failed expectation, so later line counts
        // show it too.
        if (end == std::string::npos) break;
        out.push_back(code.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

TEST(FormCodes, SubscriptionFormWithOneUsedField) {
    // The URL, account and profile hold quotes and angle brackets. The account's trailing space
    // must survive unchanged.
    FormSource s{"http://site/s.php?a=1&b=\"><script>", "bob ", "Shop\"1", DefaultFieldStructure()};
    // Only the first structure line gets a given name, so the form shows one field, with its label
    // escaped.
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
    // Without a used field, the label and input lines are left out: 20 lines instead of 22, with
    // the break directly after the table line.
    ASSERT_EQ(bare.size(), 20u);
    EXPECT_EQ(bare[12], "<BR>");
}

TEST(FormCodes, UnsubscriptionForm) {
    const FormSource s{"", "bob", "Shop", {}};
    const std::vector<std::string> lines = CodeLines(CreateUnsubscriptionCode(s));
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[1], "<TITLE>UNSUBSCRIPTION FORM</TITLE>");
    // An empty script URL gives an empty ACTION rather than leaving the attribute out.
    EXPECT_EQ(lines[5], "<FORM METHOD=\"POST\" ACTION=\"\">");
    EXPECT_EQ(lines[6], "<INPUT TYPE=\"HIDDEN\" NAME=\"step\" VALUE=\"unsubscribe\">");
    EXPECT_EQ(lines[12], "<INPUT type=\"TEXT\" size=45 name=\"email\"><BR>");
    EXPECT_EQ(lines[15], "<INPUT type=\"SUBMIT\" name=\"submit\" value=\" UNSUBSCRIBE \">");
    EXPECT_EQ(lines[20], "</BODY></HTML>");
}

// What a site script tells of a person's consent, judged by its meaning: a time that is no time
// or a source that is no network address is "no record", and so is all of it from an older script.
TEST(Consent, SiteItemsBecomeEventsAndAnOlderScriptGivesNoRecord) {
    // kNoRecord fills the time and source of an event the item gives no proof of.
    const std::string nr(kNoRecord);
    struct Case {
        std::string item;
        std::vector<ConsentEvent> events;
    } records[] = {
        {"ID=1\x03"
         "email=Ann@X.org\x03\"consentPostAt=2026-12-14 01:02:03\"\x03"
         "consentPostFrom=192.0.2.7\x03"
         "consentPage=https://shop.example/join\x03\"consentConfirmAt=2026-12-14 01:05:00\"\x03"
         "consentConfirmFrom=2001:db8::1",
         {{"ann@x.org", "subscribed", "2026-12-14 01:02:03", "192.0.2.7", "https://shop.example/join", ""},
          {"ann@x.org", "confirmed", "2026-12-14 01:05:00", "2001:db8::1", "", ""}}},
        {"ID=1\x03"
         "email=ann@x.org\x03name=Ann",
         {{"ann@x.org", "subscribed", nr, nr, "", ""}}},
        {"ID=1\x03"
         "email=ann@x.org\x03"
         "consentPostAt=yesterday\x03\"consentPostFrom=<script>alert(1)</script>\"",
         {{"ann@x.org", "subscribed", nr, nr, "", ""}}},
    };
    // The address is lower-cased in every event. The confirm event has no page; a bad time and a
    // non-address source both become kNoRecord.
    for (const Case& c : records) EXPECT_EQ(ConsentOfRecord(c.item, "Ann@X.org"), c.events) << c.item;
    std::string address;
    EXPECT_EQ(
        ConsentOfUnsubscription("Bob@X.org\x03\"consentAt=2026-12-14 02:00:00\"\x03"
                                "consentFrom=198.51.100.9",
                                address),
        (std::vector<ConsentEvent>{{"bob@x.org", "unsubscribed", "2026-12-14 02:00:00", "198.51.100.9", "", ""}}));
    EXPECT_EQ(address, "bob@x.org");
    // Surrounding spaces are trimmed, and an address with no consent fields still gives an event,
    // without a record.
    EXPECT_EQ(ConsentOfUnsubscription(" bob@x.org ", address),
              (std::vector<ConsentEvent>{{"bob@x.org", "unsubscribed", nr, nr, "", ""}}));
    // A line of the file reads back as the event, tabs and line ends in it included.
    const ConsentEvent odd{"c@x.org", "imported", nr, nr, "https://x/\tpage", "from a\nfile"};
    EXPECT_EQ(ParseConsentLine(ConsentLine(odd)), odd);
    // A line with a single field is not an event.
    EXPECT_EQ(ParseConsentLine("just one field"), std::nullopt);
}

// A check's merge: the consent goes to its own file, the list records stay as the lists have them.
TEST(Consent, AMergeWritesTheEventsAndKeepsThemOutOfTheLists) {
    test::TempDir dir;
    // Every field after the name is empty; the profile still opens.
    dir.write("profiles.txt", "shop=\x03\x03\x03linux\x03\x03\r\n");
    Workspace ws{DataFolder(dir.path())};
    ws.startUp();
    ws.setOpenId("shop");
    ASSERT_EQ(ws.startProfile(), ProfileState::Opened);
    AppendToInbox(ws.folder(), "shop", ReceiveKind::Subscribers,
                  {"ID=1\x03"
                   "email=ann@x.org\x03\"consentPostAt=2026-12-14 01:02:03\"\x03"
                   "consentPostFrom=192.0.2.7"});
    AppendToInbox(ws.folder(), "shop", ReceiveKind::Unsubscribers,
                  {"bob@x.org\x03\"consentAt=2026-12-14 02:00:00\"\x03"
                   "consentFrom=198.51.100.9"});
    // mergeInboxes reads both inboxes into the lists and writes the consent events to the
    // profile's consent file.
    ws.mergeInboxes();
    EXPECT_EQ(dir.read("shop_subscr.txt").find("consent"), std::string::npos) << dir.read("shop_subscr.txt");
    EXPECT_EQ(dir.read("shop_unsubscr.txt"), "bob@x.org\r\n");
    const std::vector<ConsentEvent> events = ReadConsent(ws.folder(), "shop");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, "subscribed");
    EXPECT_EQ(events[0].from, "192.0.2.7");
    EXPECT_EQ(events[1].event, "unsubscribed");
    // The address filter ignores case.
    EXPECT_EQ(ReadConsent(ws.folder(), "shop", "BOB@x.org").size(), 1u);
}

}  // namespace
}  // namespace listora
