// The bytes of built messages, kept in files: a change of how a message is built (say, once per
// send instead of once per recipient) must leave every byte of every kind of letter as it was.
// Date and Message-ID differ from run to run and are compared by their form only.
// LISTORA_WRITE_GOLDEN=1 writes the files anew (for a deliberate change, to be reviewed in git).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "core/letter/html_letter.h"
#include "core/letter/mime_message.h"
#include "core/text/text_file.h"

namespace listora {
namespace {

// Pairs the name of a golden .eml file with the input it is built from.
struct Letter {
    const char* name;
    MimeInput input;
};

// Repeats "word " until at least n characters: LongLine(1200) is exactly 240 repeats, ending in a
// space.
std::string LongLine(std::size_t n) {
    std::string s;
    while (s.size() < n) s += "word ";
    return s;
}

// A letter of the newer shapes: a List-Id, and boundaries that do not change from run to run.
MimeInput Input(const char* type, std::string body, std::string unsubscribe) {
    // The fixed boundary keeps multipart output the same from run to run, so the golden bytes can
    // match.
    MimeInput in{"owner@example.com", "List Owner", "ann@example.org", "Monthly news",
                 std::move(body),     type,         "Listora",         std::move(unsubscribe)};
    in.listId = "Shop <shop.example.com>";
    in.boundary = "=_listora_golden";
    in.toName = "Ann Lee";
    return in;
}
MimeInput Named(MimeInput in, std::string name) {
    in.toName = std::move(name);
    return in;
}
MimeInput Alternative(MimeInput in, std::string text) {
    in.textBody = std::move(text);
    return in;
}
// Adds two pictures whose content IDs match the cid: references of the html-related letter. One
// file name has a space in it. The shared_ptr lets copies of the input share one vector.
MimeInput Pictures(MimeInput in) {
    auto pictures = std::make_shared<std::vector<MimePicture>>();
    pictures->push_back(EncodePicture(
        {"img1.1@listora", "image/png", "logo.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\x01')}));
    pictures->push_back(
        EncodePicture({"img2.2@listora", "image/gif", "back ground.gif", "GIF89a" + std::string(60, '\xff')}));
    in.pictures = pictures;
    return in;
}

// The first six letters are built positionally without listId, boundary or toName; the last four
// go through Input for the newer headers.
std::vector<Letter> Letters() {
    const std::string unsubscribe =
        "https://example.com/listora.php?step=unsubscribe&account=owner&profile=Shop"
        "&email=ann%40example.org&token=abc_DEF-123";
    return {
        {"text-ascii",
         {"owner@example.com", "List Owner", "ann@example.org", "Monthly news", "Dear Ann,\r\nthe news.\r\n",
          "text/plain", "Listora", ""}},
        {"text-utf8-names",
         {"owner@example.com", "Zo\xc3\xab M\xc3\xbcller", "ann@example.org",
          "Nouvelles d'\xc3\xa9t\xc3\xa9 \xe2\x80\x94 n\xc2\xb0 7", "Ch\xc3\xa8re Ann,\r\n\xe2\x82\xac 5\r\n",
          "text/plain", "Listora", ""}},
        {"text-windows-1252",
         {"owner@example.com", "Owner", "ann@example.org", "News", "M\xfcller \x80 5\r\n", "text/plain", "Listora",
          ""}},
        {"text-long-lines",
         {"owner@example.com", "Owner", "ann@example.org", "News", LongLine(1200) + "\r\nend\r\n", "text/plain",
          "Listora", ""}},
        {"html-8bit-unsubscribe",
         {"owner@example.com", "Owner", "ann@example.org", "News",
          "<html><body><p>Gr\xc3\xbc\xc3\x9f"
          "e</p></body></html>\r\n",
          "text/html", "Listora", unsubscribe}},
        {"controls-in-headers",
         {"owner@example.com", "Own\r\nBcc: x@evil.invalid", "ann@example.org", "Sub\x07ject\r\nX-Evil: 1", "Body\r\n",
          "text/plain", "Listora", ""}},
        {"to-utf8-name", Named(Input("text/plain", "Dear Zo\xc3\xab,\r\n", ""), "Zo\xc3\xab M\xc3\xbcller")},
        {"to-quoted-name", Named(Input("text/plain", "Dear Ann,\r\n", ""), "Lee, Ann \"Annie\"")},
        {"html-alternative", Alternative(Input("text/html",
                                               "<p>Dear <b>Ann</b>, <a href=\"https://example.com/\">the "
                                               "news</a>.</p>\r\n",
                                               unsubscribe),
                                         "Dear Ann, the news (https://example.com/).\n")},
        {"html-related-pictures",
         Pictures(Alternative(Input("text/html",
                                    "<p><img src=\"cid:img1.1@listora\" alt=\"Logo\"></p>\r\n"
                                    "<p style=\"background:url(cid:img2.2@listora)\">Gr\xc3\xbc\xc3\x9f"
                                    "e</p>\r\n",
                                    unsubscribe),
                              "Logo\n\nGr\xc3\xbc\xc3\x9f"
                              "e\n"))},
    };
}

// Date and Message-Id are matched only at the start of the data or after a CR LF, and only in
// their expected form. A date of another form stays unmasked, and the next two checks then fail.
std::string Masked(std::string data) {
    data = std::regex_replace(data,
                              std::regex("(^|\r\n)Date: [A-Z][a-z]{2}, [0-9]{1,2} [A-Z][a-z]{2} [0-9]{4} "
                                         "[0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}"),
                              "$1Date: <date>");
    data = std::regex_replace(data, std::regex("(^|\r\n)Message-Id: <[^>\r]+@[^>\r]+>"), "$1Message-Id: <id>");
    return data;
}

TEST(MimeGolden, EveryKindOfLetterKeepsItsBytes) {
    // Any value of the variable turns on writing, since only its presence is tested.
    const bool write = std::getenv("LISTORA_WRITE_GOLDEN") != nullptr;
    for (const Letter& letter : Letters()) {
        const MimeOutput out = BuildMimeMessage(letter.input);
        const std::string got = Masked(out.data);
        EXPECT_NE(got.find("Date: <date>"), std::string::npos) << letter.name;
        EXPECT_NE(got.find("Message-Id: <id>"), std::string::npos) << letter.name << "\n" << out.data.substr(0, 400);
        const std::string path = std::string(LISTORA_GOLDEN_DIR) + "/mime/" + letter.name + ".eml";
        if (write) {
            // After writing, continue skips the comparison for that letter.
            AtomicFile file(path, FileAccess::Export);
            file.write(got);
            file.commit();
            continue;
        }
        std::string expected;
        // A missing file stops the test here, with a hint on how to create it.
        ASSERT_TRUE(ReadFileIfExists(path, expected)) << path << ": run with LISTORA_WRITE_GOLDEN=1 to make it";
        EXPECT_EQ(got, expected) << letter.name;
    }
}

// A send prepares what its messages share once and adds each recipient's parts: the bytes must
// be those of a message built whole, for every kind of body and address, the quick way or not.
TEST(MimeGolden, MessagesOfASendAreTheBytesOfMessagesBuiltWhole) {
    // The bodies sit around the edges that matter: no final line end, bare LF and CR, lines of
    // dots, "From " at a line start, trailing white space, lines of 997 to 1000 characters around
    // the 998 limit, UTF-8 and windows-1252 bytes, NUL and control bytes.
    std::vector<std::string> bodies = {
        "",
        "Dear Ann,\r\nthe news.\r\n",
        "no final line end",
        "lone\nline\rends\r\n\r\n",
        ".\r\n..dots\r\n.",
        "From the start\r\nFrom here\r\n",
        "trailing space \r\ntab\t\r\n",
        std::string(997, 'a') + "\r\n",
        std::string(998, 'b') + "\r\n",
        std::string(999, 'c') + "\r\n",
        std::string(1000, 'd'),
        "Gr\xc3\xbc\xc3\x9f"
        "e\r\n",
        "M\xfcller \x80\r\n",
        std::string("nul\0byte", 8),
        "\x7f del and \x01 control\r\n",
        LongLine(1200),
    };
    // Random bodies from the bytes that matter: line ends, dots, spaces, "From", 8-bit and NUL.
    std::mt19937 random(7);
    // The alphabet has 15 bytes. "% 12" draws from the first twelve, up to \xe9, while every third
    // body draws from all of them, including the UTF-8 pair and NUL. The fixed seed keeps the
    // bodies the same each run.
    const std::string alphabet = std::string("\r\n. Fromx\t=\xe9\xc3\xa9") + std::string(1, '\0');
    for (int i = 0; i < 60; ++i) {
        std::string b;
        // Body lengths run from 0 to 299.
        const std::size_t n = random() % 300;
        for (std::size_t k = 0; k < n; ++k) b += alphabet[random() % (i % 3 == 0 ? alphabet.size() : 12)];
        bodies.push_back(b);
    }
    // The addresses include lists, names with brackets, malformed and empty ones. Cycling them
    // with i modulo their count pairs each body with a different address and name.
    const std::vector<std::string> addresses = {"ann@example.org",
                                                "Ann.Lee+news@mail.example.org",
                                                "o'neil@example.org",
                                                "Bob <bob@example.org>",
                                                "a@x.org, b@y.org",
                                                "no address",
                                                "a..b@x.org",
                                                "caf\xc3\xa9@example.org",
                                                ""};
    // The recipients' names: none, plain ones the quick way writes, and ones the library must
    // quote or encode.
    const std::vector<std::string> names = {"",         "Ann Lee", "Ann",        "O'Neil",
                                            "Ann  Lee", " Ann",    "Zo\xc3\xab", "A \"B\""};
    for (const char* type : {"text/plain", "text/html"}) {
        // A plain sender name, a UTF-8 one, and one with a quote and a comma that needs quoting.
        // Only the plain one also carries a List-Id.
        for (const char* name : {"List Owner", "Zo\xc3\xab M\xc3\xbcller", "\"Quoted\", Name"}) {
            MimeInput shared{"owner@example.com", name, "", "Nouvelles d'\xc3\xa9t\xc3\xa9", "", type, "Listora", ""};
            if (name[0] == 'L') shared.listId = "Shop <shop.example.com>";
            // The factory is built once per type and sender, then reused for every body, as a send
            // would reuse it.
            const MessageFactory factory(shared);
            for (std::size_t i = 0; i < bodies.size(); ++i) {
                const std::string& address = addresses[i % addresses.size()];
                const std::string& toName = names[i % names.size()];
                // Odd bodies carry an unsubscribe link, so both header shapes are compared.
                const std::string unsubscribe = i % 2 ? "https://example.com/s.php?email=x%40y.org&token=t" : "";
                MimeInput whole = shared;
                whole.toAddress = address;
                whole.toName = toName;
                whole.body = bodies[i];
                whole.listUnsubscribe = unsubscribe;
                const MimeOutput expected = BuildMimeMessage(whole);
                // The positional fields are address, name, body, text body and unsubscribe link;
                // the text body stays empty here.
                const MimeOutput got = factory.build({address, toName, bodies[i], {}, unsubscribe, {}, {}});
                // ASSERT stops at the first mismatch instead of reporting every later body.
                ASSERT_EQ(Masked(got.data), Masked(expected.data))
                    << type << " body " << i << " to " << toName << " " << address;
                ASSERT_EQ(got.recipients, expected.recipients) << address;
            }
        }
    }
    // HTML letters with their text beside them, with and without pictures: the quick way writes
    // the bodies between the pieces the library wrote once, and must give the library's bytes.
    for (const bool pictures : {false, true}) {
        MimeInput shared{"owner@example.com", "List Owner", "", "News", "", "text/html", "Listora", ""};
        shared.listId = "Shop <shop.example.com>";
        // A fixed boundary lets the whole build and the factory write the same separators.
        shared.boundary = "=_listora_same";
        // Reuses the Pictures helper for its picture list alone.
        if (pictures) shared.pictures = Pictures(shared).pictures;
        const MessageFactory factory(shared);
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            const std::string& address = addresses[i % addresses.size()];
            const std::string& toName = names[i % names.size()];
            // The offset of 5 pairs each HTML body with a different text body.
            const std::string& text = bodies[(i + 5) % bodies.size()];
            const std::string unsubscribe = i % 2 ? "https://example.com/s.php?token=t" : "";
            MimeInput whole = shared;
            whole.toAddress = address;
            whole.toName = toName;
            whole.body = bodies[i];
            whole.textBody = text;
            whole.listUnsubscribe = unsubscribe;
            const MimeOutput expected = BuildMimeMessage(whole);
            const MimeOutput got = factory.build({address, toName, bodies[i], text, unsubscribe, {}, {}});
            ASSERT_EQ(Masked(got.data), Masked(expected.data)) << "parts, body " << i << " pictures " << pictures;
        }
    }
}

}  // namespace
}  // namespace listora
