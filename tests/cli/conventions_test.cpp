// listora-cli as users of Unix tools expect it: exit statuses, output for scripts, secrets off the
// command line, --version, show commands, missing things as errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "cli_fixture.h"
#include "core/store/folder_lock.h"
#include "fake_smtp.h"
#include "smtp_test_server.h"

namespace listora {
namespace {

class Conventions : public CliTest {
protected:
    void SetUp() override {
        AddShop();
        io.write("body.txt", "Hello\n");
        io.write("pw", "s3cret\n");
    }
};

TEST_F(Conventions, EveryCommandExitsWithTheStatusOfWhatHappened) {
    const std::string body = io.file("body.txt");
    // The explicit length of 25 keeps the embedded NUL byte: 8 bytes for the first line, 7 for the
    // second address, then the NUL, its newline and 8 more bytes. Without the length, the string
    // would stop at the NUL.
    io.write("nul.txt", std::string("a@x.org\nb@x.org\0\nc@x.org\n", 25));
    // Snapshot of the profiles file, compared at the end to prove that no refused command rewrote
    // it.
    const std::string profiles = data.read("profiles.txt");
    const std::string record =
        "ID=1\x03"
        "email=a@x.org\x03status=old\r\n";
    // A one-record subscriber file (fields separated by the 0x03 byte, ended by CRLF), so the
    // export cases below can name the program's own file as their target and be refused.
    data.write("shop_subscr.txt", record);
    // One row of the table: the arguments given to the program and the exit status expected. In
    // this table 0 is success, 2 is a malformed command line, and 1 is something that failed or is
    // missing.
    struct Case {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"--version"}, 0},
        {{"profile", "--help"}, 0},
        {{"profile"}, 2},
        {{"profiles", "extra"}, 2},
        {{"profiles", "--json"}, 0},
        {{"profile", "show", "Nope"}, 1},
        {{"profile", "show", "Shop", "--json"}, 0},
        {{"profile", "add", "X", "--login", "l", "--password", "p", "--password-file", io.file("pw"), "--url", "u"}, 2},
        {{"profile", "edit", "Nope", "--login", "x"}, 1},
        {{"profile", "fields", "Shop"}, 2},
        {{"profile", "delete", "Shop"}, 1},
        {{"subscribers", "Shop", "--format", "xml"}, 2},
        {{"subscribers", "Nope"}, 1},
        {{"unsubscribers"}, 2},
        {{"servers", "add", "--name", "A", "--host", "h", "--port", "abc"}, 2},
        {{"servers", "add", "--name", "A", "--host", "h", "--connections", "9"}, 2},
        {{"servers", "edit", "Nope", "--host", "x"}, 1},
        {{"servers", "delete", "Nope"}, 1},
        {{"servers", "default", "Nope"}, 1},
        {{"servers", "show", "Nope"}, 1},
        {{"servers", "--json"}, 0},
        {{"check", "Nope"}, 1},
        {{"check-unsubscribers"}, 2},
        {{"remove-unsubscribed", "Nope"}, 1},
        {{"delete", "Shop", "a@x.org"}, 2},
        {{"forms", "Nope"}, 1},
        {{"seal", "Shop", "maybe"}, 2},
        {{"add", "Shop"}, 2},
        {{"add", "Shop", io.file("missing.txt")}, 1},
        {{"dedup", io.file("missing.txt"), io.file("out.txt")}, 1},
        {{"dedup", io.file("nul.txt"), io.file("out.txt")}, 1},  // a NUL byte: the rest would be lost
        {{"add", "Shop", io.file("nul.txt")}, 1},
        {{"import", "Shop"}, 2},
        {{"import", "Shop", io.file("missing.csv")}, 1},
        {{"import", "Shop", body, "--map", "Text=nothing"}, 2},
        {{"export", "Shop", data.file("shop_subscr.txt"), "--format", "csv"}, 1},  // the program's own file
        {{"export", "Shop", data.file("profiles.txt")}, 1},
        {{"export", "Shop", "-", "--with-name", "=", "--format", "csv"}, 2},
        {{"export", "Shop", "-", "--format", "json"}, 2},
        {{"edit", "Shop", "a@x.org", "nothing"}, 2},
        {{"send", "Shop", "--subject", "S", "--text", body}, 2},      // no --from
        {{"send", "Shop", "--from", "me@x.org", "--text", body}, 2},  // no --subject
        {{"send", "Shop", "--subject", "S", "--from", "me@x.org", "--html", io.file("missing.html"), "--test"}, 1},
        {{"send", "Shop", "--subject", "S", "--from", "me@x.org", "--text", io.file("missing.txt"), "--test"}, 1},
        {{"send", "Shop", "--subject", "S", "--from", "me@x.org", "--text", io.path(), "--test"}, 1},  // a folder
        {{"send", "Shop", "--resume"}, 1},
        {{"preflight", "Shop", "--subject", "S", "--from", "me@x.org", "--text", body}, 1},  // no mailbox
        {{"preflight", "Shop", "--subject", "S", "--from", "me@x.org", "--text", body, "--timeout", "x"}, 2},
        {{"sends", "Shop", "--show", "nope"}, 1},
        {{"sends", "Shop", "--show", io.file("body.txt")}, 1},  // no journal
        {{"sends", "Shop", "--json"}, 0},
        {{"log", "extra"}, 2},
        {{"log", "--json"}, 0},
        {{"suppressed", "Shop", "--format", "csv"}, 0},
        {{"suppress", "Shop"}, 2},
        {{"unsuppress", "Shop"}, 2},
        {{"mailbox", "Shop", "--port", "x", "--host", "h"}, 2},
        {{"mailbox", "Shop", "--json"}, 0},
        {{"bounces", "Shop"}, 1},  // no mailbox
        {{"bounces", "Shop", "--format", "tsv"}, 2},
        {{"segments", "Nope"}, 1},
        {{"segment", "add", "Shop", "S"}, 2},  // no condition
        {{"segment", "add", "Shop", "S", "--where", "userName is-one"}, 2},
        {{"segment", "edit", "Shop", "Nope"}, 1},
        {{"segment", "delete", "Shop", "Nope"}, 1},
        {{"segment", "show", "Shop", "Nope"}, 1},
        {{"subscribers", "Shop", "--segment", "Nope"}, 1},
        {{"send", "Shop", "--subject", "S", "--from", "me@x.org", "--text", body, "--segment", "a", "--where", "x"}, 2},
        {{"send", "Shop", "--subject", "S", "--from", "me@x.org", "--text", body, "--at", "soon"}, 2},
        {{"due", "extra"}, 2},
        {{"scheduled", "Nope"}, 1},
        {{"unschedule", "Shop", "nope"}, 1},
        {{"reschedule", "Shop", "nope"}, 2},  // no --at
        {{"report", "Shop", "--send", "nope"}, 1},
        {{"report", "Shop", "--json"}, 0},
        {{"person", "Shop", "a@x.org"}, 2},  // neither --export nor --erase
        {{"person", "Nope", "a@x.org", "--export"}, 1},
        {{"person", "Shop", "a@x.org", "--erase"}, 1},  // not on a terminal: --yes
        {{"person", "Shop", "a@x.org", "--export", "--json"}, 0},
    };
    // Collects every command name the table exercises, to be matched against the program's own
    // command list below.
    std::set<std::string> covered;
    for (const Case& c : cases) {
        const Result r = Run(c.args);
        std::string line;
        // The joined arguments, trailing space included, are only used to label a failing
        // expectation.
        for (const std::string& a : c.args) line += a + " ";
        EXPECT_EQ(r.code, c.code) << line << "\n" << r.out << r.err;
        if (c.code != 0) {
            // Any nonzero status must come with a message on stderr; an empty err fails the case.
            EXPECT_FALSE(r.err.empty()) << line;  // a failure always says why
        }
        // The command's name: its first one or two words, as the program lists them.
        covered.insert(c.args[0]);
        // Both the first word and the first two words go in, so "profile show" and "profile" are
        // both counted. Extra pairs such as "subscribers Shop" do no harm, because only the names
        // the program lists are looked up.
        if (c.args.size() > 1) covered.insert(c.args[0] + " " + c.args[1]);
    }
    // Nothing of the refused ones was written.
    EXPECT_FALSE(io.exists("out.txt"));  // dedup of a file with a NUL byte
    // Still byte-for-byte the snapshot, despite the profile add, edit and delete cases above.
    EXPECT_EQ(data.read("profiles.txt"), profiles);
    // The export cases aimed at this file must have been refused before they opened it for
    // writing.
    EXPECT_EQ(data.read("shop_subscr.txt"), record);  // not overwritten by an export, nothing added
    // Every command of the program is in the table.
    std::istringstream names(Run({"help", "--commands"}).out);
    for (std::string name; std::getline(names, name);) EXPECT_TRUE(covered.count(name)) << name << " is not covered";

    // 75: the data folder stays busy.
    {
        // The test itself holds the folder's lock with a zero timeout, so the run below finds it
        // busy. Leaving the block releases the lock.
        const FolderLock held(data.path(), std::chrono::milliseconds(0));
        // "--wait 0" makes the program give up at once instead of waiting for the lock, and it
        // must then exit with 75.
        const Result r = Run({"--wait", "0", "suppress", "Shop", "a@x.org"});
        EXPECT_EQ(r.code, 75) << r.err;
    }
    // The version line must be exactly the program name, a space and the version, then one
    // newline, on stdout.
    EXPECT_EQ(Run({"--version"}).out, "listora-cli 2.1\n");
    const Result group = Run({"profile", "--help"});
    // Group help lists each subcommand's usage on stdout.
    EXPECT_NE(group.out.find("listora-cli profile show ID [--json]"), std::string::npos) << group.out;
    // A group without a subcommand names its choices on stderr, in this order.
    EXPECT_NE(Run({"profile"}).err.find("'profile' needs one of: show, add, edit, fields, delete"), std::string::npos);
}

// Each output format has its own way of keeping tabs, commas and quotes in a value from breaking
// the row.
TEST_F(Conventions, ListingsForScriptsQuoteWhatTheyHold) {
    // An address with a tab and a name with a comma, quotes and a tab.
    data.write("shop_subscr.txt",
               "ID=1\x03\"email=a\tb@x.org\"\x03\"name=Lee, \"\"Ann\"\"\tJr\"\x03status=new\r\n"
               "ID=2\x03"
               "email=c@x.org\x03status=old\r\n");
    Result r = Run({"subscribers", "Shop"});
    // Plain listing: one tab-separated row per subscriber (email, name, status), a tab inside a
    // value written as backslash-t, doubled quotes in the stored record shown as single ones. The
    // second record has no name, hence two tabs in a row.
    EXPECT_EQ(r.out, "a\\tb@x.org\tLee, \"Ann\"\\tJr\tnew\nc@x.org\t\told\n");
    r = Run({"subscribers", "Shop", "--format", "tsv"});
    // TSV adds a header and all six columns, empty date and suppressed cells included, with the
    // same backslash escapes as the plain listing.
    EXPECT_EQ(r.out,
              "email\tname\tdate\tID\tstatus\tsuppressed\na\\tb@x.org\tLee, \"Ann\"\\tJr\t\t1\tnew\t\n"
              "c@x.org\t\t\t2\told\t\n");
    r = Run({"subscribers", "Shop", "--format", "csv"});
    // CSV ends rows with CRLF. A value with a comma or quotes is quoted, with its quotes doubled,
    // and a tab stays a raw byte.
    EXPECT_EQ(r.out,
              "email,name,date,ID,status,suppressed\r\na\tb@x.org,\"Lee, \"\"Ann\"\"\tJr\",,1,new,\r\n"
              "c@x.org,,,2,old,\r\n");
    r = Run({"subscribers", "Shop", "--json"});
    // JSON escapes the tab and quotes, and gives suppressed as a boolean rather than a string.
    EXPECT_EQ(r.out,
              "[\n{\"email\":\"a\\tb@x.org\",\"name\":\"Lee, \\\"Ann\\\"\\tJr\",\"date\":\"\",\"ID\":\"1\","
              "\"status\":\"new\",\"suppressed\":false},\n"
              "{\"email\":\"c@x.org\",\"name\":\"\",\"date\":\"\",\"ID\":\"2\",\"status\":\"old\","
              "\"suppressed\":false}\n]\n");
    r = Run({"export", "Shop", "-", "--format", "csv"});
    EXPECT_EQ(r.out,
              "email,name,date,ID,status,suppressed\r\na\tb@x.org,\"Lee, \"\"Ann\"\"\tJr\",,1,new,\r\n"
              "c@x.org,,,2,old,\r\n");
    // The count goes to stderr so that stdout holds nothing but the data when exporting to "-".
    EXPECT_EQ(r.err, "Wrote 2 subscribers.\n");
    ASSERT_EQ(Run({"export", "Shop", io.file("List.csv"), "--format", "csv"}).code, 0);
    // Writing to a file gives the same bytes as writing to stdout, under exactly the name passed.
    EXPECT_EQ(io.read("List.csv"), r.out);  // named as given
    // Without --format the export is addresses only, one per CRLF line, with the tab kept raw.
    EXPECT_EQ(Run({"export", "Shop", "-"}).out, "a\tb@x.org\r\nc@x.org\r\n");
    // An address in an old one-byte code page: still valid JSON, its bytes read as Latin-1.
    data.write("shop_unsubscr.txt", "M\xfcller@x.org\r\n");
    EXPECT_EQ(Run({"unsubscribers", "Shop", "--json"}).out, "[\n{\"email\":\"M\\u00fcller@x.org\"}\n]\n");

    // The listing gives "Main list" as the comment, while show below gives the whole comment,
    // second line and all.
    EXPECT_EQ(Run({"profiles", "--json"}).out, "[\n{\"id\":\"Shop\",\"comment\":\"Main list\"}\n]\n");
    ASSERT_EQ(Run({"suppress", "Shop", "gone@x.org", "--reason", "asked, by phone"}).code, 0);
    r = Run({"suppressed", "Shop", "--format", "csv"});
    // The suppressed list starts with a header row; the date cell in between is not checked.
    EXPECT_NE(r.out.find("address,date,reason\r\ngone@x.org,"), std::string::npos) << r.out;
    // The reason contains a comma, so it is quoted.
    EXPECT_NE(r.out.find(",\"asked, by phone\"\r\n"), std::string::npos) << r.out;
    // Empty collections are still a JSON array: "[]" and a newline.
    EXPECT_EQ(Run({"log", "--json"}).out, "[]\n");
    EXPECT_EQ(Run({"sends", "Shop", "--json"}).out, "[]\n");

    // Show: everything but the password.
    r = Run({"profile", "show", "Shop"});
    // The password is only reported as "(set)"; other fields follow as name-tab-value lines.
    EXPECT_NE(r.out.find("login\tbob\npassword\t(set)\nurl\thttp://site/s.php\n"), std::string::npos) << r.out;
    // The comment's CR and LF are written as backslash escapes, so each field stays on one line.
    EXPECT_NE(r.out.find("comment\tMain list\\r\\nsecond line\n"), std::string::npos) << r.out;
    // The text "pw" must appear nowhere in the output.
    EXPECT_EQ(r.out.find("pw"), std::string::npos);
    r = Run({"profile", "show", "Shop", "--json"});
    EXPECT_NE(r.out.find("{\"id\":\"Shop\",\"login\":\"bob\",\"password\":\"(set)\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"fields\":{\"userEmail\":\"\""), std::string::npos) << r.out;
    ASSERT_EQ(Run({"servers", "add", "--name", "Mail", "--host", "smtp.x.org", "--port", "587", "--login", "me",
                   "--password-file", io.file("pw"), "--security", "starttls", "--rate", "5"})
                  .code,
              0);
    r = Run({"servers"});
    // Listing row for the server just added: host:port, security, login and rate with "/s", all
    // tab-separated.
    EXPECT_NE(r.out.find("* Mail\tsmtp.x.org:587\tstarttls\tme\t5/s\t"), std::string::npos) << r.out;
    r = Run({"servers", "show", "Mail", "--json"});
    EXPECT_NE(r.out.find("\"host\":\"smtp.x.org\",\"port\":587,\"login\":\"me\",\"password\":\"(set)\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"security\":\"starttls\""), std::string::npos) << r.out;
    // The secret read from the password file must not appear in the JSON.
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
    EXPECT_NE(Run({"servers", "show", "Mail"}).out.find("rate\t5\n"), std::string::npos);

    // Standard input and output: dedup from a pipe to a pipe, the counts on stderr, or nothing
    // but the lines with --quiet.
    r = Run({"dedup", "-", "-"}, Stdin("x\ny\nx\n"));
    // Duplicates dropped, first occurrences kept in order, lines written with CRLF.
    EXPECT_EQ(r.out, "x\r\ny\r\n");
    // With 3 input lines and 1 repeat, 2 are kept; these counts go to stderr and never mix with
    // the data on stdout.
    EXPECT_EQ(r.err, "Compared 3 of 3 lines\nKept 2 of 3 lines (1 duplicate removed).\n");
    r = Run({"--quiet", "dedup", "-", "-"}, Stdin("x\ny\nx\n"));
    EXPECT_EQ(r.err, "");
    r = Run({"add", "Shop", "-", "--json"}, Stdin("new@x.org\nc@x.org\n"));
    EXPECT_EQ(r.out,
              "{\"entries\":2,\"added\":1,\"alreadySubscribed\":1,\"namesUpdated\":0,\"repeatedInFile\":0,"
              "\"unsubscribedOrSuppressed\":0,"
              "\"duplicatesRemoved\":0,\"notOneAddress\":[]}\n");
}

TEST_F(Conventions, SecretsStayOffTheCommandLine) {
    // From standard input and from a file; never shown.
    ASSERT_EQ(Run({"profile", "edit", "Shop", "--password-stdin"}, Stdin("from stdin\n")).code, 0);
    EXPECT_NE(data.read("profiles.txt").find("from stdin"), std::string::npos);
    ASSERT_EQ(Run({"profile", "edit", "Shop", "--password-file", io.file("pw")}).code, 0);
    EXPECT_NE(data.read("profiles.txt").find("s3cret"), std::string::npos);
    // A password file that does not exist is a failure (1), not a usage error.
    EXPECT_EQ(Run({"profile", "edit", "Shop", "--password-file", io.file("none")}).code, 1);

    // A server whose stored password is wrong sends with the one from the environment.
    test::FakeSmtp fake;  // it keeps the logins it was sent
    ASSERT_EQ(Run({"servers", "add", "--name", "T", "--host", "127.0.0.1", "--port", std::to_string(fake.port()),
                   "--login", "user", "--password-stdin", "--security", "none"},
                  Stdin("wrong\n"))
                  .code,
              0);
    // Confirms that the stored server password really is the wrong one, so a successful login
    // below can only have used the environment.
    EXPECT_EQ(data.read("smtp.vdb").find("wrong") == std::string::npos, false);
    const std::vector<std::string> test{"send",   "Shop",     "--subject", "S",
                                        "--from", "me@x.org", "--text",    io.file("body.txt"),
                                        "--test", "t@x.org",  "--json"};
    // LISTORA_SMTP_PASSWORD is given for this run only; it is used instead of the stored password.
    Result r = Run(test, Env({"LISTORA_SMTP_PASSWORD=secret"}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "{\"test\":true,\"to\":\"t@x.org\",\"sent\":true}\n");
    // The fake server saw exactly one login, made with the environment's password.
    EXPECT_EQ(fake.logins(), std::vector<std::string>{"dXNlcg== c2VjcmV0"});  // "user", "secret"

    // The text from standard input, through the real server.
    test::SmtpTestServer smtp;
    // Points server T at the test server that keeps whole messages, so the body can be checked.
    ASSERT_EQ(Run({"servers", "edit", "T", "--port", std::to_string(smtp.port())}).code, 0);
    r = Run({"send", "Shop", "--subject", "S", "--from", "me@x.org", "--text", "-", "--test", "t@x.org"},
            Env({"LISTORA_SMTP_PASSWORD=secret"}, "Piped text\n"));
    EXPECT_EQ(r.code, 0) << r.err;
    const auto got = smtp.messages(1);
    ASSERT_EQ(got.size(), 1u);
    // The piped line arrives with its newline turned into CRLF.
    EXPECT_EQ(got[0].body(), "Piped text\r\n");

    // The mailbox's password goes with its profile.
    ASSERT_EQ(Run({"mailbox", "Shop", "--host", "imap.x.org", "--password-file", io.file("pw")}).code, 0);
    // The mailbox settings, password included, are kept in a file of their own for the profile.
    EXPECT_TRUE(data.exists("shop_mailbox.txt"));
    ASSERT_EQ(Run({"profile", "delete", "Shop", "--yes"}).code, 0);
    // Deleting the profile with --yes also removes its mailbox file.
    EXPECT_FALSE(data.exists("shop_mailbox.txt"));
}

TEST_F(Conventions, OnATerminalTheProgressIsOneLineUpdatedInPlace) {
    std::string lines;
    // 20000 lines built from i % 15000 give 15000 distinct addresses and 5000 repeats.
    for (int i = 0; i < 20000; ++i) lines += "a" + std::to_string(i % 15000) + "@x.org\n";
    io.write("many.txt", lines);
    // script(1) gives the program a terminal; what it shows there is kept in a file.
    auto onTerminal = [&](const std::string& options) {
        // The data folder is given on the command line, because the program runs outside Run here.
        const std::string inner = Quote(LISTORA_CLI) + " --data-dir " + Quote(data.path()) + options + " dedup " +
                                  Quote(io.file("many.txt")) + " " + Quote(io.file("out.txt"));
        // script runs the command under a pseudo-terminal with its own record going to /dev/null;
        // what the program shows on that terminal is redirected into the tty file, and stdin is
        // empty.
        const std::string cmd = "script -qec " + Quote(inner) + " /dev/null >" + Quote(io.file("tty")) + " </dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return io.read("tty");
    };
    std::string shown = onTerminal("");
    // Each update starts with a carriage return and the erase-line sequence, so it overwrites the
    // one before it; the last one ends with the terminal's CRLF.
    EXPECT_NE(shown.find("\r\033[KCompared 20000 of 20000 lines\r\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Kept 15000 of 20000 lines (5000 duplicates removed)."), std::string::npos) << shown;
    // Any "Compared" following a newline would mean a progress update printed on a line of its
    // own.
    EXPECT_EQ(shown.find("\nCompared"), std::string::npos) << shown;  // never a line of its own per update
    shown = onTerminal(" --quiet");
    // With --quiet no progress is shown, even on a terminal.
    EXPECT_EQ(shown.find("Compared"), std::string::npos) << shown;
}

TEST_F(Conventions, ANamedDataFolderThatIsNotThereIsAnError) {
    const std::string missing = io.file("no-such-folder");
    // A folder named explicitly but absent is reported as an error, not treated as empty.
    Result r = Run({"profiles"}, InFolder(missing));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("The data folder " + missing + " does not exist"), std::string::npos) << r.err;
    r = Run({"profile", "add", "New", "--login", "l", "--password-stdin", "--url", "https://x.org/s.php"},
            InFolder(missing, "pw\n"));
    // Adding a profile to the missing folder succeeds, and afterwards the same folder can be read.
    EXPECT_EQ(r.code, 0) << r.err;
    // The new profile is listed with an empty comment column after its tab.
    EXPECT_EQ(Run({"profiles"}, InFolder(missing)).out, "New\t\n");
}

}  // namespace
}  // namespace listora
