// The message side without a network: MIME building, personalisation, the editor's rules, the
// letter settings and the server record's connection options.
#include <gtest/gtest.h>

#include "core/letter/current_message.h"
#include "core/letter/html_letter.h"
#include "core/letter/mime_message.h"
#include "core/letter/personalise.h"
#include "core/send/send_job.h"
#include "core/smtp/smtp_host.h"
#include "core/store/field_structure.h"
#include "core/store/site_keys.h"
#include "temp_dir.h"

namespace listora {
namespace {

// Returns everything before the first blank line (CR LF CR LF), which is the header section; with
// no blank line, find gives npos and substr returns the whole string.
std::string HeaderBlock(const std::string& data) {
    return data.substr(0, data.find("\r\n\r\n"));
}

// The display name and subject carry UTF-8 bytes, and the subject also holds a CR LF followed by
// "Bcc:", which must not come out as a header line of its own.
TEST(MimeMessage, HeadersDateIdEncodedWordsAndNoInjection) {
    MimeInput in{"me@example.com",
                 "J\xc3\xbcrgen",
                 "Ann <ann@x.org>, bob@y.org",
                 "Caf\xc3\xa9 news\r\nBcc: victim@z.org",
                 "Hello\nWorld\r\n",
                 "text/plain",
                 "Listora",
                 "https://site.org/s.php?step=unsubscribe&account=bob&profile=Shop&email=ann%40x.org",
                 {}};
    const MimeOutput out = BuildMimeMessage(in);
    const std::string head = HeaderBlock(out.data);
    EXPECT_EQ(out.recipients, (std::vector<std::string>{"ann@x.org", "bob@y.org"}));
    EXPECT_NE(head.find("Date: "), std::string::npos);
    EXPECT_NE(head.find("Message-Id: <"), std::string::npos);
    EXPECT_NE(head.find("X-Mailer: Listora"), std::string::npos);
    EXPECT_NE(head.find("=?"), std::string::npos);  // encoded words for the name and subject
    EXPECT_EQ(head.find("\r\nBcc:"), std::string::npos);
    EXPECT_NE(head.find("Content-Type: text/plain; charset=utf-8"), std::string::npos);
    // The body "Hello\nWorld\r\n" must come out as "Hello\r\nWorld\r\n": the bare LF becomes CR
    // LF, and the existing CR LF is kept, not doubled.
    EXPECT_EQ(out.data.substr(out.data.find("\r\n\r\n") + 4), "Hello\r\nWorld\r\n");
    // The first LF of the whole message must be the second byte of the first CR LF, so the header
    // lines end in CR LF, not in a bare LF.
    EXPECT_EQ(out.data.find("\n", 0), out.data.find("\r\n") + 1);  // CR LF line ends
    // With no text alternative and no pictures, the message stays a single part.
    EXPECT_EQ(head.find("multipart"), std::string::npos);
    // The given link is written as-is inside angle brackets, and the one-click POST header goes
    // with it.
    EXPECT_NE(head.find("List-Unsubscribe: <https://site.org/s.php?step=unsubscribe&account=bob"
                        "&profile=Shop&email=ann%40x.org>"),
              std::string::npos);
    EXPECT_NE(head.find("List-Unsubscribe-Post: List-Unsubscribe=One-Click"), std::string::npos);
    // The space in the script path, the '&' in the account, and the '+' and '@' in the address are
    // each percent-encoded; "Shop" needs none.
    EXPECT_EQ(UnsubscribeUrl("https://s.org/a b.php", "b&o", "Shop", "a+b@x.org"),
              "https://s.org/a%20b.php?step=unsubscribe&account=b%26o&profile=Shop&email=a%2Bb%40x.org");
    // With a token the address is in it, sealed, and nowhere else in the link.
    const std::string secret(32, 's');
    // The token is built from the mixed-case address; passed to UnsubscribeUrl, it takes the place
    // of the email parameter.
    const std::string token = UnsubscribeToken(secret, "Shop", "A+b@x.org");
    EXPECT_EQ(UnsubscribeUrl("https://s.org/s.php", "bob", "Shop", "A+b@x.org", token),
              "https://s.org/s.php?step=unsubscribe&account=bob&profile=Shop&token=" + token);
    EXPECT_EQ(token.find("x.org"), std::string::npos);
}

// OpenSealedToken gives back the sealed fields for the right secret and the untouched token, and
// something false otherwise.
TEST(SealedToken, OpensWithItsSecretOnlyAndWholeOnly) {
    const std::string secret(32, 'k');
    const std::vector<std::string> fields{"unsubscribe", "Shop", "ann@example.org"};
    const std::string token = SealedToken(secret, fields);
    // UnsubscribeToken(secret, profile, address) must equal SealedToken over {"unsubscribe",
    // profile, address}.
    EXPECT_EQ(token, UnsubscribeToken(secret, "Shop", "ann@example.org"));  // the same address, the same link
    EXPECT_EQ(OpenSealedToken(secret, token), fields);
    EXPECT_FALSE(OpenSealedToken(std::string(32, 'x'), token));
    // A change of one letter in the address gives a different token.
    EXPECT_NE(SealedToken(secret, {"unsubscribe", "Shop", "ann@example.orh"}), token);
    // Every seventh position is checked. A character that is 'A' becomes 'B', and any other
    // becomes 'A', so each bent copy truly differs from the token.
    for (std::size_t i = 0; i < token.size(); i += 7) {  // any changed character is refused
        std::string bent = token;
        bent[i] = bent[i] == 'A' ? 'B' : 'A';
        EXPECT_FALSE(OpenSealedToken(secret, bent)) << i;
    }
    // A cut token, an empty one and an overlong one are all refused as well.
    EXPECT_FALSE(OpenSealedToken(secret, token.substr(0, token.size() - 2)));
    EXPECT_FALSE(OpenSealedToken(secret, ""));
    EXPECT_FALSE(OpenSealedToken(secret, std::string(5000, 'A')));
    const std::string longName(300, 'n');  // longer than one block of the key stream
    EXPECT_EQ(OpenSealedToken(secret, SealedToken(secret, {"x", longName})), (std::vector<std::string>{"x", longName}));
}

// The lone byte \xef is not valid UTF-8, so the body is expected to be declared windows-1252. The
// 3000-character line must be broken by the transfer encoding.
TEST(MimeMessage, BodyCharsetAndLongLines) {
    MimeInput in{"me@x.org",  "",        "a@x.org", "s", std::string("na\xefve ") + std::string(3000, 'x'),
                 "text/html", "Listora", "",        {}};
    const MimeOutput out = BuildMimeMessage(in);
    EXPECT_NE(out.data.find("Content-Type: text/html; charset=windows-1252"), std::string::npos);
    EXPECT_NE(out.data.find("Content-Transfer-Encoding: "), std::string::npos);
    // The loop measures each CR LF-separated line. For the last line, with no CR LF, the end is
    // the data size, and pos = nl + 2 then ends the loop.
    std::size_t pos = 0, longest = 0;
    while (pos < out.data.size()) {
        const std::size_t nl = std::min(out.data.find("\r\n", pos), out.data.size());
        longest = std::max(longest, nl - pos);
        pos = nl + 2;
    }
    // Lines of the message must stay below the 998-character limit on mail lines.
    EXPECT_LT(longest, 998u);
}

// The structure gains a userColour line, yet the expected result keeps <!=userColour> unreplaced.
TEST(Personalise, TagsFromTheStructureContinueAfterEachValue) {
    Lines structure = DefaultFieldStructure();
    structure.push_back("userColour=Colour");
    RPostUnit r;
    r.email = "ann@x";
    r.name = "";
    // The company value holds a tag's text, and it must appear as typed, not be replaced again:
    // replacement goes on after each inserted value.
    r.company = "<!=userCompany> Ltd";
    r.sect9 = "nine";
    const std::string body = Personalise(
        "<!=userEmail>|<!=userName>|<!=userCompany>|<!=UserEmail>|<!=userSect9>|<!=userColour>", structure, r);
    // An empty name gives an empty field, and <!=UserEmail> differs in case from userEmail, so it
    // stays as written.
    EXPECT_EQ(body, "ann@x||<!=userCompany> Ltd|<!=UserEmail>|nine|<!=userColour>");
    // A tag whose name is not a line of the structure stays as written.
    EXPECT_EQ(Personalise("<!=userName>", {"userEmail="}, r), "<!=userName>");

    // In an HTML message what a visitor typed stays text; a text message keeps it as typed.
    RPostUnit hostile;
    hostile.name = "<a href=\"https://evil.invalid/login\">Confirm your account</a> & co";
    // The fourth argument true marks an HTML body: <, >, " and & in the value become entities.
    EXPECT_EQ(
        Personalise("<p>Dear <!=userName></p>", {"userName=Name"}, hostile, true),
        "<p>Dear &lt;a href=&quot;https://evil.invalid/login&quot;&gt;Confirm your account&lt;/a&gt; &amp; co</p>");
    EXPECT_EQ(Personalise("Dear <!=userName>", {"userName=Name"}, hostile), "Dear " + hostile.name);
}

// In html mode the body is read from htmlPath, the account and profile tags are filled in, each LF
// becomes CR LF, and a final CR LF is added; the file itself has none.
TEST(Personalise, TemplateReplacesAccountAndProfileAndReadsTheHtmlFile) {
    test::TempDir dir;
    dir.write("page.html", "<p><!=account></p>\n<p><!=profile></p>");
    CurrentMessage m;
    m.mode = "html";
    m.htmlPath = dir.file("page.html");
    MessageTemplate t = BuildTemplate(m, "bob", "Shop");
    EXPECT_EQ(t.contentType, "text/html");
    EXPECT_EQ(t.body, "<p>bob</p>\r\n<p>Shop</p>\r\n");
    m.htmlPath = dir.file("missing.html");
    // A missing HTML file gives an empty body rather than an error.
    EXPECT_EQ(BuildTemplate(m, "bob", "Shop").body, "");
    // For the editor's preview the tags show as text, in text and in attributes alike; what only
    // looks like a tag stays as it is.
    const std::pair<const char*, const char*> shown[] = {
        {"<p>Hello <!=userName>!</p>", "<p>Hello &lt;!=userName&gt;!</p>"},
        {"<a href=\"<!=unsubscribeUrl>\">x</a>", "<a href=\"&lt;!=unsubscribeUrl&gt;\">x</a>"},
        {"<!-- c --><!=><!=a b><!=x", "<!-- c --><!=><!=a b><!=x"},
        {"<!=a><!=b>", "&lt;!=a&gt;&lt;!=b&gt;"},
    };
    // Only well-formed tags are escaped. An HTML comment, "<!=>", a tag with a space in it and an
    // unclosed "<!=x" stay untouched.
    for (const auto& [page, preview] : shown) EXPECT_EQ(TagsAsText(page), preview) << page;
    m.mode = "text";
    m.textBody = "<!=account><!=account>";
    // The account value is itself "<!=account>"; the expected body shows that an inserted value is
    // not scanned again, so the output equals the input.
    EXPECT_EQ(BuildTemplate(m, "<!=account>", "Shop").body, "<!=account><!=account>");
}

TEST(MessageEditor, TagsUndoBlockAndSummary) {
    // Offset 6 falls just after "Hello ". An offset past the end, as in the next line, appends.
    EXPECT_EQ(InsertAtPoint("Hello world", 6, "<!=userName> "), "Hello <!=userName> world");
    EXPECT_EQ(InsertAtPoint("ab", 99, "X"), "abX");
    // Every occurrence of the tag is removed.
    EXPECT_EQ(RemoveTag("<!=userName>a<!=userName>", "<!=userName>"), "a");
    // "other=x" is not offered, so two tags remain. givenName is the text after '='.
    const std::vector<OfferedTag> tags = OfferedTags({"userEmail=E-mail", "other=x", "userSect1="});
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].tag, "<!=userEmail>");
    EXPECT_EQ(tags[0].givenName, "E-mail");

    Catalogue c;
    FillDefaultMessages(c.lines());
    RProfileUnit p{"bob", "pw", "HTTP://site.org/s.php", "linux", ""};
    // The text link carries account and profile. The per-recipient <!=unsubscribeToken>
    // placeholder is left for the send to fill.
    EXPECT_EQ(UnsubscribeBlock(c, p, "Shop"),
              "This message is not spam.\r\nIf you do not wish to receive anymore e-mails like "
              "this, click here:\r\n HTTP://site.org/s.php?step=unsubscribe&account=bob&profile=Shop"
              "&token=<!=unsubscribeToken>");
    // The block of an older letter names the address in the clear; sent, it does no longer.
    CurrentMessage old;
    old.textBody = "Leave: https://site.org/s.php?step=unsubscribe&email=<!=userEmail>&token=<!=unsubscribeToken>";
    // Building the template drops "email=<!=userEmail>&" from the older link and keeps the token
    // part.
    EXPECT_EQ(BuildTemplate(old, "bob", "Shop").body,
              "Leave: https://site.org/s.php?step=unsubscribe&token=<!=unsubscribeToken>");
    // The HTML block points its anchor at the <!=unsubscribeUrl> placeholder instead of a finished
    // link.
    EXPECT_EQ(UnsubscribeBlockHtml(c),
              "<p>This message is not spam.<br>\r\n<a href=\"<!=unsubscribeUrl>\">If you do not wish to receive "
              "anymore e-mails like this, click here:</a></p>\r\n");
    EXPECT_TRUE(HasUnsubscribeLink(UnsubscribeBlockHtml(c)));
    EXPECT_TRUE(HasUnsubscribeLink(UnsubscribeBlock(c, p, "Shop")));
    EXPECT_FALSE(HasUnsubscribeLink("<p>Hello <!=userName></p>"));
    p.scriptURL = "https://site.org/s.php";
    EXPECT_NE(UnsubscribeBlock(c, p, "Shop").find(" https://site.org/s.php?"), std::string::npos);
    p.scriptURL = "site.org/s.php";  // a link without a scheme is no link to a mail program
    EXPECT_NE(UnsubscribeBlock(c, p, "Shop").find(" http://site.org/s.php?"), std::string::npos);

    CurrentMessage m;
    m.subject = "Hi";
    // Empty sender fields read "n/a". The second argument true gives the HTML type and adds the
    // page line.
    EXPECT_EQ(MessageSummary(m, true, "/p.html"),
              "Subject : Hi\r\nSender's e-mail : n/a\r\nSender's name : n/a\r\nType : HTML "
              "message\r\nHTML page : /p.html\r\n");
}

// ApplyLetterSettings returns an error key, or "" on success. The inputs are reply e-mail, name,
// subject and test e-mail, trimmed.
TEST(LetterSettings, ChecksAndTrims) {
    CurrentMessage m;
    // A reply address of only a space counts as missing, and that check comes first.
    EXPECT_EQ(ApplyLetterSettings(m, {" ", "n", "s", ""}), "msg-Letter01");
    EXPECT_EQ(ApplyLetterSettings(m, {"a@x", "n", "  ", ""}), "msg-Letter02");
    // The rejected call stored nothing, not even its valid reply address.
    EXPECT_EQ(m.replyEmail, "");
    EXPECT_EQ(ApplyLetterSettings(m, {" a@x ", "", " Subject ", " t@x"}), "");
    EXPECT_EQ(m.replyEmail, "a@x");
    EXPECT_EQ(m.subject, "Subject");
    EXPECT_EQ(m.testEmail, "t@x");
}

// Test sends skip the list checks: a test to an empty list already fails on the server (Letter04),
// not on the list. Real sends check the list size and the checked count before the server. Then
// come the message checks: mode, then reply address, then subject.
TEST(SendChecks, TheirTwoOrders) {
    SmtpServerList servers;
    CurrentMessage m;
    struct Case {
        SendList list;
        bool test;
        std::size_t size, checked;
        bool server;
        std::string mode, reply, subject, key;
    } cases[] = {
        {SendList::Subscribers, false, 0, 0, false, "", "", "", "msg-Letter08"},
        {SendList::Imported, false, 0, 0, false, "", "", "", "msg-Import06"},
        {SendList::Subscribers, false, 3, 0, false, "", "", "", "msg-Letter09"},
        {SendList::Imported, false, 3, 0, false, "", "", "", "msg-Import07"},
        {SendList::Subscribers, true, 0, 0, false, "", "", "", "msg-Letter04"},
        {SendList::Subscribers, false, 3, 1, true, "", "", "", "msg-Letter05"},
        {SendList::Imported, true, 0, 0, true, "text", "", "", "msg-Letter01"},
        {SendList::Subscribers, true, 0, 0, true, "html", "a@x", "", "msg-Letter02"},
        {SendList::Subscribers, false, 3, 1, true, "text", "a@x", "s", ""},
    };
    for (const auto& c : cases) {
        // servers and m are reused, so each case resets the server line and the message fields.
        servers.lines().clear();
        if (c.server)
            servers.lines().push_back(
                "name=s\x03host=h\x03port=25\x03"
                "active=yes");
        m.mode = c.mode;
        m.replyEmail = c.reply;
        m.subject = c.subject;
        EXPECT_EQ(CheckSend(c.list, c.test, c.size, c.checked, servers, m).key, c.key) << c.key;
    }
    // With no servers, the follow-up sends the user to the server list.
    EXPECT_EQ(CheckSend(SendList::Subscribers, true, 0, 0, SmtpServerList{}, m).followUp, SendFollowUp::ServerList);
    // The default is the last "yes", or the first line when none is.
    servers.lines() = {
        "name=a\x03port=25\x03"
        "active=yes",
        "name=b\x03port=25\x03"
        "active=yes"};
    // Both lines are active, and the last one wins.
    EXPECT_EQ(ChooseServer(servers).name, "b");
    servers.lines() = {"name=a\x03port=25", "name=b\x03port=25"};
    EXPECT_EQ(ChooseServer(servers).name, "a");
}

TEST(SmtpHostOptions, WrittenOnlyWhenSetAndCheckedWhenRead) {
    RSMTPHost h;
    // ClearSMTPHost sets the defaults, so the new options are absent from the text and the record
    // still reads back equal.
    ClearSMTPHost(h);
    h.ID = "1";
    const std::string plain = SMTPHostToText(h);
    EXPECT_EQ(plain.find("security"), std::string::npos);
    EXPECT_EQ(TextToSMTPHost(plain), h);
    h.security = "tls";
    h.keepConnection = true;
    h.connections = 4;
    h.rate = 50;
    const std::string line = SMTPHostToText(h);
    // Once set, the options are written in this order, after the older fields.
    EXPECT_NE(line.find("\x03security=tls\x03keepConnection=yes\x03"
                        "connections=4\x03rate=50"),
              std::string::npos);
    EXPECT_EQ(TextToSMTPHost(line), h);
    // Unknown security values, connection counts of 9 and 0, a negative rate and a non-numeric
    // rate are each refused on reading.
    for (const char* bad : {"port=25\x03security=ssl",
                            "port=25\x03"
                            "connections=9",
                            "port=25\x03"
                            "connections=0",
                            "port=25\x03rate=-1", "port=25\x03rate=x"})
        EXPECT_THROW(TextToSMTPHost(bad), ConversionError) << bad;
}

}  // namespace
}  // namespace listora
