// Two programs on one data folder: the lock, reading a changed list again, and the inbox that a
// check fills before the site deletes anything.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "core/person.h"
#include "core/store/folder_lock.h"
#include "core/store/inbox.h"
#include "core/store/post_lists.h"
#include "core/store/post_unit.h"
#include "core/store/suppression.h"
#include "core/text/address.h"
#include "core/text/clock.h"
#include "core/text/text_file.h"
#include "core/workspace.h"
#include "temp_dir.h"

namespace listora {
namespace {

const std::string kShopLine = "Shop=bob\x03pw\x03http://s/x.php\x03windows\x03\x03";

std::string Record(const std::string& id, const std::string& email) {
    RPostUnit r;
    r.ID = id;
    r.email = email;
    r.status = "old";
    return PostUnitToText(r);
}

std::vector<std::string> Emails(const Lines& subscribers) {
    std::vector<std::string> out;
    for (const std::string& s : subscribers) out.push_back(TextToPostUnit(s).email);
    return out;
}

class SharedFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("profiles.txt", kShopLine + "\r\n");
        dir.write("shop_subscr.txt",
                  Record("1", "a@x.org") + "\r\n" + Record("2", "b@x.org") + "\r\n" + Record("3", "c@x.org") + "\r\n");
    }
    // What a crash in the middle of an append leaves: half a record after the subscriber inbox's
    // whole lines. Returns the inbox's path.
    std::string TearSubscriberInbox() {
        const std::string path = DataFolder(dir.path()).file(InboxFileName("Shop", ReceiveKind::Subscribers));
        std::string bytes;
        ReadFileIfExists(path, bytes);
        dir.write("shop_subscr.inbox", bytes +
                                           "ID=9\x03"
                                           "email=tor");
        return path;
    }
    // A program that opened the profile (the desktop program, or one CLI command).
    std::unique_ptr<Workspace> Open() {
        auto ws = std::make_unique<Workspace>(DataFolder(dir.path()));
        ws->startUp();
        ws->setOpenId("Shop");
        EXPECT_EQ(ws->startProfile(), ProfileState::Opened);
        return ws;
    }
    test::TempDir dir;
};

TEST_F(SharedFolderTest, AChangeOnTopOfAnotherProgramsSaveKeepsBoth) {
    auto desktop = Open();  // opened, then left open while cron works
    auto cron = Open();
    cron->received = {Record("9", "new@x.org")};
    cron->mergeReceivedSubscribers();
    cron->received = {"left@x.org"};
    cron->mergeReceivedUnsubscribers();

    // The desktop program deletes the row it shows as "b@x.org" (row 1 of its old copy): the
    // list is read again first, the same record goes, and cron's subscriber stays.
    EXPECT_EQ(desktop->deleteSelectedSubscribers({1}).count, 1u);
    EXPECT_EQ(Emails(desktop->subscribers), (std::vector<std::string>{"new@x.org", "a@x.org", "c@x.org"}));
    auto check = Open();
    EXPECT_EQ(Emails(check->subscribers), Emails(desktop->subscribers));
    EXPECT_EQ(check->unsubscribers, Lines{"left@x.org"});

    // An edit lands on the same record wherever it moved; the close writes nothing it did not change.
    cron->received = {Record("10", "newer@x.org")};
    cron->mergeReceivedSubscribers();
    std::vector<FieldRow> rows = desktop->recordFieldRows(2);  // c@x.org in its copy
    rows[1].value = "Cee";
    desktop->applyRecordEdit(2, rows);
    desktop->close();
    auto last = Open();
    ASSERT_EQ(last->subscribers.size(), 4u);
    EXPECT_EQ(TextToPostUnit(last->subscribers[3]).email, "c@x.org");
    EXPECT_EQ(TextToPostUnit(last->subscribers[3]).name, "Cee");
    EXPECT_EQ(TextToPostUnit(last->subscribers[0]).email, "newer@x.org");
    EXPECT_TRUE(last->suppressed().contains("LEFT@x.org"));
}

TEST_F(SharedFolderTest, ABusyFolderNamesItsHolderAfterTheWait) {
    SetLockOwnerName("lock-test");
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Another process holds the lock until it is told to end.
        FolderLock held(dir.path());
        [[maybe_unused]] const ssize_t n = ::write(ready[1], "x", 1);
        char end;
        [[maybe_unused]] const ssize_t m = ::read(go[0], &end, 1);
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    auto ws = Open();
    // The holder keeps the lock all through this wait, so the wait must give up and name it.
    try {
        FolderLock lock(dir.path(), std::chrono::milliseconds(200));
        FAIL() << "the lock was taken twice";
    } catch (const LockBusy& e) {
        EXPECT_EQ(e.holder(), "lock-test (PID " + std::to_string(child) + ")");
    }
    // A longer wait outlasts the holder; its death releases the lock in any case.
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    FolderLock later(dir.path(), std::chrono::seconds(60));
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

// The next batch after a crash's torn line starts a line of its own: its first record is whole.
TEST_F(SharedFolderTest, TheBatchAfterATornLineKeepsItsFirstRecordWhole) {
    const DataFolder folder(dir.path());
    AppendToInbox(folder, "Shop", ReceiveKind::Subscribers, {Record("7", "s@x.org")});
    const std::string path = TearSubscriberInbox();
    AppendToInbox(folder, "Shop", ReceiveKind::Subscribers, {Record("10", "t@x.org")});
    const Lines items = ReadInbox(path);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[2], Record("10", "t@x.org"));
}

TEST_F(SharedFolderTest, TheInboxIsMergedOnceAndATornLineStaysOut) {
    auto ws = Open();
    const DataFolder folder(dir.path());
    AppendToInbox(folder, "Shop", ReceiveKind::Subscribers, {Record("7", "s@x.org"), Record("8", "a@x.org")});
    // A crash in the middle of the next append left half a line: its batch was never deleted
    // on the site, so it must not be taken.
    const std::string path = TearSubscriberInbox();
    EXPECT_EQ(ReadInbox(path).size(), 2u);
    AppendToInbox(folder, "Shop", ReceiveKind::Unsubscribers, {"Gone@X.org"});

    // The next opening merges both inboxes, saves and removes them.
    auto next = Open();
    EXPECT_EQ(Emails(next->subscribers), (std::vector<std::string>{"s@x.org", "a@x.org", "b@x.org", "c@x.org"}));
    EXPECT_EQ(TextToPostUnit(next->subscribers[1]).ID, "8");  // replaced by e-mail, in place
    EXPECT_EQ(next->unsubscribers, Lines{"gone@x.org"});
    EXPECT_TRUE(next->suppressed().contains("gone@x.org"));
    EXPECT_FALSE(dir.exists("shop_subscr.inbox"));
    EXPECT_FALSE(dir.exists("shop_unsubscr.inbox"));
    // The first program, still open, sees the merge before its next change.
    EXPECT_TRUE(ws->reloadChangedLists());
    EXPECT_EQ(ws->subscribers, next->subscribers);
    EXPECT_FALSE(ws->reloadChangedLists());

    // A subscription made before the unsubscription, fetched later, lifts nothing; a new one
    // through the form lifts the suppression.
    RPostUnit old = TextToPostUnit(Record("10", "GONE@x.org"));
    old.date = "2020/01/01/00:00:00";
    AppendToInbox(folder, "Shop", ReceiveKind::Subscribers, {PostUnitToText(old)});
    ws->mergeInboxes();
    EXPECT_TRUE(ws->suppressed().contains("gone@x.org"));
    RPostUnit again = TextToPostUnit(Record("11", "GONE@x.org"));
    again.date = FormatRecordDate(std::chrono::system_clock::now() + std::chrono::minutes(1));
    AppendToInbox(folder, "Shop", ReceiveKind::Subscribers, {PostUnitToText(again)});
    ws->mergeInboxes();
    EXPECT_FALSE(ws->suppressed().contains("gone@x.org"));
}

// A change that failed saves left in memory (a full disk) meets what another program saved
// meanwhile: the next save keeps both, brings back nobody the other program took out, and keeps
// out of the subscribers whoever left there.
TEST_F(SharedFolderTest, ChangesThatFailedSavesLeftMeetAnotherProgramsSave) {
    auto named = [](const std::string& id, const std::string& email, const std::string& name) {
        RPostUnit r = TextToPostUnit(Record(id, email));
        r.name = name;
        return PostUnitToText(r);
    };
    dir.write("shop_subscr.txt", Record("1", "a@x.org") + "\r\n" + Record("2", "b@x.org") + "\r\n" +
                                     Record("3", "c@x.org") + "\r\n" + Record("4", "d@x.org") + "\r\n" +
                                     Record("5", "e@x.org") + "\r\n");
    dir.write("shop_suppress.txt", "a@x.org\t2026/12/01/10:00:00\thard bounce\r\n");
    auto desktop = Open();
    AppendToInbox(DataFolder(dir.path()), "Shop", ReceiveKind::Subscribers, {Record("8", "q@x.org")});
    {
        const test::FileSizeLimit full(16);  // every write fails part-way, as on a full disk
        EXPECT_THROW(desktop->deleteSelectedSubscribers({1}), FileError);  // b; q comes in from the inbox
        desktop->subscribers[1] = named("1", "a@x.org", "Ann here");
        desktop->subscribers[2] = named("3", "c@x.org", "Cy here");
        EXPECT_THROW(desktop->saveLists(), FileError);
        desktop->received = {"s@x.org", "z@x.org"};
        EXPECT_THROW(desktop->mergeReceivedUnsubscribers(), FileError);
        // An add that fails takes back only its own rows: the changes before it stay unwritten.
        desktop->imported = {"n@x.org"};
        EXPECT_THROW(desktop->addImportedToSubscribers({0}, nullptr), FileError);
    }
    ASSERT_EQ(Emails(desktop->subscribers),
              (std::vector<std::string>{"q@x.org", "a@x.org", "c@x.org", "d@x.org", "e@x.org"}));

    // Meanwhile a command line erases a, q and z (a changed here, q taken in here, z unsubscribed
    // here), renames c and d, unsubscribes e and adds a subscriber.
    for (const char* erased : {"a@x.org", "q@x.org", "z@x.org"})
        ErasePerson(DataFolder(dir.path()), {"Shop"}, erased, std::chrono::system_clock::now());
    auto cron = Open();
    cron->subscribers[1] = named("3", "c@x.org", "Cy there");
    cron->subscribers[2] = named("4", "d@x.org", "Dee there");
    cron->saveLists();
    cron->received = {"E@x.org"};
    cron->mergeReceivedUnsubscribers();
    cron->received = {Record("9", "new@x.org")};
    cron->mergeReceivedSubscribers();

    // The desktop program writes what it holds, as at its close.
    desktop->saveListsIfChanged();
    const Lines expected = {named("3", "c@x.org", "Cy here"), named("4", "d@x.org", "Dee there")};
    auto after = Open();
    EXPECT_EQ(Emails(after->subscribers), (std::vector<std::string>{"c@x.org", "d@x.org", "new@x.org"}));
    EXPECT_EQ(Lines(after->subscribers.begin(), after->subscribers.begin() + 2), expected);
    EXPECT_EQ(after->subscribers, desktop->subscribers);
    EXPECT_EQ(after->unsubscribers, (Lines{"s@x.org", "e@x.org"}));
    for (const char* address : {"a@x.org", "e@x.org", "s@x.org", "q@x.org", "z@x.org"})  // erased: by mark
        EXPECT_TRUE(after->suppressed().contains(address)) << address;
    for (const char* erased : {"a@x.org", "q@x.org", "z@x.org"})
        for (const char* file :
             {"shop_subscr.txt", "shop_unsubscr.txt", "shop_suppress.txt", "shop_consent.txt", "shop_subscr.inbox"})
            EXPECT_EQ(dir.read(file).find(erased), std::string::npos) << erased << " in " << file;
}

// The unsubscribers decide who may be among the subscribers; a record without an address is
// known by its text, so it joins like any other.
TEST(MergeListsFromFiles, TheUnsubscribersOfBothSidesDecide) {
    const Lines base = {Record("1", "a@x.org"), Record("2", "b@x.org"), Record("3", "y@x.org")};
    const Lines unsubscribedBase = {"u1@x.org", "u2@x.org", "w@x.org"};
    Lines subscribers = base;                                              // nothing changed here among the subscribers
    Lines unsubscribers = {"u1@x.org", "u2@x.org", "w@x.org", "x@x.org"};  // x left here, not written yet
    // There: u2 was erased, y left, x and w (who left long ago) subscribed again, and a line
    // without an address came.
    const Lines fileSubscribers = {Record("1", "a@x.org"), Record("2", "b@x.org"), Record("4", "X@x.org"),
                                   Record("6", "w@x.org"), "ID=5\x03status=old"};
    const Lines fileUnsubscribers = {"u1@x.org", "w@x.org", "y@x.org"};
    MergeListsFromFiles(subscribers, unsubscribers, fileSubscribers, fileUnsubscribers, FingerprintsOf(base),
                        FingerprintsOf(unsubscribedBase));
    EXPECT_EQ(subscribers,
              (Lines{Record("1", "a@x.org"), Record("2", "b@x.org"), Record("6", "w@x.org"), "ID=5\x03status=old"}));
    EXPECT_EQ(unsubscribers, (Lines{"u1@x.org", "w@x.org", "x@x.org", "y@x.org"}));
}

// A suppression list holding a change of its own takes in the file's changes since they last
// agreed: a lift on either side stays lifted, an entry gained on either side stays, and one
// suppressed again there after a lift here is suppressed.
TEST(SuppressionList, TakesInWhatTheFileChangedAndKeepsItsOwnChanges) {
    test::TempDir dir;
    auto entry = [](const char* address, const char* date) {
        return std::string(address) + "\t" + date + "\thard bounce\r\n";
    };
    dir.write("s.txt",
              entry("a@x.org", "2026/12/01") + entry("b@x.org", "2026/12/01") + entry("x@x.org", "2026/12/01"));
    SuppressionList here, there;
    here.load(dir.file("s.txt"));
    const std::vector<std::string> base = here.entryKeys();
    here.remove("A@x.org");  // lifted here
    here.remove("x@x.org");  // lifted here, and bounced again there since
    here.add("c@x.org", "2026/12/02", "complaint");
    dir.write("s.txt",
              entry("a@x.org", "2026/12/01") + entry("d@x.org", "2026/12/02") + entry("x@x.org", "2026/12/03"));
    there.load(dir.file("s.txt"));  // b lifted there, d added there
    here.takeIn(there, base);
    for (const char* address : {"c@x.org", "d@x.org", "x@x.org"}) EXPECT_TRUE(here.contains(address)) << address;
    for (const char* address : {"a@x.org", "b@x.org"}) EXPECT_FALSE(here.contains(address)) << address;
}

// A change that cannot even start (the list file cannot be read for a moment) takes nothing
// back from a change a failed save left unwritten.
TEST_F(SharedFolderTest, AnAddThatCannotStartTakesNothingBack) {
    auto desktop = Open();
    {
        const test::FileSizeLimit full(16);
        EXPECT_THROW(desktop->deleteSelectedSubscribers({1}), FileError);  // b, not written
    }
    const std::string bytes = dir.read("shop_subscr.txt");
    ASSERT_EQ(std::remove(dir.file("shop_subscr.txt").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("shop_subscr.txt").c_str(), 0700), 0);
    desktop->imported = {"n@x.org"};
    EXPECT_THROW(desktop->addImportedToSubscribers({0}, nullptr), FileError);
    EXPECT_EQ(Emails(desktop->subscribers), (std::vector<std::string>{"a@x.org", "c@x.org"}));
    ASSERT_EQ(::rmdir(dir.file("shop_subscr.txt").c_str()), 0);
    dir.write("shop_subscr.txt", bytes);
    desktop->saveListsIfChanged();
    EXPECT_EQ(Emails(Open()->subscribers), (std::vector<std::string>{"a@x.org", "c@x.org"}));
}

// A person erased while the window holds them unwritten (taken in from the inboxes) is dropped
// there too, though the erasure changed no list file.
TEST_F(SharedFolderTest, APersonErasedMeanwhileLeavesWhatTheWindowHasNotWritten) {
    auto desktop = Open();
    const DataFolder folder(dir.path());
    AppendToInbox(folder, "Shop", ReceiveKind::Subscribers, {Record("8", "q@x.org")});
    AppendToInbox(folder, "Shop", ReceiveKind::Unsubscribers, {"z@x.org"});
    {
        const test::FileSizeLimit full(16);
        EXPECT_THROW(desktop->mergeInboxes(), FileError);
    }
    ASSERT_EQ(Emails(desktop->subscribers), (std::vector<std::string>{"q@x.org", "a@x.org", "b@x.org", "c@x.org"}));
    for (const char* erased : {"q@x.org", "z@x.org"})
        ErasePerson(folder, {"Shop"}, erased, std::chrono::system_clock::now());
    desktop->saveListsIfChanged();
    EXPECT_EQ(Emails(Open()->subscribers), (std::vector<std::string>{"a@x.org", "b@x.org", "c@x.org"}));
    for (const char* erased : {"q@x.org", "z@x.org"})
        for (const char* file : {"shop_subscr.txt", "shop_unsubscr.txt", "shop_suppress.txt", "shop_consent.txt"})
            EXPECT_EQ(dir.read(file).find(erased), std::string::npos) << erased << " in " << file;
}

TEST_F(SharedFolderTest, SendsSkipWhatOtherProgramsLearnedMeanwhile) {
    auto desktop = Open();
    auto cron = Open();
    cron->received = {"B@x.org"};
    cron->mergeReceivedUnsubscribers();
    AppendToInbox(DataFolder(dir.path()), "Shop", ReceiveKind::Unsubscribers, {"c@x.org"});
    const Lines skip = desktop->skipAddresses();
    for (const char* a : {"b@x.org", "c@x.org"})  // stored lower-cased; a send compares without case
        EXPECT_NE(std::find(skip.begin(), skip.end(), a), skip.end()) << a;
}

TEST(OneAddress, ExactlyOneAddressALine) {
    struct Case {
        const char* line;
        const char* address;  // empty: rejected
        const char* name;
    } cases[] = {
        {"a@b.example", "a@b.example", ""},
        {"  A.B+tag@Sub.Example.org \t", "A.B+tag@Sub.Example.org", ""},
        {"Name <a@b.example>", "a@b.example", "Name"},
        {"\"Doe, Jane\" <jane@b.example>", "jane@b.example", "Doe, Jane"},
        {"<a@b.example>", "a@b.example", ""},
        {"", "", ""},
        {"# comment", "", ""},
        {"not an address", "", ""},
        {"a@b.example,c@d.example", "", ""},
        {"a@b.example; c@d.example", "", ""},
        {"a@b.example\tName", "", ""},
        {"x@y.org <a@b.example>", "", ""},
        {"a@localhost", "", ""},
        {"a..b@x.org", "", ""},
        {".a@x.org", "", ""},
        {"a@-x.org", "", ""},
        {"a@x..org", "", ""},
        {"Name <a@b.example", "", ""},
        {"a@b@c.org", "", ""},
    };
    for (const auto& c : cases) {
        const OneAddress one = ParseOneAddress(c.line);
        EXPECT_EQ(one.ok, *c.address != '\0') << c.line;
        EXPECT_EQ(one.address, c.address) << c.line;
        EXPECT_EQ(one.name, c.name) << c.line;
    }
    EXPECT_FALSE(IsValidAddress(std::string(65, 'a') + "@x.org"));
    EXPECT_TRUE(IsValidAddress(std::string(64, 'a') + "@x.org"));
}

}  // namespace
}  // namespace listora
