/*
 * Exercises the list core: reading text files into lines, dropping duplicate lines and addresses,
 * adding pending entries to a subscriber list, exporting and writing user files, editing one
 * record through field rows, the workspace's list operations, and the letter-case-blind FindIndex
 * search. Small helpers build subscriber records as text through RPostUnit and read their e-mails
 * back, so expectations compare record text or decoded e-mails. The workspace fixture writes a
 * profile file and a one-subscriber file into a temporary folder, then runs startUp, setOpenId and
 * startProfile in that order before each workspace test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <tuple>

#include "core/lists/add_subscribers.h"
#include "core/lists/export.h"
#include "core/lists/import.h"
#include "core/lists/record_editor.h"
#include "core/store/field_structure.h"
#include "core/store/post_unit.h"
#include "core/store/rows.h"
#include "core/workspace.h"
#include "fixed_clock.h"
#include "temp_dir.h"

namespace listora {
namespace {

// Pins the clock to 2026-12-12 09:04:33 with 'z', so records created during a test get the ID and
// date the last part of the AddToSubscribers test expects.
Environment FixedEnvironment() {
    return test::FixedEnvironment(test::LocalTime(2026, 12, 12, 9, 4, 33), 'z');
}

// The record always has status "old" and an empty name unless one is given; ExportAndRecordEdit
// compares workspace text against this builder's output.
std::string Subscriber(const std::string& id, const std::string& email, const std::string& name = "") {
    RPostUnit r;
    r.ID = id;
    r.email = email;
    r.name = name;
    r.status = "old";
    return PostUnitToText(r);
}

// Decodes each record and keeps only its e-mail, in list order, so tests can compare subscriber
// lists without IDs or dates.
std::vector<std::string> Emails(const Lines& subscribers) {
    std::vector<std::string> out;
    for (const auto& s : subscribers) out.push_back(TextToPostUnit(s).email);
    return out;
}

TEST(Import, KeepsEntriesByteForByte) {
    test::TempDir dir;
    struct Case {
        std::string bytes;
        Lines entries;
    } cases[] = {
        {"a@x\r\nb@x", {"a@x", "b@x"}},
        {"a@x\r\nb@x\r\n", {"a@x", "b@x"}},
        {"a@x\n\n B@x \rc@x\r", {"a@x", "", " B@x ", "c@x"}},
        {std::string("a@x\r\nb@\0x\r\nc@x", 13), {"a@x", "b@"}},
        {"", {}},
    };
    // Each case starts from {"old"}, so passing shows the import replaces the list rather than
    // appending to it. CRLF, bare LF and bare CR each end a line, a final line end adds no empty
    // entry, and spaces and letter case are kept. The fourth case's 13 bytes hold a NUL after
    // "b@", and the entries stop at "b@".
    for (const auto& c : cases) {
        dir.write("list.txt", c.bytes);
        Lines list{"old"};
        ASSERT_TRUE(ImportTextFile(dir.file("list.txt"), list));
        EXPECT_EQ(list, c.entries);
    }
    // A missing file returns false and leaves the list exactly as it was.
    Lines list{"kept"};
    EXPECT_FALSE(ImportTextFile(dir.file("missing.txt"), list));
    EXPECT_EQ(list, Lines{"kept"});
}

TEST(RemoveDuplicateAddresses, KeepsTheFirstEntryOfEachAddressLetterCaseAside) {
    Lines list{"new1@example.com", "Ann <NEW1@example.com>", "b@x", " B@X ", "not an address", "NOT AN ADDRESS", ""};
    EXPECT_EQ(RemoveDuplicateAddresses(list), 3u);
    EXPECT_EQ(list, (Lines{"new1@example.com", "b@x", "not an address", ""}));
}

// The text's own pass: the same lines as the imported file gives, the same first occurrences as
// RemoveDuplicates keeps, whatever the line ends.
TEST(ForEachFirstLine, KeepsWhatRemoveDuplicatesKeepsWithoutAStringALine) {
    const std::string_view texts[] = {"x\ny\nx\n", "a\r\n\r\nb\ra\n\nB", "", "\n\n\n", "one", "a\r\r\na"};
    for (std::string_view text : texts) {
        Lines expected;
        // The reference result is built in two steps: split the text, record the line count, then
        // remove duplicates. The count comes before the removal because ForEachFirstLine returns
        // all lines, not only the kept ones.
        SplitLines(text, expected);
        const std::size_t lines = expected.size();
        RemoveDuplicates(expected);
        Lines got;
        std::size_t last = 0;
        EXPECT_EQ(ForEachFirstLine(
                      text, [&](std::string_view l) { got.emplace_back(l); },
                      [&](std::size_t done, std::size_t total) {
                          // Each progress call must report the full line count as total, and the
                          // last call must report every line as done.
                          last = done;
                          EXPECT_EQ(total, lines);
                      }),
                  lines)
            << text;
        EXPECT_EQ(got, expected) << text;
        EXPECT_EQ(last, lines);
    }
    // Many lines, the table growing under them.
    std::string many;
    // 50000 lines cycling through 0..17010: every value appears at least once, so 17011 first
    // lines are kept while the return value counts all 50000.
    for (int i = 0; i < 50000; ++i) many += std::to_string(i % 17011) + "\n";
    std::size_t kept = 0;
    EXPECT_EQ(ForEachFirstLine(many, [&](std::string_view) { ++kept; }), 50000u);
    EXPECT_EQ(kept, 17011u);
}

TEST(RemoveDuplicates, KeepsFirstOccurrencesComparingExactBytes) {
    struct Case {
        Lines in, out;
    } cases[] = {
        {{"ann@x", "Ann@x", "ann@x"}, {"ann@x", "Ann@x"}},
        {{"a", " a", "a ", "a", "", ""}, {"a", " a", "a ", ""}},
        {{"c", "b", "c", "a", "b"}, {"c", "b", "a"}},
        {{"only"}, {"only"}},
        {{}, {}},
    };
    for (auto& c : cases) {
        Lines list = c.in;
        // The return value is the number of removed entries, here input size minus output size.
        EXPECT_EQ(RemoveDuplicates(list), c.in.size() - c.out.size());
        EXPECT_EQ(list, c.out);
    }
    // Short strings are moved while others still point at them: many small duplicates.
    Lines many;
    // 5000 entries cycling through 0..1699. The survivors must be 0..1699 in first-seen order, and
    // the progress callback's last call must report 5000 of 5000.
    for (int i = 0; i < 5000; ++i) many.push_back(std::to_string(i % 1700));
    std::size_t last = 0, max = 0;
    RemoveDuplicates(many, [&](std::size_t p, std::size_t m) {
        last = p;
        max = m;
    });
    ASSERT_EQ(many.size(), 1700u);
    for (int i = 0; i < 1700; ++i) ASSERT_EQ(many[static_cast<std::size_t>(i)], std::to_string(i));
    EXPECT_EQ(last, 5000u);
    EXPECT_EQ(max, 5000u);
}

TEST(AddToSubscribers, OneSubscriberAnAddressLetterCaseAside) {
    const Environment env = FixedEnvironment();
    struct Case {
        Lines subscriberEmails, pending, names;
        std::vector<std::string> added;
        std::size_t present, updated, repeated;
        std::vector<std::string> namesAfter;  // of the subscribers there before
    } cases[] = {
        {{"a@x"}, {"a@x", "a@x"}, {}, {}, 2, 0, 0, {"1"}},        // checked twice, a subscriber: none
        {{}, {"new1@x", "NEW1@x"}, {}, {"new1@x"}, 0, 0, 1, {}},  // case variants in the file: one
        {{"A@x"}, {"a@x"}, {"Ann"}, {}, 1, 1, 0, {"Ann"}},        // there in another case: the name
        {{"a@x"}, {"a@X"}, {"1"}, {}, 1, 0, 0, {"1"}},            // the same name changes nothing
        {{}, {"", "b@x"}, {}, {"", "b@x"}, 0, 0, 0, {}},          // an empty line is an entry too
        {{"z@x", "b@x"}, {"B@x", "c@x", "C@X"}, {}, {"c@x"}, 1, 0, 1, {"1", "2"}},
    };
    // Existing subscribers get IDs and names "1", "2", ... from their position, which namesAfter
    // checks.
    for (const auto& c : cases) {
        Lines subscribers;
        for (std::size_t i = 0; i < c.subscriberEmails.size(); ++i)
            subscribers.push_back(Subscriber(std::to_string(i + 1), c.subscriberEmails[i], std::to_string(i + 1)));
        const std::size_t before = subscribers.size();
        // Names are passed only when the case has some; otherwise nullptr. In the third case,
        // "a@x" finds "A@x" and renames it "Ann" (updated 1, one previous entry). In the fourth,
        // the name "1" equals the stored one, so nothing is updated. In the last, B@x is present,
        // c@x is added and C@X is counted as repeated.
        const AddCounts counts =
            AddToSubscribers(subscribers, c.pending, env, {}, c.names.empty() ? nullptr : &c.names);
        EXPECT_EQ(counts.added, c.added.size());
        EXPECT_EQ(counts.present, c.present);
        EXPECT_EQ(counts.updated, c.updated);
        EXPECT_EQ(counts.repeated, c.repeated);
        EXPECT_EQ(counts.previous.size(), c.updated);
        // New subscribers are expected after the ones already there, in the order they were added.
        const Lines added(subscribers.begin() + static_cast<std::ptrdiff_t>(before), subscribers.end());
        EXPECT_EQ(Emails(added), c.added);
        for (std::size_t i = 0; i < before; ++i) EXPECT_EQ(TextToPostUnit(subscribers[i]).name, c.namesAfter[i]);
    }
    Lines subscribers;
    // Called without names or the default arguments: the record's ID, date and status come from
    // the fixed environment.
    AddToSubscribers(subscribers, {"new@x"}, env);
    const RPostUnit r = TextToPostUnit(subscribers.at(0));
    EXPECT_EQ(r.ID, "2612120904zzzzzzzz");
    EXPECT_EQ(r.date, "2026/12/12/09:04:33");
    EXPECT_EQ(r.status, "old");
}

TEST(Export, SeparatorRuleAndLines) {
    // An empty or all-space argument gives '='; otherwise the first non-space character is used,
    // so " ;," gives ';'.
    EXPECT_EQ(NormalizeSeparator(""), '=');
    EXPECT_EQ(NormalizeSeparator("  "), '=');
    EXPECT_EQ(NormalizeSeparator(" ;,"), ';');
    const Lines subscribers{Subscriber("1", "a@x", "Ann Lee"), Subscriber("2", "b@x"), Subscriber("3", "c@x", "Cy")};
    // Indices pick records. EmailAndName writes the separator even when the name is empty, hence
    // "b@x=".
    EXPECT_EQ(ExportSubscriberLines(subscribers, {0, 1}, ExportKind::EmailAndName, '='),
              (Lines{"a@x=Ann Lee", "b@x="}));
    EXPECT_EQ(ExportSubscriberLines(subscribers, {0, 2}, ExportKind::Email, '='), (Lines{"a@x", "c@x"}));

    test::TempDir dir;
    // The name as given; a file that exists is written over only when told.
    EXPECT_EQ(WriteUserTextFile(dir.file("Email List.TXT"), {"a", "b"}, false), UserWrite::Written);
    EXPECT_EQ(dir.read("Email List.TXT"), "a\r\nb\r\n");
    EXPECT_EQ(WriteUserTextFile(dir.file("Email List.TXT"), {"c"}, false), UserWrite::Exists);
    EXPECT_EQ(dir.read("Email List.TXT"), "a\r\nb\r\n");
    EXPECT_EQ(WriteUserTextFile(dir.file("nofolder/x.txt"), {"a"}, true), UserWrite::NoFolder);
    // A bare file name with no folder also gives NoFolder.
    EXPECT_EQ(WriteUserTextFile("emailList.txt", {"a"}, true), UserWrite::NoFolder);  // a cancelled dialog's bare name
    // The snapshot lists only one file, so the refused writes created nothing.
    EXPECT_EQ(test::Snapshot(dir.path()), "Email List.TXT:\na\r\nb\r\n\n");
    EXPECT_EQ(WriteUserTextFile(dir.file("Email List.TXT"), {"c"}, true), UserWrite::Written);
    EXPECT_EQ(dir.read("Email List.TXT"), "c\r\n");

    // The columns of an export: e-mail and name, each other field the form names (never the
    // password), then the date, the ID and the status.
    Lines structure = DefaultFieldStructure();
    // Three entries of the default structure are renamed: one becomes a password and is left out
    // of the columns.
    structure[2] = "userCompany=Company";
    structure[3] = "userPassword=Password";
    structure[6] = "userSect2=Town";
    const SubscriberColumns c = SubscriberColumnsOf(structure);
    EXPECT_EQ(c.names, (Lines{"email", "name", "company", "sect2", "date", "ID", "status"}));
    // fields holds one index per column, in the same order as names; both have seven entries.
    EXPECT_EQ(c.fields, (std::vector<std::size_t>{1, 2, 3, 9, 6, 0, 17}));
}

TEST(RecordEditor, RowsFollowTheStructureAndOkWritesOnlyMappedFields) {
    Lines structure = DefaultFieldStructure();
    structure[1] = "userName=Your name";
    RPostUnit record = TextToPostUnit(Subscriber("7", "a@x", "Ann"));
    record.date = "2004/03/09/17:05:31";
    record.category = "news";
    // The default structure yields fourteen rows. The title is the given name after '=', or the
    // tag when no name is given.
    std::vector<FieldRow> rows = RecordFieldRows(structure, record);
    ASSERT_EQ(rows.size(), 14u);
    EXPECT_EQ(rows[1].title, "Your name");
    EXPECT_EQ(rows[1].value, "Ann");
    EXPECT_EQ(rows[7].title, "userSect3");  // no given name: listed under its tag
    rows[0].value = " New@X ";              // stored as typed
    // The row edit changes only the e-mail, stored untrimmed. ID, date, category and status, which
    // no row edits, keep their values.
    ApplyFieldRows(record, rows);
    EXPECT_EQ(record.email, " New@X ");
    EXPECT_EQ(record.ID, "7");
    EXPECT_EQ(record.date, "2004/03/09/17:05:31");
    EXPECT_EQ(record.category, "news");
    EXPECT_EQ(record.status, "old");

    // Lines that are not "user" entries are skipped; a user key naming no field edits nothing.
    rows = RecordFieldRows({"other=x", "userColour=Colour", "userName="}, record);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].value, "");
    rows[0].value = "red";
    const RPostUnit before = record;
    ApplyFieldRows(record, {rows[0]});
    EXPECT_EQ(record, before);
}

class WorkspaceListsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One profile named Shop, which the fixture opens below.
        dir.write("profiles.txt",
                  "Shop=a\x03"
                  "b\x03"
                  "c\x03"
                  "linux\x03\x03\r\n");
        dir.write("shop_subscr.txt", Subscriber("1", "a@x.org") + "\r\n");
        ws.startUp();
        ws.setOpenId("Shop");
        ASSERT_EQ(ws.startProfile(), ProfileState::Opened);
    }
    test::TempDir dir;
    Workspace ws{DataFolder(dir.path()), FixedEnvironment()};
};

TEST_F(WorkspaceListsTest, ImportDeleteAddAndSave) {
    // Before any import, each list action is refused with its own message key. A failed import
    // leaves the view on subscribers.
    EXPECT_EQ(ws.addImportedToSubscribers({0}).refusal, "msg-Import08");
    EXPECT_EQ(ws.deleteSelectedImported({}).refusal, "msg-Import01");
    EXPECT_EQ(ws.saveSelectedImported({}, dir.file("x.txt")).refusal, "msg-Import03");
    EXPECT_FALSE(ws.importList(dir.file("missing.txt")));
    EXPECT_EQ(ws.listMode(), ListMode::Subscribers);

    dir.write("in.txt", "a@x.org\r\nb@x.org\r\nc@x.org\r\nd@x.org\r\n");
    ASSERT_TRUE(ws.importList(dir.file("in.txt")));
    EXPECT_EQ(ws.listMode(), ListMode::Imported);
    // With a list imported, an empty selection is refused with a different key than before.
    // Deleting rows 1 and 3 removes b and d.
    EXPECT_EQ(ws.deleteSelectedImported({}).refusal, "msg-Subscr05");
    EXPECT_EQ(ws.deleteSelectedImported({1, 3}).count, 2u);
    EXPECT_EQ(ws.imported, (Lines{"a@x.org", "c@x.org"}));

    EXPECT_EQ(ws.addImportedToSubscribers({}).refusal, "msg-Import09");
    const ListOutcome added = ws.addImportedToSubscribers({0, 1});
    EXPECT_EQ(added.count, 1u);
    EXPECT_EQ(ws.listMode(), ListMode::Subscribers);
    EXPECT_EQ(ws.imported.size(), 2u);  // the imported list keeps everything
    EXPECT_EQ(Emails(ws.subscribers), (std::vector<std::string>{"a@x.org", "c@x.org"}));
    EXPECT_EQ(dir.read("shop_subscr.txt"), ws.subscribers[0] + "\r\n" + ws.subscribers[1] + "\r\n");

    EXPECT_EQ(ws.saveSelectedImported({}, dir.file("x.txt")).refusal, "msg-Import04");
    EXPECT_EQ(ws.saveSelectedImported({1}, dir.file("Out.txt")).done, "msg-Import05");
    EXPECT_EQ(dir.read("Out.txt"), "c@x.org\r\n");
    // The refusal starts with the full path, so the phrase is found at an offset equal to the
    // path's length.
    EXPECT_EQ(ws.saveSelectedImported({0}, dir.file("Out.txt")).refusal.find(" exists; nothing was written"),
              dir.file("Out.txt").size());
    EXPECT_EQ(ws.saveSelectedImported({0}, dir.file("Out.txt"), /*overwrite=*/true).done, "msg-Import05");
    // A missing folder gives no done message.
    EXPECT_EQ(ws.saveSelectedImported({1}, dir.file("no/Out.txt")).done, "");
    EXPECT_EQ(ws.removeImportedDuplicates().done, "msg-Import10");
}

TEST_F(WorkspaceListsTest, AddTakesOneAddressALineAndNobodyWhoLeft) {
    dir.write("shop_unsubscr.txt", "left@x.org\r\n");
    // The profile is started again so the unsubscriber file written just before is read.
    ASSERT_EQ(ws.startProfile(), ProfileState::Opened);
    // Only the valid address of the two is suppressed, so the count is 1.
    EXPECT_EQ(ws.suppress({"Blocked@X.org", "not an address"}, "bounced"), 1u);
    dir.write("in.txt",
              "new@x.org\r\n"
              "\r\n"
              "# comment\r\n"
              "not an address\r\n"
              "Nina Name <nina@x.org>\r\n"
              "a@b.example,c@d.example\r\n"
              "tab@x.org\tName\r\n"
              "  spaced@x.org  \r\n"
              "blocked@x.org\r\n"
              "LEFT@x.org\r\n"
              "two@x.org <three@x.org>\r\n");
    ASSERT_TRUE(ws.importList(dir.file("in.txt")));
    std::vector<std::size_t> all(ws.imported.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    const AddOutcome added = ws.addImportedToSubscribers(all);
    EXPECT_EQ(added.count, 3u);
    EXPECT_EQ(added.suppressed, 2u);
    EXPECT_EQ(added.rejectedRows, (std::vector<std::size_t>{2, 3, 4, 6, 7, 11}));
    EXPECT_EQ(added.rejected[0], "");
    EXPECT_EQ(Emails(ws.subscribers), (std::vector<std::string>{"a@x.org", "new@x.org", "nina@x.org", "spaced@x.org"}));
    EXPECT_EQ(TextToPostUnit(ws.subscribers[2]).name, "Nina Name");

    // Unsubscribers are suppressed for good: removing them keeps them out of a later add.
    EXPECT_EQ(ws.removeUnsubscribed({0}).refusal, "");
    EXPECT_TRUE(ws.unsubscribers.empty());
    EXPECT_TRUE(ws.suppressed().contains("left@x.org"));
    ASSERT_TRUE(ws.importList(dir.file("in.txt")));
    EXPECT_EQ(ws.addImportedToSubscribers({9}).suppressed, 1u);
    // The suppress file stores the lowercased address followed by a tab, and is readable only by
    // its owner (mode 0600).
    EXPECT_NE(dir.read("shop_suppress.txt").find("left@x.org\t"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("shop_suppress.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Unsuppressing matches letter case aside and removes the address from the file.
    EXPECT_EQ(ws.unsuppress({"LEFT@x.org"}), 1u);
    EXPECT_EQ(dir.read("shop_suppress.txt").find("left@x.org"), std::string::npos);
}

TEST_F(WorkspaceListsTest, ExportAndRecordEdit) {
    EXPECT_EQ(ws.exportSubscribers({}, ExportKind::Email, '=', dir.file("e.txt")).refusal, "msg-Subscr13");
    EXPECT_EQ(ws.exportSubscribers({0}, ExportKind::EmailAndName, ';', dir.file("E.txt")).done, "msg-Subscr14");
    EXPECT_EQ(dir.read("E.txt"), "a@x.org;\r\n");
    EXPECT_EQ(ws.checkEditRecord(-1), "msg-Subscr04");
    // With one subscriber, both -1 and 1 are out of range.
    EXPECT_EQ(ws.checkEditRecord(1), "msg-Subscr04");
    std::vector<FieldRow> rows = ws.recordFieldRows(0);  // no structure file: the fourteen fields
    ASSERT_EQ(rows.size(), 14u);
    rows[1].value = "Ann";
    ws.applyRecordEdit(0, rows);
    // The edited record's text equals what the Subscriber helper builds with the name "Ann".
    EXPECT_EQ(ws.subscribers[0], Subscriber("1", "a@x.org", "Ann"));
    ws.subscribers.clear();
    // After clearing, a non-empty selection is refused with a different key than an empty one.
    EXPECT_EQ(ws.exportSubscribers({0}, ExportKind::Email, '=', dir.file("e.txt")).refusal, "msg-Subscr12");
}

}  // namespace
}  // namespace listora

namespace listora {
namespace {

TEST(FindIndex, SearchesTheEmailAndNameWithoutLetterCase) {
    Lines records;
    for (const auto& [email, name, company] :
         std::vector<std::tuple<std::string, std::string, std::string>>{{"Ann@Example.org", "Ann Lee", "Acme"},
                                                                        {"bob@x.org", "Robert ANNESLEY", "Zed"},
                                                                        {"carl@x.org", "Carl", "Annex Ltd"},
                                                                        {"dora@x.org", "Dora\nNew", ""}}) {
        RPostUnit r;
        r.ID = "id" + email;
        r.email = email;
        r.name = name;
        r.company = company;
        records.push_back(PostUnitToText(r));
    }
    // A record written by hand with its keys in another order must still be searched by e-mail and
    // name.
    records.push_back(
        "\"name=Eve Ann\"\x03"
        "email=eve@x.org");  // written by hand, keys in another order
    FindIndex index;
    index.build(records, true);
    // With true, the e-mail and name are searched, not the company: "ann" matches "Ann Lee",
    // "ANNESLEY" and "Eve Ann", but not "Annex Ltd". The newline inside Dora's name still leaves
    // her one entry.
    EXPECT_EQ(index.find("ann"), (std::vector<std::size_t>{0, 1, 4}));  // not the company "Annex"
    EXPECT_EQ(index.find("EXAMPLE.ORG"), (std::vector<std::size_t>{0}));
    EXPECT_EQ(index.find("@x.org"), (std::vector<std::size_t>{1, 2, 3, 4}));
    EXPECT_TRUE(index.find("").empty());
    // Text running from one record's name into the next record finds nothing, and neither does an
    // empty query.
    EXPECT_TRUE(index.find("lee\nann").empty());  // a search never runs from one row into the next
    EXPECT_TRUE(index
                    .find("org\x01"
                          "ann")
                    .empty());

    // The lines here are bare addresses; "example" matches both of them, letter case aside.
    index.build({"u1@example.com", "U2@Example.com", "other@x.org"}, false);
    EXPECT_EQ(index.find("example"), (std::vector<std::size_t>{0, 1}));
}

}  // namespace
}  // namespace listora
