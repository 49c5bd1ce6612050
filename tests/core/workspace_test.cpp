#include "core/workspace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include <gtest/gtest.h>

#include "core/bounce/bounce_check.h"
#include "core/letter/letter_file.h"
#include "core/store/bounce_mailbox.h"
#include "core/store/inbox.h"
#include "core/store/post_unit.h"
#include "core/store/profile_files.h"
#include "core/store/site_keys.h"
#include "core/store/suppression.h"
#include "core/text/text_file.h"
#include "temp_dir.h"

namespace listora {
namespace {

const std::string kShopLine = "Shop=bob\x03pw\x03http://s/x.php\x03windows\x03Main list\x03";

std::string Record(const std::string& id, const std::string& email, const std::string& status) {
    RPostUnit r;
    r.ID = id;
    r.email = email;
    r.status = status;
    return PostUnitToText(r);
}

class WorkspaceTest : public ::testing::Test {
protected:
    test::TempDir dir;
    Workspace ws{DataFolder(dir.path())};
};

TEST_F(WorkspaceTest, FirstRunWithNoFilesThenCloseWritesProfileLineAndEmptyProfiles) {
    const StartUpResult r = ws.startUp();
    EXPECT_FALSE(r.openedAtOnce);
    EXPECT_EQ(r.lastUsedId, "");
    EXPECT_EQ(ws.text("msg-Info"), "OPERATION COMPLETED");
    EXPECT_EQ(ws.startProfile(), ProfileState::NoProfiles);
    ws.close();
    EXPECT_EQ(dir.read("generalset.txt"), "profile=\r\n");
    EXPECT_EQ(dir.read("profiles.txt"), "");
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("profiles.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The letter being prepared outlives the run, byte for byte; a file of another kind is no letter.
TEST_F(WorkspaceTest, TheLetterBeingPreparedComesBackAtTheNextStart) {
    ws.startUp();
    ws.close();
    EXPECT_FALSE(dir.exists("letter.txt"));  // nothing prepared: nothing written

    Workspace first{DataFolder(dir.path())};
    first.startUp();
    CurrentMessage& m = first.message;
    m.mode = "html";
    m.textBody = "Dear <!=userName>,\r\n\ttabbed \\ back\r\n";
    m.htmlPath = "/home/me/page.html";
    m.replyEmail = "news@example.com";
    m.replyName = "Shop News";
    m.subject = "News for <!=userName>";
    m.testEmail = "me@example.com";
    m.htmlTextPath = "/home/me/page.txt";
    m.listUnsubscribe = false;  // left out by choice: kept so
    first.close();
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("letter.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Workspace second{DataFolder(dir.path())};
    second.startUp();
    EXPECT_EQ(second.message, m);
    // A letter cleared is kept cleared.
    second.message = {};
    second.close();
    Workspace third{DataFolder(dir.path())};
    third.startUp();
    EXPECT_EQ(third.message, CurrentMessage{});

    for (const char* other : {"", "mode\thtml\n", "listora-letter 2\nmode\thtml\n"}) {
        dir.write("letter.txt", other);
        EXPECT_EQ(LoadLetter(DataFolder(dir.path())), CurrentMessage{}) << other;
    }
    dir.write("letter.txt", "listora-letter 1\nmode\tpdf\nsubject\tHi\tthere\nfuture\tx\nsubject\tKept\n");
    CurrentMessage read = LoadLetter(DataFolder(dir.path()));
    EXPECT_EQ(read.mode, "");  // no mode this program knows
    EXPECT_EQ(read.subject, "Kept");
    // An earlier letter's "listUnsubscribe no" was the old default, not a choice: the headers go.
    dir.write("letter.txt", "listora-letter 1\nsubject\tOld\nlistUnsubscribe\tno\n");
    EXPECT_TRUE(LoadLetter(DataFolder(dir.path())).listUnsubscribe);
}

TEST_F(WorkspaceTest, LastUsedProfileMustBeListedWithExactCase) {
    dir.write("profiles.txt", kShopLine + "\r\n");
    struct Case {
        std::string settings;
        std::string lastUsed;
        bool openedAtOnce;
    } cases[] = {
        {"profile=Shop\r\n", "Shop", false},
        {"profile=shop\r\nwelcome=no\r\n", "", false},  // case counts
        {"profile=Gone\r\nwelcome=no\r\n", "", false},
        {"language=de\r\nPROFILE=Shop\r\nwelcome=no\r\n", "Shop", true},
    };
    for (const auto& c : cases) {
        dir.write("generalset.txt", c.settings);
        Workspace w{DataFolder(dir.path())};
        const StartUpResult r = w.startUp();
        EXPECT_EQ(r.lastUsedId, c.lastUsed) << c.settings;
        EXPECT_EQ(r.openedAtOnce, c.openedAtOnce) << c.settings;
        EXPECT_EQ(w.profileOpen(), c.openedAtOnce);
        // A language without a catalogue file falls back to the built-in texts.
        EXPECT_EQ(w.text("msg-Mistake"), "OPERATION RESTRICTED");
    }
}

TEST_F(WorkspaceTest, OpeningLoadsTheListsFromLowerCaseFilesAndEmptiesMissingOnes) {
    dir.write("profiles.txt", kShopLine +
                                  "\r\nOther=a\x03"
                                  "b\x03"
                                  "c\x03"
                                  "linux\x03\x03\r\n");
    dir.write("shop_subscr.txt", Record("1", "a@x", "new") + "\r\n");
    dir.write("shop_unsubscr.txt", "gone@x\r\n");
    dir.write("shopstucture.txt", "userEmail=E-mail\r\n");
    ws.startUp();
    ws.setOpenId("Shop");
    ASSERT_EQ(ws.startProfile(), ProfileState::Opened);
    EXPECT_EQ(ws.listMode(), ListMode::Subscribers);
    EXPECT_EQ(ws.openRecord().comment, "Main list");
    EXPECT_EQ(ws.subscribers.size(), 1u);
    EXPECT_EQ(ws.unsubscribers, Lines{"gone@x"});
    EXPECT_EQ(ws.structure, Lines{"userEmail=E-mail"});

    ws.setOpenId("Other");  // has no files at all
    ASSERT_EQ(ws.startProfile(), ProfileState::Opened);
    EXPECT_TRUE(ws.subscribers.empty());
    EXPECT_TRUE(ws.unsubscribers.empty());
    EXPECT_TRUE(ws.structure.empty());

    ws.setOpenId("OTHER");
    EXPECT_EQ(ws.startProfile(), ProfileState::NotFound);
    EXPECT_FALSE(ws.profileOpen());
    ws.setOpenId("");
    EXPECT_EQ(ws.startProfile(), ProfileState::NoneSelected);
    EXPECT_EQ(ws.listMode(), ListMode::None);
}

TEST_F(WorkspaceTest, SaveMarksEveryRecordOldAndWritesEmptyListsToo) {
    dir.write("profiles.txt", kShopLine + "\r\n");
    dir.write("shop_subscr.txt", Record("1", "a@x", "new") + "\n" +
                                     "ID=2\x03"
                                     "email=b@x\n" +  // no status item
                                     Record("", "noid@x", "new") +
                                     "\n");
    ws.startUp();
    ws.setOpenId("Shop");
    ASSERT_EQ(ws.startProfile(), ProfileState::Opened);
    ws.saveLists();
    EXPECT_EQ(dir.read("shop_subscr.txt"),
              Record("1", "a@x", "old") + "\r\n" + Record("2", "b@x", "old") + "\r\n" + "\r\n");
    EXPECT_EQ(ws.subscribers[0], Record("1", "a@x", "old"));
    EXPECT_EQ(dir.read("shop_unsubscr.txt"), "");

    // Deleting every subscriber and saving must not bring them back at the next start.
    ws.subscribers.clear();
    ws.saveLists();
    EXPECT_EQ(dir.read("shop_subscr.txt"), "");
}

// The file a save wrote is taken at its word at the next opening, but only for lines nobody has
// changed since: a line changed in memory to the same length, one left without its status, and
// a line another program added to the file are all written as a save writes them.
TEST_F(WorkspaceTest, ASaveTrustsItsOwnFileOnlyForLinesNobodyChanged) {
    dir.write("profiles.txt", kShopLine + "\r\n");
    ws.startUp();
    ws.setOpenId("Shop");
    ASSERT_EQ(ws.startProfile(), ProfileState::Opened);
    ws.subscribers = {Record("1", "a@x", "old"), Record("2", "b@x", "old"), Record("3", "c@x", "old")};
    ws.saveLists();

    auto reopen = [&](Workspace& w) {
        w.startUp();
        w.setOpenId("Shop");
        ASSERT_EQ(w.startProfile(), ProfileState::Opened);
    };
    Workspace next{DataFolder(dir.path())};
    reopen(next);
    next.subscribers[1] = Record("2", "b@x", "new");  // same length, likely the same bytes in place
    next.subscribers[2] =
        "ID=3\x03"
        "email=c@x";
    next.saveLists();
    const std::string saved =
        Record("1", "a@x", "old") + "\r\n" + Record("2", "b@x", "old") + "\r\n" + Record("3", "c@x", "old") + "\r\n";
    EXPECT_EQ(dir.read("shop_subscr.txt"), saved);
    EXPECT_EQ(next.subscribers[2], Record("3", "c@x", "old"));

    // Another program adds a line as it likes; the next save puts it in the saved form.
    dir.write("shop_subscr.txt", saved +
                                     "ID=4\x03"
                                     "email=d@x\x03status=new\r\n");
    Workspace third{DataFolder(dir.path())};
    reopen(third);
    third.saveLists();
    EXPECT_EQ(dir.read("shop_subscr.txt"), saved + Record("4", "d@x", "old") + "\r\n");
}

// A person erased while a check tells the site of earlier erasures: the new request is not
// taken out with the ones told, and the next check tells it.
TEST_F(WorkspaceTest, AForgetRequestMadeDuringACheckStaysForTheNext) {
    dir.write("profiles.txt", kShopLine + "\r\n");
    ws.startUp();
    ws.setOpenId("Shop");
    ASSERT_EQ(ws.startProfile(), ProfileState::Opened);
    AddForgetRequest(dir.path(), "Shop", "first@example.org");
    const SiteErrands errands = ws.siteErrands();
    ASSERT_EQ(errands.forget, Lines{"first@example.org"});
    AddForgetRequest(dir.path(), "Shop", "second@example.org");
    errands.told();
    EXPECT_EQ(ForgetRequests(dir.path(), "Shop"), Lines{"second@example.org"});
    const SiteErrands next = ws.siteErrands();
    ASSERT_EQ(next.forget, Lines{"second@example.org"});
    next.told();
    EXPECT_FALSE(dir.exists("shop_forget.txt"));
}

TEST_F(WorkspaceTest, FailedSaveReportsThePathAndKeepsTheLists) {
    dir.write("profiles.txt", kShopLine + "\r\n");
    ws.startUp();
    ws.setOpenId("Shop");
    ASSERT_EQ(ws.startProfile(), ProfileState::Opened);
    ws.subscribers = {Record("1", "a@x", "new")};
    ::mkdir(dir.file("shop_subscr.txt").c_str(), 0700);  // a folder where the file should go
    try {
        ws.saveLists();
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(e.path(), dir.file("shop_subscr.txt"));
        EXPECT_EQ(e.reason(), "Is a directory");
    }
    EXPECT_EQ(ws.subscribers, Lines{Record("1", "a@x", "new")});
    EXPECT_THROW(ws.close(), FileError);
    EXPECT_EQ(ws.subscribers.size(), 1u);                       // nothing dropped while it could not be written
    EXPECT_EQ(dir.read("generalset.txt"), "profile=Shop\r\n");  // the other writes still happen
}

TEST_F(WorkspaceTest, WritesCreateTheFolderAndClearWhatInterruptedSavesLeft) {
    Workspace fresh{DataFolder(dir.file("new/deeper"))};
    fresh.startUp();
    SmtpServerInput in;
    in.name = "n";
    in.host = "h";
    fresh.smtp.add(in, fresh.environment());
    fresh.writeSmtpServers();  // the folder did not exist yet
    EXPECT_TRUE(dir.exists("new/deeper/smtp.vdb"));

    dir.write(".listora-save-OLD123", "torn");
    dir.write(".listora-save-NEW123", "being written");
    const struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
    ::utimensat(AT_FDCWD, dir.file(".listora-save-OLD123").c_str(), times, 0);
    ws.startUp();
    ws.writeProfiles();
    EXPECT_FALSE(dir.exists(".listora-save-OLD123"));
    EXPECT_TRUE(dir.exists(".listora-save-NEW123"));
}

TEST_F(WorkspaceTest, CloseKeepsOtherSettingsLinesInPlace) {
    dir.write("generalset.txt", "language=en\r\nprofile=Old\r\nscriptURLwin=http://w\r\n");
    dir.write("profiles.txt", kShopLine + "\r\n");
    ws.startUp();
    ws.setOpenId("Shop");
    ws.startProfile();
    ws.settings.setSkipStartDialog(true);
    ws.close();
    EXPECT_EQ(dir.read("generalset.txt"), "language=en\r\nprofile=Shop\r\nscriptURLwin=http://w\r\nwelcome=no\r\n");
    // The lists did not change, so the close leaves their files alone.
    EXPECT_EQ(dir.read("shop_subscr.txt"), "<missing>");
    ws.settings.setSkipStartDialog(false);
    EXPECT_EQ(ws.settings.lines().size(), 3u);
}

TEST_F(WorkspaceTest, CancelledStartTouchesNoListFile) {
    dir.write("profiles.txt", kShopLine + "\r\n");
    dir.write("generalset.txt", "profile=Shop\r\n");
    dir.write("shop_subscr.txt", "ID=1\x03status=new\r\n");
    ws.startUp();
    ws.close();  // the start dialog answered "quit": no profile was opened
    EXPECT_EQ(dir.read("shop_subscr.txt"), "ID=1\x03status=new\r\n");
    EXPECT_FALSE(dir.exists("shop_unsubscr.txt"));
}

TEST_F(WorkspaceTest, DeleteProfileIgnoresCaseAndRemovesItsFiles) {
    // Every file a part of the program names for a profile is in the one list of its files.
    for (const std::string& name :
         {SubscribersFileName("Shop"), UnsubscribersFileName("Shop"), StructureFileName("Shop"),
          LinkSecretFileName("Shop"), SealKeyFileName("Shop"), InboxFileName("Shop", ReceiveKind::Subscribers),
          InboxFileName("Shop", ReceiveKind::Unsubscribers), UnopenedFileName("Shop"), MailboxFileName("Shop"),
          SoftBounceFileName("Shop"), SeenMailFileName("Shop"), SuppressFileName("Shop"),
          CheckLockName("Shop", ReceiveKind::Subscribers), CheckLockName("Shop", ReceiveKind::Unsubscribers)}) {
        bool listed = false;
        for (const ProfileFile& f : kProfileFiles)
            listed = listed || EqualsIgnoreCase(ProfileFileName("Shop", f), name);
        EXPECT_TRUE(listed) << name;
    }
    dir.write("profiles.txt", kShopLine + "\r\n");
    for (const ProfileFile& f : kProfileFiles)
        if (!f.keptOnDelete) dir.write(ToLowerAscii(ProfileFileName("Shop", f)), "x\r\n");
    dir.write("shop_suppress.txt", "gone@x.org\t2026/01/01/00:00:00\tunsubscribed\n");
    ws.startUp();
    EXPECT_EQ(ws.deleteOpenProfile(), "msg-MainMode01");
    ws.setOpenId("SHOP");
    EXPECT_EQ(ws.deleteOpenProfile(), "");
    EXPECT_TRUE(ws.profiles.empty());
    EXPECT_EQ(ws.openId(), "");
    // The keys go; the suppression list stays for a profile that takes the ID again.
    EXPECT_EQ(test::Snapshot(dir.path()), "profiles.txt:\n" + kShopLine +
                                              "\r\n\nshop_suppress.txt:\n"
                                              "gone@x.org\t2026/01/01/00:00:00\tunsubscribed\n\n");  // at close
    ws.setOpenId("Shop");
    EXPECT_EQ(ws.deleteOpenProfile(), "msg-MainMode02");
    ws.profiles = {"Other=x"};
    EXPECT_EQ(ws.deleteOpenProfile(), "msg-MainMode04");
}

}  // namespace
}  // namespace listora
