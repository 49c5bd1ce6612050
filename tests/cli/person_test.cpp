// A person's data on request, through the real listora-cli: what the folder holds of one address,
// then its erasure, after which nothing of the address is left in any file.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>

#include "cli_fixture.h"
#include "core/send/journal.h"
#include "core/store/consent.h"
#include "core/store/inbox.h"
#include "core/store/post_unit.h"

namespace listora {
namespace {

// Builds one subscriber record as text; only the id, address and name vary, and the city, date and
// status are the same for every record. The same text goes into the subscriber file and the
// journal's recipients, so Ann's data sits in both.
std::string Record(const std::string& id, const std::string& email, const std::string& name) {
    RPostUnit r;
    r.ID = id;
    r.email = email;
    r.name = name;
    r.sect2 = "Toronto";
    r.date = "2026/12/01/10:00:00";
    r.status = "old";
    return PostUnitToText(r);
}

// sodium_base64_encoded_len counts room for the closing NUL that sodium_bin2base64 writes, so the
// buffer is trimmed at the first NUL. Without the trim, the search needle would end in a zero byte
// and could never be found.
std::string Base64(const std::string& text, int variant) {
    std::string out(sodium_base64_encoded_len(text.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                      variant);
    out.resize(out.find('\0'));
    return out;
}

// Spreads Ann's address over every kind of file the folder keeps, in mixed and lower case:
// records, consent, a send journal, a log, a suppression, the inbox and sealed items. Bob's data
// sits beside hers, so the tests can check that only her data is touched.
class PersonTest : public CliTest {
protected:
    void SetUp() override {
        AddShop();
        const DataFolder folder(data.path());
        // Ann's record keeps the address in mixed case, while every later entry uses lower case.
        // An export or erasure must therefore match the address without regard to case.
        data.write("shop_subscr.txt", Record("1", "Ann.Lee@Example.org", "Ann Lee") + "\r\n" +
                                          Record("2", "bob@example.org", "Bob") + "\r\n");
        AppendConsent(
            folder, "Shop",
            {{"ann.lee@example.org", "subscribed", "2026-12-01 09:59:00", "192.0.2.7", "https://shop.example/join", ""},
             {"ann.lee@example.org", "confirmed", "2026-12-01 10:00:00", "192.0.2.7", "", ""}});
        JournalLetter letter;
        letter.profileId = "Shop";
        letter.message.mode = "text";
        letter.message.subject = "December news";
        auto j = SendJournal::Create(
            folder, letter, {Record("1", "Ann.Lee@Example.org", "Ann Lee"), Record("2", "bob@example.org", "Bob")},
            std::chrono::system_clock::now());
        // The server's reply text carries Ann's address, and so does the bounce below. Any erasure
        // must clear free-text fields as well as the address fields.
        j->outcome(0, {Outcome::Sent, 250, "2.0.0", "queued as <ann.lee@example.org>", 1765000000});
        j->outcome(1, {Outcome::Sent, 250, "2.0.0", "queued", 1765000001});
        j->bounce({0, 1765003600, "5.1.1", true, "hard", "550 ann.lee@example.org: no such user", "r1"});
        j->bounce({0, 1765007200, "", true, "complaint", "marked as spam", "r2"});
        j.reset();
        // Tab-separated log lines, Ann's in mixed case, with Bob's line kept as a control.
        data.write("log.txt", "Ann.Lee@Example.org\trefused 550 no such user\r\nbob@example.org\tsent\r\n");
        ASSERT_EQ(Run({"suppress", "Shop", "ann.lee@example.org", "--reason", "hard bounce"}).code, 0);
        // A check's batch not merged yet (opening the profile merges it, into Ann's record: after
        // the last command).
        AppendToInbox(folder, "Shop", ReceiveKind::Subscribers, {Record("3", "ann.lee@example.org", "Ann again")});
        // Two items the site sealed for a key the profile no longer has: nobody here can tell
        // whose they are.
        data.write("shop_unopened.txt", "sealed:v1:AAAA\r\nsealed:v1:BBBB\r\n");
    }
};

TEST_F(PersonTest, TheExportListsEveryRecordAndEvent) {
    // The address is asked for in upper case, yet the mixed-case record is expected in the output,
    // so the lookup folds case.
    Result r = Run({"person", "Shop", "ANN.LEE@example.org", "--export"});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* expected :
         {"Subscriber record: e-mail Ann.Lee@Example.org, name Ann Lee", "userSect2 Toronto", "Waiting to be merged:",
          "Consent: subscribed at 2026-12-01 09:59:00 from 192.0.2.7 on https://shop.example/join",
          "Consent: confirmed at 2026-12-01 10:00:00 from 192.0.2.7", "Send \"December news\"", ": sent at ",
          "Bounce (hard)", "Complaint of", "Suppressed since", "hard bounce", "Send log: Ann.Lee@Example.org",
          "Sealed for a key this profile lacks: 2 items kept unopened in shop_unopened.txt"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
    // Bob shares the send journal and the log with Ann, so this checks that shared files are
    // filtered per address.
    EXPECT_EQ(r.out.find("bob@"), std::string::npos) << r.out;  // nobody else's data

    r = Run({"person", "Shop", "ann.lee@example.org", "--export", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    // In JSON the address comes out folded to lower case, and "erased" stays false because no
    // erasure has run yet.
    for (const char* expected : {"\"address\":\"ann.lee@example.org\"", "\"userSect2\":\"Toronto\"",
                                 "\"event\":\"confirmed\"", "\"outcome\":\"sent\"", "\"kind\":\"complaint\"",
                                 "\"reason\":\"hard bounce\"", "\"erased\":false", "\"sealedUnopened\":2"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
    // With --all-profiles no profile is named, and each profile's findings come under a "Profile
    // <name>" heading line.
    EXPECT_NE(Run({"person", "ann.lee@example.org", "--all-profiles", "--export"}).out.find("\nProfile Shop\n"),
              std::string::npos);
    // Exit status 2 (usage) when neither --export nor --erase is given; status 1 when the profile
    // does not exist.
    EXPECT_EQ(Run({"person", "Shop", "ann.lee@example.org"}).code, 2);  // --export or --erase
    EXPECT_EQ(Run({"person", "Nope", "ann.lee@example.org", "--export"}).code, 1);
}

TEST_F(PersonTest, AfterTheErasureNoFileHoldsTheAddressAndItIsNeverAddedAgain) {
    // Kept so that the send listing can be compared after the erasure, which must leave each
    // send's counts as they were.
    const std::string sendsBefore = Run({"sends", "Shop"}).out;
    // Not on a terminal: only with --yes.
    Result r = Run({"person", "Shop", "ann.lee@example.org", "--erase"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("--yes"), std::string::npos) << r.err;
    r = Run({"person", "Shop", "Ann.Lee@example.org", "--erase", "--yes"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The output says the suppression is now kept as a keyed hash rather than as the address.
    EXPECT_NE(r.out.find("keyed hash"), std::string::npos) << r.out;
    // The files are named as the folder holds them; the sealed items, which no key here opens,
    // are named too, as the erasure could not look into them.
    for (const char* named : {"\n  shop_subscr.txt\n", "\n  shop_suppress.txt\n", "\n  shop_consent.txt\n",
                              "shop_unopened.txt keeps 2 items sealed for a key the profile lacks"})
        EXPECT_NE(r.out.find(named), std::string::npos) << named << "\n" << r.out;
    // The sealed items stay byte for byte as they were, because no key here can open them to look
    // inside.
    EXPECT_EQ(data.read("shop_unopened.txt"), "sealed:v1:AAAA\r\nsealed:v1:BBBB\r\n");

    const std::string address = "ann.lee@example.org";
    // The forms are the address, its percent-encoded form, both base64 alphabets and the name.
    // Both the needle and the file text are folded to lower case, so every case variant of each
    // form also fails the test.
    const std::vector<std::string> forms = {address,
                                            "Ann.Lee@Example.org",
                                            "ann.lee%40example.org",
                                            Base64(address, sodium_base64_VARIANT_ORIGINAL),
                                            Base64(address, sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                                            "Ann Lee"};
    // The walk goes into subfolders too, so no file anywhere under the data folder escapes the
    // search.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data.path())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string lower = text;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const std::string& f : forms) {
            std::string needle = f;
            for (char& c : needle) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_EQ(lower.find(needle), std::string::npos) << f << " in " << entry.path();
        }
    }
    // Bob is untouched, each send keeps its counts, and the person is suppressed by a hash.
    EXPECT_EQ(Run({"subscribers", "Shop"}).out, "bob@example.org\tBob\told\n");
    EXPECT_EQ(Run({"sends", "Shop"}).out, sendsBefore);
    EXPECT_NE(Run({"suppressed", "Shop"}).out.find("erased:"), std::string::npos);
    // Ann's address, re-added in upper case, is refused as suppressed. The hashed suppression
    // therefore still matches once the case is folded.
    io.write("again.txt", "ANN.LEE@example.org\n");
    r = Run({"add", "Shop", io.file("again.txt")});
    EXPECT_EQ(r.out, "Added 0 of 1 entries (0 already subscribed, 1 unsubscribed or suppressed).\n");
    EXPECT_NE(Run({"person", "Shop", address, "--export"}).out.find("Erased on request"), std::string::npos);
}

}  // namespace
}  // namespace listora
