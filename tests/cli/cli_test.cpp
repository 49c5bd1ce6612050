// listora-cli end to end: the real binary on real files in a scratch folder.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"
#include "core/send/send_session.h"
#include "core/workspace.h"
#include "fake_script.h"
#include "fake_smtp.h"
#include "smtp_test_server.h"
#include "temp_dir.h"

namespace listora {
namespace {

// Help exits 0, and each malformed command line exits 2.
TEST_F(CliTest, HelpAndUsageErrors) {
    Result r = Run({"--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("profile add"), std::string::npos);
    r = Run({"profile", "add", "--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("--login"), std::string::npos);
    // In order: an unknown command, a surplus argument, a missing profile name, an unknown option,
    // an option with no value, and no arguments at all.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"frobnicate"},
                                                {"profiles", "extra"},
                                                {"profile", "add"},
                                                {"servers", "add", "--bogus", "x"},
                                                {"profile", "add", "X", "--login"},
                                                {}}) {
        r = Run(bad);
        EXPECT_EQ(r.code, 2) << r.err;
    }
    EXPECT_EQ(test::Snapshot(data.path()), "");  // nothing written by any of these
}

TEST_F(CliTest, ProfileLifecycle) {
    AddShop();
    Result r = Run({"profiles"});
    EXPECT_EQ(r.out, "Shop\tMain list\n");
    // The profile just added becomes the open one, stored with CRLF line ends.
    EXPECT_EQ(data.read("generalset.txt"), "profile=Shop\r\n");
    EXPECT_EQ(data.read("shopstucture.txt").substr(0, 12), "userEmail=\r\n");

    // Profile IDs are compared regardless of letter case, so "shop" collides with "Shop"; the
    // refusal exits 1, not the usage code 2.
    r = Run({"profile", "add", "shop", "--login", "x", "--password", "y", "--url", "z"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "A profile with the specified ID already exists. Please choose another ID.\n");
    // A missing password is a validation error (exit 1), unlike a malformed command line.
    r = Run({"profile", "add", "New", "--login", "x", "--url", "z"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "You have not entered a Password for the server.\n");

    // Values are trimmed (" Your name " is stored as "Your name"), and only the first '=' splits,
    // so "userSect0=a=b" keeps "a=b" as its value.
    ASSERT_EQ(Run({"profile", "fields", "Shop", "userName= Your name ", "userSect0=a=b"}).code, 0);
    const std::string structure = data.read("shopstucture.txt");
    EXPECT_NE(structure.find("\r\nuserName=Your name\r\n"), std::string::npos);
    EXPECT_NE(structure.find("\r\nuserSect0=a=b\r\n"), std::string::npos);
    // A field name the structure does not have is a usage error.
    EXPECT_EQ(Run({"profile", "fields", "Shop", "userNope=x"}).code, 2);

    ASSERT_EQ(Run({"profile", "edit", "Shop", "--server-kind", "linux"}).code, 0);
    // Profile fields are separated by \x03, and the server kind is stored right after the URL.
    EXPECT_NE(data.read("profiles.txt").find("http://site/s.php\x03linux\x03"), std::string::npos);
    // Edit needs the exact case of the ID, while delete below accepts "SHOP".
    EXPECT_EQ(Run({"profile", "edit", "SHOP", "--login", "x"}).code, 1);  // exact case to open

    data.write("shop_subscr.txt", "x\r\n");
    // Without --yes, a profile that still has a subscriber file is not deleted: exit 1 and the
    // file stays.
    r = Run({"profile", "delete", "SHOP"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(data.exists("shop_subscr.txt"));
    data.write("shop_subscr.checking", "");  // the lock a finished check left
    r = Run({"profile", "delete", "SHOP", "--yes"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The message names the file as it is on disk; no free check lock is left behind.
    EXPECT_NE(r.out.find("Its suppression list (shop_suppress.txt) stays"), std::string::npos) << r.out;
    EXPECT_FALSE(data.exists("shop_subscr.checking"));
    // The deletion removes the profile line, its subscriber file and its structure file.
    EXPECT_EQ(data.read("profiles.txt"), "");
    EXPECT_FALSE(data.exists("shop_subscr.txt"));
    EXPECT_FALSE(data.exists("shopstucture.txt"));
    EXPECT_EQ(data.read("generalset.txt"), "profile=Shop\r\n");  // left as it was
    // A second delete finds nothing and fails with exit 1.
    r = Run({"profile", "delete", "Shop", "--yes"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "There is no profile to delete.\n");
}

// Listings and exports hand another tool every field the form collects, the date and the ID, and
// say who may not be mailed: a bounced and a complaining address are marked, or left out.
TEST_F(CliTest, ExportsCarryEveryFieldAndMarkTheSuppressed) {
    AddShop();
    ASSERT_EQ(Run({"profile", "fields", "Shop", "userEmail=E-mail", "userName=Name", "userCompany=Company",
                   "userSect0=Town", "userSect1=Topic"})
                  .code,
              0);
    // Records are \x03-separated key=value fields, one per CRLF line.
    data.write("shop_subscr.txt",
               "ID=1\x03"
               "email=ann@x.org\x03name=Ann\x03"
               "company=Oak\x03"
               "date=2026/12/01/10:00:00\x03sect0=Oslo\x03"
               "sect1=news\x03status=old\r\n"
               "ID=2\x03"
               "email=bob@x.org\x03name=Bob\x03"
               "company=Elm\x03"
               "date=2026/12/02/10:00:00\x03sect0=Rome\x03"
               "sect1=deals\x03status=old\r\n"
               "ID=3\x03"
               "email=cy@x.org\x03name=Cy\x03"
               "company=Ash\x03"
               "date=2026/12/03/10:00:00\x03sect0=Lima\x03"
               "sect1=news\x03status=old\r\n");
    ASSERT_EQ(Run({"suppress", "Shop", "bob@x.org", "--reason", "hard bounce 5.1.1"}).code, 0);
    ASSERT_EQ(Run({"suppress", "Shop", "CY@x.org", "--reason", "complaint"}).code, 0);
    // Columns are the form's fields in order, then date, ID, status and the suppression reason,
    // which is empty when the address is not suppressed.
    const std::string header = "email,name,company,sect0,sect1,date,ID,status,suppressed\r\n";
    const std::string ann = "ann@x.org,Ann,Oak,Oslo,news,2026/12/01/10:00:00,1,old,\r\n";
    const std::string all = header + ann +
                            "bob@x.org,Bob,Elm,Rome,deals,2026/12/02/10:00:00,2,old,hard bounce 5.1.1\r\n" +
                            "cy@x.org,Cy,Ash,Lima,news,2026/12/03/10:00:00,3,old,complaint\r\n";
    EXPECT_EQ(Run({"subscribers", "Shop", "--format", "csv"}).out, all);
    // Exporting to "-" writes to standard output, with the same CSV the listing gives.
    EXPECT_EQ(Run({"export", "Shop", "-", "--format", "csv"}).out, all);
    // With --exclude-suppressed, bob (bounce) and cy (complaint) drop out and only ann remains.
    EXPECT_EQ(Run({"export", "Shop", "-", "--format", "csv", "--exclude-suppressed"}).out, header + ann);
    const Result tsv = Run({"subscribers", "Shop", "--format", "tsv", "--exclude-suppressed"});
    // TSV lines end with LF while CSV lines end with CRLF.
    EXPECT_EQ(tsv.out,
              "email\tname\tcompany\tsect0\tsect1\tdate\tID\tstatus\tsuppressed\n"
              "ann@x.org\tAnn\tOak\tOslo\tnews\t2026/12/01/10:00:00\t1\told\t\n");
    const std::string json = Run({"subscribers", "Shop", "--json"}).out;
    // In JSON, suppressed is a boolean and a suppressed record also carries suppressedReason.
    EXPECT_NE(json.find("{\"email\":\"bob@x.org\",\"name\":\"Bob\",\"company\":\"Elm\",\"sect0\":\"Rome\","
                        "\"sect1\":\"deals\",\"date\":\"2026/12/02/10:00:00\",\"ID\":\"2\",\"status\":\"old\","
                        "\"suppressed\":true,\"suppressedReason\":\"hard bounce 5.1.1\"}"),
              std::string::npos)
        << json;
    // An address that is not suppressed ends with false and has no reason key.
    EXPECT_NE(json.find("\"ID\":\"1\",\"status\":\"old\",\"suppressed\":false}"), std::string::npos) << json;
    EXPECT_EQ(json.find("psw"), std::string::npos);  // never the password
}

TEST_F(CliTest, ListsShowWithoutWriting) {
    AddShop();
    // The whole "name=Ann Lee" field is quoted in the file; the listing shows the value without
    // the quotes.
    data.write("shop_subscr.txt",
               "ID=1\x03"
               "email=a@x\x03\"name=Ann Lee\"\x03status=new\r\nID=2\x03"
               "email=b@x\r\n");
    data.write("shop_unsubscr.txt", "gone@x\r\nGONE2@x\r\n");
    const std::string before = test::Snapshot(data.path());
    Result r = Run({"subscribers", "Shop"});
    EXPECT_EQ(r.code, 0);
    // A record without name or status still gets its empty columns: b@x shows as "b@x", tab, tab.
    EXPECT_EQ(r.out, "a@x\tAnn Lee\tnew\nb@x\t\t\n");
    r = Run({"unsubscribers", "Shop"});
    // Unsubscribers print in file order, with their letter case as stored.
    EXPECT_EQ(r.out, "gone@x\nGONE2@x\n");
    // An unknown profile exits 1.
    EXPECT_EQ(Run({"subscribers", "Nope"}).code, 1);
    EXPECT_EQ(test::Snapshot(data.path()), before);
}

TEST_F(CliTest, SmtpServers) {
    Result r = Run({"servers", "add", "--name", "Home", "--host", "smtp.home", "--port", "587"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(Run({"servers", "add", "--name", "Work \"main\"", "--host", "smtp.work"}).code, 0);
    r = Run({"servers"});
    // The first server added becomes the default, marked "* ".
    EXPECT_EQ(r.out.substr(0, 2), "* ");  // the first server is the default
    // A server added without --port is listed on port 25, and its name keeps its double quotes.
    EXPECT_NE(r.out.find("\n  Work \"main\"\tsmtp.work:25\t"), std::string::npos);

    ASSERT_EQ(Run({"servers", "default", "Work \"main\""}).code, 0);
    r = Run({"servers"});
    EXPECT_EQ(r.out.substr(0, 2), "  ");
    EXPECT_NE(r.out.find("\n* Work"), std::string::npos);

    // An empty name is a usage error: the message carries the program-name prefix and the --help
    // hint.
    r = Run({"servers", "add", "--name", "", "--host", "h"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err,
              "listora-cli: You have not entered the name of the SMTP server.\nRun 'listora-cli --help' for usage.\n");
    r = Run({"servers", "edit", "Nope", "--host", "x"});
    EXPECT_EQ(r.err, "You have not chosen a SMTP server to edit.\n");
    // A port with trailing non-digits is refused as a usage error.
    r = Run({"servers", "add", "--name", "Bad", "--host", "h", "--port", "25a"});
    EXPECT_EQ(r.code, 2);

    ASSERT_EQ(Run({"servers", "delete", "Work \"main\""}).code, 0);
    r = Run({"servers"});
    // Deleting the default makes the first remaining server the default.
    EXPECT_EQ(r.out.substr(0, 8), "* Home\ts");  // the default moved to the first one left
    const std::string vdb = data.read("smtp.vdb");
    // The rewritten file keeps a CRLF after its last record.
    EXPECT_EQ(vdb.substr(vdb.size() - 2), "\r\n");

    // A corrupt port in the stored file makes even a listing fail with exit 1, naming the file,
    // line and value.
    data.write("smtp.vdb", "name=x\x03port=oops\r\n");
    r = Run({"servers"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("smtp.vdb, line 1: 'oops' is not a valid integer value"), std::string::npos);
}

TEST_F(CliTest, ListTools) {
    AddShop();
    data.write("shop_subscr.txt",
               "ID=1\x03"
               "email=a@x.org\x03status=old\r\n");
    // b, a, b, B with no final newline: duplicates are dropped regardless of case, leaving b and
    // a; a is already subscribed, so 1 of 2 is added and 2 duplicates are removed.
    io.write("in.txt", "b@x.org\r\na@x.org\r\nb@x.org\r\nB@x.org");
    Result r = Run({"add", "Shop", io.file("in.txt"), "--remove-duplicates"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The counts give the total after de-duplication (2), not the 4 lines read.
    EXPECT_EQ(r.out, "Added 1 of 2 entries (1 already subscribed, 2 duplicates removed).\n");
    r = Run({"subscribers", "Shop"});
    // New entries appear with status old.
    EXPECT_EQ(r.out, "a@x.org\t\told\nb@x.org\t\told\n");
    // Without --remove-duplicates too: one subscriber an address, letter case aside.
    io.write("case.txt", "C@x.org\nc@x.org\nBee <B@X.ORG>\n");
    r = Run({"add", "Shop", io.file("case.txt")});
    EXPECT_EQ(r.out, "Added 1 of 3 entries (1 already subscribed, 1 name updated, 1 repeated in the file).\n");
    EXPECT_EQ(Run({"subscribers", "Shop"}).out, "a@x.org\t\told\nb@x.org\tBee\told\nC@x.org\t\told\n");
    EXPECT_EQ(Run({"add", "Shop", io.file("missing.txt")}).code, 1);

    // Lines that are not one address are refused with their numbers; suppressed ones left out.
    ASSERT_EQ(Run({"suppress", "Shop", "Gone@x.org"}).code, 0);
    EXPECT_EQ(Run({"suppressed", "Shop"}).out.substr(0, 11), "gone@x.org\t");
    io.write("mixed.txt", "Dee <d@x.org>\n\n# comment\na@b.example,c@d.example\ngone@x.org\n");
    r = Run({"add", "Shop", io.file("mixed.txt")});
    // Any refused line makes the run exit 1 even though one entry was added; the refused lines are
    // listed with their numbers on standard error.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Added 1 of 5 entries (0 already subscribed, 1 unsubscribed or suppressed, 3 not one address).\n");
    EXPECT_EQ(r.err,
              "Checked 3 of 3 entries\nLines that are not one address were left out:\n  line 2: \n"
              "  line 3: # comment\n  line 4: a@b.example,c@d.example\n");
    EXPECT_EQ(Run({"subscribers", "Shop"}).out.find("gone@"), std::string::npos);
    // Lifting a suppression also matches regardless of case.
    EXPECT_EQ(Run({"unsuppress", "Shop", "GONE@x.org"}).out, "Lifted the suppression of 1 address.\n");
    EXPECT_EQ(Run({"suppressed", "Shop"}).out, "");
    ASSERT_EQ(Run({"delete", "Shop", "--subscribers", "d@x.org"}).code, 0);

    // Edit sets form fields by address; as in profile fields, "userSect2=x=y" keeps "x=y" as the
    // value.
    ASSERT_EQ(Run({"edit", "Shop", "b@x.org", "userName=Bea Smith", "userSect2=x=y"}).code, 0);
    r = Run({"subscribers", "Shop"});
    EXPECT_EQ(r.out, "a@x.org\t\told\nb@x.org\tBea Smith\told\nC@x.org\t\told\n");
    EXPECT_EQ(Run({"edit", "Shop", "nobody@x.org", "userName=x"}).code, 1);
    // ID is not an editable field, so this is a usage error.
    EXPECT_EQ(Run({"edit", "Shop", "b@x.org", "ID=x"}).code, 2);

    // An export keeps the name given, and writes over a file only when told.
    io.write("Out.TXT", "precious");
    // An existing target is not overwritten without --force: exit 1 and the old content is kept.
    r = Run({"export", "Shop", io.file("Out.TXT"), "--with-name", " ;;"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("exists; nothing was written (give --force to write over it)"), std::string::npos) << r.err;
    EXPECT_EQ(io.read("Out.TXT"), "precious");
    r = Run({"export", "Shop", io.file("Out.TXT"), "--with-name", " ;;", "--force"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The export writes each address, a ';' and the name, with CRLF line ends.
    EXPECT_EQ(io.read("Out.TXT"), "a@x.org;\r\nb@x.org;Bea Smith\r\nC@x.org;\r\n");
    // The file keeps the name as given: no lower-cased Out.TXT appears.
    EXPECT_FALSE(std::filesystem::exists(io.file("out.txt")));
    // A target in a folder that does not exist fails with exit 1.
    r = Run({"export", "Shop", io.file("nofolder/out.txt")});
    EXPECT_EQ(r.code, 1);

    // Only exact duplicate lines are dropped: the second x and the second empty line go, and " X"
    // stays because it differs in case and by its leading space. Output uses CRLF.
    io.write("dups.txt", "x\ny\nx\n\n\n X");
    r = Run({"dedup", io.file("dups.txt"), io.file("clean.txt")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(io.read("clean.txt"), "x\r\ny\r\n\r\n X\r\n");
}

TEST_F(CliTest, ChecksAgainstTheScript) {
    test::FakeScript script("bob", "pw", "Shop");
    ASSERT_EQ(Run({"profile", "add", "Shop", "--login", "bob", "--password", "pw", "--url", script.url()}).code, 0);
    Result r = Run({"check", "Shop"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "There are no new subscribers.\n");

    // 25 new subscribers with IDs 1 to 25, more than one batch of 10.
    for (int i = 1; i <= 25; ++i)
        script.addSubscriber("ID=" + std::to_string(i) +
                             "\x03"
                             "email=u" +
                             std::to_string(i) + "@x\x03status=new");
    r = Run({"check", "Shop"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "New subscribers: 25, updated: 0.\n");
    // Off a terminal, progress goes to standard error as one final line.
    EXPECT_EQ(r.err, "Retrieved 25 of 25 records\n");  // off a terminal: one line at the end of short work
    r = Run({"subscribers", "Shop"});
    // The record received last is listed first, and saved records change from new to old.
    EXPECT_EQ(r.out.substr(0, 21), "u25@x\t\told\nu24@x\t\told");  // the last received first, saved

    for (const char* a : {"U3@X", "u4@x", "nobody@x"}) script.addUnsubscriber(a);
    r = Run({"check-unsubscribers", "Shop"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Unsubscription requests are stored in lower case (U3@X becomes u3@x), the latest one listed
    // first.
    EXPECT_EQ(Run({"unsubscribers", "Shop"}).out, "nobody@x\nu4@x\nu3@x\n");
    r = Run({"remove-unsubscribed", "Shop", "u3@x"});
    EXPECT_EQ(r.out, "Removed 1 subscriber.\n");
    // The JSON run removes the remaining match, u4@x; nobody@x is no subscriber, yet the pending
    // requests are cleared.
    r = Run({"remove-unsubscribed", "Shop", "--json"});
    EXPECT_EQ(r.out, "{\"removed\":1}\n");
    EXPECT_EQ(Run({"unsubscribers", "Shop"}).out, "");
    // Nothing left to remove: no failure, so a cron script with set -e goes on.
    r = Run({"remove-unsubscribed", "Shop"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "No unsubscription requests: nothing to remove.\n");
    // Deleting needs --subscribers; each address found is removed, and the count is reported.
    r = Run({"delete", "Shop", "--subscribers", "u1@x", "u2@x"});
    EXPECT_EQ(r.out, "Deleted 2 entries.\n");
    // When no address matches, nothing is deleted and the run exits 1.
    r = Run({"delete", "Shop", "--subscribers", "nobody@x"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "None of the addresses given is on the list; nothing was deleted.\n");
    // Without --subscribers the addresses are a usage error.
    EXPECT_EQ(Run({"delete", "Shop", "u1@x"}).code, 2);

    // A failure part-way: the first batch is kept and saved, the check reports the error.
    for (int i = 100; i < 115; ++i)
        script.addSubscriber("ID=" + std::to_string(i) +
                             "\x03"
                             "email=v" +
                             std::to_string(i) + "@x");
    // The first readin request goes through and every later one gets HTTP 500, so only the first
    // batch arrives.
    int reads = 0;
    script.setHook([&](const test::ScriptRequest& q) -> std::optional<test::ScriptAction> {
        if (q.step() == "readin" && ++reads > 1) return test::ScriptAction{500, ""};
        return std::nullopt;
    });
    r = Run({"check", "Shop"});
    EXPECT_EQ(r.code, 1);
    // Progress stops at 10 of 15, followed by the general error and a hint derived from the HTTP
    // status.
    EXPECT_EQ(r.err,
              "Retrieved 10 of 15 records\nThere was an error connecting to the server. Please make "
              "sure you have made the correct settings for this profile.\nThe site answered with HTTP "
              "status 500 (the script failed on the server): look at the site's error log.\n");
    // v109 lies in the first batch (v100 to v109), so what arrived before the failure was saved.
    EXPECT_NE(Run({"subscribers", "Shop"}).out.find("v109@x"), std::string::npos);

    // Every request now gets status 200 with "noauthorization" as the body; the check fails even
    // though the HTTP status is success.
    script.setHook([](const test::ScriptRequest&) {
        return std::optional<test::ScriptAction>({200, "noauthorization"});
    });
    EXPECT_EQ(Run({"check-unsubscribers", "Shop"}).code, 1);

    r = Run({"forms", "Shop", "--unsubscribe"});
    EXPECT_EQ(r.code, 0);
    // The unsubscribe form posts to the profile's script URL.
    EXPECT_NE(r.out.find("<FORM METHOD=\"POST\" ACTION=\"" + script.url() + "\">\r\n"), std::string::npos);
    EXPECT_NE(r.out.find("VALUE=\"unsubscribe\""), std::string::npos);
}

TEST_F(CliTest, SendsThroughTheRealServer) {
    test::SmtpTestServer server;
    AddShop();
    data.write("shop_subscr.txt",
               "ID=1\x03"
               "email=ann@x.org\x03name=Ann\r\n"
               "ID=2\x03"
               "email=ben@x.org\x03name=Ben\r\n");
    io.write("body.txt", "Hello <!=userName> (<!=userEmail>)\r\n");
    const std::vector<std::string> base{"send",   "Shop",     "--subject", "News",
                                        "--from", "me@x.org", "--text",    io.file("body.txt")};
    // With no SMTP server configured, send fails with exit 1 and names the command that adds one.
    Result r = Run(base);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "You have not specified any SMTP server through which the message could be sent.\n"
              "Add one with 'listora-cli servers add'.\n");
    ASSERT_EQ(Run({"servers", "add", "--name", "Test", "--host", "127.0.0.1", "--port", std::to_string(server.port()),
                   "--login", "user", "--password", "secret", "--security", "none", "--keep-connection"})
                  .code,
              0);

    std::vector<std::string> args = base;
    // A test send goes to one address and is personalised with the first subscriber's data.
    args.insert(args.end(), {"--test", "tester@x.org"});
    r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "The message has been sent successfully.\n");
    r = Run(base);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "The message has been sent successfully.\n"
              "Sent 2, refused 0 (0 for now), not one address 0, skipped 0, unknown 0, not tried 0 of 2.\n");
    // Message 0 is the test letter and messages 1 and 2 are the real send, in list order.
    auto got = server.messages(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].rcptTo, std::vector<std::string>{"tester@x.org"});
    EXPECT_EQ(got[0].body(), "Hello Ann (ann@x.org)\r\n");  // the first subscriber as sample
    EXPECT_EQ(got[2].body(), "Hello Ben (ben@x.org)\r\n");
    // No address failed, so the log stays empty.
    EXPECT_EQ(data.read("log.txt"), "");

    // A text list: each line personalised, a subscriber's with the record, a stranger's with the
    // name of its line; standard output holds the outcome alone.
    io.write("list.txt", "Carl Mole <carl@x.org>\r\nANN@x.org\r\n");
    args = base;
    args.insert(args.end(), {"--to-list", io.file("list.txt")});
    r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "The message has been sent successfully.\n"
              "Sent 2, refused 0 (0 for now), not one address 0, skipped 0, unknown 0, not tried 0 of 2.\n");
    got = server.messages(5);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[3].body(), "Hello Carl Mole (carl@x.org)\r\n");
    EXPECT_EQ(got[4].body(), "Hello Ann (ann@x.org)\r\n");

    // The sender: one address, or a name and an address; anything else stops before a connection.
    for (const char* bad : {"not an address", "a@x.org, b@x.org", "Shop <news@x.org", "<>"}) {
        std::vector<std::string> wrong = base;
        wrong[5] = bad;
        r = Run(wrong);
        EXPECT_EQ(r.code, 2) << bad;
        EXPECT_NE(r.err.find("--from takes one address"), std::string::npos) << r.err;
    }
    // A test recipient without an address is a usage error.
    r = Run({"send", "Shop", "--subject", "S", "--from", "me@x.org", "--text", io.file("body.txt"), "--test", "Tess"});
    EXPECT_EQ(r.code, 2) << r.err;
    args = base;
    args[5] = "Shop News <news@x.org>";
    args.insert(args.end(), {"--test", "Tess <tess@x.org>"});
    ASSERT_EQ(Run(args).code, 0);
    got = server.messages(6);
    ASSERT_EQ(got.size(), 6u);  // nothing went for the refused ones
    // The envelope sender is the bare address, and the From header keeps the display name.
    EXPECT_EQ(got[5].mailFrom, "news@x.org");
    EXPECT_EQ(got[5].rcptTo, std::vector<std::string>{"tess@x.org"});
    EXPECT_NE(got[5].header("From").find("Shop News"), std::string::npos) << got[5].header("From");
}

TEST_F(CliTest, FilesAreTheUsersAloneAndNoPlantedLinkIsFollowed) {
    // A data folder open to every local user: what the program writes there is not.
    ::chmod(data.path().c_str(), 0755);
    AddShop();
    io.write("list.txt", "ann@x.org\r\nben@x.org\r\n");
    ASSERT_EQ(Run({"add", "Shop", io.file("list.txt")}).code, 0);
    ASSERT_EQ(Run({"export", "Shop", io.file("out.txt")}).code, 0);
    for (const std::string name : {"shop_subscr.txt", "profiles.txt", "generalset.txt"}) {
        struct stat st {};
        ASSERT_EQ(::stat(data.file(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    struct stat st {};
    ASSERT_EQ(::stat(io.file("out.txt").c_str(), &st), 0);
    // The export gets no group or other permission bits.
    EXPECT_EQ(st.st_mode & 077, 0u);

    // A link planted where the lock goes is neither followed nor truncated.
    io.write("victim.txt", "precious\n");
    ::unlink(data.file("listora.lock").c_str());
    // A symbolic link replaces the lock file and points at a file outside the data folder.
    ASSERT_EQ(::symlink(io.file("victim.txt").c_str(), data.file("listora.lock").c_str()), 0);
    Result r = Run({"add", "Shop", io.file("list.txt")});
    // The run fails and names the symbolic link instead of writing through it.
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
    EXPECT_EQ(io.read("victim.txt"), "precious\n");
    ::unlink(data.file("listora.lock").c_str());

    // A link planted for the send journals: the send stops before any letter goes.
    test::SmtpTestServer server;
    AddPlainServer(server.port());
    std::filesystem::create_directory(io.file("elsewhere"));
    // The sends folder is replaced by a link to another folder before the send.
    std::filesystem::remove_all(data.file("sends"));
    ASSERT_EQ(::symlink(io.file("elsewhere").c_str(), data.file("sends").c_str()), 0);
    io.write("body.txt", "Hi\r\n");
    r = Run({"send", "Shop", "--subject", "S", "--from", "me@x.org", "--text", io.file("body.txt")});
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
    // Nothing is written through the link and no letter reaches the server.
    EXPECT_TRUE(std::filesystem::is_empty(io.file("elsewhere")));
    EXPECT_TRUE(server.messages().empty());
}

TEST_F(CliTest, FailedAddressesGoToTheLog) {
    test::FakeSmtpOptions o;
    // The fake server refuses RCPT for b and d.
    o.refuseRcpt = {"b@x.org", "d@x.org"};
    test::FakeSmtp fake(o);
    AddShop();
    ASSERT_EQ(Run({"servers", "add", "--name", "Fake", "--host", "127.0.0.1", "--port", std::to_string(fake.port()),
                   "--connections", "2"})
                  .code,
              0);
    io.write("list.txt", "a@x.org\nb@x.org\nc@x.org\nd@x.org\ne@x.org\n");
    io.write("page.html", "<p>Hi</p>");
    Result r = Run({"send", "Shop", "--subject", "S", "--from", "me@x.org", "--html", io.file("page.html"), "--to-list",
                    io.file("list.txt")});
    EXPECT_EQ(r.code, 1);
    // The last "Sent 3" marks the final summary line: 3 sent, 2 refused for good, 5 in all.
    EXPECT_EQ(r.out.substr(r.out.rfind("Sent 3")),
              "Sent 3, refused 2 (0 for now), not one address 0, skipped 0, "
              "unknown 0, not tried 0 of 5.\n");
    // A failed send exits 1 and points to the log and to --retry-failed.
    EXPECT_NE(r.err.find("The failed addresses are in log.txt ('listora-cli log')."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--retry-failed"), std::string::npos) << r.err;
    // The log command shows each failed address with its reason, while log.txt holds only the
    // addresses, one per CRLF line.
    EXPECT_EQ(Run({"log"}).out, "b@x.org\trefused 550 5.1.1 no such user\nd@x.org\trefused 550 5.1.1 no such user\n");
    EXPECT_EQ(data.read("log.txt"), "b@x.org\r\nd@x.org\r\n");
}

TEST_F(CliTest, ListingsSayWhatAnUnfinishedCheckLeftInTheInbox) {
    AddShop();
    data.write("shop_subscr.txt",
               "ID=1\x03"
               "email=ann@x.org\r\n");
    // What a check killed before its merge leaves: the batch on disk, the list not yet merged.
    data.write("shop_subscr.inbox",
               "ID=2\x03"
               "email=ben@x.org\r\nID=3\x03"
               "email=cy@x.org\r\n");
    const Result r = Run({"subscribers", "Shop"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Only merged records are listed; the inbox is reported on standard error with its count and
    // the command that finishes the merge.
    EXPECT_EQ(r.out, "ann@x.org\t\t\n");
    EXPECT_NE(r.err.find("2 records fetched by a check that did not finish wait in the inbox"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("'check Shop'"), std::string::npos) << r.err;
    EXPECT_EQ(data.read("shop_subscr.txt"),
              "ID=1\x03"
              "email=ann@x.org\r\n");  // a listing writes nothing
    // The unsubscriber listing gives no such warning.
    EXPECT_EQ(Run({"unsubscribers", "Shop"}).err, "");
}

TEST_F(CliTest, TlsOnAPlainPortSaysSo) {
    test::FakeSmtp plain;
    AddShop();
    // The server is set to TLS, but the fake only speaks plain SMTP.
    ASSERT_EQ(Run({"servers", "add", "--name", "Plain", "--host", "127.0.0.1", "--port", std::to_string(plain.port()),
                   "--security", "tls"})
                  .code,
              0);
    io.write("body.txt", "Hi\r\n");
    const Result r = Run(
        {"send", "Shop", "--subject", "S", "--from", "me@x.org", "--text", io.file("body.txt"), "--test", "t@x.org"});
    EXPECT_EQ(r.code, 1);
    // The error explains the mismatch in plain words instead of passing on the raw TLS library
    // text.
    EXPECT_NE(r.err.find("does not speak TLS on this port"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("wrong version number"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace listora

namespace listora {
namespace {

// A segment kept with the profile, listed, and sent to: exactly the matching subscribers, never
// one who is suppressed; a one-off --where does the same without being kept.
TEST_F(CliTest, ASegmentIsKeptListedAndSentToExactlyItsSubscribers) {
    test::SmtpTestServer server;
    AddShop();
    // Companies differ in case (Maple Books, maple works, MAPLE) so that "contains" is tested
    // without regard to case.
    data.write("shop_subscr.txt",
               "ID=1\x03"
               "email=ann@toronto.ca\x03name=Ann\x03"
               "company=Maple Books\x03"
               "date=2026/12/01/10:00:00\r\n"
               "ID=2\x03"
               "email=ben@x.org\x03name=Ben\x03"
               "company=maple works\x03"
               "date=2025/06/01/10:00:00\r\n"
               "ID=3\x03"
               "email=cal@toronto.ca\x03name=Cal\x03"
               "company=Oak\x03"
               "date=2026/12/02/10:00:00\r\n"
               "ID=4\x03"
               "email=dee@toronto.ca\x03name=Dee\x03"
               "company=MAPLE\x03"
               "date=2026/12/03/10:00:00\r\n");
    AddPlainServer(server.port());
    ASSERT_EQ(Run({"suppress", "Shop", "dee@toronto.ca"}).code, 0);
    // Both conditions must hold: ann and dee qualify, ben fails on the domain and cal on the
    // company; dee is suppressed, giving 1 now and 1 more.
    Result r = Run({"segment", "add", "Shop", "Toronto maples", "--where", "domain is toronto.ca", "--where",
                    "userCompany contains maple"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "Segment \"Toronto maples\": all of: domain is toronto.ca; userCompany contains maple "
              "(1 subscriber now; 1 more is suppressed or unsubscribed).\n");
    // A name that is already kept is refused with exit 1.
    EXPECT_EQ(Run({"segment", "add", "Shop", "Toronto maples", "--where", "domain is x.org"}).code, 1);  // kept name
    // An unknown field in a condition is a usage error.
    EXPECT_EQ(Run({"segment", "add", "Shop", "Bad", "--where", "colour is red"}).code, 2);
    r = Run({"segments", "Shop"});
    // The count is who a send would reach; the listing shows the suppressed one as such.
    EXPECT_EQ(r.out, "Toronto maples\t1\tall of: domain is toronto.ca; userCompany contains maple\n");
    r = Run({"subscribers", "Shop", "--segment", "Toronto maples"});
    // The listing includes dee with a reason; "suppressed by hand" is shown because suppress was
    // given no --reason.
    EXPECT_EQ(r.out, "ann@toronto.ca\tAnn\told\ndee@toronto.ca\tDee\told\tsuppressed: suppressed by hand\n");
    r = Run({"subscribers", "Shop", "--segment", "Toronto maples", "--exclude-suppressed"});
    EXPECT_EQ(r.out, "ann@toronto.ca\tAnn\told\n");

    io.write("body.txt", "Hello <!=userName>\r\n<!=unsubscribeUrl>\r\n");
    r = Run({"send", "Shop", "--subject", "News", "--from", "me@x.org", "--text", io.file("body.txt"), "--segment",
             "Toronto maples"});
    EXPECT_EQ(r.code, 0) << r.err;
    // Of the segment's 2, ann is sent and suppressed dee is counted as skipped.
    EXPECT_NE(r.out.find("Sent 1, refused 0 (0 for now), not one address 0, skipped 1, unknown 0, not tried 0 of 2."),
              std::string::npos)
        << r.out;
    auto got = server.messages(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rcptTo, std::vector<std::string>{"ann@toronto.ca"});
    // Its link unsubscribes from the list, as every letter's does.
    EXPECT_NE(got[0].body().find("profile=Shop"), std::string::npos);

    // A one-off condition, with --any.
    r = Run({"send", "Shop", "--subject", "Old friends", "--from", "me@x.org", "--text", io.file("body.txt"), "--where",
             "date before 2026-01-01", "--where", "userName is cal", "--any"});
    EXPECT_EQ(r.code, 0) << r.err;
    got = server.messages(3);
    ASSERT_EQ(got.size(), 3u);
    // The two letters may arrive in either order, so the recipients are sorted before comparing.
    std::vector<std::string> to = {got[1].rcptTo[0], got[2].rcptTo[0]};
    std::sort(to.begin(), to.end());
    EXPECT_EQ(to, (std::vector<std::string>{"ben@x.org", "cal@toronto.ca"}));

    // Sending to an unknown segment fails with exit 1.
    EXPECT_EQ(Run({"send", "Shop", "--subject", "x", "--from", "me@x.org", "--text", io.file("body.txt"), "--segment",
                   "Nope"})
                  .code,
              1);
    ASSERT_EQ(Run({"segment", "edit", "Shop", "Toronto maples", "--rename", "Toronto"}).code, 0);
    ASSERT_EQ(Run({"segment", "delete", "Shop", "Toronto"}).code, 0);
    EXPECT_EQ(Run({"segments", "Shop"}).out, "");
    // Deleting a segment leaves every subscriber on the list.
    EXPECT_EQ(data.read("shop_subscr.txt").find("ann@toronto.ca") != std::string::npos, true);  // nobody removed
}

}  // namespace
}  // namespace listora

namespace listora {
namespace {

// Scheduled sends: frozen at --at, listed, moved and cancelled; 'due' sends what is due (late when
// the machine slept), two runs at once send nothing twice, and a send left half-way is taken up.
TEST_F(CliTest, ScheduledSendsGoWhenDueOnceWhateverHappens) {
    test::SmtpTestServer server;
    AddShop();
    std::string subs;
    for (int i = 0; i < 6; ++i)
        subs += "ID=" + std::to_string(i) + "\x03" + "email=s" + std::to_string(i) + "@x.org\x03name=S" +
                std::to_string(i) + "\r\n";
    data.write("shop_subscr.txt", subs);
    AddPlainServer(server.port());
    io.write("body.txt", "Hello <!=userName>\r\n<!=unsubscribeUrl>\r\n");
    const std::vector<std::string> base{"send",   "Shop",     "--subject", "Later",
                                        "--from", "me@x.org", "--text",    io.file("body.txt")};
    std::vector<std::string> args = base;
    // The letter is frozen now and kept to be sent two hours later.
    args.insert(args.end(), {"--at", "+2h"});
    Result r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(": 6 recipients. 'listora-cli due'"), std::string::npos) << r.out;
    // The journal name is taken from offset 10 of the output up to " for ".
    const std::string journal = r.out.substr(10, r.out.find(" for ") - 10);
    EXPECT_NE(Run({"scheduled", "Shop"}).out.find(journal + "\t"), std::string::npos);
    EXPECT_NE(Run({"scheduled", "Shop"}).out.find("\twaiting\t6\tLater"), std::string::npos);
    // Refused with exit 2: a time not in the future, a past date, an unaccepted form, and an
    // impossible date.
    for (const char* when : {"+0h", "2020-01-01 10:00", "tomorrow", "2026-02-30 10:00"}) {
        args = base;
        args.insert(args.end(), {"--at", when});
        EXPECT_EQ(Run(args).code, 2) << when;
    }
    // Nothing is due yet, so the run succeeds and reports that on standard error.
    r = Run({"due"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "Nothing is due.\n");
    // A resume does not send a scheduled letter before its time.
    r = Run({"send", "Shop", "--resume", journal});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("scheduled and has not started"), std::string::npos) << r.err;
    EXPECT_EQ(Run({"reschedule", "Shop", journal, "--at", "+3h"}).code, 0);
    EXPECT_EQ(Run({"unschedule", "Shop", journal}).code, 0);
    EXPECT_NE(Run({"scheduled", "Shop"}).out.find("\tcancelled\t"), std::string::npos);
    // Cancelling twice fails the second time.
    EXPECT_EQ(Run({"unschedule", "Shop", journal}).code, 1);

    // Due while the machine slept: two runs at once; each subscriber gets one letter, and the
    // journal says how late it started.
    Workspace ws{DataFolder(data.path())};
    ws.startUp();
    ws.setOpenId("Shop");
    (void)ws.startProfile();
    ws.message.mode = "text";
    ws.message.textBody = "Hello <!=userName>\r\n";
    ws.message.replyEmail = "me@x.org";
    ws.message.subject = "Overslept";
    const std::string late = ScheduleSend(ws.folder(), ws.prepareSend(SendList::Subscribers, {0, 1, 2, 3, 4, 5}, {}),
                                          NowSeconds() - 600, std::chrono::system_clock::now());
    Result first, second;
    // Two due runs at once: each of the six subscribers must still receive exactly one letter.
    std::thread a([&] { first = Run({"due"}); });
    std::thread b([&] { second = Run({"due"}); });
    a.join();
    b.join();
    EXPECT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(second.code, 0) << second.err;
    const auto got = server.messages(6);
    EXPECT_EQ(got.size(), 6u);
    std::set<std::string> to;
    for (const auto& m : got) to.insert(m.rcptTo[0]);
    EXPECT_EQ(to.size(), 6u);
    // The journal, found in sends/ under the last path component of the returned path, records
    // that the send started.
    EXPECT_NE(data.read("sends/" + late.substr(late.rfind('/') + 1)).find("\tstarted\t"), std::string::npos);
    // 600 seconds overdue is reported as 10 minutes late by one of the runs.
    EXPECT_NE((first.out + second.out).find("10 min late"), std::string::npos) << first.out << second.out;
    EXPECT_NE(Run({"scheduled", "Shop"}).out.find("\tended\t6\tOverslept"), std::string::npos);

    // Left half-way (its runner killed after two letters): the next run goes on with the rest.
    ws.message.subject = "Half";
    // A second send, 60 seconds overdue, whose journal is written by hand below.
    const std::string half = ScheduleSend(ws.folder(), ws.prepareSend(SendList::Subscribers, {0, 1, 2, 3, 4, 5}, {}),
                                          NowSeconds() - 60, std::chrono::system_clock::now());
    {
        // The journal records a start and sends to recipients 0 and 1; it is closed at the end of
        // the block, before the next run reads it.
        SendJournal j(half);
        j.event(JournalEvent::Started, "on time");
        j.outcome(0, {Outcome::Sent, 250, "", "ok", NowSeconds()});
        j.outcome(1, {Outcome::Sent, 250, "", "ok", NowSeconds()});
    }
    // A send that started but did not finish is listed as interrupted.
    EXPECT_NE(Run({"scheduled", "Shop"}).out.find("\tinterrupted\t6\tHalf"), std::string::npos);
    r = Run({"due"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("goes on where it was left"), std::string::npos);
    // 6 earlier letters plus the 4 not yet sent makes 10: recipients 0 and 1 get nothing twice.
    EXPECT_EQ(server.messages(10).size(), 10u);  // the four not sent before, once each
}

}  // namespace
}  // namespace listora
