// Segments: every operator against a small profile, the send history from real journals, and the
// file the segments are kept in.
#include <gtest/gtest.h>

#include <chrono>

#include "core/segments.h"
#include "core/send/journal.h"
#include "core/store/post_unit.h"
#include "core/text/text_file.h"
#include "temp_dir.h"

namespace listora {
namespace {

// Row i of the result is subscriber i in every expected list below. The ID is the email, and the
// last row leaves name, company and date empty for the is-empty cases.
Lines Fixture() {
    struct Row {
        const char* email;
        const char* name;
        const char* company;
        const char* date;
    };
    const Row rows[] = {
        {"ann@gmail.com", "Ann Archer", "Toronto Books", "2025/12/31/23:59:59"},
        {"BOB@Yahoo.com", "Bob Baker", "", "2026/01/01/00:00:00"},
        {"zoe@example.de", "Zo\xc3\xab M\xc3\xbcller", "M\xc3\x9cNCHEN GMBH", "2026/11/20/10:00:00"},
        {"dan@toronto.ca", "dan", "toronto hardware", "2026/12/10/08:30:00"},
        {"eve@example.org", "", "", ""},
    };
    Lines out;
    for (const Row& r : rows) {
        RPostUnit p;
        p.ID = r.email;
        p.email = r.email;
        p.name = r.name;
        p.company = r.company;
        p.date = r.date;
        p.status = "old";
        out.push_back(PostUnitToText(p));
    }
    return out;
}

TimePoint Now() {  // 2026-12-13 12:00 local time
    std::tm tm{};
    // Years count from 1900 and months from zero, so 126 and 11 mean 2026 and December; a tm_isdst
    // of -1 lets mktime work out daylight saving.
    tm.tm_year = 126;
    tm.tm_mon = 11;
    tm.tm_mday = 13;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// A text that does not parse fails the test and is left out of the segment, so the match still
// runs on the rest. Setting any joins the conditions with or, as the call that gives rows 0 and 3
// shows.
std::vector<std::size_t> Rows(const Lines& subscribers, const std::vector<std::string>& conditions, bool any = false,
                              const SendHistory* history = nullptr) {
    Segment s{"t", any, {}};
    for (const std::string& text : conditions) {
        std::string error;
        const auto c = ParseCondition(text, error);
        EXPECT_TRUE(c.has_value()) << text << ": " << error;
        if (c) s.conditions.push_back(*c);
    }
    // Every match uses the same Now(), so within-days 30 counts back from 13 December: 20 November
    // and 10 December are inside, 1 January is not.
    return MatchingRows(subscribers, s, history, Now());
}

using R = std::vector<std::size_t>;

TEST(Segments, EveryOperatorLetterCaseDatesAndEmptyFields) {
    const Lines subs = Fixture();
    // Each case pairs condition texts with the fixture rows expected. When there are several
    // conditions all must hold, so ends-with .com (rows 0 and 1) and after 2025-12-31 (rows 1 to
    // 3) leave row 1.
    const std::pair<std::vector<std::string>, R> cases[] = {
        {{"userName is ann archer"}, {0}},
        {{"name = DAN"}, {3}},
        {{"userCompany contains toronto"}, {0, 3}},
        {{"userCompany contains m\xc3\xbcnchen"}, {2}},  // UTF-8, either case
        {{"userName contains Z\xc3\x96"}, {}},           // no "zö" in "Zoë Müller"
        {{"userName starts-with ZO\xc3\x8b"}, {2}},
        {{"userEmail ends-with .COM"}, {0, 1}},
        {{"domain is yahoo.com"}, {1}},
        {{"domain is-one-of gmail.com, toronto.ca ,x.org"}, {0, 3}},
        {{"userName is-empty"}, {4}},
        {{"not userName is-empty"}, {0, 1, 2, 3}},
        {{"date before 2026-01-01"}, {0}},  // across the year
        {{"date after 2025-12-31"}, {1, 2, 3}},
        {{"date within-days 30"}, {2, 3}},
        {{"date is-empty"}, {4}},
        {{"not date before 2026-01-01"}, {1, 2, 3, 4}},
        {{"domain ends-with .com", "date after 2025-12-31"}, {1}},
        {{"domain is gmail.com", "userName is dan", "date within-days 7"}, {}},
    };
    for (const auto& [conditions, rows] : cases) EXPECT_EQ(Rows(subs, conditions), rows) << conditions[0];
    EXPECT_EQ(Rows(subs, {"domain is gmail.com", "userName is dan"}, true), (R{0, 3}));
    EXPECT_EQ(Rows({}, {"userName is x"}), R{});

    // What is no condition says why.
    for (const char* wrong : {"", "colour is red", "userName resembles ann", "userName is", "date before yesterday",
                              "userName before 2026-01-01", "date within-days 0", "received", "soft-bounced now",
                              "mailed-since 2026-13-01", "userName is-empty x"}) {
        // Each text must be refused and must say why in a non-empty error.
        std::string error;
        EXPECT_FALSE(ParseCondition(wrong, error).has_value()) << wrong;
        EXPECT_FALSE(error.empty()) << wrong;
    }
}

TEST(Segments, TheSendHistoryAndTheFileTheyAreKeptIn) {
    test::TempDir dir;
    const DataFolder folder(dir.path());
    const Lines subs = Fixture();
    JournalLetter letter;
    letter.profileId = "shop";
    letter.message.mode = "text";
    letter.message.subject = "News";
    // The journal takes fixture rows 0, 1 and 3, so its indexes 0, 1 and 2 stand for those rows;
    // it is dated 20 days before Now().
    auto journal =
        SendJournal::Create(folder, letter, {subs[0], subs[1], subs[3]}, Now() - std::chrono::hours(24 * 20));
    journal->outcome(0, {Outcome::Sent, 250, "", "ok", 1'700'000'000});
    journal->outcome(1, {Outcome::Sent, 250, "", "ok", 1'800'000'000});  // later than 2026-11-01
    // Row 3 was refused, so it counts neither as received nor for mailed-since, though its time is
    // as late as row 1's.
    journal->outcome(2, {Outcome::Permanent, 550, "5.1.1", "no", 1'800'000'000});
    JournalBounce soft;
    soft.index = 0;
    soft.kind = "soft";
    soft.status = "4.2.2";
    journal->bounce(soft);
    journal->event(JournalEvent::Finished);
    const std::string name = journal->path().substr(journal->path().rfind('/') + 1);
    // The journal object is dropped before SendHistory reads the folder.
    journal.reset();
    const SendHistory history = SendHistory::Read(folder, "shop");
    EXPECT_EQ(Rows(subs, {"received " + name}, false, &history), (R{0, 1}));
    // The condition also takes the journal's name with its last eight characters cut off.
    EXPECT_EQ(Rows(subs, {"received " + name.substr(0, name.size() - 8)}, false, &history), (R{0, 1}));  // no suffix
    EXPECT_EQ(Rows(subs, {"not received " + name}, false, &history), (R{2, 3, 4}));  // refused is not received
    EXPECT_EQ(Rows(subs, {"mailed-since 2026-11-01"}, false, &history), (R{1}));
    EXPECT_EQ(Rows(subs, {"not mailed-since 2026-11-01"}, false, &history), (R{0, 2, 3, 4}));
    EXPECT_EQ(Rows(subs, {"soft-bounced"}, false, &history), (R{0}));

    // Kept and read back as written, in order; a file of another kind is refused, not taken.
    std::vector<Segment> segments;
    for (const auto& [name, text] :
         {std::pair<std::string, std::string>{"Toronto\twith tab?", "userCompany contains toronto"},
          {"New", "date within-days 30"}}) {
        std::string error;
        // The segment named New is the only one with any set, so the file must keep that flag for
        // each segment.
        segments.push_back({name, name == "New", {*ParseCondition(text, error)}});
    }
    // The profile is given as Shop, yet the file is shop_segments.txt, and LoadSegments finds it
    // again under Shop.
    SaveSegments(folder, "Shop", segments);
    EXPECT_TRUE(dir.exists("shop_segments.txt"));
    EXPECT_EQ(LoadSegments(folder, "Shop"), segments);
    // The name with a tab was saved and read back all the same; SegmentNameProblem is what reports
    // it.
    EXPECT_FALSE(SegmentNameProblem("Toronto\twith tab?").empty());
    EXPECT_TRUE(SegmentNameProblem("Toronto").empty());
    dir.write("shop_segments.txt", "something else\n");
    EXPECT_THROW(LoadSegments(folder, "Shop"), FileError);
    // A profile without a segments file gives no segments rather than an error.
    EXPECT_TRUE(LoadSegments(folder, "other").empty());
}

}  // namespace
}  // namespace listora
