/*
 * Checks the message catalogue: FillDefaultMessages yields 70 key=text lines in a fixed order, and
 * Catalogue::text finds a key's text in whatever lines the catalogue holds. A file that loads
 * replaces the built-in lines entirely, so keys it lacks read as empty, while a missing or empty
 * file leaves the built-in texts in place.
 */
#include "core/text/catalogue.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace listora {
namespace {

TEST(Catalogue, BuiltInTextsInTheirOrder) {
    Lines lines;
    FillDefaultMessages(lines);
    // The count pins the list, so adding or removing a built-in text means changing it here.
    ASSERT_EQ(lines.size(), 70u);
    EXPECT_EQ(lines.front(), "msg-Mistake=OPERATION RESTRICTED");
    EXPECT_EQ(lines[3],
              "msg-Trial04=No last used profile was found. It is recommended that you choose the "
              "Add new profile option.");
    EXPECT_EQ(lines.back(), "hint3-02= ");
    Catalogue c;
    // lines() gives writable access, so this assignment replaces the whole list.
    c.lines() = lines;
    EXPECT_EQ(c.text("msg-subscr03"), "Finished checking for new subscribers. Total submissions : %d.");
    EXPECT_EQ(c.text("msg-Letter10"),
              "The message could not be sent to a number of e-mail addresses. A list of these "
              "e-mails could be found in the file entitled log.txt. Would you like to open this "
              "file?");
    EXPECT_EQ(c.text("hint2-01"), " ");
    // Built in too: a refused choice in the profile list says why rather than showing an empty box.
    EXPECT_EQ(c.text("msg-ProList01"), "You have not selected a profile from the list.");
}

TEST(Catalogue, FileReplacesBuiltInsWholeAndMissingOrEmptyFallsBack) {
    test::TempDir dir;
    Catalogue c;
    c.load(dir.file("msgtextde.txt"));
    EXPECT_EQ(c.text("msg-Info"), "OPERATION COMPLETED");

    dir.write("empty.txt", "");
    c.load(dir.file("empty.txt"));
    EXPECT_EQ(c.text("msg-Info"), "OPERATION COMPLETED");

    // A file with one line: that caption, and every other text empty.
    dir.write("msgtexten.txt", "MSG-MISTAKE=NICHT ERLAUBT\r\n");
    // The file's key is upper case and ends in CRLF, yet msg-Mistake finds it, so lookup ignores
    // case and drops the line end.
    c.load(dir.file("msgtexten.txt"));
    EXPECT_EQ(c.text("msg-Mistake"), "NICHT ERLAUBT");
    EXPECT_EQ(c.text("msg-Info"), "");
    EXPECT_EQ(c.text("msg-ProEdit01"), "");
    // The file name is msgtext, the language code, then .txt.
    EXPECT_EQ(CatalogueFileName("en"), "msgtexten.txt");
}

}  // namespace
}  // namespace listora
