// Tables from other list services: encodings, delimiters, quoting, the columns taken, and the
// import into a profile with its consent events.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/lists/add_subscribers.h"
#include "core/lists/table_import.h"
#include "core/store/consent.h"
#include "core/store/post_unit.h"
#include "core/workspace.h"
#include "fixed_clock.h"
#include "temp_dir.h"

namespace listora {
namespace {

// UTF-8 text (code points below U+10000) as UTF-16, with a BOM when asked.
std::string Utf16(std::string_view utf8, bool little, bool bom) {
    // Each code point becomes one 16-bit unit written as two bytes, so the input must hold no
    // four-byte UTF-8 sequences; for example "é" (C3 A9) gives 0xE9, written E9 00 when little and
    // 00 E9 otherwise.
    std::string out;
    // Writes one 16-bit unit, with the low byte first for little-endian output and the high byte
    // first otherwise.
    auto unit = [&](unsigned u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += little ? lo : hi;
        out += little ? hi : lo;
    };
    // U+FEFF in the chosen byte order is the BOM, FF FE for little-endian, that DecodeTable can
    // detect.
    if (bom) unit(0xFEFF);
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the sequence length: below 0x80 one byte, below 0xE0 two, otherwise
        // three.
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : 3;
        // The lead byte keeps 7, 5 or 4 payload bits, and each continuation byte adds 6: C3 A9
        // gives (0x03 << 6) | 0x29 = 0xE9.
        unsigned cp = n == 1 ? b : n == 2 ? (b & 0x1F) : (b & 0x0F);
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        unit(cp);
        i += n;
    }
    return out;
}

// A row as the reader gave it, with the line on which the row begins and its fields; operator<<
// lets a failed EXPECT_EQ print the rows it compared.
struct Row {
    std::size_t line;
    std::vector<std::string> fields;
    bool operator==(const Row&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Row& r) {
        os << "line " << r.line << ":";
        for (const std::string& f : r.fields) os << " [" << f << "]";
        return os;
    }
};

// Drains a TableReader over text that is already UTF-8, copying each field view into a string so
// the rows remain usable after the reader is gone.
std::vector<Row> ReadAll(std::string_view text, char delimiter) {
    TableReader reader(text, delimiter);
    std::vector<Row> rows;
    std::vector<std::string_view> fields;
    std::size_t line = 0;
    while (reader.next(fields, line)) rows.push_back({line, std::vector<std::string>(fields.begin(), fields.end())});
    return rows;
}

// Each case's bytes go through DecodeTable, then FindDelimiter, then TableReader, in the order an
// import uses them.
TEST(TableReader, FindsTheEncodingTheDelimiterAndEveryQuotedField) {
    struct Case {
        const char* what;
        std::string bytes;
        TextEncoding encoding;
        char delimiter;
        std::vector<Row> rows;
    } cases[] = {
        {"UTF-8 with a BOM, CR LF",
         "\xEF\xBB\xBF"
         "Email,Name\r\na@x.org,Zo\xC3\xAB\r\n",
         TextEncoding::Utf8Bom,
         ',',
         {{1, {"Email", "Name"}}, {2, {"a@x.org", "Zo\xC3\xAB"}}}},
        {"Windows-1252: \xE9 is e acute, 0x80 the euro, 0x81 undefined",
         "Email;Name\nb@x.org;Ren\xE9"
         "e \x80\x81\n",
         TextEncoding::Windows1252,
         ';',
         {{1, {"Email", "Name"}},
          {2,
           {"b@x.org",
            "Ren\xC3\xA9"
            "e \xE2\x82\xAC\xC2\x81"}}}},
        {"UTF-16LE with a BOM, tabs",
         Utf16("Email\tName\r\nc@x.org\tJos\xC3\xA9\r\n", true, true),
         TextEncoding::Utf16Le,
         '\t',
         {{1, {"Email", "Name"}}, {2, {"c@x.org", "Jos\xC3\xA9"}}}},
        {"UTF-16BE without a BOM",
         Utf16("Email,Name\nd@x.org,Ana\n", false, false),
         TextEncoding::Utf16Be,
         ',',
         {{1, {"Email", "Name"}}, {2, {"d@x.org", "Ana"}}}},
        {"UTF-16LE without a BOM",
         Utf16("Email;Name\ne@x.org;Eve\n", true, false),
         TextEncoding::Utf16Le,
         ';',
         {{1, {"Email", "Name"}}, {2, {"e@x.org", "Eve"}}}},
        {"quotes: the delimiter, doubled quotes, a line break, text after the quote",
         "Email,Name,Note\r\n\"f@x.org\",\"Lee, Ann\",\"said \"\"hi\"\"\r\nthen left\"\r\ng@x.org,Bo,\"x\"y\r\n",
         TextEncoding::Utf8,
         ',',
         {{1, {"Email", "Name", "Note"}},
          {2, {"f@x.org", "Lee, Ann", "said \"hi\"\r\nthen left"}},
          {4, {"g@x.org", "Bo", "xy"}}}},
        {"lone CRs, an empty line, no end",
         "Email\rh@x.org\r\ri@x.org",
         TextEncoding::Utf8,
         ',',
         {{1, {"Email"}}, {2, {"h@x.org"}}, {3, {""}}, {4, {"i@x.org"}}}},
        {"semicolons, a comma in a value",
         "Email;Name\nj@x.org;Lee, Ann\n",
         TextEncoding::Utf8,
         ';',
         {{1, {"Email", "Name"}}, {2, {"j@x.org", "Lee, Ann"}}}},
        {"a quoted header's comma does not count",
         "\"Email, main\";Name;City\nk@x.org;K;\n",
         TextEncoding::Utf8,
         ';',
         {{1, {"Email, main", "Name", "City"}}, {2, {"k@x.org", "K", ""}}}},
        {"a quote never closed runs to the end",
         "Email,Name\nl@x.org,\"open\nrest",
         TextEncoding::Utf8,
         ',',
         {{1, {"Email", "Name"}}, {2, {"l@x.org", "open\nrest"}}}},
        {"a quote inside a field is a character",
         "Email,Name\nm@x.org,Jo \"JJ\" Ng\n",
         TextEncoding::Utf8,
         ',',
         {{1, {"Email", "Name"}}, {2, {"m@x.org", "Jo \"JJ\" Ng"}}}},
        {"a NUL byte is a space",
         std::string("Email,Name\nn@x.org,A\0B\n", 22),
         TextEncoding::Utf8,
         ',',
         {{1, {"Email", "Name"}}, {2, {"n@x.org", "A B"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // DecodeTable rewrites its argument into UTF-8 in place, so it gets a copy, and the later
        // checks read the rewritten text.
        std::string text = c.bytes;
        // In the UTF-16 cases without a BOM, the byte order still has to be found from the bytes
        // themselves.
        EXPECT_EQ(DecodeTable(text), c.encoding);
        EXPECT_EQ(FindDelimiter(text), c.delimiter);
        EXPECT_EQ(ReadAll(text, c.delimiter), c.rows);
    }

    // Bytes that Windows-1252 leaves undefined every other byte, and UTF-16 of lone
    // surrogates with a byte cut off: each bad unit replaced, in one pass.
    std::string odd, oddWanted;
    // 200000 pairs of 0x81 and 'a' give 400000 input bytes, and each 0x81 becomes the two bytes C2
    // 81 (U+0081).
    for (int i = 0; i < 200000; ++i) {
        odd +=
            "\x81"
            "a";
        // The expected text is built separately, so a single wrong unit anywhere among the 200000
        // fails the comparison.
        oddWanted +=
            "\xC2\x81"
            "a";
    }
    EXPECT_EQ(DecodeTable(odd), TextEncoding::Windows1252);
    EXPECT_EQ(odd, oddWanted);
    // FF FE is a little-endian BOM, and each 00 D8 that follows is the unit 0xD800, a high
    // surrogate with no low one after it, followed by 'b' as 62 00.
    std::string surrogates = "\xFF\xFE";
    for (int i = 0; i < 100000; ++i)
        surrogates += std::string(
            "\x00\xD8"
            "b\x00",
            4);
    // One stray byte after the last whole unit is half a unit; it must still be replaced, not
    // dropped.
    surrogates += "c";
    EXPECT_EQ(DecodeTable(surrogates), TextEncoding::Utf16Le);
    std::string surrogatesWanted;
    for (int i = 0; i < 100000; ++i)
        surrogatesWanted +=
            "\xEF\xBF\xBD"
            "b";
    // Each lone surrogate and the trailing half unit become U+FFFD (EF BF BD), so the expected
    // text ends with one more replacement than there are 'b's.
    EXPECT_EQ(surrogates, surrogatesWanted + "\xEF\xBF\xBD");

    // A cell of a megabyte with a hundred thousand line breaks and doubled quotes: one row, read in
    // one pass, and the next row's line counts them.
    std::string big = "Email,Note\n\"o@x.org\",\"";
    std::string expected;
    for (int i = 0; i < 100000; ++i) {
        // Each doubled quote inside the quoted cell reads back as one quote, and the CR LF is kept
        // as part of the value.
        big += "ab\"\"cd\r\n";
        expected += "ab\"cd\r\n";
    }
    big += "\"\np@x.org,end\n";
    const std::vector<Row> rows = ReadAll(big, ',');
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], (Row{2, {"o@x.org", expected}}));
    EXPECT_EQ(rows[2], (Row{100003, {"p@x.org", "end"}}));
}

// Flattens column choices into "column=target" strings so whole lists compare in one EXPECT_EQ and
// print readably.
std::vector<std::string> Uses(const std::vector<ColumnUse>& uses) {
    std::vector<std::string> out;
    for (const ColumnUse& u : uses) out.push_back(u.column + "=" + TargetName(u));
    return out;
}

// The chosen uses come out in a fixed target order, not in header order: email first, then the
// four consent items, then the company, then the names, with a first name ahead of a last name.
TEST(ImportColumns, CommonHeadersAreRecognisedLetterCaseAndBlanksAside) {
    struct Case {
        Lines header;
        std::vector<std::string> uses;
    } cases[] = {
        {{"Email Address", "First Name", "Last Name"},
         {"Email Address=email", "First Name=userName", "Last Name=userName"}},
        {{"last_name", "FIRST NAME", "email_address"},  // the first name first, wherever it stands
         {"email_address=email", "FIRST NAME=userName", "last_name=userName"}},
        {{"E-mail", "Full Name", "First Name", "Organization"},
         {"E-mail=email", "Organization=userCompany", "Full Name=userName"}},
        {{"Name", "EMAIL", "Email", "Company"}, {"EMAIL=email", "Company=userCompany", "Name=userName"}},
        {{"email", "OPTIN_TIME", "OPTIN_IP", "CONFIRM_TIME", "CONFIRM_IP"},
         {"email=email", "OPTIN_TIME=optInTime", "OPTIN_IP=optInFrom", "CONFIRM_TIME=confirmTime",
          "CONFIRM_IP=confirmFrom"}},
        {{"Opt-in Time", "Opt-in IP", "Confirm IP", "Email"},
         {"Email=email", "Opt-in Time=optInTime", "Opt-in IP=optInFrom", "Confirm IP=confirmFrom"}},
        {{"Phone", "City"}, {}},
    };
    // Cases where a Full Name column is taken while First Name is skipped, and where only the
    // first of two e-mail columns (EMAIL) is used, show one column per target except for the two
    // name parts.
    for (const Case& c : cases) {
        std::string missing;
        // A null map means columns are recognised from their header names alone, and no column can
        // be reported missing then.
        EXPECT_EQ(Uses(ChooseColumns(c.header, nullptr, missing)), c.uses) << c.header.front();
        EXPECT_EQ(missing, "");
    }
}

// An error is checked only as a prefix, since the message may go on past the part shown here, and
// the second check ensures a good map yields no error at all.
TEST(ImportColumns, AMapNamesColumnsAndTargets) {
    struct Case {
        std::string spec;
        std::string error;  // empty: the map is right
        std::vector<std::string> uses;
    } cases[] = {
        {"Email Address=email, First Name=userName,Last Name=USERNAME",
         "",
         {"Email Address=email", "First Name=userName", "Last Name=userName"}},
        {"Mail=userEmail,Shop=userCompany,City=userSect0,Zip=usersect9,When=optInTime,Ip=optInFrom,"
         "Ok=confirmTime,Ok Ip=confirmFrom",
         "",
         {"Mail=email", "Shop=userCompany", "City=userSect0", "Zip=userSect9", "When=optInTime", "Ip=optInFrom",
          "Ok=confirmTime", "Ok Ip=confirmFrom"}},
        {"a=b=email,,", "", {"a=b=email"}},
        {"Email", "'Email' is not COLUMN=TARGET", {}},
        {"Email=mail", "'mail' is no target", {}},
        {"=email", "'=email' names no column", {}},
        {"A=email,B=email", "two columns are mapped to email", {}},
        {"A=optInTime,B=optInTime", "two columns are mapped to optInTime", {}},
        {"A=userSect10", "'userSect10' is no target", {}},
        {" , ", "the map names no column", {}},
    };
    // The cases show the parser's rules: targets match without regard to case, userEmail stands
    // for email, only userSect0 to userSect9 exist, empty items between commas are skipped, and a
    // target may receive only one column.
    for (const Case& c : cases) {
        std::vector<ColumnUse> map;
        // "a=b=email" is split at its last '=', so the column name itself may contain '='.
        const std::string error = ParseColumnMap(c.spec, map);
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.spec;
        EXPECT_EQ(error.empty(), c.error.empty()) << c.spec;
        if (error.empty()) {
            EXPECT_EQ(Uses(map), c.uses) << c.spec;
        }
    }
    // The map's names find the header's columns letter case and blanks aside, and only those.
    std::vector<ColumnUse> map;
    // "e mail" finds "E-Mail" and "CITY" finds "city", while "Name", which the map does not name,
    // is left out.
    ASSERT_EQ(ParseColumnMap("e mail=email,CITY=userSect0", map), "");
    std::string missing;
    EXPECT_EQ(Uses(ChooseColumns({"Name", "E-Mail", "city"}, &map, missing)),
              (std::vector<std::string>{"E-Mail=email", "city=userSect0"}));
    ASSERT_EQ(ParseColumnMap("Email=email,Town=userSect0", map), "");
    // When a mapped column is absent, the whole choice comes back empty and missing names that
    // column, so even the Email column present in the header is not used.
    EXPECT_TRUE(ChooseColumns({"Email", "City"}, &map, missing).empty());
    EXPECT_EQ(missing, "Town");
}

TEST(ImportTable, AnExportOfTwentyColumnsGivesAddressesFieldsAndConsent) {
    const std::string header =
        "Email Address,First Name,Last Name,Phone,Address Line,City,Region,Postcode,Country,Language,Interests,"
        "Member Since,Rating,Source,Notes,OPTIN_TIME,OPTIN_IP,CONFIRM_TIME,CONFIRM_IP,Tags\r\n";
    const std::string bytes =
        header +
        "ann@example.org,Ann,Lee,555-0100,\"1 Main St, Apt 2\",Springfield,North,12345,US,en,\"news,offers\","
        "2021-05-06,4,form,\"said \"\"hello\"\"\r\ntwice\",2021-05-06 10:11:12,192.0.2.7,2021-05-06 10:15:00,"
        "192.0.2.8,vip\r\n"
        ",,,,,,,,,,,,,,,,,,,\r\n"
        "not-an-address,Bo,,,,,,,,,,,,,,,,,,\r\n"
        "Cy@Example.org,,Cole,,,,,,,,,,,,,03/07/2020 9:30 PM,2001:db8::1,,,\r\n";
    ImportTable table;
    std::string missing;
    ASSERT_EQ(ReadImportTable(bytes, nullptr, table, missing), TableProblem::None);
    EXPECT_EQ(table.columns.size(), 20u);
    // Of the twenty columns only seven are used, in target order; phone, city and the rest are not
    // taken.
    EXPECT_EQ(Uses(table.uses),
              (std::vector<std::string>{"Email Address=email", "OPTIN_TIME=optInTime", "OPTIN_IP=optInFrom",
                                        "CONFIRM_TIME=confirmTime", "CONFIRM_IP=confirmFrom", "First Name=userName",
                                        "Last Name=userName"}));
    // A row with only empty fields is not counted, while a row whose address is invalid is counted
    // but is recorded in invalid rather than in addresses.
    EXPECT_EQ(table.rows, 3u);  // the empty row is none
    EXPECT_EQ(table.addresses, (Lines{"ann@example.org", "Cy@Example.org"}));
    // lines runs parallel to addresses, giving each kept address the line its row began on.
    EXPECT_EQ(table.lines, (std::vector<std::size_t>{2, 6}));
    ASSERT_EQ(table.invalid.size(), 1u);
    EXPECT_EQ(table.invalid[0].line, 5u);
    EXPECT_EQ(table.invalid[0].text, "not-an-address");
    // Both name columns feed the single field 2, joined by a space; an empty first name leaves
    // only "Cole", with no leading space.
    EXPECT_EQ(table.fields.fields, (std::vector<std::size_t>{2}));
    EXPECT_EQ(table.fields.values.at(0, 0), "Ann Lee");
    EXPECT_EQ(table.fields.values.at(1, 0), "Cole");
    ASSERT_TRUE(table.consent);
    // consentItems has one row per kept address and four items in the order opt-in time, opt-in
    // IP, confirmation time, confirmation IP, each as written in the file, even a time such as
    // Cy's "03/07/2020 9:30 PM".
    EXPECT_EQ(table.consentItems.at(0, 0), "2021-05-06 10:11:12");
    EXPECT_EQ(table.consentItems.at(0, 3), "192.0.2.8");
    EXPECT_EQ(table.consentItems.at(1, 1), "2001:db8::1");
    EXPECT_EQ(table.consentItems.at(1, 2), "");

    // Without an e-mail column nothing is taken, and the problem names the columns found.
    ASSERT_EQ(ReadImportTable("Name;Phone\nAnn;1\n", nullptr, table, missing), TableProblem::NoEmailColumn);
    EXPECT_EQ(TableProblemText(TableProblem::NoEmailColumn, table, missing),
              "no column holds the e-mail addresses (the columns found: \"Name\", \"Phone\")");
    EXPECT_TRUE(table.addresses.empty());
    // Input holding only blank lines gives no header line, which is reported separately from a
    // header without an e-mail column.
    EXPECT_EQ(ReadImportTable("\r\n\r\n", nullptr, table, missing), TableProblem::NoHeader);
}

TEST(ImportConsent, TimesAddressesAndWordsAsTheFileGaveThem) {
    struct TimeCase {
        const char* text;
        bool time;
    } times[] = {
        {"2024-03-01 14:05:09", true},
        {"2024-03-01T14:05:09Z", true},
        {"2024/3/1", true},
        {"03/01/2024 2:05 PM", true},
        {"1.3.24 14:05", true},
        {"2024-03-01 14:05:09 +01:00", true},
        {"2024-03-01 14:05:09 UTC", true},
        {"2024-03-01 14:05:09.123", true},
        {"yesterday", false},
        {"2024-13-01", false},
        {"2024-03-01 25:00", false},
        {"2024-03-01 14:05 nonsense", false},
        {"", false},
        {"1714557909", false},
        {"13/13/2024", false},
    };
    // The cases show that a day, a month above 12, an hour above 23, trailing words and a bare
    // number of seconds do not count as a time, while time zones, fractions and 12-hour clocks do.
    for (const TimeCase& t : times) EXPECT_EQ(ReadsAsTime(t.text), t.time) << t.text;
    // Surrounding blanks are allowed, as " ::1 " shows, but an incomplete or over-long IPv4
    // address is rejected.
    for (const char* yes : {"192.0.2.7", "2001:db8::1", " ::1 "}) EXPECT_TRUE(ReadsAsNetworkAddress(yes)) << yes;
    for (const char* no : {"", "192.0.2", "web form", "1.2.3.4.5", "fe80::1%eth0x"})
        EXPECT_FALSE(ReadsAsNetworkAddress(no)) << no;

    struct Case {
        std::vector<std::string_view> items;  // opt-in time and IP, confirmation time and IP
        std::string when, from, detail;
    } cases[] = {
        {{"2021-05-06 10:11:12", "192.0.2.7", "2021-05-06 10:15:00", "192.0.2.8"},
         "2021-05-06 10:11:12",
         "192.0.2.7",
         "imported from list.csv: opted in at 2021-05-06 10:11:12 from 192.0.2.7; confirmed at 2021-05-06 10:15:00 "
         "from 192.0.2.8"},
        {{"last spring", "", "", "192.0.2.8"},
         "no record",
         "no record",
         "imported from list.csv: opted in at last spring; confirmed from 192.0.2.8"},
        {{"", "web\tform", "", ""}, "no record", "no record", "imported from list.csv: opted in from web form"},
        {{"", "", "", ""}, "no record", "no record", "imported from list.csv"},
    };
    // when and from are filled only when the opt-in time reads as a time and the opt-in IP reads
    // as a network address; otherwise both are "no record", while the detail still quotes whatever
    // the file held.
    for (const Case& c : cases) {
        // The address is stored in lower case; the detail leaves out empty items, and a tab inside
        // an item becomes a space.
        const ConsentEvent e = ImportedConsent("Ann@Example.ORG", "list.csv", c.items);
        EXPECT_EQ(e, (ConsentEvent{"ann@example.org", "imported", c.when, c.from, "", c.detail}));
        // Writing an event as a consent line and parsing it back must give the same event,
        // including details that contain ':' and ';'.
        EXPECT_EQ(ParseConsentLine(ConsentLine(e)), e);
    }
}

TEST(AddToSubscribers, TheOtherFieldsGivenAreSetAndUpdatedAndRepeatsChangeNothing) {
    const Environment env = test::FixedEnvironment(test::LocalTime(2026, 12, 12, 9, 4, 33), 'z');
    RPostUnit old;
    old.ID = "1";
    old.email = "a@x.org";
    old.name = "Ann";
    old.company = "Acme";
    old.status = "old";
    Lines subscribers{PostUnitToText(old)};
    EntryFields fields;
    fields.fields = {2, 3, 9};  // the name, the company, sect2
    fields.values.width = 3;
    const Lines pending{"A@x.org", "b@x.org", "a@x.org", "B@X.org", "c@x.org"};
    for (const char* v : {"Ann", "", "gold", "Bo", "Bco", "", "Other", "Other", "x", "Bee", "", "", "Cy", "", ""})
        fields.values.add(v);
    std::vector<EntryOutcome> outcomes;
    const AddCounts counts = AddToSubscribers(subscribers, pending, env, {}, nullptr, &fields, &outcomes);
    EXPECT_EQ(counts.added, 2u);
    EXPECT_EQ(counts.updated, 1u);
    EXPECT_EQ(counts.present, 1u);
    EXPECT_EQ(counts.repeated, 2u);
    // For a repeat, first is the index of the earlier pending entry it repeats, and for every
    // other entry it is the entry's own index.
    const std::vector<std::pair<EntryFate, std::size_t>> expected{{EntryFate::Updated, 0},
                                                                  {EntryFate::Added, 1},
                                                                  {EntryFate::Repeated, 0},
                                                                  {EntryFate::Repeated, 1},
                                                                  {EntryFate::Added, 4}};
    ASSERT_EQ(outcomes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(outcomes[i].fate, expected[i].first) << i;
        EXPECT_EQ(outcomes[i].first, expected[i].second) << i;
    }
    ASSERT_EQ(subscribers.size(), 3u);
    const RPostUnit a = TextToPostUnit(subscribers[0]), b = TextToPostUnit(subscribers[1]);
    // Ann's record gains sect2 "gold" but keeps "Acme", because the empty company cell and the
    // repeat's "Other" are not applied.
    EXPECT_EQ(a.name, "Ann");  // an empty value or a repeat never takes what it holds
    EXPECT_EQ(a.company, "Acme");
    EXPECT_EQ(a.sect2, "gold");
    EXPECT_EQ(b.email, "b@x.org");
    EXPECT_EQ(b.name, "Bo");
    EXPECT_EQ(b.company, "Bco");
    EXPECT_EQ(b.status, "old");
    EXPECT_EQ(b.ID, "2612120904zzzzzzzz");
    EXPECT_EQ(TextToPostUnit(subscribers[2]).name, "Cy");
    // previous holds the earlier text of each record that changed, so the update can be reported
    // or undone from it.
    ASSERT_EQ(counts.previous.size(), 1u);
    EXPECT_EQ(counts.previous[0].second, PostUnitToText(old));
}

class WorkspaceTableImport : public ::testing::Test {
protected:
    // The data folder starts with profile Shop, two subscribers, one unsubscribed address and one
    // suppressed address, covering each way an imported row can be handled.
    void SetUp() override {
        dir.write("profiles.txt",
                  "Shop=a\x03"
                  "b\x03"
                  "c\x03"
                  "linux\x03\x03\r\n");
        RPostUnit r;
        r.ID = "1";
        r.email = "Kept@x.org";
        r.name = "Kim Old";
        r.status = "old";
        RPostUnit same = r;
        same.ID = "2";
        same.email = "same@x.org";
        same.name = "Sam Same";
        dir.write("shop_subscr.txt", PostUnitToText(r) + "\r\n" + PostUnitToText(same) + "\r\n");
        dir.write("shop_unsubscr.txt", "left@x.org\r\n");
        ws.startUp();
        ws.setOpenId("Shop");
        ASSERT_EQ(ws.startProfile(), ProfileState::Opened);
        ASSERT_EQ(ws.suppress({"blocked@x.org"}, "bounced"), 1u);
    }
    // dir is the data folder and files holds the import files, so a snapshot of dir shows only
    // what the import writes.
    test::TempDir dir, files;
    // Members are built in declaration order, so dir exists before the workspace is given its
    // path.
    Workspace ws{DataFolder(dir.path()), test::FixedEnvironment(test::LocalTime(2026, 12, 12, 9, 4, 33), 'z')};
};

TEST_F(WorkspaceTableImport, ADryRunThenTheImportThenTheSameFileAgain) {
    // Windows-1252 with semicolons, as a spreadsheet saves it; a quoted name over two lines.
    files.write("members.csv",
                "E-mail;First Name;Last Name;Company;Opt-in Time;Opt-in IP\r\n"
                "new@x.org;Ren\xE9"
                "e;Roy;Roy & Co;2024-02-03 04:05:06;192.0.2.1\r\n"
                "KEPT@x.org;Kim;New;;;\r\n"
                "same@x.org;Sam;Same;;;\r\n"
                "left@x.org;Lee;;;;\r\n"
                "Blocked@x.org;Bo;;;;\r\n"
                "two@x.org, three@x.org;;;;;\r\n"
                "new@X.org;\"Other\r\nName\";;;;\r\n"
                ";;;;;\r\n"
                "late@x.org;;;;yesterday;web\r\n");
    const std::string before = test::Snapshot(dir.path());
    // The final true asks for a dry run: all rows are classified, but the snapshot check below
    // requires that nothing is written.
    const TableImportOutcome dry = ws.importTable(files.file("members.csv"), nullptr, true);
    EXPECT_EQ(test::Snapshot(dir.path()), before);
    ASSERT_EQ(dry.problem, TableProblem::None);
    EXPECT_EQ(dry.encoding, TextEncoding::Windows1252);
    EXPECT_EQ(dry.delimiter, ';');
    const std::vector<ImportNote> everyRow{
        {2, ImportAction::Add, "new@x.org", 0},
        {3, ImportAction::Update, "KEPT@x.org", 0},
        {4, ImportAction::Unchanged, "same@x.org", 0},
        {5, ImportAction::Unsubscribed, "left@x.org", 0},
        {6, ImportAction::Suppressed, "Blocked@x.org", 0},
        {7, ImportAction::Invalid, "two@x.org, three@x.org", 0},
        {8, ImportAction::Repeated, "new@X.org", 2},
        {11, ImportAction::Add, "late@x.org", 0},
    };
    EXPECT_EQ(dry.notes, everyRow);
    EXPECT_EQ(dry.rows, 8u);
    EXPECT_EQ(dry.consentEvents, 4u);  // every row taken: added, updated or unchanged
    // A dry run must not change the subscribers held in memory either.
    EXPECT_EQ(ws.subscribers.size(), 2u);

    const TableImportOutcome done = ws.importTable(files.file("members.csv"), nullptr, false);
    EXPECT_EQ(done.added, 2u);
    EXPECT_EQ(done.updated, 1u);
    EXPECT_EQ(done.unchanged, 1u);
    EXPECT_EQ(done.unsubscribed, 1u);
    EXPECT_EQ(done.suppressed, 1u);
    EXPECT_EQ(done.invalid, 1u);
    EXPECT_EQ(done.repeated, 1u);
    const std::vector<ImportNote> leftOut(everyRow.begin() + 3, everyRow.end() - 1);
    EXPECT_EQ(done.notes, leftOut);
    // A new workspace reads the files again, so the checks below see what was saved, not what was
    // held in memory.
    Workspace again{DataFolder(dir.path())};
    again.loadFiles();
    again.setOpenId("Shop");
    ASSERT_EQ(again.startProfile(), ProfileState::Opened);
    ASSERT_EQ(again.subscribers.size(), 4u);
    // The update replaces the name with "Kim New", while the stored address keeps its original
    // case rather than the file's "KEPT".
    EXPECT_EQ(TextToPostUnit(again.subscribers[0]).name, "Kim New");
    EXPECT_EQ(TextToPostUnit(again.subscribers[0]).email, "Kept@x.org");  // the address as it was
    const RPostUnit added = TextToPostUnit(again.subscribers[2]);
    EXPECT_EQ(added.email, "new@x.org");
    EXPECT_EQ(added.name,
              "Ren\xC3\xA9"
              "e Roy");
    EXPECT_EQ(added.company, "Roy & Co");
    // The date of the new record comes from the fixed clock.
    EXPECT_EQ(added.date, "2026/12/12/09:04:33");
    EXPECT_EQ(TextToPostUnit(again.subscribers[3]).email, "late@x.org");
    const std::vector<ConsentEvent> consent = ReadConsent(DataFolder(dir.path()), "Shop");
    ASSERT_EQ(consent.size(), 4u);
    EXPECT_EQ(consent[0], (ConsentEvent{"new@x.org", "imported", "2024-02-03 04:05:06", "192.0.2.1", "",
                                        "imported from members.csv: opted in at 2024-02-03 04:05:06 from 192.0.2.1"}));
    EXPECT_EQ(consent[1].address, "kept@x.org");
    // "yesterday" is not a time and "web" is not an address, so this event has no record of
    // either, while its detail keeps both words.
    EXPECT_EQ(consent[3], (ConsentEvent{"late@x.org", "imported", "no record", "no record", "",
                                        "imported from members.csv: opted in at yesterday from web"}));

    // The same file again: nothing to add, nothing recorded twice.
    const std::string imported = test::Snapshot(dir.path());
    const TableImportOutcome twice = ws.importTable(files.file("members.csv"), nullptr, false);
    // On the second run all four addresses already exist unchanged, so no consent event is written
    // and the data folder stays byte for byte the same.
    EXPECT_EQ(twice.added + twice.updated + twice.consentEvents, 0u);
    EXPECT_EQ(twice.unchanged, 4u);
    EXPECT_EQ(test::Snapshot(dir.path()), imported);
}

// The consent is written while the lists are saved: a save that fails (here a file size limit, as a
// full disk would) leaves neither the records nor their consent.
TEST_F(WorkspaceTableImport, ASaveThatFailsLeavesNeitherTheRecordsNorTheirConsent) {
    files.write("members.csv",
                "Email,Opt-in Time,Opt-in IP\r\n"
                "one@x.org,2024-02-03 04:05:06,192.0.2.1\r\n"
                "two@x.org,2024-02-03 04:05:07,192.0.2.2\r\n"
                "three@x.org,2024-02-03 04:05:08,192.0.2.3\r\n");
    const std::string before = test::Snapshot(dir.path());
    {
        // The limit applies only inside this block and is lifted when limit goes out of scope,
        // before the second import.
        const test::FileSizeLimit limit(700);  // room for the three events, not for the five records
        EXPECT_THROW(ws.importTable(files.file("members.csv"), nullptr, false), FileError);
    }
    // Even though the consent events would fit within the limit, nothing at all is written, and
    // the in-memory list stays at two records.
    EXPECT_EQ(test::Snapshot(dir.path()), before);
    EXPECT_EQ(ws.subscribers.size(), 2u);

    // With room again, the import records both.
    const TableImportOutcome o = ws.importTable(files.file("members.csv"), nullptr, false);
    EXPECT_EQ(o.added, 3u);
    EXPECT_EQ(ReadConsent(DataFolder(dir.path()), "Shop").size(), 3u);
}

TEST_F(WorkspaceTableImport, AFileWithoutAnEmailColumnAddsNothing) {
    const std::string before = test::Snapshot(dir.path());
    files.write("people.tsv", "Name\tPhone\nAnn\t1\n");
    // A missing e-mail column is returned as a problem with its text rather than thrown.
    const TableImportOutcome o = ws.importTable(files.file("people.tsv"), nullptr, false);
    EXPECT_EQ(o.problem, TableProblem::NoEmailColumn);
    EXPECT_EQ(o.problemText, "no column holds the e-mail addresses (the columns found: \"Name\", \"Phone\")");
    EXPECT_EQ(test::Snapshot(dir.path()), before);
    EXPECT_EQ(ws.subscribers.size(), 2u);

    std::vector<ColumnUse> map;
    ASSERT_EQ(ParseColumnMap("Mail=email", map), "");
    // With a map, the problem is the mapped column that is missing, and its text lists the
    // header's columns so the map can be corrected.
    const TableImportOutcome missing = ws.importTable(files.file("people.tsv"), &map, false);
    EXPECT_EQ(missing.problem, TableProblem::MapColumnMissing);
    EXPECT_EQ(missing.problemText,
              "the map names the column \"Mail\", which the file lacks (the columns found: \"Name\", \"Phone\")");
    EXPECT_EQ(test::Snapshot(dir.path()), before);
    // An import file that cannot be read is thrown as a FileError, not returned as a table
    // problem.
    EXPECT_THROW(ws.importTable(files.file("nothing.csv"), nullptr, false), FileError);
}

}  // namespace
}  // namespace listora
