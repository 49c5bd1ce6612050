#include "core/text/strings.h"

#include <gtest/gtest.h>

#include "core/text/string_index.h"
#include "core/text/text_file.h"
#include "temp_dir.h"

namespace listora {
namespace {

TEST(ReplaceAll, ReplacesEveryOccurrenceAndEndsWhenReplacementContainsFind) {
    struct Case {
        std::string text, find, replacement, expected;
    } cases[] = {
        {"Dear [name], [name]!", "[name]", "Ann", "Dear Ann, Ann!"},
        {"aaa", "a", "aa", "aaaaaa"},  // replacement holds the text sought
        {"x{t}y", "{t}", "{t}{t}", "x{t}{t}y"},
        {"", "a", "b", ""},
        {"abc", "", "z", "abc"},
        {"abab", "ab", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ReplaceAll(c.text, c.find, c.replacement), c.expected) << c.text;
}

TEST(PathJoin, InsertsOneSeparator) {
    EXPECT_EQ(PathJoin("/data", "a.txt"), "/data/a.txt");
    EXPECT_EQ(PathJoin("/data/", "a.txt"), "/data/a.txt");
    EXPECT_EQ(PathJoin("", "a.txt"), "/a.txt");
}

TEST(RandomLetters, GivesLowercaseLettersOfTheAskedLength) {
    EXPECT_EQ(RandomLetters(0), "");
    const std::string s = RandomLetters(5000);
    ASSERT_EQ(s.size(), 5000u);
    bool seen[26] = {};
    for (char c : s) {
        ASSERT_TRUE(c >= 'a' && c <= 'z');
        seen[c - 'a'] = true;
    }
    for (bool b : seen) EXPECT_TRUE(b);  // every letter can come up
    EXPECT_NE(RandomLetters(8), RandomLetters(8));
}

TEST(SplitByDelimiter, KeepsPiecesEndedByTheDelimiter) {
    struct Case {
        std::string text;
        std::vector<std::string> pieces;
        std::string result;
    } cases[] = {
        {"a\x05"
         "b\x05",
         {"a", "b"},
         "ok"},
        {"a\x05"
         "b\x05"
         "tail",
         {"a", "b"},
         "ok"},
        {"\x05"
         "a\x05",
         {"", "a"},
         "ok"},
        {"no delimiter", {}, "ok"},
        {"", {}, ""},
    };
    for (const auto& c : cases) {
        Lines list{"kept"};
        EXPECT_EQ(SplitByDelimiter(c.text, '\x05', list), c.result);
        Lines expected{"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(list, expected) << c.text;
    }
}

TEST(IsAlphaNumeric, AcceptsOnlyAsciiLettersAndDigits) {
    EXPECT_TRUE(IsAlphaNumeric("abc123"));
    EXPECT_TRUE(IsAlphaNumeric("ABC123"));
    EXPECT_TRUE(IsAlphaNumeric(std::string(100000, 'a') + "7"));  // no length limit
    for (const char* bad : {"", "a b", "a-b",
                            "u\xfc"
                            "ber",
                            "\xc3\xbc", "a_b", "a\tb"})
        EXPECT_FALSE(IsAlphaNumeric(bad)) << bad;
}

TEST(LoadTextFile, EndsEveryLineWithCrLf) {
    test::TempDir dir;
    dir.write("t.txt", "one\ntwo\rthree\r\nfour");
    EXPECT_EQ(LoadTextFile(dir.file("t.txt")), "one\r\ntwo\r\nthree\r\nfour\r\n");
    EXPECT_EQ(LoadTextFile(dir.file("missing.txt")), "");
}

TEST(KeyLookup, FirstLineWinsLetterCaseIgnoredValueMayHoldEquals) {
    const Lines lines{"novalue", "Profile=a=b", "profile=second", "=x"};
    EXPECT_EQ(LookupValue(lines, "PROFILE"), "a=b");
    EXPECT_EQ(LookupValue(lines, "missing"), "");
    EXPECT_EQ(LookupValue(lines, "novalue"), "");  // a line without "=" has no key
    EXPECT_EQ(FindKey(lines, ""), -1);
    EXPECT_EQ(Trim(" \t x y \r\n"), "x y");
}

TEST(StringIndex, GivesDenseIdsAndFindsEveryKeyAfterGrowing) {
    std::vector<std::string> keys;
    for (int i = 0; i < 3000; ++i) keys.push_back("k" + std::to_string(i % 1000));
    keys.push_back("");
    StringIndex index;  // no size hint: it grows as it fills
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto [id, added] = index.insert(keys[i]);
        EXPECT_EQ(added, i < 1000 || i == 3000) << i;
        EXPECT_EQ(id, i == 3000 ? 1000u : i % 1000) << i;
    }
    EXPECT_EQ(index.size(), 1001u);
    EXPECT_EQ(index.find("k999"), 999u);
    EXPECT_EQ(index.find(""), 1000u);
    EXPECT_EQ(index.find("k1000"), StringIndex::kMissing);

    StringIndex folded(0, StringIndex::Case::IgnoreAscii);
    EXPECT_TRUE(folded.insert("Ann@Example.COM").second);
    EXPECT_FALSE(folded.insert("ann@example.com").second);
    EXPECT_EQ(folded.find("ANN@EXAMPLE.COM"), 0u);
    EXPECT_EQ(folded.find("\xc4nn@example.com"), StringIndex::kMissing);  // only A to Z fold
}

}  // namespace
}  // namespace listora
