// An HTML letter as it travels: its text alternative, its pictures inside it, the letter read back
// by GMime, and what the program judges of a letter before it goes.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <tuple>

#include "core/bounce/letter_check.h"
#include "core/letter/gmime_support.h"
#include "core/letter/html_letter.h"
#include "core/letter/personalise.h"
#include "core/letter/picture_check.h"
#include "sample_pictures.h"
#include "temp_dir.h"

namespace listora {
namespace {

// Each pair is the HTML and the exact text expected. Headings get an underline of '=' as long as
// the heading, four for "News". Items become "* " or "1. ". A link is its text followed by the URL
// in brackets, unless the text is the URL or the link is mailto. Head, style and script are
// dropped and entities decoded. Table cells are joined by a space and rows by a line break. An
// image gives its alt text. Personalisation tags such as <!=userName> pass through unchanged, and
// empty input gives empty output.
TEST(HtmlToText, BlocksListsLinksAndTagsAsAReaderWantsThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"<h1>News</h1><p>Dear <b><!=userName></b>,</p><p>the shop is open.</p>",
         "News\n====\n\nDear <!=userName>,\n\nthe shop is open.\n"},
        {"<ul><li>Boots</li><li>Scarves</li></ul><ol><li>one</li><li>two</li></ol>",
         "* Boots\n* Scarves\n\n1. one\n2. two\n"},
        {"<p>See <a href=\"https://example.com/a\">the offers</a> or "
         "<a href=\"https://example.com/b\">https://example.com/b</a>.</p>",
         "See the offers (https://example.com/a) or https://example.com/b.\n"},
        {"<p><a href=\"<!=unsubscribeUrl>\">Unsubscribe</a></p>", "Unsubscribe (<!=unsubscribeUrl>)\n"},
        {"<p>Write to <a href=\"mailto:me@example.com\">me@example.com</a></p>", "Write to me@example.com\n"},
        {"<html><head><title>T</title><style>p{}</style><script>x()</script></head><body>Hi &amp; bye&nbsp;!</body>"
         "</html>",
         "Hi & bye\xc2\xa0!\n"},
        {"<table><tr><td>A</td><td>B</td></tr><tr><td>C</td></tr></table>", "A B\nC\n"},
        {"<p>line<br>break</p><hr><pre>  keep\n   this</pre>",
         "line\nbreak\n\n--------------------\n\n  keep\n   this\n"},
        {"<img src=\"logo.png\" alt=\"Our logo\"><a href=\"https://x.org\"><img src=\"b.png\"></a>",
         "Our logo https://x.org\n"},
        {"M\xfcller", "M\xc3\xbcller\n"},  // windows-1252 read as such
        {"", ""},
    };
    // Printing the HTML on failure shows which case broke.
    for (const auto& [html, text] : cases) EXPECT_EQ(HtmlToText(html), text) << html;

    // Long paragraphs wrap under 78 columns (counting characters, not bytes); a word longer than a
    // line stands alone.
    std::string words;
    // These words hold multi-byte characters, so counting bytes instead of characters would make
    // lines seem longer than they are.
    for (int i = 0; i < 60; ++i) words += "w\xc3\xb6rd ";
    // The prefix is 20 characters and the tail 100, giving 120. That is longer than any line may
    // be, so it cannot be wrapped and must stand on a line of its own.
    const std::string url = "https://example.com/" + std::string(100, 'x');
    // The same words go once in a paragraph and once in a list item, so both plain wrapping and
    // the wrapped lines under a bullet are measured.
    const std::string wrapped = HtmlToText("<p>" + words + url + " end</p><ul><li>" + words + "</li></ul>");
    std::size_t start = 0, lines = 0;
    while (start < wrapped.size()) {
        const std::size_t end = wrapped.find('\n', start);
        const std::string line = wrapped.substr(start, end - start);
        std::size_t columns = 0;
        // In UTF-8 a byte whose top two bits are 10 continues a character, so only the other bytes
        // add a column.
        for (unsigned char c : line) columns += (c & 0xC0) != 0x80;
        // Only the over-long URL line is exempt from the width.
        if (line != url) EXPECT_LE(columns, kTextLineWidth) << line;
        // A wrapped list line is indented by exactly the width of the "* " mark, never by a third
        // space.
        if (line.rfind("  ", 0) == 0) EXPECT_EQ(line.rfind("   ", 0), std::string::npos);  // indented by the mark
        start = end + 1;
        ++lines;
    }
    // Each block is about 300 columns, so at under 78 a line each needs at least four lines; more
    // than six shows both were wrapped.
    EXPECT_GT(lines, 6u);
    // The URL sits alone between two line breaks.
    EXPECT_NE(wrapped.find("\n" + url + "\n"), std::string::npos);

    // Deep nesting and long input stay bounded.
    std::string deep;
    // Text under 5000 open divs comes out as nothing, not "x", so content past the nesting limit
    // is dropped.
    for (int i = 0; i < 5000; ++i) deep += "<div>";
    EXPECT_EQ(HtmlToText(deep + "x"), "");
}

TEST(EmbedPictures, LocalPicturesGoInsideAndEveryReferenceResolves) {
    test::TempDir dir;
    dir.write("logo.png", test::SamplePng());
    std::filesystem::create_directory(dir.file("img"));
    dir.write("img/back ground.jpg", test::SampleJpeg());
    const std::string page =
        "<html><head><style>body { background: url('img/back%20ground.jpg') }</style></head><body>\n"
        "<img src=\"logo.png\" alt=\"Logo\"><img src='logo.png'>\n"
        "<img src=\"https://cdn.example.com/x.png\"><img src=\"data:image/png;base64,AA==\">\n"
        "<td background=\"file://" +
        dir.file("logo.png") +
        "\"></td><p style=\"background:url(&quot;img/back%20ground.jpg&quot;)\">Hi <a href=\"<!=unsubscribeUrl>\">"
        "Unsubscribe</a></p>\n"
        "<!-- <img src=\"commented.png\"> --><img src=\"missing.png\"><img src=<!=userPicture>>"
        "<img src=\"secret.txt\"><img src=\"file:///etc/passwd\"></body></html>";
    // The file exists, so its refusal is "not a picture" rather than "not there".
    dir.write("secret.txt", "not for the list");
    const EmbeddedPage e = EmbedPictures(page, dir.path());
    // The logo, named three ways, and the JPEG, named twice, become two pictures. The JPEG's
    // reference in the head comes first, and it is at index 0.
    ASSERT_EQ(e.pictures.size(), 2u);  // each file once, however often it is named
    EXPECT_EQ(e.pictures[0].contentType, "image/jpeg");
    EXPECT_EQ(e.pictures[1].fileName, "logo.png");
    // What cannot go is said, with why; a file that is no picture is never mailed to the list.
    EXPECT_EQ(e.missing, (std::vector<std::string>{
                             "missing.png (not there)", "secret.txt (not a picture)",
                             "file:///etc/passwd (outside the letter's folder; give --pictures-from to allow "
                             "another folder)"}));
    EXPECT_NE(e.html.find("https://cdn.example.com/x.png"), std::string::npos);
    EXPECT_NE(e.html.find("data:image/png"), std::string::npos);
    EXPECT_NE(e.html.find("commented.png"), std::string::npos);
    EXPECT_EQ(e.html.find("logo.png\""), std::string::npos);

    // Built as a send builds it and read back by GMime: every cid: names a part of the letter,
    // and the text part holds the link.
    dir.write("page.html",
              "<p><img src=\"logo.png\" alt=\"Logo\"> Dear <!=userName>, read "
              "<a href=\"https://example.com/news\">the news</a>.</p>"
              "<div style=\"background-image:url(img/back%20ground.jpg)\">x</div>");
    CurrentMessage m;
    m.mode = "html";
    m.htmlPath = dir.file("page.html");
    const MessageTemplate t = BuildTemplate(m, "me", "Shop");
    MimeInput in{"owner@example.com", "Owner", "ann@example.org", "News", t.body, t.contentType, "Listora", ""};
    in.textBody = t.text;
    in.pictures = t.pictures;
    const MimeOutput out = BuildMimeMessage(in);
    // GMime is set up before any stream or parser is made from the built letter.
    InitGMimeOnce();
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(out.data.data(), out.data.size()));
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.p));
    // Passing nullptr parses with GMime's default options. A null message means the bytes did not
    // parse as a letter.
    GRef<GMimeMessage> message(g_mime_parser_construct_message(parser.p, nullptr));
    ASSERT_NE(message.p, nullptr);
    std::map<std::string, std::string> types;  // content id -> type
    std::string html, text;
    // The C callback cannot capture, so the three outputs reach it as a tuple of pointers through
    // the gpointer argument.
    std::tuple<std::map<std::string, std::string>*, std::string*, std::string*> found(&types, &html, &text);
    g_mime_message_foreach(
        message.p,
        [](GMimeObject*, GMimeObject* part, gpointer data) {
            auto* found =
                static_cast<std::tuple<std::map<std::string, std::string>*, std::string*, std::string*>*>(data);
            // Only leaf parts carry content; multipart containers are skipped.
            if (!GMIME_IS_PART(part)) return;
            // The type string is newly allocated and freed at the end of the callback.
            char* type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(part));
            // Every part with a Content-ID is recorded under that id, which is what a cid:
            // reference must name.
            if (const char* id = g_mime_object_get_content_id(part)) (*std::get<0>(*found))[id] = type;
            if (GMIME_IS_TEXT_PART(part)) {
                char* content = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
                (std::string(type) == "text/html" ? *std::get<1>(*found) : *std::get<2>(*found)) = content;
                g_free(content);
            }
            g_free(type);
        },
        &found);
    // Two ids, the PNG logo and the JPEG background; the text parts carry none.
    EXPECT_EQ(types.size(), 2u);
    std::size_t at = 0, references = 0;
    // Each reference runs from cid: to the first quote or closing bracket, which ends both
    // src="cid:…" and url(cid:…).
    while ((at = html.find("cid:", at)) != std::string::npos) {
        const std::size_t end = html.find_first_of("\")'", at);
        const std::string id = html.substr(at + 4, end - at - 4);
        EXPECT_EQ(types.count(id), 1u) << id;
        ++references;
        at = end;
    }
    // Two references: the img src and the CSS background-image.
    EXPECT_EQ(references, 2u);
    // Shown on its own, the HTML part carries its pictures as data: URLs.
    const std::string preview = PreviewHtml(out.data);
    EXPECT_EQ(preview.find("cid:"), std::string::npos);
    // The logo appears inline as a base64 PNG data URL in place of its cid:.
    EXPECT_NE(preview.find("src=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos) << preview;
    // The generated text alternative renders the link as HtmlToText does.
    EXPECT_NE(text.find("the news (https://example.com/news)"), std::string::npos) << text;
    EXPECT_NE(text.find("Dear <!=userName>"), std::string::npos) << text;

    // A text given beside the page is the alternative as written.
    dir.write("page.txt", "Dear <!=userName>, the news: https://example.com/news\n");
    m.htmlTextPath = dir.file("page.txt");
    // The given text is used as is, except that its line ends become CRLF.
    EXPECT_EQ(BuildTemplate(m, "me", "Shop").text, "Dear <!=userName>, the news: https://example.com/news\r\n");
}

// A picture goes in a letter only when it decodes whole; an SVG only as a plain drawing that runs
// nothing and fetches nothing.
TEST(JudgePicture, WholePicturesAndPlainDrawingsPassAndNothingElse) {
    const std::string png = test::SamplePng(), jpeg = test::SampleJpeg(), gif = test::SampleGif();
    std::string hugeJpeg = jpeg, hugeGif = gif, damagedPng = png;
    // After the frame marker come a two-byte length and a one-byte precision, so offset +5 is
    // where height and width begin; the expected refusal shows the size this gives.
    const std::size_t sof = hugeJpeg.find("\xff\xc0");
    hugeJpeg.replace(sof + 5, 4, "\x4e\x20\x4e\x20");  // 20000 x 20000
    // The width field is changed and the height stays the sample's 2, as the expected "20000 x 2"
    // shows.
    hugeGif.replace(6, 2, "\x20\x4e");                 // 20000 wide
    // The flipped bits sit inside the image data, so the chunk's checksum fails while the file
    // still starts as a PNG.
    damagedPng[damagedPng.find("IDAT") + 6] ^= 0x55;   // the checksum no longer holds
    // The start tag is left open so each case can add attributes or content.
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"";
    // Truncated or damaged files fail to decode. Oversized ones exceed 16384 a side or 100 million
    // pixels. A BMP is refused with advice. XML counts as SVG only when its root is svg in the SVG
    // namespace. An SVG is refused for scripts, event handlers, foreignObject, external references
    // (even through a CSS escape or @import), animated links, style sheets or DOCTYPE
    // declarations.
    const std::pair<std::string, std::string> cases[] = {
        // The bytes, and the type or the refusal.
        {png, "image/png"},
        {jpeg, "image/jpeg"},
        {gif, "image/gif"},
        {test::SampleWebp(), "image/webp"},
        {test::SampleLossyWebp(), "image/webp"},
        {test::SampleSvg(), "image/svg+xml"},
        {png.substr(0, png.size() - 20), "not a picture: it does not decode as PNG"},
        {damagedPng, "not a picture: it does not decode as PNG"},
        {jpeg.substr(0, jpeg.size() - 12), "not a picture: it does not decode as JPEG"},
        {gif.substr(0, gif.size() - 6), "not a picture: it does not decode as GIF"},
        {test::SampleWebp().substr(0, 30), "not a picture: it does not decode as WebP"},
        {std::string("\x89PNG\r\n\x1a\n", 8) + "logo", "not a picture: it does not decode as PNG"},
        {hugeJpeg, "too large: 20000 x 20000 pixels, at most 16384 on a side and 100 million in all"},
        {hugeGif, "too large: 20000 x 2 pixels, at most 16384 on a side and 100 million in all"},
        {"BM" + std::string(60, '\0'), "a BMP picture, which not every mail program shows: save it as PNG or JPEG"},
        {"password=hunter2\n", "not a picture"},
        // An XML file with <svg in its head is not an SVG.
        {"<?xml version=\"1.0\"?>\n<!-- opened by the <svg> viewer -->\n<settings><password>hunter2</password>"
         "</settings>\n",
         "not a picture: an XML file whose root is not svg"},
        {"<svg xmlns=\"http://example.com/not-svg\"/>", "not a picture: an XML file whose root is not svg"},
        {"<svg><rect></svg>", "not a picture: it does not parse as SVG"},
        {svg + "><script>alert(1)</script></svg>", "an SVG with a script"},
        {svg + " onload=\"alert(1)\"/>", "an SVG with an event handler (onload)"},
        {svg + "><foreignObject><p>Hi</p></foreignObject></svg>",
         "an SVG with a foreignObject (HTML inside the picture)"},
        {svg + "><image href=\"https://tracker.example/p.png\"/></svg>",
         "an SVG with an external reference (https://tracker.example/p.png)"},
        {svg + " xmlns:xlink=\"http://www.w3.org/1999/xlink\"><use xlink:href=\"other.svg#a\"/></svg>",
         "an SVG with an external reference (other.svg#a)"},
        {svg + "><rect style=\"fill: \\75 rl( 'https://x.example/f' )\"/></svg>",
         "an SVG with an external reference (https://x.example/f)"},
        {svg + "><style>@import 'https://x.example/s.css';</style></svg>",
         "an SVG with an external reference (@import)"},
        {svg + "><set attributeName=\"xlink:href\" to=\"https://x.example\"/></svg>", "an SVG that animates a link"},
        {"<?xml-stylesheet href=\"https://x.example/s.css\"?>" + svg + "/>",
         "an SVG with an external reference (a style sheet)"},
        {"<!DOCTYPE svg [<!ENTITY secret SYSTEM \"file:///etc/passwd\">]>" + svg + ">&secret;</svg>",
         "an SVG whose DOCTYPE declares entities or elements"},
    };
    for (const auto& [bytes, expected] : cases) {
        const PictureVerdict v = JudgePicture(bytes);
        // A passing picture is compared by its type, a refused one by its reason.
        EXPECT_EQ(v.ok() ? v.contentType : v.refusal, expected) << bytes;
    }
}

// Pictures come from the letter's folder and below, links resolved, or from the folder given for
// them instead.
TEST(EmbedPictures, PicturesComeOnlyFromTheAllowedFolder) {
    test::TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directory(dir.file("letter"));
    fs::create_directory(dir.file("photos"));
    dir.write("letter/logo.png", test::SamplePng());
    dir.write("photos/private.png", test::SamplePng());
    dir.write("secret.xml", "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/><!-- hunter2 -->");
    // link.png lies in the letter's folder but points into photos, so its target, not its place,
    // decides.
    fs::create_symlink(dir.file("photos/private.png"), dir.file("letter/link.png"));
    // alias reaches the letter folder through a directory link.
    fs::create_directory_symlink(dir.file("letter"), dir.file("alias"));
    const std::string page =
        "<img src=\"logo.png\"><img src=\"../photos/private.png\"><img src=\"link.png\">"
        "<img src=\"file://" +
        dir.file("secret.xml") + "\"><img src=\"" + dir.file("photos/private.png") +
        "\"><img src=\"gone/../link.png\">";  // the link read, not the name
    const std::string outside = " (outside the letter's folder; give --pictures-from to allow another folder)";
    const std::string notPhotos = " (outside " + dir.file("photos") + ", the folder the pictures come from)";
    // Each case gives the page's folder, the optional pictures folder, the file names expected
    // inside the letter, and the refusals in page order.
    const struct {
        std::string folder, picturesFrom;
        std::vector<std::string> embedded, refused;
    } cases[] = {
        {dir.file("letter"),
         "",
         {"logo.png"},
         {"../photos/private.png" + outside, "link.png" + outside, "file://" + dir.file("secret.xml") + outside,
          dir.file("photos/private.png") + outside, "gone/../link.png (not there)"}},
        // The page's folder reached through a link is the same folder.
        {dir.file("alias"),
         "",
         {"logo.png"},
         {"../photos/private.png" + outside, "link.png" + outside, "file://" + dir.file("secret.xml") + outside,
          dir.file("photos/private.png") + outside, "gone/../link.png (not there)"}},
        {dir.file("letter"),
         dir.file("photos"),
         {"private.png"},  // one file, however it is reached
         {"logo.png" + notPhotos, "file://" + dir.file("secret.xml") + notPhotos, "gone/../link.png" + notPhotos}},
    };
    for (const auto& c : cases) {
        // With a pictures folder set, only files that truly lie in photos are taken, so the three
        // references that reach private.png yield one picture.
        const EmbeddedPage e = EmbedPictures(page, c.folder, c.picturesFrom);
        std::vector<std::string> embedded;
        for (const LetterPicture& p : e.pictures) embedded.push_back(p.fileName);
        EXPECT_EQ(embedded, c.embedded) << c.folder << " " << c.picturesFrom;
        EXPECT_EQ(e.missing, c.refused) << c.folder << " " << c.picturesFrom;
    }
}

TEST(LetterCheck, TheSpamReportAndWhatTheProgramJudgesItself) {
    const std::string report =
        "Content preview:  Hello Ann\n\n"
        "Content analysis details:   (5.3 points, 5.0 required)\n\n"
        " pts rule name              description\n"
        "---- ---------------------- --------------------------------------------------\n"
        "-0.0 NO_RECEIVED            Informational: message has no Received headers\n"
        " 1.7 HTML_IMAGE_ONLY_04     BODY: HTML: images with 0-400 bytes of words\n"
        " 3.5 SOME_LONG_RULE         A description that goes on\n"
        "                            over two lines\n"
        " 0.1 MIME_HTML_ONLY         BODY: Message only has text/html MIME parts\n"
        "\n"
        "The original message was not completely plain text\n";
    // The report is parsed from the details table: score and required from its heading, then one
    // rule per line with points.
    const SpamVerdict v = ParseSpamReport(report);
    ASSERT_TRUE(v.ran);
    EXPECT_DOUBLE_EQ(v.score, 5.3);
    EXPECT_DOUBLE_EQ(v.required, 5.0);
    ASSERT_EQ(v.rules.size(), 4u);
    // The 3.5-point rule, third in the report, comes first.
    EXPECT_EQ(v.rules[0].name, "SOME_LONG_RULE");
    // A description wrapped onto a second line is joined with a space.
    EXPECT_EQ(v.rules[0].description, "A description that goes on over two lines");
    const std::vector<PreflightFinding> f = SpamFindings(v);
    EXPECT_EQ(f[0].verdict, PreflightFinding::Verdict::Problem);
    // The findings are the score, a problem since 5.3 is over 5.0, and the three rules with
    // nonzero points; the -0.0 rule weighs nothing.
    EXPECT_EQ(f.size(), 4u);  // the score and the three rules that weigh something
    EXPECT_FALSE(ParseSpamReport("no report at all").ran);
    // A missing program gives ran false, and its failure text tells how to install it.
    EXPECT_FALSE(RunSpamFilter("x", std::chrono::seconds(5), "/nonexistent/spamassassin").ran);
    EXPECT_NE(RunSpamFilter("x", std::chrono::seconds(5), "/nonexistent/spamassassin").failure.find("apt-get install"),
              std::string::npos);

    // The program's own findings, on letters built as a send builds them.
    auto letter = [](const std::string& html, const std::string& text) {
        // Each test letter is built as a send builds it, HTML with the given text part.
        MimeInput in{"owner@example.com", "Owner", "ann@example.org", "News", html, "text/html", "Listora", ""};
        in.textBody = text;
        return BuildMimeMessage(in).data;
    };
    auto says = [](const std::vector<PreflightFinding>& findings, const std::string& words) {
        for (const PreflightFinding& f : findings)
            if (f.text.find(words) != std::string::npos) return true;
        return false;
    };
    const auto pictureOnly =
        JudgeLetterItself(letter("<a href=\"https://shop.example.com\"><img src=\"cid:a\"></a>", ""));
    EXPECT_TRUE(says(pictureOnly, "mostly pictures"));
    EXPECT_TRUE(says(pictureOnly, "no alt text"));
    // An empty text body leaves the letter without a text part.
    EXPECT_TRUE(says(pictureOnly, "no text part"));
    std::string words;
    // 80 words give enough text that the link letter is not judged mostly pictures.
    for (int i = 0; i < 80; ++i) words += "word ";
    const auto links = JudgeLetterItself(
        letter("<p>" + words +
                   "<a href=\"https://evil.example.net/login\">www.mybank.example.com</a> "
                   "<a href=\"https://news.example.com/a\">example.com</a> <a href=\"http://example.com/old\">old</a> "
                   "<a href=\"https://example.com/\">https://example.com/</a></p>",
               "text"));
    // A link whose shown text names another domain than its target is reported. Text naming a
    // parent domain of the target, and text equal to the target, are not reported.
    EXPECT_TRUE(says(links, "\"www.mybank.example.com\" goes to evil.example.net"));
    EXPECT_FALSE(says(links, "\"example.com\" goes to"));  // a subdomain of the shown domain
    EXPECT_TRUE(says(links, "1 link uses http://"));
    EXPECT_FALSE(says(links, "mostly pictures"));
    // 120 KB of body passes the 102 KB size at which the finding is raised.
    const auto big = JudgeLetterItself(letter("<p>" + std::string(120 * 1024, 'x') + "</p>", "x"));
    EXPECT_TRUE(says(big, "cuts off letters over 102 KB"));
}

}  // namespace
}  // namespace listora
