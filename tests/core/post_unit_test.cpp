#include "core/store/post_unit.h"

#include <gtest/gtest.h>

#include <random>

#include "core/text/strings.h"
#include "fixed_clock.h"

namespace listora {
namespace {

std::string Items(std::initializer_list<std::string> items) {
    std::string out;
    for (const auto& i : items) {
        if (!out.empty()) out += '\x03';
        out += i;
    }
    return out;
}

// The line as a save rebuilds it: parsed, status "old", written again.
std::string RebuiltAsSaved(std::string_view line) {
    PostUnitValues values;
    std::string scratch;
    ParsePostUnit(line, values, scratch);
    values[17] = "old";
    std::string rebuilt;
    AppendPostUnitText(rebuilt, values);
    return rebuilt;
}

RPostUnit Sample() {
    RPostUnit r;
    r.ID = "0403091705abcdefgh";
    r.email = "ann@example.com";
    r.name = "Ann";
    r.date = "2004/03/09/17:05:31";
    r.status = "new";
    return r;
}

TEST(PostUnitToText, WritesEighteenItemsQuotingOnlyWhatNeedsIt) {
    RPostUnit r = Sample();
    r.name = "John Smith";
    r.company = "Say \"hi\"";
    r.sect3 = "x=y";
    const std::string text = PostUnitToText(r);
    EXPECT_EQ(text, Items({"ID=0403091705abcdefgh", "email=ann@example.com", "\"name=John Smith\"",
                           "\"company=Say \"\"hi\"\"\"", "psw=", "category=", "date=2004/03/09/17:05:31",
                           "sect0=", "sect1=", "sect2=", "sect3=x=y",
                           "sect4=", "sect5=", "sect6=", "sect7=", "sect8=", "sect9=", "status=new"}));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\x03'), 17);
    EXPECT_EQ(TextToPostUnit(text), r);
}

TEST(PostUnitToText, EmptyIdGivesEmptyLineAndLineBreaksBecomeSpaces) {
    RPostUnit r = Sample();
    r.ID.clear();
    EXPECT_EQ(PostUnitToText(r), "");

    r = Sample();
    r.name = "two\r\nlines\rand\nmore";
    r.sect9 = std::string("tab\there\x03sep", 12);
    const std::string text = PostUnitToText(r);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    const RPostUnit back = TextToPostUnit(text);
    EXPECT_EQ(back.name, "two  lines and more");
    EXPECT_EQ(back.sect9, r.sect9);  // tab and separator survive inside quotes
}

TEST(TextToPostUnit, ReadsKeysInAnyCaseFirstItemWinsMissingKeysAreEmpty) {
    const RPostUnit r = TextToPostUnit(
        Items({"EMAIL=a@b.c", "Id=7", "email=second@b.c", "junk", "other=1", "\"NAME=Mary \"\"Q\"\" Jones\""}));
    EXPECT_EQ(r.ID, "7");
    EXPECT_EQ(r.email, "a@b.c");
    EXPECT_EQ(r.name, "Mary \"Q\" Jones");
    EXPECT_EQ(r.date, "");    // not the initialiser's date
    EXPECT_EQ(r.status, "");  // a missing status shows no icon
}

TEST(TextToPostUnit, ToleratesMalformedLines) {
    struct Case {
        std::string text;
        std::string id, email;
    } cases[] = {
        {"", "", ""},
        {"\x03\x03\x03", "", ""},
        {"  ID=1 \x03  email=x  ", "1", "x"},
        {"ID=1\x03\"email=unterminated \x03 rest", "1", "unterminated \x03 rest"},
        {std::string("ID=1\x03"
                     "email=a\0b\x03name=z",
                     20),
         "1", "a"},  // NUL ends the text
        {"ID=1 email=space-separated", "1", "space-separated"},
        {"\"\"\"\"", "", ""},
        {"=\x03==\x03ID==", "=", ""},
        // Lines near the saved form, whose address the passes over a list read by a shortcut.
        {"ID=1\x03"
         "email=\x03name=x",
         "1", ""},
        {"ID=1\x03\x01 \temail=x@y\x03status=old", "1", "x@y"},
        {"ID=1\x03\"email=a b\"\x03status=old", "1", "a b"},
        {"ID=1\x03"
         "EMAIL=A@B",
         "1", "A@B"},
        {"ID=1\x03"
         "email=first\x03"
         "email=second",
         "1", "first"},
        {"ID=1\x03name=n\x03"
         "email=later",
         "1", "later"},
        {std::string("ID=1\0\x03"
                     "email=x",
                     13),
         "1", ""},
        {"ID=1\"2\x03"
         "email=x",
         "1\"2", "x"},
        {"ID=", "", ""},
    };
    std::string scratch;
    for (const auto& c : cases) {
        const RPostUnit r = TextToPostUnit(c.text);
        EXPECT_EQ(r.ID, c.id) << c.text;
        EXPECT_EQ(r.email, c.email) << c.text;
        EXPECT_EQ(PostUnitFieldValue(c.text, 1, scratch), c.email) << c.text;
    }
}

TEST(NewPostUnit, DatesTheRecordAndMarksItNew) {
    RPostUnit r = Sample();
    NewPostUnit(r, test::LocalTime(2004, 3, 9, 7, 5, 1));
    EXPECT_EQ(r.date, "2004/03/09/07:05:01");
    EXPECT_EQ(r.status, "new");
    EXPECT_EQ(r.ID, "");
    EXPECT_EQ(r.email, "");
}

// The save's shortcut must agree with parsing and rebuilding the line with status "old".
TEST(IsSavedPostUnitText, AgreesWithTheRebuiltLine) {
    RPostUnit r = Sample();
    r.status = "old";
    r.name = "John Smith";
    r.sect2 = std::string("tab\there\x03", 9);
    const std::string saved = PostUnitToText(r);
    RPostUnit quoteInside = r;
    quoteInside.company = "say \"x\"";
    const std::string lines[] = {
        saved,
        PostUnitToText(quoteInside),  // doubled quotes: may take the slow path, must not lie
        ReplaceAll(saved, "status=old", "status=new"),
        ReplaceAll(saved, "email=", "EMAIL="),
        ReplaceAll(saved, "email=ann@example.com", "\"email=ann@example.com\""),
        ReplaceAll(saved, "\"name=John Smith\"", "name=John Smith"),
        ReplaceAll(saved, "ID=0403091705abcdefgh", "ID="),
        saved + "\x03",
        saved +
            "\x03"
            "extra=1",
        saved.substr(0, saved.size() - 4),
        saved.substr(0, saved.find("\x03sect9")) + saved.substr(saved.find("\x03status")),
        ReplaceAll(saved, "\x03", "\x03 "),
        ReplaceAll(saved, "\"name=John Smith\"", "\"name=John\x01Smith\""),
        ReplaceAll(saved, "\"name=John Smith\"", "\"name=John Smith"),
        ReplaceAll(saved, "John Smith", std::string("John\0Smith", 10)),
        "",
    };
    for (const std::string& line : lines) {
        if (IsSavedPostUnitText(line)) {
            EXPECT_EQ(RebuiltAsSaved(line), line) << line;
        }
    }
    EXPECT_TRUE(IsSavedPostUnitText(saved));
    EXPECT_TRUE(IsSavedPostUnitText(lines[12]));
    EXPECT_FALSE(IsSavedPostUnitText(lines[2]));
    EXPECT_TRUE(IsSavedPostUnitText(lines[2], "new"));  // as a check brings it
    EXPECT_FALSE(IsSavedPostUnitText(saved, "new"));
}

// Random lines built from the characters that matter to the format: parsing never fails, a
// rebuilt line parses back to the same values, and the save's shortcut never disagrees.
TEST(PostUnitCodec, RandomLinesSurviveParseAndRebuild) {
    const std::string alphabet = std::string("\"=\x03 \t\x01\r\nabIDemailstatusold", 27) + '\0';
    std::mt19937 rng(20261212);
    std::uniform_int_distribution<std::size_t> len(0, 60), pick(0, alphabet.size() - 1);
    for (int n = 0; n < 20000; ++n) {
        std::string line;
        for (std::size_t i = len(rng); i > 0; --i) line += alphabet[pick(rng)];
        if (n % 3 == 0) line = "ID=x\x03" + line + "\x03status=old";
        const std::string rebuilt = RebuiltAsSaved(line);
        if (IsSavedPostUnitText(line)) {
            ASSERT_EQ(rebuilt, line);
        }
        ASSERT_EQ(rebuilt.find_first_of("\r\n"), std::string::npos);
        RPostUnit once = TextToPostUnit(rebuilt);
        RPostUnit twice = TextToPostUnit(PostUnitToText(once));
        ASSERT_EQ(once, twice) << line;
    }
}

// Records of every length as a save writes them (values that need quotes, long ones that run over
// the scanner's 64-byte blocks) are taken as saved; one byte changed anywhere never makes the
// shortcut disagree with the rebuilt line.
TEST(IsSavedPostUnitText, TakesEverySavedRecordAndNoChangedOne) {
    std::mt19937 rng(1213);
    // Values without a quote (a doubled one may take the slow path); changes with anything.
    const std::string values = "ab \t\x01=@.";
    const std::string alphabet = values + "\"\x03\r";
    auto value = [&] {
        std::string v;
        for (std::size_t n = rng() % 4 == 0 ? rng() % 140 : rng() % 12; n > 0; --n) v += values[rng() % values.size()];
        return v;
    };
    for (int n = 0; n < 5000; ++n) {
        RPostUnit r;
        for (std::size_t f = 0; f < kPostUnitFieldCount; ++f) r.field(f) = value();
        r.ID = "id" + std::to_string(n);
        r.status = "old";
        const std::string saved = PostUnitToText(r);
        ASSERT_TRUE(IsSavedPostUnitText(saved)) << saved;
        std::string changed = saved;
        changed[rng() % changed.size()] = alphabet[rng() % alphabet.size()];
        if (IsSavedPostUnitText(changed)) {
            ASSERT_EQ(RebuiltAsSaved(changed), changed);
        }
    }
}

}  // namespace
}  // namespace listora
