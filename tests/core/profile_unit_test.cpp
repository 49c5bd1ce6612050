/*
 * Tests the profile record's text form and the lookups over a list of "ID=record" lines. The
 * record is five fields, each followed by the separator, with line breaks in the comment written
 * as " :: " and read back as CRLF.
 */
#include "core/store/profile_unit.h"

#include <gtest/gtest.h>

namespace listora {
namespace {

TEST(ProfileUnit, WritesFiveFieldsEachFollowedBySeparatorAndLineBreaksAsColons) {
    RProfileUnit r{"bob", "pa=ss", "http://site/s.php", "windows", "one\r\ntwo\nthree\rfour"};
    const std::string text = ProfileUnitToText(r);
    EXPECT_EQ(text, "bob\x03pa=ss\x03http://site/s.php\x03windows\x03one :: two :: three :: four\x03");
    const RProfileUnit back = TextToProfileUnit(text);
    // All three kinds of line break come back as CRLF.
    EXPECT_EQ(back.comment, "one\r\ntwo\r\nthree\r\nfour");
    EXPECT_EQ(back.password, "pa=ss");

    // The password's "=" survives in a profiles line, whose ID ends at the first "=".
    const std::string line = ProfileLine("Shop", r);
    EXPECT_EQ(ProfileIdOf(line), "Shop");
    EXPECT_EQ(ProfileRecordOf(line).password, "pa=ss");
}

// Only a fully terminated fifth part gives a record: anything shorter gives an all-empty record,
// and parts after the fifth are ignored.
TEST(TextToProfileUnit, NeedsFiveCompleteParts) {
    struct Case {
        std::string text;
        RProfileUnit expected;
    } cases[] = {
        {"\x03\x03\x03\x03\x03", {}},
        {"a\x03"
         "b\x03"
         "c\x03"
         "d\x03"
         "e\x03"
         "extra\x03",
         {"a", "b", "c", "d", "e"}},
        {"a\x03"
         "b\x03"
         "c\x03"
         "d\x03"
         "e",
         {}},  // no final separator: the comment is lost
        {"a\x03"
         "b\x03",
         {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(TextToProfileUnit(c.text), c.expected);
}

// Exact and any-case lookups return the index of the last match and FindFirstProfileExact that of
// the first; "noequals" counts as a line with an empty ID.
TEST(ProfileLookup, ExactCaseToOpenAnyCaseToDeleteLastMatchWins) {
    const Lines profiles{"Shop=1\x03", "noequals", "shop=2\x03", "Shop=3\x03"};
    EXPECT_EQ(FindProfileExact(profiles, "Shop"), 3);
    EXPECT_EQ(FindFirstProfileExact(profiles, "Shop"), 0);
    EXPECT_EQ(FindProfileExact(profiles, "SHOP"), kNotFound);
    EXPECT_EQ(FindProfileAnyCase(profiles, "SHOP"), 3);
    EXPECT_EQ(FindProfileExact(profiles, ""), kNotFound);  // a line without "=" has an empty ID
    EXPECT_EQ(ProfileRecordOf("noequals"), RProfileUnit{});
}

}  // namespace
}  // namespace listora
