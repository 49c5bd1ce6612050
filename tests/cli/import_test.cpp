// listora-cli import: a table from another list service, its dry run, its consent events and
// its refusals.
#include <gtest/gtest.h>

#include <string>

#include "cli_fixture.h"
#include "temp_dir.h"

namespace listora {
namespace {

// Each test starts with a Shop profile that has one subscriber, one unsubscribed address and one
// suppressed address, plus a table list.csv whose rows meet every outcome of an import.
class CliImport : public CliTest {
protected:
    void SetUp() override {
        AddShop();
        data.write("shop_subscr.txt",
                   "ID=1\x03"
                   "email=kept@x.org\x03name=Kim Old\x03status=old\r\n");
        data.write("shop_unsubscr.txt", "left@x.org\r\n");
        ASSERT_EQ(Run({"suppress", "Shop", "blocked@x.org"}).code, 0);
        // UTF-8 with a BOM and CR LF; a quoted company with a comma and quotes, a quoted name over
        // two lines.
        io.write("list.csv",
                 "\xEF\xBB\xBF"
                 "Email Address,First Name,Last Name,Company,OPTIN_TIME,OPTIN_IP,CONFIRM_TIME,CONFIRM_IP\r\n"
                 "ann@x.org,Ann,Lee,\"Lee, Sons & \"\"Co\"\"\",2024-01-02 10:00:00,192.0.2.1,2024-01-02 10:05:00,"
                 "192.0.2.2\r\n"
                 "KEPT@x.org,Kim,New,,,,,\r\n"
                 "left@x.org,L,,,,,,\r\n"
                 "blocked@x.org,B,,,,,,\r\n"
                 "not an address,N,,,,,,\r\n"
                 "\"Ann@X.org\",\"An\r\nother\",,,,,,\r\n"
                 "bo@x.org,Bo,,,,,,\r\n");
    }
};

TEST_F(CliImport, ADryRunListsEveryRowThenTheImportAddsAndRecordsConsent) {
    // The snapshot lets the dry run be proven to leave every file in the data folder untouched.
    const std::string before = test::Snapshot(data.path());
    // Both the dry run and the import print this column report first. First Name and Last Name
    // both go to userName and are joined, giving "Ann Lee".
    const std::string columns =
        io.file("list.csv") +
        ": UTF-8 with BOM, comma-separated; taking Email Address=email, Company=userCompany, "
        "OPTIN_TIME=optInTime, OPTIN_IP=optInFrom, CONFIRM_TIME=confirmTime, CONFIRM_IP=confirmFrom, "
        "First Name=userName, Last Name=userName.\n";
    Result r = Run({"import", "Shop", io.file("list.csv"), "--dry-run"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, columns +
                         "Dry run, nothing was changed: would add 2 of 7 rows (1 updated, 1 unsubscribed, "
                         "1 suppressed, 1 invalid, 1 repeated); 3 consent events to record.\n"
                         "  line 2: add ann@x.org\n"
                         "  line 3: update KEPT@x.org\n"
                         "  line 4: unsubscribed left@x.org\n"
                         "  line 5: suppressed blocked@x.org\n"
                         "  line 6: invalid not an address\n"
                         "  line 7: repeated Ann@X.org (first on line 2)\n"
                         "  line 9: add bo@x.org\n");
    EXPECT_EQ(test::Snapshot(data.path()), before);

    r = Run({"import", "Shop", io.file("list.csv")});
    ASSERT_EQ(r.code, 0) << r.err;
    // Unlike the dry run, the real import lists only rows it did not take, so the add and update
    // lines are gone.
    EXPECT_EQ(
        r.out,
        columns +
            "Added 2 of 7 rows (1 updated, 1 unsubscribed, 1 suppressed, 1 invalid, 1 repeated); 3 consent events "
            "recorded.\n"
            "  line 4: unsubscribed left@x.org\n"
            "  line 5: suppressed blocked@x.org\n"
            "  line 6: invalid not an address\n"
            "  line 7: repeated Ann@X.org (first on line 2)\n");
    EXPECT_EQ(Run({"subscribers", "Shop"}).out,
              "kept@x.org\tKim New\told\nann@x.org\tAnn Lee\told\nbo@x.org\tBo\told\n");
    EXPECT_NE(data.read("shop_subscr.txt").find("\"company=Lee, Sons & \"\"Co\"\"\""), std::string::npos)
        << data.read("shop_subscr.txt");
    const std::string consent =
        "ann@x.org\timported\t2024-01-02 10:00:00\t192.0.2.1\t\timported from list.csv: opted in at "
        "2024-01-02 10:00:00 from 192.0.2.1; confirmed at 2024-01-02 10:05:00 from 192.0.2.2\r\n"
        "kept@x.org\timported\tno record\tno record\t\timported from list.csv\r\n"
        "bo@x.org\timported\tno record\tno record\t\timported from list.csv\r\n";
    EXPECT_EQ(data.read("shop_consent.txt"), consent);

    // Again, for a script: nothing new, nothing recorded twice.
    r = Run({"import", "Shop", io.file("list.csv"), "--json"});
    // On a second run all three addresses are already present with the same values, so they count
    // as unchanged, no consent event is made, and the consent file must stay byte for byte the
    // same.
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"rows\":7,\"added\":0,\"updated\":0,\"unchanged\":3,\"unsubscribed\":1,\"suppressed\":1,"
                         "\"invalid\":1,\"repeated\":1,\"consentEvents\":0,\"notes\":[{\"line\":4,\"action\":"
                         "\"unsubscribed\",\"text\":\"left@x.org\"},"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{\"line\":7,\"action\":\"repeated\",\"text\":\"Ann@X.org\",\"firstLine\":2}]}\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(data.read("shop_consent.txt"), consent);
}

TEST_F(CliImport, AMapChoosesTheColumnsAndWhatCannotBeImportedIsRefused) {
    // This tab-separated file has no column the import recognises as e-mail without a map.
    io.write("people.tsv", "Mail\tWho\tTown\nzed@x.org\tZed\tOslo\n");
    const std::string before = test::Snapshot(data.path());
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;  // what standard error says
    } cases[] = {
        {{"import", "Shop", io.file("people.tsv")},
         1,
         io.file("people.tsv") + ": no column holds the e-mail addresses (the columns found: \"Mail\", \"Who\", "
                                 "\"Town\"); nothing was imported. Name it with --map \"COLUMN=email\".\n"},
        {{"import", "Shop", io.file("people.tsv"), "--map", "Email=email"},
         1,
         io.file("people.tsv") + ": the map names the column \"Email\", which the file lacks (the columns found: "
                                 "\"Mail\", \"Who\", \"Town\"); nothing was imported.\n"},
        {{"import", "Shop", io.file("people.tsv"), "--map", "Mail=email,Who=nickname"},
         2,
         "listora-cli: --map: 'nickname' is no target"},
        {{"import", "Shop", io.file("people.tsv"), "--map", "Mail"}, 2, "listora-cli: --map: 'Mail' is not"},
        {{"import", "Shop"}, 2, "listora-cli: "},
        {{"import", "Nope", io.file("people.tsv")}, 1, "Nope"},
        {{"import", "Shop", io.file("missing.csv")}, 1, "listora-cli: "},
    };
    // Bad data ends with code 1 and bad usage with code 2, and the unchanged snapshot shows that
    // no refused case wrote anything.
    for (const Case& c : cases) {
        const Result r = Run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.back();
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(test::Snapshot(data.path()), before) << c.args.back();
    }

    // Map keys match column names regardless of case, as with mail and TOWN, and a space after a
    // comma is accepted. userSect0 is stored as the field sect0.
    const Result r =
        Run({"--quiet", "import", "Shop", io.file("people.tsv"), "--map", "mail=email, who=userName, TOWN=userSect0"});
    ASSERT_EQ(r.code, 0) << r.err;
    // --quiet drops the column report but keeps the one-line summary.
    EXPECT_EQ(r.out, "Added 1 of 1 row.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_NE(data.read("shop_subscr.txt").find("email=zed@x.org\x03name=Zed\x03"), std::string::npos);
    EXPECT_NE(data.read("shop_subscr.txt").find("sect0=Oslo"), std::string::npos);
    EXPECT_FALSE(data.exists("shop_consent.txt"));  // no consent column, no event
}

}  // namespace
}  // namespace listora
