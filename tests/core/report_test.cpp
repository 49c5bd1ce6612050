// The report of a profile from its lists and journals: known numbers from a fixture of three
// sends, and a picture an XML parser reads.
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <regex>

#include <chrono>

#include "core/report.h"
#include "core/send/journal.h"
#include "core/store/post_unit.h"
#include "temp_dir.h"

namespace listora {
namespace {

TimePoint Day(int y, int m, int d) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(Report, ThreeSendsGiveTheirNumbersAndAPicture) {
    test::TempDir dir;
    const DataFolder folder(dir.path());
    Lines subscribers;
    for (int i = 0; i < 6; ++i) {
        RPostUnit p;
        p.ID = std::to_string(i);
        p.email = "s" + std::to_string(i) + "@x.org";
        p.name = "S & <" + std::to_string(i) + ">";
        p.date = i < 4 ? "2026/11/30/10:00:00" : "2026/12/08/10:00:00";  // two weeks
        subscribers.push_back(PostUnitToText(p));
    }
    SuppressionList suppressed;
    suppressed.add("s1@x.org", "2026/12/03/09:00:00", kReasonUnsubscribed);  // 2 days after the first send
    suppressed.add("s2@x.org", "2026/12/20/09:00:00", kReasonUnsubscribed);  // too late for any send
    suppressed.add("gone@x.org", "2026/12/01/09:00:00", "hard bounce");
    JournalLetter letter;
    letter.profileId = "shop";
    letter.message.mode = "text";
    auto send = [&](const char* subject, TimePoint when, const std::vector<Outcome>& outcomes) {
        letter.message.subject = subject;
        auto j = SendJournal::Create(folder, letter, Lines(subscribers.begin(), subscribers.begin() + 4), when);
        for (std::size_t i = 0; i < outcomes.size(); ++i) j->outcome(i, {outcomes[i], 250, "", "", 0});
        return j;
    };
    {
        auto j = send("December <news>", Day(2026, 12, 1),
                      {Outcome::Sent, Outcome::Sent, Outcome::Sent, Outcome::Permanent});
        JournalBounce hard{0, 0, "5.1.1", true, "hard", "", "k1"}, complaint{2, 0, "", true, "complaint", "", "k2"};
        j->bounce(hard);
        j->bounce(complaint);
        j->senderRefusal("example.net", "5.7.26", 1, "DMARC");
    }
    {
        auto j = send("Reminder", Day(2026, 12, 9), {Outcome::Sent, Outcome::Temporary, Outcome::Unknown});
        JournalBounce soft{0, 0, "4.2.2", false, "soft", "", "k3"};
        j->bounce(soft);
    }
    send("Stopped", Day(2026, 12, 10), {Outcome::Sent});

    const ProfileReport r = BuildReport(folder, "shop", subscribers, suppressed);
    EXPECT_EQ(r.subscribers, 6u);
    EXPECT_EQ(r.suppressed, 3u);
    ASSERT_EQ(r.sends.size(), 3u);
    const SendReport& a = r.sends[0];
    EXPECT_EQ(a.subject, "December <news>");
    EXPECT_EQ(std::vector<std::size_t>({a.recipients, a.sent, a.refused, a.unknown, a.notTried}),
              (std::vector<std::size_t>{4, 3, 1, 0, 0}));
    EXPECT_EQ(std::vector<std::size_t>({a.hardBounces, a.softBounces, a.complaints, a.senderSide, a.unsubscribed7Days}),
              (std::vector<std::size_t>{1, 0, 1, 1, 1}));
    const SendReport& b = r.sends[1];
    EXPECT_EQ(std::vector<std::size_t>({b.sent, b.refused, b.unknown, b.notTried, b.softBounces, b.unsubscribed7Days}),
              (std::vector<std::size_t>{1, 1, 1, 1, 1, 0}));
    EXPECT_EQ(r.sends[2].notTried, 3u);
    // The weeks from the first subscription to the last unsubscription, none left out.
    ASSERT_EQ(r.weeks.size(), 3u);
    EXPECT_EQ(r.weeks[0].week, "2026-11-30");
    // s1 left on the 3rd and is no subscriber at the first week's end; s2 leaves in the third.
    EXPECT_EQ(std::vector<std::size_t>({r.weeks[0].subscribed, r.weeks[0].unsubscribed, r.weeks[0].subscribers}),
              (std::vector<std::size_t>{4, 1, 3}));
    EXPECT_EQ(std::vector<std::size_t>({r.weeks[1].subscribed, r.weeks[1].unsubscribed, r.weeks[1].subscribers}),
              (std::vector<std::size_t>{2, 0, 5}));
    EXPECT_EQ(r.weeks[2].week, "2026-12-14");
    EXPECT_EQ(std::vector<std::size_t>({r.weeks[2].subscribed, r.weeks[2].unsubscribed, r.weeks[2].subscribers}),
              (std::vector<std::size_t>{0, 1, 4}));

    // The picture: well-formed XML, the subject escaped, a bar per send.
    for (const std::ptrdiff_t only : {std::ptrdiff_t(-1), std::ptrdiff_t(0)}) {
        const std::string svg = ReportSvg(r, only);
        xmlDocPtr doc = xmlReadMemory(svg.data(), static_cast<int>(svg.size()), "report.svg", nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        ASSERT_NE(doc, nullptr) << svg;
        EXPECT_STREQ(reinterpret_cast<const char*>(xmlDocGetRootElement(doc)->name), "svg");
        xmlFreeDoc(doc);
        EXPECT_NE(svg.find("December &lt;news&gt;"), std::string::npos);
        EXPECT_EQ(svg.find("Reminder") != std::string::npos, only < 0);
        // Each bar's caption stands clear of every bar: its glyphs (about 9 px above the
        // baseline) cross none of them.
        std::vector<double> bars, captions;
        const std::regex bar(R"re(<rect x="[0-9.]+" y="([0-9.]+)" width="[0-9.]+" height="22")re");
        const std::regex caption(R"re(<text x="[0-9]+" y="([0-9.]+)" font-size="10" fill="#444">)re");
        for (std::sregex_iterator m(svg.begin(), svg.end(), bar), end; m != end; ++m)
            bars.push_back(std::stod((*m)[1]));
        for (std::sregex_iterator m(svg.begin(), svg.end(), caption), end; m != end; ++m)
            captions.push_back(std::stod((*m)[1]));
        ASSERT_FALSE(bars.empty());
        ASSERT_EQ(captions.size(), only < 0 ? r.sends.size() : 1u);
        for (const double c : captions)
            for (const double b : bars)
                EXPECT_FALSE(c + 2 > b && c - 9 < b + 22) << "a caption at " << c << " crosses the bar at " << b;
    }
    // The weeks have their scales: the most new subscriptions a week (4) and the most
    // subscribers (5) are written beside the axes.
    const std::string all = ReportSvg(r, -1);
    EXPECT_NE(all.find("text-anchor=\"end\">4</text>"), std::string::npos) << all;
    EXPECT_NE(all.find("fill=\"#2a5db0\">5</text>"), std::string::npos) << all;
    EXPECT_NE(ReportSvg(ProfileReport{}).find("No send yet."), std::string::npos);
}

}  // namespace
}  // namespace listora
