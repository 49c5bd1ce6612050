/*
 * Tests the workspace's profile editor over a temporary data folder: what a new form holds, the
 * order of the save checks, what a save writes to disk, how duplicate IDs are refused and how an
 * edit updates the open profile. Each test starts from SetUp, which writes a settings file holding
 * two script URLs and calls startUp before any form is made. Forms come from the workspace
 * (newProfileForm, editProfileForm) and go back through saveProfile, whose EditorOutcome carries a
 * message key and the field to focus.
 */
#include <gtest/gtest.h>

#include "core/store/field_structure.h"
#include "core/workspace.h"
#include "fixed_clock.h"
#include "temp_dir.h"

namespace listora {
namespace {

Environment FixedEnvironment() {
    // The fixed time and the character 'q' make generated IDs predictable: the first test expects
    // "4207035qqq" from this environment.
    return test::FixedEnvironment(test::LocalTime(2026, 12, 12, 10, 42, 7, 35), 'q');
}

class ProfileEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings file must exist before startUp so the workspace sees the two script URLs; a
        // new form takes the Windows one and defaultScriptUrl(false) returns the Linux one.
        dir.write("generalset.txt", "scriptURLwin=http://win/s.php\r\nscriptURLlinux=http://lx/s.php\r\n");
        ws.startUp();
    }
    // Fills the login and password so a save passes every check; the ID is kept exactly as given,
    // spaces included.
    ProfileForm Valid(std::string id) {
        ProfileForm f = ws.newProfileForm();
        f.id = std::move(id);
        f.login = "bob";
        f.password = "pw";
        return f;
    }
    test::TempDir dir;
    // Declared after dir, so dir is constructed first and its path exists when the workspace is
    // built on it.
    Workspace ws{DataFolder(dir.path()), FixedEnvironment()};
};

TEST_F(ProfileEditorTest, NewFormHasGeneratedIdDefaultUrlAndDefaultStructure) {
    const ProfileForm f = ws.newProfileForm();
    EXPECT_EQ(f.id, "4207035qqq");
    EXPECT_TRUE(IsAlphaNumeric(f.id));
    EXPECT_EQ(f.scriptUrl, "http://win/s.php");
    EXPECT_EQ(ws.defaultScriptUrl(false), "http://lx/s.php");
    EXPECT_EQ(f.structure, DefaultFieldStructure());
    EXPECT_EQ(f.structure.back(), "userSect9=");
}

// Each case is refused by exactly one check; the first case, with every field blank, still names
// the ID, which shows the ID is checked before the login, password and URL.
TEST_F(ProfileEditorTest, ChecksRunInOrderAndEachNamesItsField) {
    struct Case {
        std::string id, login, password, url, key;
        ProfileField focus;
    } cases[] = {
        {"  ", "", "", "", "msg-ProEdit01", ProfileField::Id},
        {"my list", "", "", "", "msg-ProEdit07", ProfileField::Id},
        {"a-b", "x", "y", "z", "msg-ProEdit07", ProfileField::Id},
        {"\xfc"
         "ber",
         "x", "y", "z", "msg-ProEdit07", ProfileField::Id},
        {std::string(65, 'a'), "x", "y", "z", "msg-ProEdit08", ProfileField::Id},  // longer than a file name allows
        {"ABC123", "   ", "", "", "msg-ProEdit02", ProfileField::Login},
        {"ABC123", "bob", " ", "", "msg-ProEdit03", ProfileField::Password},
        {"ABC123", "bob", "pw", "\t", "msg-ProEdit04", ProfileField::ScriptUrl},
    };
    for (const auto& c : cases) {
        ProfileForm f = ws.newProfileForm();
        f.id = c.id;
        f.login = c.login;
        f.password = c.password;
        f.scriptUrl = c.url;
        const EditorOutcome o = ws.saveProfile(f);
        EXPECT_EQ(o.key, c.key) << c.id;
        EXPECT_EQ(o.focus, c.focus) << c.id;
    }
    // No refused save touches the disk: the settings file is the only file and is unchanged.
    EXPECT_EQ(test::Snapshot(dir.path()),
              "generalset.txt:\nscriptURLwin=http://win/s.php\r\nscriptURLlinux=http://lx/s.php\r\n\n");
}

TEST_F(ProfileEditorTest, SaveWritesProfileSettingsAndStructure) {
    ProfileForm f = Valid(" ABC123 ");
    f.login = "bob ";            // kept as typed
    f.password = "  secret  ";   // trimmed
    f.scriptUrl = " http://u ";  // trimmed
    f.windowsServer = false;
    f.comment = "first\r\nsecond";
    SetGivenName(f.structure, 1, "userName", "  Your name\t");
    ASSERT_TRUE(ws.saveProfile(f).ok());
    // The ID is trimmed, "linux" stands for windowsServer false, the comment's CRLF becomes " ::
    // ", and every value, the last included, is followed by the separator.
    EXPECT_EQ(dir.read("profiles.txt"),
              "ABC123=bob \x03secret\x03http://u\x03linux\x03"
              "first :: second\x03\r\n");
    // A successful save adds a profile line naming the saved ID to the settings file.
    EXPECT_EQ(dir.read("generalset.txt"),
              "scriptURLwin=http://win/s.php\r\nscriptURLlinux=http://lx/s.php\r\nprofile=ABC123\r\n");
    // The structure file is named from the lowercased ID; the given name is stored trimmed of its
    // spaces and tab.
    const std::string structure = dir.read("abc123stucture.txt");
    EXPECT_EQ(structure.substr(0, 32), "userEmail=\r\nuserName=Your name\r\n");
    EXPECT_EQ(std::count(structure.begin(), structure.end(), '\n'), 14);
}

TEST_F(ProfileEditorTest, DuplicateIdIsRefusedWhateverItsLetterCase) {
    ASSERT_TRUE(ws.saveProfile(Valid("abc")).ok());
    for (const char* id : {"abc", "Abc", "ABC"}) {
        const EditorOutcome o = ws.saveProfile(Valid(id));
        EXPECT_EQ(o.key, "msg-ProEdit05") << id;
        EXPECT_EQ(o.focus, ProfileField::Id);
    }
    // The duplicates never reached the list, which still holds only the first profile.
    EXPECT_EQ(ws.profiles.size(), 1u);
}

TEST_F(ProfileEditorTest, EditReplacesTheFirstExactLineAndUpdatesTheOpenProfile) {
    ASSERT_TRUE(ws.saveProfile(Valid("Shop")).ok());
    ws.setOpenId("Shop");
    ASSERT_EQ(ws.startProfile(), ProfileState::Opened);
    ProfileForm f;
    ASSERT_TRUE(ws.editProfileForm("Shop", f));
    EXPECT_EQ(f.mode, EditorMode::Edit);
    EXPECT_TRUE(f.windowsServer);
    f.scriptUrl = "http://new/s.php";
    SetGivenName(f.structure, 0, "userEmail", "Mail");
    ASSERT_TRUE(ws.saveProfile(f).ok());
    EXPECT_EQ(ws.profiles.size(), 1u);
    EXPECT_EQ(ws.openRecord().scriptURL, "http://new/s.php");
    EXPECT_EQ(ws.structure.front(), "userEmail=Mail");

    ProfileForm missing;
    // editProfileForm looks IDs up by exact case, so "shop" does not find "Shop".
    EXPECT_FALSE(ws.editProfileForm("shop", missing));
    f.id = "Gone";
    // Saving an edit whose ID is no longer in the list is refused with its own key.
    EXPECT_EQ(ws.saveProfile(f).key, "msg-ProEdit06");
}

}  // namespace
}  // namespace listora
