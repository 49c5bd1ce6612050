/*
 * Tests the text helpers. They cover splitting a range of items into parts that may run in
 * parallel, byte and string utilities, delimiter splitting, loading a text file with its line ends
 * normalised, and key=value lookup in line lists. They also cover StringIndex, which hands out
 * dense ids in insertion order and can fold ASCII letter case.
 */
#include "core/text/strings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "core/text/parallel.h"
#include "core/text/string_index.h"
#include "core/text/text_file.h"
#include "temp_dir.h"

namespace listora {
namespace {

TEST(InParts, CoversEveryItemOnceAndRethrowsWhatAPartThrew) {
    for (std::size_t n : {0u, 1u, 99u, 100000u}) {
        // The counters are atomic because the parts may run at the same time.
        std::vector<std::atomic<int>> seen(n);
        // Each call gets a 0-based part number and a half-open [from, to) range. Every item,
        // across all sizes including zero, must be visited exactly once.
        InParts(n, 1000, [&](std::size_t, std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) ++seen[i];
        });
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(seen[i].load(), 1) << n << " items, item " << i;
    }
    EXPECT_THROW(InParts(100000, 1000,
                         [](std::size_t part, std::size_t, std::size_t) {
                             // The last part is the one numbered PartsFor minus one, and its
                             // exception reaches the caller of InParts.
                             if (part + 1 == PartsFor(100000, 1000)) throw std::runtime_error("the last part");
                         }),
                 std::runtime_error);
}

// The result is the count of leading bytes below 0x80, so 0x7f still counts.
TEST(AsciiPrefix, StopsAtTheFirstByteAboveAsciiWhereverItStands) {
    for (std::size_t at = 0; at < 20; ++at) {
        std::string text(20, 'a');
        text[at] = '\x80';
        EXPECT_EQ(AsciiPrefix(text), at);
    }
    EXPECT_EQ(AsciiPrefix(std::string(17, '\x7f')), 17u);
    EXPECT_EQ(AsciiPrefix(""), 0u);
}

// The scan resumes after each inserted replacement, so "aaa" with "a" replaced by "aa" ends at six
// letters instead of looping. An empty find string leaves the text unchanged.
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
    // A '/' is added unless the directory already ends with one, so an empty directory gives a
    // rooted path.
    EXPECT_EQ(PathJoin("", "a.txt"), "/a.txt");
}

// All 26 letters must appear among 5000 draws, and two 8-letter draws must differ.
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
    // Pieces are appended after what the list already holds. Text after the last delimiter is
    // dropped, and an empty leading piece is kept. The result is "ok" for any non-empty text and
    // "" for empty text.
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
    // An empty string and any byte above ASCII, as a single byte or in a UTF-8 pair, are rejected.
    for (const char* bad : {"", "a b", "a-b",
                            "u\xfc"
                            "ber",
                            "\xc3\xbc", "a_b", "a\tb"})
        EXPECT_FALSE(IsAlphaNumeric(bad)) << bad;
}

TEST(LoadTextFile, EndsEveryLineWithCrLf) {
    test::TempDir dir;
    dir.write("t.txt", "one\ntwo\rthree\r\nfour");
    // The last line also gets a CRLF. A missing file reads as "".
    EXPECT_EQ(LoadTextFile(dir.file("t.txt")), "one\r\ntwo\r\nthree\r\nfour\r\n");
    EXPECT_EQ(LoadTextFile(dir.file("missing.txt")), "");
}

TEST(KeyLookup, FirstLineWinsLetterCaseIgnoredValueMayHoldEquals) {
    const Lines lines{"novalue", "Profile=a=b", "profile=second", "=x"};
    EXPECT_EQ(LookupValue(lines, "PROFILE"), "a=b");
    EXPECT_EQ(LookupValue(lines, "missing"), "");
    EXPECT_EQ(LookupValue(lines, "novalue"), "");  // a line without "=" has no key
    // The key is matched without regard to letter case, the first match wins and the value is
    // everything after the first '='. An empty key is never found, even though "=x" has one.
    EXPECT_EQ(FindKey(lines, ""), -1);
    EXPECT_EQ(Trim(" \t x y \r\n"), "x y");
}

TEST(StringIndex, GivesDenseIdsAndFindsEveryKeyAfterGrowing) {
    std::vector<std::string> keys;
    // k0 to k999 appear three times, then an empty key. Repeats return the existing id with added
    // false.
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

    // Every byte at every place of keys that end inside and at the end of an eight-byte word: A to
    // Z and a to z find each other, and nothing else does ('@' and '`', '[' and '{' are next to them).
    for (std::size_t length : {1u, 7u, 8u, 9u, 17u}) {
        std::vector<std::string> keys;  // the index holds views of them
        for (int b = 0; b < 256; ++b) keys.push_back(std::string(length - 1, 'q') + static_cast<char>(b));
        StringIndex bytes(256, StringIndex::Case::IgnoreAscii);
        std::vector<std::uint32_t> idOf(256);
        for (int b = 0; b < 256; ++b) idOf[b] = bytes.insert(keys[b]).first;
        // The 26 letter pairs fold together, leaving 230 distinct ids.
        EXPECT_EQ(bytes.size(), 256u - 26u) << "length " << length;
        for (int b = 0; b < 256; ++b) {
            const int other = b >= 'A' && b <= 'Z' ? b + 32 : b >= 'a' && b <= 'z' ? b - 32 : b;
            ASSERT_EQ(idOf[b], idOf[other]) << "byte " << b << ", length " << length;
            // Lookups with an upper-case prefix land on the same ids, so folding holds at every
            // position of the key.
            ASSERT_EQ(bytes.find(std::string(length - 1, 'Q') + static_cast<char>(b)), idOf[b])
                << "byte " << b << ", length " << length;
        }
    }
}

}  // namespace
}  // namespace listora
