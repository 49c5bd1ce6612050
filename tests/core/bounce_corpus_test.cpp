// Reports in the forms of many more mail systems and languages than the common ones: plain-word
// bounces with no delivery-status part, transcripts, sending-service notifications in JSON,
// carrier gateways and feedback reports that hide the address. Each must name the right
// recipient, the right cause and the returned letter's Message-ID; a refusal because of the sender
// must never come out as a dead address, and a notice that is no bounce must not either.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/bounce/cause.h"
#include "core/bounce/report.h"
#include "core/text/text_file.h"

namespace listora {
namespace {

using C = BounceCause;
using K = BounceKind;

// The Message-ID put into every built copy of the sent letter, in headers, transcripts and JSON
// alike. Each case whose report carries the letter expects exactly this value back as the returned
// Message-ID, so changing it here changes every expectation at once.
const std::string kId = "ls.0123456789abcdef.7.00112233445566778899aabb@example.com";

// Encodes bytes in base64 with the standard alphabet, breaking lines after 76 characters. It
// builds the Russian body sent with base64 transfer encoding and the encoded-word subject of the
// ISO-2022-JP case.
std::string Base64(const std::string& in) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Only whole groups of three bytes go through this loop; the `i + 2 < size` test leaves one or
    // two trailing bytes for the padded tail below. An empty input skips both the loop and the
    // tail and returns "".
    for (; i + 2 < in.size(); i += 3) {
        // Packs the three bytes into one 24-bit value, first byte highest. The unsigned char casts
        // keep bytes above 0x7F, such as UTF-8 Cyrillic, from sign-extending into the upper bits.
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        // Takes four 6-bit indices from the top down, so each group of three bytes becomes four
        // characters.
        for (int s : {18, 12, 6, 0}) out += abc[(v >> s) & 63];
        // Output grows by four per group, so after 19 groups it is 76 long and a CRLF makes it 78.
        // After 38 groups it is 154, and 154 % 78 == 76 adds the next break. Every line therefore
        // holds 76 characters before its CRLF.
        if (out.size() % 78 == 76) out += "\r\n";
    }
    // One leftover byte yields two characters and "=="; two leftover bytes yield three characters
    // and "=". For example, "ab" skips the loop and comes out as three characters and one "=".
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        // The second byte is ORed in only when it exists, so with one leftover byte bits 0 to 15
        // stay zero. Those zero bits fill the second output character.
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        // The third character is real only when two bytes were left; otherwise it is padding. The
        // fourth is always padding in this branch.
        out += i + 1 < in.size() ? abc[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Text in another character set, as old servers in Japan and Russia still write it.
std::string Encoded(const std::string& utf8, const char* charset) {
    // Opens a converter from UTF-8 to the named charset. iconv_open reports failure by returning
    // (iconv_t)-1, which is the value compared against here and on the next line.
    iconv_t cd = iconv_open(charset, "UTF-8");
    // An unknown charset on this platform counts as a test failure, but the EXPECT lets the run go
    // on. The caller then gets the UTF-8 text unchanged, so that case fails on its content rather
    // than aborting.
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << charset;
    if (cd == reinterpret_cast<iconv_t>(-1)) return utf8;
    // Room for four output bytes per input byte plus 16 more, enough for the shift escape
    // sequences that a stateful charset inserts around each run of non-ASCII text.
    std::string out(utf8.size() * 4 + 16, '\0');
    // iconv's interface takes a non-const char** for its input even though it only reads from it,
    // hence the cast.
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size(), outLeft = out.size();
    char* o = out.data();
    // Converts the whole text in one call, advancing `in` and `o` and counting down `inLeft` and
    // `outLeft`.
    iconv(cd, &in, &inLeft, &o, &outLeft);
    // This flush call with a null input writes the closing shift sequence of a stateful encoding
    // such as ISO-2022-JP. Without it the converted text would stop in the middle of a shift
    // state.
    iconv(cd, nullptr, nullptr, &o, &outLeft);  // back to ASCII at the end
    iconv_close(cd);
    // Trims the buffer to what was written: the allocated size minus the bytes iconv left unused.
    out.resize(out.size() - outLeft);
    return out;
}

// The letter as we sent it: its headers, as a copy or an attachment brings them back.
std::string Letter(const std::string& to) {
    // The header block carries the letter's own Return-Path and Message-ID, a Received trace and
    // the given To. It ends after the last header line with no blank line, so callers choose the
    // rest. Attachments and copies add "\r\nHello\r\n" to give it a body, while
    // text/rfc822-headers parts and the redacted complaint use the headers alone.
    return "Return-Path: <owner@example.com>\r\n"
           "Received: from mail.example.com (mail.example.com [198.51.100.4])\r\n"
           "\tby mx.dest.example with ESMTPS id 4Q9xK2; Sat, 12 Dec 2026 10:00:00 +0100\r\n"
           "From: Owner <owner@example.com>\r\nTo: " +
           to + "\r\nSubject: News\r\nDate: Sat, 12 Dec 2026 09:59:58 +0100\r\nMessage-ID: <" + kId +
           ">\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n";
}

// Opening headers of a report, addressed back to the list owner. `extra` goes in just before
// MIME-Version and must end in CRLF itself; for example "Auto-Submitted: auto-replied\r\n" marks
// the French absence notice.
std::string Head(const std::string& from, const std::string& subject, const std::string& extra = "") {
    // The counter is shared by every call in the process, so each built report gets its own
    // Message-ID, report1, report2 and so on. The test that checks a report's own messageId is
    // non-empty relies on this header being present.
    static int n = 0;
    return "From: " + from + "\r\nTo: owner@example.com\r\nSubject: " + subject +
           "\r\nDate: Sat, 12 Dec 2026 10:05:00 +0100\r\nMessage-ID: <report" + std::to_string(++n) +
           "@mx.report.example>\r\n" + extra + "MIME-Version: 1.0\r\n";
}

// The notice alone, in one text part.
std::string Single(const std::string& from, const std::string& subject, const std::string& body,
                   const std::string& charset = "utf-8", const std::string& extra = "") {
    // A single-part text message with 8bit transfer encoding. The declared charset must match the
    // bytes of `body`: the KOI8-R case passes both the converted text and "koi8-r", and every
    // default case sends UTF-8.
    return Head(from, subject, extra) + "Content-Type: text/plain; charset=" + charset +
           "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + body + "\r\n";
}

// The notice with the letter's headers copied after it, below a ruler.
std::string CopyBelow(const std::string& from, const std::string& subject, const std::string& body,
                      const std::string& ruler, const std::string& to) {
    // The letter copied inline after the notice is joined by blank lines on both sides of the
    // ruler. The reader must therefore find the returned Message-ID inside ordinary text rather
    // than in a MIME part.
    return Single(from, subject, body + "\r\n\r\n" + ruler + "\r\n\r\n" + Letter(to) + "\r\nHello\r\n");
}

// The notice with the letter attached as message/rfc822.
std::string Attached(const std::string& from, const std::string& subject, const std::string& body,
                     const std::string& to, const std::string& charset = "utf-8",
                     const std::string& encoding = "8bit") {
    // A two-part multipart/mixed report: the notice in the given charset and transfer encoding,
    // then the letter as a message/rfc822 attachment. With encoding "base64" the body must already
    // be encoded, as the Russian case does by passing Base64(...).
    return Head(from, subject) +
           "Content-Type: multipart/mixed; boundary=\"=_att\"\r\n\r\n--=_att\r\nContent-Type: text/plain; charset=" +
           charset + "\r\nContent-Transfer-Encoding: " + encoding + "\r\n\r\n" + body +
           "\r\n--=_att\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment\r\n\r\n" + Letter(to) +
           "\r\nHello\r\n--=_att--\r\n";
}

// A delivery status notification written by hand, as one mail system writes it.
std::string Report(const std::string& from, const std::string& subject, const std::string& human, const std::string& to,
                   const std::string& action, const std::string& status, const std::string& diagnostic) {
    // A three-part delivery status notification: the human-readable text, then a
    // message/delivery-status part, then the letter's headers as text/rfc822-headers. In the
    // status part a blank line separates the per-message fields from one recipient's fields.
    // Final- and Original-Recipient are both the given address, and the Diagnostic-Code gets an
    // "smtp; " prefix.
    return Head(from, subject) +
           "Content-Type: multipart/report; report-type=delivery-status; boundary=\"=_dsn\"\r\n\r\n"
           "--=_dsn\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
           human +
           "\r\n--=_dsn\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mta.report.example\r\n"
           "Arrival-Date: Sat, 12 Dec 2026 10:00:00 +0100\r\n\r\nFinal-Recipient: rfc822; " +
           to + "\r\nOriginal-Recipient: rfc822; " + to + "\r\nAction: " + action + "\r\nStatus: " + status +
           "\r\nRemote-MTA: dns; mx.dest.example\r\nDiagnostic-Code: smtp; " + diagnostic +
           "\r\n\r\n--=_dsn\r\nContent-Type: text/rfc822-headers\r\n\r\n" + Letter(to) + "\r\n--=_dsn--\r\n";
}

// A feedback report (RFC 5965) from a provider's loop: `fields` are its own, `original` the
// third part as given.
std::string Feedback(const std::string& fields, const std::string& original) {
    // A three-part feedback report whose middle part holds the provider's fields. `original`
    // supplies the third part whole, its own Content-Type line included, so one caller can give a
    // full message as text/plain and another the headers alone as text/rfc822-headers.
    return Head("Feedback Loop <fbl@fbl.provider.example>", "Abuse report") +
           "Content-Type: multipart/report; report-type=feedback-report; boundary=\"=_fbl\"\r\n\r\n"
           "--=_fbl\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
           "This is an email abuse report for a message received from IP 198.51.100.4.\r\n\r\n"
           "--=_fbl\r\nContent-Type: message/feedback-report\r\n\r\n" +
           fields + "\r\n--=_fbl\r\n" + original + "\r\n--=_fbl--\r\n";
}
// Fields shared by every feedback-report case. Original-Rcpt-To is left out so each case can
// append it plainly, masked or replaced by a placeholder. Each of these lines ends in CRLF, which
// keeps the appended field on its own line.
const std::string kArfFields =
    "Feedback-Type: abuse\r\nUser-Agent: ProviderFBL/2.1\r\nVersion: 1\r\n"
    "Original-Mail-From: <owner@example.com>\r\nArrival-Date: Sat, 12 Dec 2026 10:00:00 +0100\r\n"
    "Source-IP: 198.51.100.4\r\nReported-Domain: example.com\r\n";

// A sending service's notification, as its notice service mails it.
std::string Notification(const std::string& json) {
    // The JSON goes in as the plain-text body of a single-part message from a no-reply sender.
    // Nothing in the MIME structure marks it as a bounce, so the reader has only the JSON words to
    // go on.
    return Single("Notifications <no-reply@notify.cloud.example>", "Notification Message", json);
}
// Returns the "mail" member as a fragment, not as a whole object. It opens with `"mail":{` and
// ends with `}}`, closing commonHeaders and mail. The caller places it after a comma inside an
// outer object and adds that object's own closing brace.
std::string MailJson(const std::string& to, bool withHeaders = true) {
    // mail.messageId here is the sending service's own identifier, not the letter's. A reader that
    // took it as the returned Message-ID would fail every JSON case, since each expects kId.
    std::string m = R"("mail":{"timestamp":"2026-12-12T09:00:00.000Z","source":"owner@example.com",)"
                    R"("messageId":"0102018c5f4e2a1b-7d1e2f3a-aaaa-bbbb-cccc-000000000000-000000",)"
                    R"("destination":[")" +
                    to + R"("],)";
    // With headers, kId appears twice, in the headers array and in commonHeaders. Without them,
    // only commonHeaders.messageId carries it, which the test on where the Message-ID stands
    // depends on.
    if (withHeaders)
        m += R"("headersTruncated":false,"headers":[{"name":"From","value":"Owner <owner@example.com>"},)"
             R"({"name":"To","value":")" +
             to + R"("},{"name":"Message-ID","value":"<)" + kId + R"(>"},{"name":"Subject","value":"News"}],)";
    // commonHeaders gives both the letter's sender and its Message-ID. The lower-case "messageId"
    // key appears both here and in the service's mail object, so the two are told apart only by
    // where they sit.
    m += R"("commonHeaders":{"from":["Owner <owner@example.com>"],"to":[")" + to + R"("],"messageId":"<)" + kId +
         R"(>","subject":"News"}})";
    return m;
}

// Makes a JSON text usable as the value of a JSON string by escaping every quote and backslash.
// The JSON built in this file holds no control characters, so those two are the only ones that
// need escaping. For example, {"a":1} becomes {\"a\":1}.
std::string Escaped(const std::string& json) {
    std::string out;
    for (char c : json) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// One corpus entry: a whole raw message and what reading it must produce. Kind, cause and address
// are checked against the first recipient only.
struct Case {
    // The mail system's label and language code do not go to the reader. They name the scoped
    // trace and key the per-system and per-language tallies, and the redacted-complaint test
    // filters the corpus by the exact label string.
    const char* system;
    const char* language;
    // The raw message bytes as built by one of the helpers above, with CRLF line ends throughout.
    std::string message;
    K kind;
    // The expected cause of the first recipient. Entries of any kind other than bounce or
    // complaint put C::Other here, and for those it is never checked.
    C cause;
    std::string address;     // the first recipient's, "" where the report names nobody
    std::string returnedId;  // "" where the report carries no returned letter
};

// Builds the corpus afresh on each call, so three tests get the same cases and each calls it on
// its own. Head's counter keeps running across those calls, so the same case gets a different
// report Message-ID each time.
std::vector<Case> Corpus() {
    // The recipient used by most English cases, both in the notice and in the copied letter's To
    // header.
    const std::string pat = "pat@example.org";
    // A session transcript that stops right after "<-- ". Each case appends the server's final
    // reply and then the transcript's end, so the cases differ only in that reply. The greeting
    // and the 250 replies come before it, which means the cause must follow the rejecting reply
    // and not the first code in the text.
    const std::string mdaemonTranscript =
        "The attached message had PERMANENT fatal delivery errors!\r\n\r\n"
        "After one or more unsuccessful delivery attempts the attached message has\r\n"
        "been removed from the mail queue on this server.  The number and frequency\r\n"
        "of delivery attempts are determined by local configuration parameters.\r\n\r\n"
        "YOU DO NOT NEED TO RESEND YOUR MESSAGE TO DELIVERED RECIPIENTS.  DELIVERY\r\n"
        "TO THE FOLLOWING ADDRESSES FAILED:\r\n\r\n"
        "pat@example.org\r\n\r\n"
        "--- Session Transcript ---\r\n"
        " Sat 2026-12-12 10:00:01.210: Parsing message <mail.example.com\\pd50000012345.msg>\r\n"
        " Sat 2026-12-12 10:00:01.211: *  From: owner@example.com\r\n"
        " Sat 2026-12-12 10:00:01.211: *  To: pat@example.org\r\n"
        " Sat 2026-12-12 10:00:01.211: *  Subject: News\r\n"
        " Sat 2026-12-12 10:00:01.212: *  Message-ID: <" +
        kId +
        ">\r\n"
        " Sat 2026-12-12 10:00:02.001: Attempting SMTP connection to [mx.example.org : 25]\r\n"
        " Sat 2026-12-12 10:00:02.050: Connection established (198.51.100.4:50123 -> 192.0.2.7:25)\r\n"
        " Sat 2026-12-12 10:00:02.100: <-- 220 mx.example.org ESMTP ready\r\n"
        " Sat 2026-12-12 10:00:02.101: --> EHLO mail.example.com\r\n"
        " Sat 2026-12-12 10:00:02.150: <-- 250-mx.example.org\r\n"
        " Sat 2026-12-12 10:00:02.150: <-- 250 SIZE 52428800\r\n"
        " Sat 2026-12-12 10:00:02.151: --> MAIL From:<owner@example.com> SIZE=2048\r\n"
        " Sat 2026-12-12 10:00:02.200: <-- 250 2.1.0 Ok\r\n"
        " Sat 2026-12-12 10:00:02.201: --> RCPT To:<pat@example.org>\r\n"
        " Sat 2026-12-12 10:00:02.260: <-- ";
    // Finishes the transcript line begun by the appended reply, then logs QUIT and the
    // transcript's end marker.
    const std::string mdaemonEnd = "\r\n Sat 2026-12-12 10:00:02.261: --> QUIT\r\n--- End Transcript ---\r\n";
    // Shared opening for the two cases of one report form; each appends the recipient's line and
    // its error block. The two-recipient test spells out the same opening by hand.
    const std::string hmail =
        "Your message did not reach some or all of the intended recipients.\r\n\r\n"
        "   Sent: Sat, 12 Dec 2026 10:00:00 +0100\r\n   Subject: News\r\n\r\n"
        "The following recipient(s) could not be reached:\r\n\r\n";
    // Opening in which the recipient line, the plain reason and the bracketed host-and-code line
    // each follow on their own lines. The reason's words and the code never share a line.
    const std::string exchange2003 =
        "Your message did not reach some or all of the intended recipients.\r\n\r\n"
        "      Subject:\tNews\r\n      Sent:\t12/12/2026 10:00 AM\r\n\r\n"
        "The following recipient(s) cannot be reached:\r\n\r\n";
    // A header block, a list of failed addresses and a transcript that stops after "<<< ". Each
    // case appends one server reply, and the copied letter follows below its own ruler.
    const std::string mirapoint =
        "The original message was received at Sat, 12 Dec 2026 10:00:00 +0100\r\n"
        "from mail.example.com [198.51.100.4]\r\n\r\n"
        "   ----- The following addresses had permanent fatal errors -----\r\n<sam@example.edu>\r\n\r\n"
        "   ----- Transcript of session follows -----\r\n... while talking to mx1.example.edu.:\r\n"
        ">>> RCPT TO:<sam@example.edu>\r\n<<< ";
    // Human-readable part for the English delivery status notifications; the French text below
    // plays the same role. The structured fields in the report's middle part carry the status and
    // diagnostic.
    const std::string zimbraHuman =
        "This is the mail system at host mta.zimbra.example.\r\n\r\n"
        "Your message could not be delivered to one or more recipients.\r\n";
    // The French human text holds no address or code, so recipient and cause must come from the
    // delivery-status fields alone.
    const std::string zimbraFr =
        "Ceci est le système de messagerie de mta.zimbra.example.\r\n\r\n"
        "Votre message n'a pas pu être remis à un ou plusieurs destinataires.\r\n";

    // Entries of one mail system come in pairs or triples that change only the reason, so a shift
    // between dead address, full mailbox and sender refusal is tested on identical layouts. The
    // returned id is kId wherever a copy, attachment, header part or JSON of the letter is
    // present. It is "" for the absence notices, the read receipt and the challenge, which carry
    // none.
    std::vector<Case> c = {
        // MDaemon: the whole SMTP session follows the words, "220" and "250" replies first.
        {"MDaemon", "en",
         Attached("MDaemon at mail.example.com <MDaemon@mail.example.com>", "Permanent Delivery Failure",
                  mdaemonTranscript +
                      "550 5.1.1 <pat@example.org>: Recipient address rejected: User unknown in virtual mailbox "
                      "table" +
                      mdaemonEnd,
                  pat),
         K::Bounce, C::DeadAddress, pat, kId},
        {"MDaemon", "en",
         Attached("MDaemon at mail.example.com <MDaemon@mail.example.com>", "Permanent Delivery Failure",
                  mdaemonTranscript +
                      "554 5.7.1 Service unavailable; Client host [198.51.100.4] blocked using "
                      "zen.spamhaus.org" +
                      mdaemonEnd,
                  pat),
         K::Bounce, C::Sender, pat, kId},
        {"MDaemon", "de",
         Attached("MDaemon at mail.example.de <MDaemon@mail.example.de>", "Permanenter Zustellungsfehler",
                  "Die angehängte Nachricht konnte wegen dauerhafter Fehler nicht zugestellt werden!\r\n\r\n"
                  "Die Zustellung an folgende Adresse ist fehlgeschlagen:\r\n\r\n  jana@example.de\r\n\r\n"
                  "--- Sitzungsprotokoll ---\r\n <-- 552 5.2.2 Postfach voll\r\n--- Ende des Protokolls ---",
                  "jana@example.de"),
         K::Bounce, C::Mailbox, "jana@example.de", kId},
        // Kerio Connect.
        {"Kerio Connect", "de",
         CopyBelow("Mail Delivery Subsystem <postmaster@kerio.example.de>", "Unzustellbar: News",
                   "Ihre Nachricht konnte nicht an alle Empfänger zugestellt werden.\r\n\r\n"
                   "   Betreff: News\r\n   Gesendet: 12.12.2026 10:00\r\n\r\n"
                   "Folgende Empfänger konnten nicht erreicht werden:\r\n\r\n   jana@example.de\r\n"
                   "      Der Server des Empfängers meldete: 550 5.1.1 <jana@example.de>: Empfänger unbekannt",
                   "----- Ursprüngliche Nachricht -----", "jana@example.de"),
         K::Bounce, C::DeadAddress, "jana@example.de", kId},
        {"Kerio Connect", "de",
         CopyBelow("Mail Delivery Subsystem <postmaster@kerio.example.de>", "Zustellung verzögert: News",
                   "Ihre Nachricht konnte bisher nicht zugestellt werden; die Zustellung wird weiterhin versucht."
                   "\r\n\r\n   jana@example.de\r\n      451 4.4.1 Keine Antwort vom Server des Empfängers",
                   "----- Ursprüngliche Nachricht -----", "jana@example.de"),
         K::Bounce, C::Delayed, "jana@example.de", kId},
        {"Kerio Connect", "en",
         CopyBelow("Mail Delivery Subsystem <postmaster@kerio.example.com>", "Undelivered mail: News",
                   "Your message did not reach some or all of the intended recipients.\r\n\r\n"
                   "The following recipient(s) could not be reached:\r\n\r\n   pat@example.org\r\n"
                   "      Remote server replied: 550 5.7.1 Rejected: DKIM signature does not verify",
                   "----- Original message -----", pat),
         K::Bounce, C::Sender, pat, kId},
        // Zimbra: a report that gave up on a 4.x.x "user unknown"; a disabled account; a domain
        // without mail hosts; the sender's own domain not found.
        {"Zimbra", "en",
         Report("MAILER-DAEMON@mta.zimbra.example (Mail Delivery System)", "Undelivered Mail Returned to Sender",
                zimbraHuman + "The mail system gave up after 5 days.", "kim@example.org", "failed", "4.1.1",
                "450 4.1.1 <kim@example.org>: Recipient address rejected: User unknown in local recipient table"),
         K::Bounce, C::DeadAddress, "kim@example.org", kId},
        {"Zimbra", "fr",
         Report("MAILER-DAEMON@mta.zimbra.example (Système de messagerie)", "Message non remis", zimbraFr,
                "luc@example.fr", "failed", "5.0.0", "550 Le compte du destinataire a été désactivé"),
         K::Bounce, C::Mailbox, "luc@example.fr", kId},
        {"Zimbra", "fr",
         Report("MAILER-DAEMON@mta.zimbra.example (Système de messagerie)", "Message non remis", zimbraFr,
                "luc@disparu.example.fr", "failed", "5.4.4",
                "Nom d'hôte ou de domaine introuvable (disparu.example.fr)"),
         K::Bounce, C::DeadAddress, "luc@disparu.example.fr", kId},
        {"Zimbra", "en",
         Report("MAILER-DAEMON@mta.zimbra.example (Mail Delivery System)", "Undelivered Mail Returned to Sender",
                zimbraHuman, "kim@example.org", "failed", "5.0.0",
                "550 <owner@example.com>: Sender address rejected: Domain not found"),
         K::Bounce, C::Sender, "kim@example.org", kId},
        // IceWarp.
        {"IceWarp", "es",
         CopyBelow("MAILER-DAEMON@icewarp.example.es", "Mensaje no entregado: News",
                   "No se ha podido entregar el mensaje a los siguientes destinatarios:\r\n\r\n"
                   "ana@example.es\r\nMotivo: 550 5.1.1 El usuario no existe",
                   "--- Mensaje original ---", "ana@example.es"),
         K::Bounce, C::DeadAddress, "ana@example.es", kId},
        {"IceWarp", "es",
         CopyBelow("MAILER-DAEMON@icewarp.example.es", "Mensaje no entregado: News",
                   "No se ha podido entregar el mensaje a los siguientes destinatarios:\r\n\r\n"
                   "ana@example.es\r\nMotivo: 554 5.7.1 Mensaje rechazado: la IP del remitente está en una lista "
                   "negra",
                   "--- Mensaje original ---", "ana@example.es"),
         K::Bounce, C::Sender, "ana@example.es", kId},
        {"IceWarp", "en",
         Attached("MAILER-DAEMON@icewarp.example.com", "Undeliverable message",
                  "Message delivery failed for: pat@gone-domain.example\r\n"
                  "Reason: DNS lookup failed: no MX or A record for gone-domain.example (NXDOMAIN)",
                  "pat@gone-domain.example"),
         K::Bounce, C::DeadAddress, "pat@gone-domain.example", kId},
        {"IceWarp", "en",
         Attached("MAILER-DAEMON@icewarp.example.com", "Undeliverable message",
                  "Message delivery failed for: pat@example.org\r\n"
                  "Reason: Sender domain does not resolve (example.com); message refused",
                  pat),
         K::Bounce, C::Sender, pat, kId},
        // Novell GroupWise.
        {"GroupWise", "nl",
         Attached("Postmaster <postmaster@gw.example.nl>", "Berichtstatus - onbestelbaar",
                  "Het bericht dat u hebt verzonden kon niet worden afgeleverd bij de volgende ontvanger:\r\n\r\n"
                  "  jan@example.nl\r\n\r\nReden: 550 5.1.1 Gebruiker onbekend",
                  "jan@example.nl"),
         K::Bounce, C::DeadAddress, "jan@example.nl", kId},
        {"GroupWise", "nl",
         Attached("Postmaster <postmaster@gw.example.nl>", "Berichtstatus - onbestelbaar",
                  "Het bericht kon niet worden afgeleverd bij:\r\n\r\n  jan@example.nl\r\n\r\n"
                  "Reden: 550 5.7.1 Afzender geweigerd: SPF-controle mislukt",
                  "jan@example.nl"),
         K::Bounce, C::Sender, "jan@example.nl", kId},
        {"GroupWise", "en",
         Attached("Postmaster <postmaster@gw.example.com>", "Message status - undeliverable",
                  "The message that you sent was undeliverable to the following:\r\n\tpat (pat@example.org)\r\n"
                  "\t\t552 5.2.2 Mailbox full",
                  pat),
         K::Bounce, C::Mailbox, pat, kId},
        // hMailServer.
        {"hMailServer", "en",
         Attached("mailer-daemon@hmail.example.com", "Message undeliverable: News",
                  hmail + "pat@example.org\r\n   Error Type: SMTP\r\n   Remote server (192.0.2.7) issued an error.\r\n"
                          "   hMailServer sent: RCPT TO:<pat@example.org>\r\n"
                          "   Remote server replied: 550 5.1.1 <pat@example.org>: Recipient address rejected: User "
                          "unknown in local recipient table",
                  pat),
         K::Bounce, C::DeadAddress, pat, kId},
        {"hMailServer", "en",
         Attached("mailer-daemon@hmail.example.com", "Message undeliverable: News",
                  hmail + "pat@example.org\r\n   Error Type: SMTP\r\n   Remote server (192.0.2.7) issued an error.\r\n"
                          "   hMailServer sent: MAIL FROM:<owner@example.com>\r\n"
                          "   Remote server replied: 550 5.7.1 Message rejected as spam by content filter",
                  pat),
         K::Bounce, C::Sender, pat, kId},
        // SmarterMail.
        {"SmarterMail", "pt",
         Attached("postmaster@smarter.example.com.br", "Falha na entrega: News",
                  "Falha na entrega para os seguintes destinatários:\r\n\r\n"
                  "Failed Recipient: ana@example.com.br\r\n"
                  "Motivo: O servidor remoto respondeu: 550 5.1.1 A caixa postal não existe",
                  "ana@example.com.br"),
         K::Bounce, C::DeadAddress, "ana@example.com.br", kId},
        {"SmarterMail", "pt",
         Attached("postmaster@smarter.example.com.br", "Falha na entrega: News",
                  "Falha na entrega para os seguintes destinatários:\r\n\r\n"
                  "Failed Recipient: ana@example.com.br\r\nMotivo: 552 Caixa postal cheia",
                  "ana@example.com.br"),
         K::Bounce, C::Mailbox, "ana@example.com.br", kId},
        {"SmarterMail", "en",
         Attached("postmaster@smarter.example.com", "Undeliverable: News",
                  "Delivery to the following recipients failed permanently:\r\n\r\n"
                  "Failed Recipient: pat@example.org\r\n"
                  "Reason: Remote host said: 550 5.7.1 Unable to relay for pat@example.org",
                  pat),
         K::Bounce, C::Sender, pat, kId},
        // CommuniGate Pro: a 4.x.x "user unknown" given up on; one in Russian in base64.
        {"CommuniGate Pro", "en",
         Attached("MAILER-DAEMON@cgp.example.com", "Undeliverable mail: News",
                  "Failed to deliver to '<lee@example.org>'\r\nSMTP module(domain example.org) reports:\r\n"
                  " host mx.example.org says:\r\n"
                  " 450 4.1.1 <lee@example.org>: Recipient address rejected: User unknown in local recipient table"
                  "\r\n Message delivery time exceeded; giving up",
                  "lee@example.org"),
         K::Bounce, C::DeadAddress, "lee@example.org", kId},
        {"CommuniGate Pro", "ru",
         Attached("MAILER-DAEMON@cgp.example.ru", "Недоставленное сообщение",
                  Base64("Не удалось доставить сообщение: 'ivan@example.ru'\r\n"
                         "Модуль SMTP (домен example.ru) сообщает:\r\n сервер mx.example.ru отвечает:\r\n"
                         " 550 Пользователь не найден\r\n"),
                  "ivan@example.ru", "utf-8", "base64"),
         K::Bounce, C::DeadAddress, "ivan@example.ru", kId},
        // Mirapoint: the session transcript of old Sendmail; a 5.7.1 that only says the mailbox is
        // unknown, and one that refuses to relay.
        {"Mirapoint", "en",
         CopyBelow("Mail Delivery Subsystem <MAILER-DAEMON@mira.example.edu>", "Returned mail: User unknown",
                   mirapoint + "550 5.7.1 <sam@example.edu>... Unknown recipient",
                   "   ----- Unsent message follows -----", "sam@example.edu"),
         K::Bounce, C::DeadAddress, "sam@example.edu", kId},
        {"Mirapoint", "en",
         CopyBelow("Mail Delivery Subsystem <MAILER-DAEMON@mira.example.edu>", "Returned mail: see transcript",
                   mirapoint + "550 5.7.1 <sam@example.edu>... Relaying denied",
                   "   ----- Unsent message follows -----", "sam@example.edu"),
         K::Bounce, C::Sender, "sam@example.edu", kId},
        // Exchange 2003: the reason on one line, the code alone on the next.
        {"Exchange 2003", "es",
         Attached("Administrador del sistema <postmaster@corp.example.es>", "No se puede entregar: News",
                  "Su mensaje no llegó a algunos o a todos los destinatarios.\r\n\r\n"
                  "      Asunto:\tNews\r\n      Enviado el:\t12/12/2026 10:00\r\n\r\n"
                  "No se pudo llegar a los siguientes destinatarios:\r\n\r\n"
                  "      ana@corp.example.es el 12/12/2026 10:00\r\n"
                  "            La cuenta de correo electrónico no existe en la organización a la que se envió "
                  "este mensaje.\r\n            <mx.corp.example.es #5.1.1>",
                  "ana@corp.example.es"),
         K::Bounce, C::DeadAddress, "ana@corp.example.es", kId},
        {"Exchange 2003", "en",
         Attached("System Administrator <postmaster@corp.example.com>", "Undeliverable: News",
                  exchange2003 + "      pat@example.org on 12/12/2026 10:00 AM\r\n"
                                 "            You do not have permission to send to this recipient.  For "
                                 "assistance, contact your system administrator.\r\n"
                                 "            <mx.corp.example.com #5.7.1>",
                  pat),
         K::Bounce, C::Sender, pat, kId},
        {"Exchange 2003", "en",
         Attached("System Administrator <postmaster@corp.example.com>", "Undeliverable: News",
                  exchange2003 + "      pat@example.org on 12/12/2026 10:00 AM\r\n"
                                 "            Could not deliver the message in the time limit specified.  Please "
                                 "retry or contact your administrator.\r\n"
                                 "            <mx.corp.example.com #4.4.7>",
                  pat),
         K::Bounce, C::Transient, pat, kId},
        // Domino in plain words, with no code at all.
        {"Domino (plain words)", "de",
         Attached("Postmaster@notes.example.de",
                  "Zustellungsfehler: Benutzer jana@example.de ist nicht im Domino-Verzeichnis aufgeführt",
                  "Ihre Nachricht\r\n\r\n  Betreff: News\r\n\r\nwurde nicht zugestellt an:\r\n\r\n"
                  "  jana@example.de\r\n\r\nweil:\r\n\r\n"
                  "  Benutzer jana@example.de ist nicht im Domino-Verzeichnis aufgeführt",
                  "jana@example.de"),
         K::Bounce, C::DeadAddress, "jana@example.de", kId},
        {"Domino (plain words)", "en",
         Attached("Postmaster@notes.example.com", "DELIVERY FAILURE: Mail file is full",
                  "Your message\r\n\r\n  Subject: News\r\n\r\nwas not delivered to:\r\n\r\n  pat@example.org\r\n\r\n"
                  "because:\r\n\r\n  Unable to deliver message to recipient. Recipient's mail file is full.",
                  pat),
         K::Bounce, C::Mailbox, pat, kId},
        // Courier, in plain words.
        {"Courier (plain words)", "en",
         CopyBelow("Courier mail server at mx.courier.example <@>", "DELIVERY FAILURE: User unknown",
                   "This is a delivery status notification from mx.courier.example,\r\n"
                   "running the Courier mail server.\r\n\r\n"
                   "                        UNDELIVERABLE MAIL\r\n\r\n"
                   "Your message to the following recipients cannot be delivered:\r\n\r\n"
                   "<pat@example.org>:\r\n    mx.example.org [192.0.2.7]:\r\n"
                   ">>> RCPT TO:<pat@example.org>\r\n<<< 550 5.1.1 <pat@example.org>... User unknown",
                   "--------------------- Original message headers ---------------------", pat),
         K::Bounce, C::DeadAddress, pat, kId},
        // Axigen.
        {"Axigen", "it",
         CopyBelow("MAILER-DAEMON@axigen.example.it", "Mancato recapito: News",
                   "Il messaggio non è stato recapitato ai seguenti destinatari:\r\n\r\n"
                   "luca@example.it\r\nErrore: 550 5.1.1 Utente inesistente",
                   "--- Messaggio originale ---", "luca@example.it"),
         K::Bounce, C::DeadAddress, "luca@example.it", kId},
        {"Axigen", "it",
         CopyBelow("MAILER-DAEMON@axigen.example.it", "Mancato recapito: News",
                   "Il messaggio non è stato recapitato ai seguenti destinatari:\r\n\r\n"
                   "luca@example.it\r\nErrore: 554 5.7.1 Messaggio rifiutato: l'IP del mittente è in una lista nera",
                   "--- Messaggio originale ---", "luca@example.it"),
         K::Bounce, C::Sender, "luca@example.it", kId},
        {"Axigen", "it",
         CopyBelow("MAILER-DAEMON@axigen.example.it", "Mancato recapito: News",
                   "Il messaggio non è stato recapitato:\r\n\r\nluca@example.it\r\n"
                   "Errore: 552 5.2.2 Casella piena",
                   "--- Messaggio originale ---", "luca@example.it"),
         K::Bounce, C::Mailbox, "luca@example.it", kId},
        // A Russian webmail provider, in KOI8-R.
        {"Russian webmail", "ru",
         Attached("MAILER-DAEMON@mail.example.ru", "Недоставленное сообщение",
                  Encoded("Сообщение не может быть доставлено по адресу ivan@example.ru\r\n"
                          "Причина: 552 5.2.2 Почтовый ящик переполнен\r\n",
                          "KOI8-R"),
                  "ivan@example.ru", "koi8-r"),
         K::Bounce, C::Mailbox, "ivan@example.ru", kId},
        {"Russian webmail", "ru",
         Attached("MAILER-DAEMON@mail.example.ru", "Недоставленное сообщение",
                  "Сообщение не может быть доставлено по адресу ivan@example.ru\r\n"
                  "Причина: 550 5.7.1 Сообщение отклонено как спам",
                  "ivan@example.ru"),
         K::Bounce, C::Sender, "ivan@example.ru", kId},
        // A Japanese mobile carrier, in ISO-2022-JP with an encoded subject.
        {"Japanese mobile carrier", "ja",
         Attached("MAILER-DAEMON@mail.carrier.example.jp",
                  "=?ISO-2022-JP?B?" + Base64(Encoded("配信エラー", "ISO-2022-JP")) + "?=",
                  Encoded("以下のアドレスにメールを配信できませんでした。\r\n\r\n  taro@carrier.example.jp\r\n\r\n"
                          "理由: 宛先のメールアドレスは存在しません。\r\n",
                          "ISO-2022-JP"),
                  "taro@carrier.example.jp", "iso-2022-jp", "7bit"),
         K::Bounce, C::DeadAddress, "taro@carrier.example.jp", kId},
        {"Japanese mobile carrier", "ja",
         Attached("MAILER-DAEMON@mail.carrier.example.jp", "Returned mail: see transcript for details",
                  "以下のアドレスにメールを配信できませんでした。\r\n\r\n  taro@carrier.example.jp\r\n\r\n"
                  "550 5.7.1 迷惑メールと判定されたため受信を拒否しました",
                  "taro@carrier.example.jp"),
         K::Bounce, C::Sender, "taro@carrier.example.jp", kId},
        // An e-mail-to-SMS gateway.
        {"SMS gateway", "en",
         CopyBelow("SMS Gateway <postmaster@sms.carrier.example>", "Undeliverable SMS message",
                   "Your message to 15551234567@sms.carrier.example could not be delivered.\r\n"
                   "Reason: 550 5.1.1 Subscriber unknown: the number is not a mobile subscriber",
                   "----- Original message -----", "15551234567@sms.carrier.example"),
         K::Bounce, C::DeadAddress, "15551234567@sms.carrier.example", kId},
        {"SMS gateway", "en",
         CopyBelow("SMS Gateway <postmaster@sms.carrier.example>", "Undeliverable SMS message",
                   "Your message to 15551234567@sms.carrier.example could not be delivered.\r\n"
                   "Reason: 554 5.7.1 Message blocked: sending rate exceeded for this sender",
                   "----- Original message -----", "15551234567@sms.carrier.example"),
         K::Bounce, C::Sender, "15551234567@sms.carrier.example", kId},
        // The Microsoft SMTP service of old web servers.
        {"IIS SMTP service", "en",
         Attached("postmaster@web.example.com", "Delivery Status Notification (Failure)",
                  "This is an automatically generated Delivery Status Notification.\r\n\r\n"
                  "Unable to deliver message to the following recipients, due to being unable to connect "
                  "successfully to the destination mail server.\r\n\r\n       pat@example.org",
                  pat),
         K::Bounce, C::Transient, pat, kId},
        // MailEnable.
        {"MailEnable", "en",
         Attached("MAILER-DAEMON@mailenable.example.com", "Message delivery has failed",
                  "Message delivery has failed for the following recipients:\r\n\r\npat@example.org\r\n\r\n"
                  "The remote server responded: 553 sorry, that domain isn't in my list of allowed rcpthosts "
                  "(#5.7.1)",
                  pat),
         K::Bounce, C::Sender, pat, kId},
        {"MailEnable", "en",
         Attached("MAILER-DAEMON@mailenable.example.com", "Message delivery has failed",
                  "Message delivery has failed for the following recipients:\r\n\r\npat@example.org\r\n\r\n"
                  "The remote server responded: 550 Requested action not taken: mailbox unavailable (5.1.1)",
                  pat),
         K::Bounce, C::DeadAddress, pat, kId},
        // A content filter that found a virus: the sender's problem.
        {"content filter", "en",
         Single("Content-filter at mx.dest.example <postmaster@mx.dest.example>",
                "Undeliverable mail, virus found (Eicar-Test-Signature)",
                "Our content checker found\r\n    virus: Eicar-Test-Signature\r\n\r\n"
                "in an email to you from:\r\n  owner@example.com\r\n\r\n"
                "The message has been blocked and was not delivered to:\r\n  pat@example.org\r\n\r\n"
                "  554 5.7.0 Reject, id=12345-06 - INFECTED: Eicar-Test-Signature\r\n\r\n"
                "Message-ID: <" +
                    kId + ">"),
         K::Bounce, C::Sender, pat, kId},
        // A sending service's notifications, in JSON.
        {"cloud sending service (JSON)", "en",
         Notification(
             R"({"notificationType":"Bounce","bounce":{"feedbackId":"0102018c-aaaa","bounceType":"Permanent",)"
             R"("bounceSubType":"General","bouncedRecipients":[{"emailAddress":"pat@example.org","action":"failed",)"
             R"("status":"5.1.1","diagnosticCode":"smtp; 550 5.1.1 user unknown"}],)"
             R"("timestamp":"2026-12-12T09:00:05.000Z","reportingMTA":"dsn; a1-2.smtp-out.cloud.example"},)" +
             MailJson(pat) + "}"),
         K::Bounce, C::DeadAddress, pat, kId},
        {"cloud sending service (JSON)", "en",
         Notification(R"({"notificationType":"Complaint","complaint":{"feedbackId":"0102018c-bbbb",)"
                      R"("complainedRecipients":[{"emailAddress":"pat@example.org"}],"complaintFeedbackType":"abuse",)"
                      R"("userAgent":"Provider FBL","timestamp":"2026-12-12T11:00:00.000Z"},)" +
                      MailJson(pat) + "}"),
         K::Complaint, C::Complaint, pat, kId},
        {"cloud sending service (JSON)", "en",
         Notification(R"({"eventType":"Bounce","bounce":{"bounceType":"Transient","bounceSubType":"MailboxFull",)"
                      R"("bouncedRecipients":[{"emailAddress":"Lee@Example.org"}]},)" +
                      MailJson("lee@example.org", false) + "}"),
         K::Bounce, C::Mailbox, "lee@example.org", kId},
        {"cloud sending service (JSON)", "en",
         Notification(R"({"notificationType":"Bounce","bounce":{"bounceType":"Permanent","bounceSubType":"General",)"
                      R"("bouncedRecipients":[{"emailAddress":"pat@example.org","action":"failed","status":"5.7.1",)"
                      R"("diagnosticCode":"smtp; 550 5.7.26 This message does not pass DMARC authentication"}]},)" +
                      MailJson(pat) + "}"),
         K::Bounce, C::Sender, pat, kId},
        // Wrapped as a string in the notice service's own envelope.
        {"cloud sending service (JSON)", "en",
         Notification(
             R"({"Type":"Notification","MessageId":"6a1c-ffff","TopicArn":"arn:topic:bounces",)"
             R"("Message":")" +
             Escaped(R"({"notificationType":"Bounce","bounce":{"bounceType":"Permanent",)"
                     R"("bounceSubType":"NoEmail","bouncedRecipients":[{"emailAddress":"pat@example.org"}]},)" +
                     MailJson(pat) + "}") +
             R"(","Timestamp":"2026-12-12T09:00:06.000Z"})"),
         K::Bounce, C::DeadAddress, pat, kId},
        {"cloud sending service (JSON)", "en",
         Notification(R"({"notificationType":"Delivery","delivery":{"recipients":["pat@example.org"],)"
                      R"("smtpResponse":"250 2.0.0 OK"},)" +
                      MailJson(pat) + "}"),
         K::NotABounce, C::Other, "", kId},
        // Feedback reports: the original inline as plain text, the address hidden.
        {"feedback loop (inline original)", "en",
         Feedback(kArfFields + "Original-Rcpt-To: <pat@example.org>\r\n",
                  "Content-Type: text/plain; charset=utf-8\r\n\r\n" + Letter(pat) + "\r\nHello\r\n"),
         K::Complaint, C::Complaint, pat, kId},
        {"feedback loop (redacted)", "en",
         Feedback(kArfFields + "Original-Rcpt-To: xxxxxxx@example.org\r\n",
                  "Content-Type: text/rfc822-headers\r\n\r\n" + Letter("xxxxxxx@example.org")),
         K::Complaint, C::Complaint, "", kId},
        {"feedback loop (redacted)", "en",
         Feedback(kArfFields + "Original-Rcpt-To: [redacted]\r\n",
                  "Content-Type: text/plain; charset=utf-8\r\n\r\n" + Letter("[redacted]") + "\r\nHello\r\n"),
         K::Complaint, C::Complaint, "", kId},
        {"feedback loop (fields in the words)", "en",
         Single("Abuse Desk <abuse@provider.example>", "Complaint about a message from example.com",
                "A user of ours marked the message below as spam.\r\n\r\nFeedback-Type: abuse\r\n"
                "User-Agent: ProviderFBL/1.0\r\nVersion: 1\r\nOriginal-Rcpt-To: <pat@example.org>\r\n\r\n" +
                    Letter(pat) + "\r\nHello\r\n"),
         K::Complaint, C::Complaint, pat, kId},
        // Notices that are no bounce.
        {"out of office", "fr",
         Single("Marie Dupont <marie@example.fr>", "Réponse automatique : News",
                "Bonjour,\r\n\r\nJe suis absente jusqu'au 4 janvier 2027. En cas d'urgence, écrivez à "
                "accueil@example.fr.\r\n",
                "utf-8", "Auto-Submitted: auto-replied\r\n"),
         K::AutoReply, C::Other, "", ""},
        {"out of office", "de",
         Single("Jana Berg <jana@example.de>", "Abwesenheitsnotiz: News",
                "Ich bin bis zum 04.01.2027 nicht im Büro. Bei dringenden Anliegen: vertretung@example.de\r\n"),
         K::AutoReply, C::Other, "", ""},
        {"read receipt", "en",
         Head("Pat <pat@example.org>", "Read: News") +
             "Content-Type: multipart/report; report-type=disposition-notification; boundary=\"=_mdn\"\r\n\r\n"
             "--=_mdn\r\nContent-Type: text/plain\r\n\r\nYour message to pat@example.org was displayed. There is "
             "no guarantee it has been read; error 550 of the past is no matter.\r\n"
             "--=_mdn\r\nContent-Type: message/disposition-notification\r\n\r\n"
             "Final-Recipient: rfc822; pat@example.org\r\nOriginal-Message-ID: <" +
             kId + ">\r\nDisposition: manual-action/MDN-sent-manually; displayed\r\n--=_mdn--\r\n",
         K::NotABounce, C::Other, "", ""},
        {"challenge-response", "en",
         Single("Mail Guard <verify@guard.example.org>", "Please confirm your message to pat@example.org",
                "The person you wrote to, pat@example.org, uses a filter against unwanted mail.\r\n"
                "To have your message delivered, please confirm you are a person at:\r\n"
                "https://guard.example.org/confirm?id=550123\r\n"),
         K::NotABounce, C::Other, "", ""},
        {"relay notice", "en",
         Report("postmaster@relay.example.com", "Delivery Status Notification (Relay)",
                "Your message was relayed to a system that does not give delivery notifications.", pat, "relayed",
                "2.0.0", "250 2.0.0 Ok"),
         K::NotABounce, C::Other, "", kId},
    };
    // Returned by value; every test that calls Corpus gets its own copy.
    return c;
}

// What every report read must hold: a bounce names at least one recipient, each status is of a
// failure's class, only a refusal because of the sender names a sender's problem, and what was
// judged on is one line a person can read.
void ExpectWellFormed(const BounceReport& r) {
    // Bounces and complaints must name at least one recipient, and every other kind must name
    // none. A read that returns recipients for an absence notice or a receipt therefore fails
    // here, whichever test called it.
    EXPECT_EQ(r.kind == K::Bounce || r.kind == K::Complaint, !r.recipients.empty());
    for (const BouncedRecipient& b : r.recipients) {
        // StatusClass gives the character this check compares against '4' and '5'. For "5.7.1" the
        // class must be '5', and an empty status is allowed because plain-word reports may give no
        // code.
        const char cls = StatusClass(b.status);
        EXPECT_TRUE(b.status.empty() || cls == '4' || cls == '5') << b.status;
        // An address may be empty, as in the masked complaints, but when present it must at least
        // contain '@'.
        EXPECT_TRUE(b.address.empty() || b.address.find('@') != std::string::npos) << b.address;
        // Cause and sender problem must agree both ways: a Sender cause always names a problem,
        // and any other cause names SenderProblem::None.
        EXPECT_EQ(b.cause == C::Sender, b.problem != SenderProblem::None) << b.diagnostic;
        // A recipient whose action is "delayed" may only be marked delayed or refused because of
        // the sender. It is never a dead address or a full mailbox, even under a 4.1.1 "user
        // unknown", as one row below also checks.
        if (b.action == "delayed") EXPECT_TRUE(b.cause == C::Delayed || b.cause == C::Sender) << b.diagnostic;
        // The diagnostic must be a single line: no CR or LF anywhere, even when the server's text
        // spanned several lines.
        EXPECT_EQ(b.diagnostic.find_first_of("\r\n"), std::string::npos);
        // Caps the diagnostic at 300 bytes. The long-word and cut-report inputs make this matter,
        // since an unbounded copy of the text would exceed it.
        EXPECT_LE(b.diagnostic.size(), 300u);
    }
}

// Reads every corpus case once and checks kind, returned Message-ID and, for bounces and
// complaints, the first recipient's cause and address. It then prints tallies per cause, language
// and system and requires floors on corpus size and variety.
TEST(BounceCorpus, EachSystemsReportIsJudgedRight) {
    std::map<std::string, int> perCause, perSystem, perLanguage;
    const std::vector<Case> corpus = Corpus();
    for (const Case& k : corpus) {
        SCOPED_TRACE(std::string(k.system) + " (" + k.language + ")");
        // Each case is read whole; the cut-report test below reads the same messages in truncated
        // forms.
        const BounceReport r = ReadBounce(k.message);
        EXPECT_EQ(r.kind, k.kind);
        EXPECT_EQ(r.returnedMessageId, k.returnedId);
        if (k.kind == K::Bounce || k.kind == K::Complaint) {
            // ASSERT ends the whole test, not just this case, so a bounce read without recipients
            // stops the loop. The `front()` on the next line is never reached on an empty list.
            ASSERT_FALSE(r.recipients.empty());
            const BouncedRecipient& got = r.recipients.front();
            // Causes are compared through their words, so a failure prints readable names, with
            // the diagnostic attached to show what the decision rested on.
            EXPECT_EQ(CauseWord(got.cause), CauseWord(k.cause)) << got.diagnostic;
            EXPECT_EQ(got.address, k.address);
            // The tally is keyed by the expected cause's word. The floors at the end look up
            // "sender" and "dead address", so they only count if CauseWord returns exactly those
            // words.
            ++perCause[std::string(CauseWord(k.cause))];
        } else {
            EXPECT_TRUE(r.recipients.empty());
            // Kinds with no recipients are tallied under labels of their own, kept apart from the
            // cause words.
            ++perCause[k.kind == K::AutoReply ? "auto-reply" : "no bounce"];
        }
        ExpectWellFormed(r);
        ++perSystem[k.system];
        ++perLanguage[k.language];
    }
    // The summary goes to standard output with printf. std::map keeps each list in key order, so
    // the printout is stable from run to run.
    std::printf("%zu reports\nper cause:", corpus.size());
    for (const auto& [cause, n] : perCause) std::printf(" %s=%d", cause.c_str(), n);
    std::printf("\nper language:");
    for (const auto& [language, n] : perLanguage) std::printf(" %s=%d", language.c_str(), n);
    std::printf("\nper system:\n");
    for (const auto& [system, n] : perSystem) std::printf("  %-38s %d\n", system.c_str(), n);
    // RecordProperty adds these counts to gtest's XML and JSON reports, where a run's corpus size
    // can be tracked.
    RecordProperty("reports", static_cast<int>(corpus.size()));
    RecordProperty("systems", static_cast<int>(perSystem.size()));
    RecordProperty("languages", static_cast<int>(perLanguage.size()));
    // Floors that keep the corpus from shrinking without notice: 40 reports, 15 systems, 4
    // languages, and at least 10 cases each of sender refusals and dead addresses.
    EXPECT_GE(corpus.size(), 40u);
    EXPECT_GE(perSystem.size(), 15u);
    EXPECT_GE(perLanguage.size(), 4u);
    EXPECT_GE(perCause["sender"], 10);
    EXPECT_GE(perCause["dead address"], 10);
}

// A refusal because of the sender is never a dead address, in any form: the same words under
// each code a server may put in front of them.
TEST(BounceCorpus, SenderWordsNeverCountAgainstTheAddress) {
    // Each phrase names a refusal because of the sender. Several also contain words that alone
    // would mean a dead address, such as "user unknown", "no such user" or "mailbox does not
    // exist", so the sender's words must win over them.
    const char* words[] = {
        "Client host [198.51.100.4] blocked using zen.spamhaus.org; user unknown",
        "Sender address rejected: Domain not found",
        "sender domain does not resolve",
        "Message rejected due to DMARC policy; mailbox does not exist",
        "Relay access denied",
        "Helo command rejected: Host not found",
        "your IP address has been listed; no such user",
        "Der Absender wurde abgelehnt: Domain nicht gefunden",
        "L'expéditeur est inconnu",
        "Remitente rechazado: el dominio no existe",
        "Message refused as spam, recipient unknown",
    };
    // Every code is crossed with every phrase: 8 codes by 11 phrases gives 88 decisions. The list
    // includes 5.1.1 and 4.1.1, which alone would point at the address, and "", where only the
    // words remain.
    for (const char* code : {"5.1.1", "5.1.2", "5.4.4", "5.7.1", "5.5.0", "5.0.0", "4.1.1", ""})
        for (const char* w : words) {
            // With the empty code this yields "550  " followed by the words, two spaces and no
            // enhanced status, so the decision must come from the words and the SMTP code alone.
            const std::string diagnostic = std::string("550 ") + code + " " + w;
            // The braces give status, SMTP reply code, action and diagnostic in the same order as
            // the Row fields of the next test.
            const CauseDecision d = DecideCause({code, 550, "failed", diagnostic});
            EXPECT_EQ(CauseWord(d.cause), CauseWord(C::Sender)) << diagnostic;
            // The refusal must also name which sender problem it is, not just the Sender cause.
            EXPECT_NE(d.problem, SenderProblem::None) << diagnostic;
        }
}

// The codes and words that name a dead address, a mailbox that is there but full or disabled,
// and what stays the sender's, each under the codes servers really give.
TEST(BounceCorpus, CodesAndWordsDecideTheCause) {
    // One row per decision: enhanced status, SMTP reply code, action, the server's words and the
    // cause expected.
    struct Row {
        const char* status;
        int smtp;
        const char* action;
        const char* words;
        C cause;
    } rows[] = {
        {"4.1.1", 450, "failed", "450 4.1.1 <a@example.org>: Recipient address rejected: User unknown", C::DeadAddress},
        {"", 450, "failed", "450 user unknown", C::DeadAddress},
        {"4.1.1", 450, "delayed", "450 4.1.1 user unknown", C::Delayed},
        {"4.0.0", 451, "failed", "451 Host not found, try again", C::Transient},
        {"5.5.0", 550, "failed", "550 5.5.0 Requested action not taken: mailbox unavailable. No such user",
         C::DeadAddress},
        {"5.7.1", 550, "failed", "550 5.7.1 <a@example.org>: Recipient address rejected: User unknown", C::DeadAddress},
        {"5.7.1", 550, "failed", "550 5.7.1 Unknown user; rejected by policy", C::Sender},
        {"5.7.1", 550, "failed", "550 5.7.1 Delivery not authorized, message refused", C::Sender},
        {"5.0.0", 550, "failed", "550 The mailbox does not exist", C::DeadAddress},
        {"5.1.2", 550, "failed", "Host or domain name not found. Name service error for name=x.example type=MX",
         C::DeadAddress},
        {"5.4.4", 550, "failed", "Host or domain name not found. Name service error for name=x.example type=A",
         C::DeadAddress},
        {"5.4.310", 550, "failed", "550 5.4.310 DNS domain x.example does not exist", C::DeadAddress},
        {"5.0.0", 550, "failed", "550 Domain not found: no MX for x.example", C::DeadAddress},
        {"5.0.0", 550, "failed", "550 Name service error for x.example: NXDOMAIN", C::DeadAddress},
        {"5.0.0", 550, "failed", "550 Requested action not taken: mailbox unavailable", C::Other},
        {"5.1.1", 550, "failed", "550 5.1.1 Requested action not taken: mailbox unavailable", C::DeadAddress},
        {"5.1.1", 550, "failed", "550 5.1.1 Account disabled", C::Mailbox},
        {"5.0.0", 550, "failed",
         "550 Message was not accepted -- invalid mailbox. Local mailbox is unavailable: "
         "account is disabled",
         C::Mailbox},
        {"5.0.0", 550, "failed", "550 Account has been suspended", C::Mailbox},
        {"5.2.2", 552, "failed", "552 5.2.2 Over quota", C::Mailbox},
        {"5.0.0", 550, "failed", "550 Invalid recipient", C::DeadAddress},
        {"5.0.0", 550, "failed", "550 Recipient not found", C::DeadAddress},
        {"5.0.0", 554, "failed", "554 Message refused", C::Sender},
    };
    // Each row also checks that a Sender cause always comes with a named problem and that every
    // other cause comes with none.
    for (const Row& row : rows) {
        const CauseDecision d = DecideCause({row.status, row.smtp, row.action, row.words});
        EXPECT_EQ(CauseWord(d.cause), CauseWord(row.cause)) << row.status << " " << row.words;
        EXPECT_EQ(d.cause == C::Sender, d.problem != SenderProblem::None) << row.words;
    }
}

// A notice about two recipients gives each the reason given for it: one dead, the other refused
// because of the sender, which must not be blamed on its address.
TEST(BounceCorpus, EachRecipientOfOneNoticeHasItsOwnReason) {
    // A notice with two recipients, each followed by its own reply. The attached letter was
    // addressed to pat alone, so lee's address can come only from the notice's own words.
    const std::string m = Attached(
        "mailer-daemon@hmail.example.com", "Message undeliverable: News",
        "Your message did not reach some or all of the intended recipients.\r\n\r\n"
        "The following recipient(s) could not be reached:\r\n\r\n"
        "pat@example.org\r\n   Error Type: SMTP\r\n"
        "   Remote server replied: 550 5.1.1 <pat@example.org>: Recipient address rejected: User unknown\r\n\r\n"
        "lee@example.net\r\n   Error Type: SMTP\r\n"
        "   Remote server replied: 554 5.7.1 Service unavailable; Client host [198.51.100.4] blocked using "
        "bl.spamcop.net",
        "pat@example.org");
    const BounceReport r = ReadBounce(m);
    // Recipients must come back in the order the notice lists them; the checks that follow index
    // them by that order.
    ASSERT_EQ(r.recipients.size(), 2u);
    EXPECT_EQ(r.recipients[0].address, "pat@example.org");
    EXPECT_EQ(r.recipients[0].cause, C::DeadAddress);
    // The status is taken from the enhanced code inside each recipient's own reply: 5.1.1 for the
    // first, 5.7.1 for the second.
    EXPECT_EQ(r.recipients[0].status, "5.1.1");
    EXPECT_EQ(r.recipients[1].address, "lee@example.net");
    EXPECT_EQ(r.recipients[1].cause, C::Sender);
    // A blocklist refusal must name the sender problem as Reputation, not just mark the cause as
    // Sender.
    EXPECT_EQ(r.recipients[1].problem, SenderProblem::Reputation);
    EXPECT_EQ(r.recipients[1].status, "5.7.1");
    EXPECT_EQ(r.returnedMessageId, kId);
}

// The samples as whole files, each recipient with its own reason.
TEST(BounceCorpus, SampleFilesOfFourForms) {
    // The expected address, cause and status for one recipient of a sample file, in the order the
    // file lists them.
    struct One {
        const char* address;
        C cause;
        const char* status;
    };
    // One sample file with the kind it must read as and its recipients in order. The masked
    // complaint expects one recipient with an empty address and an empty status.
    struct Sample {
        const char* file;
        K kind;
        std::vector<One> recipients;
    } samples[] = {
        {"mdaemon-transcript.eml",
         K::Bounce,
         {{"pat@example.org", C::DeadAddress, "5.1.1"}, {"lee@example.net", C::Sender, "5.7.1"}}},
        {"json-notification.eml",
         K::Bounce,
         {{"pat@example.org", C::DeadAddress, "5.1.1"}, {"lee@example.net", C::Sender, "5.7.1"}}},
        {"arf-redacted.eml", K::Complaint, {{"", C::Complaint, ""}}},
        {"carrier-iso2022jp.eml", K::Bounce, {{"taro@carrier.example.jp", C::DeadAddress, "5.0.0"}}},
    };
    for (const Sample& sample : samples) {
        SCOPED_TRACE(sample.file);
        std::string bytes;
        // LISTORA_GOLDEN_DIR must be defined when the test is built. A missing file stops the test
        // through the ASSERT, so later samples are not read.
        ASSERT_TRUE(ReadFileIfExists(std::string(LISTORA_GOLDEN_DIR) + "/bounces/" + sample.file, bytes));
        const BounceReport r = ReadBounce(bytes);
        EXPECT_EQ(r.kind, sample.kind);
        EXPECT_EQ(r.returnedMessageId, kId);
        // The report's own Message-ID must be found as well, apart from the returned letter's.
        EXPECT_FALSE(r.messageId.empty());
        // The counts must match before indexing, so a short recipient list fails here and never
        // reads past its end.
        ASSERT_EQ(r.recipients.size(), sample.recipients.size());
        for (std::size_t i = 0; i < sample.recipients.size(); ++i) {
            EXPECT_EQ(r.recipients[i].address, sample.recipients[i].address);
            EXPECT_EQ(CauseWord(r.recipients[i].cause), CauseWord(sample.recipients[i].cause))
                << r.recipients[i].diagnostic;
            EXPECT_EQ(r.recipients[i].status, sample.recipients[i].status);
        }
    }
}

// A complaint whose provider hid the address is tied to its recipient by the returned
// Message-ID alone: the hidden address is never taken for one.
TEST(BounceCorpus, RedactedComplaintsKeepOnlyTheMessageId) {
    // Counts the corpus entries that match below. The exact check afterwards catches a renamed
    // label, which would otherwise let the loop test nothing.
    int redacted = 0;
    for (const Case& k : Corpus()) {
        // Matches the label exactly, so the inline-original and fields-in-the-words complaints,
        // which name their recipient, are not included.
        if (std::string(k.system) != "feedback loop (redacted)") continue;
        ++redacted;
        const BounceReport r = ReadBounce(k.message);
        EXPECT_EQ(r.kind, K::Complaint);
        ASSERT_EQ(r.recipients.size(), 1u);
        EXPECT_EQ(r.recipients[0].address, "");
        EXPECT_EQ(r.recipients[0].cause, C::Complaint);
        EXPECT_EQ(r.returnedMessageId, kId);
        // The copied letter's To header holds the masked address, so an empty returnedTo shows it
        // was not taken from there either.
        EXPECT_TRUE(r.returnedTo.empty());
    }
    EXPECT_EQ(redacted, 2);
    // Hidden in the JSON of a sending service's complaint as well.
    const BounceReport j =
        ReadBounce(Notification(R"({"notificationType":"Complaint","complaint":{"complainedRecipients":)"
                                R"([{"emailAddress":"xxxxxxxx@example.org"}]},)" +
                                MailJson("xxxxxxxx@example.org") + "}"));
    EXPECT_EQ(j.kind, K::Complaint);
    ASSERT_EQ(j.recipients.size(), 1u);
    EXPECT_EQ(j.recipients[0].address, "");
    EXPECT_EQ(j.returnedMessageId, kId);
}

// The returned letter's Message-ID, wherever a report carries it: never the service's own id,
// and found below a ruler followed by blank lines.
TEST(BounceCorpus, TheReturnedMessageIdIsFoundWhereverItStands) {
    // The JSON has no headers array, so kId stands only in commonHeaders, next to the service's
    // own messageId in the mail object. The returned id must be the letter's one, and its sender
    // comes from the same JSON.
    const BounceReport onlyCommon = ReadBounce(
        Notification(R"({"notificationType":"Bounce","bounce":{"bounceType":"Permanent","bouncedRecipients":)"
                     R"([{"emailAddress":"pat@example.org","status":"5.1.1"}]},)" +
                     MailJson("pat@example.org", false) + "}"));
    EXPECT_EQ(onlyCommon.returnedMessageId, kId);
    EXPECT_EQ(onlyCommon.returnedFrom, "owner@example.com");

    // The notice quotes the id on an indented Original-Message-ID line after a blank line, with no
    // copy of the letter anywhere.
    const BounceReport quoted = ReadBounce(
        Single("MAILER-DAEMON@mx.example.net", "Undeliverable message",
               "Delivery failed for pat@example.org: 550 5.1.1 No such user\r\n\r\n    Original-Message-ID: <" + kId +
                   ">\r\n"));
    EXPECT_EQ(quoted.returnedMessageId, kId);
    // The quoted Message-ID contains '@' like an address, and it must not be counted as a second
    // recipient.
    ASSERT_EQ(quoted.recipients.size(), 1u);  // the Message-ID is no recipient
    EXPECT_EQ(quoted.recipients[0].address, "pat@example.org");
}

// A report cut off anywhere (a mailbox that lost its end) is still read safely and holds the same
// rules.
TEST(BounceCorpus, CutReportsAreReadSafely) {
    std::size_t reads = 0;
    for (const Case& k : Corpus()) {
        // Cuts every case at 0, 97, 194 bytes and so on, below its full length. The first read is
        // the empty string, and the cuts land in headers, boundaries, multibyte characters and
        // JSON alike.
        for (std::size_t cut = 0; cut < k.message.size(); cut += 97) {
            SCOPED_TRACE(std::string(k.system) + " cut at " + std::to_string(cut));
            // Only the shape rules are checked on a cut report, since its kind and recipients
            // depend on where the cut fell.
            ExpectWellFormed(ReadBounce(std::string_view(k.message).substr(0, cut)));
            ++reads;
        }
    }
    // Over 500 reads in total across the corpus; with 97-byte steps this depends on the cases'
    // combined size.
    EXPECT_GT(reads, 500u);
}

// Nothing deep or long makes the reading slow or unbounded: JSON nested far deeper than any
// notice, and a notice of long words.
TEST(BounceCorpus, DeepAndLongInputsAreReadInBoundedWays) {
    std::string deep = R"({"notificationType":"Bounce","bounce":)";
    // Opens 100000 nested array-and-object levels and never closes them. The reader must return no
    // recipients for this input, and the test itself must finish.
    for (int i = 0; i < 100000; ++i) deep += "[{\"a\":";
    const BounceReport r = ReadBounce(Notification(deep));
    EXPECT_TRUE(r.recipients.empty());
    // Two runs of 200000 letters around the word notificationType, one of them opened by a quote
    // that is never closed. Text that only looks like JSON must be read as no bounce.
    std::string longWords(200000, 'x');
    const BounceReport s = ReadBounce(
        Single("MAILER-DAEMON@mx.example.net", "Undeliverable", "\"" + longWords + "\" notificationType " + longWords));
    EXPECT_EQ(s.kind, K::NotABounce);

    // Tens of thousands of recipients, codes, quoted Message-IDs and report fields in one notice,
    // and a delivery report with as many recipients and no words of their own: each is read once.
    std::string many, ids, fields, blocks;
    // Builds four inputs of 20000 items each: recipient lines each followed by a reply,
    // unterminated "message-id:<" fragments, repeated Feedback-Type lines, and delivery-status
    // blocks that hold only a recipient and an action.
    for (int i = 0; i < 20000; ++i) {
        many += "u" + std::to_string(i) + "@example.org\r\n  550 5.1.1 user unknown\r\n";
        ids += "message-id:<no end ";
        fields += "Feedback-Type: abuse\r\n";
        blocks += "Final-Recipient: rfc822; u" + std::to_string(i) + "@example.org\r\nAction: failed\r\n\r\n";
    }
    // All 20000 recipients must be kept in order, with the cause read from each one's own reply
    // line.
    const BounceReport m = ReadBounce(Single("MAILER-DAEMON@mx.example.net", "Undeliverable", many));
    ASSERT_EQ(m.recipients.size(), 20000u);
    EXPECT_EQ(m.recipients.back().address, "u19999@example.org");
    EXPECT_EQ(m.recipients.back().cause, C::DeadAddress);
    // None of the 20000 "message-id:<" fragments is ever closed with '>', so no returned id may be
    // found.
    EXPECT_EQ(ReadBounce(Single("MAILER-DAEMON@mx.example.net", "Undeliverable", ids)).returnedMessageId, "");
    // Feedback-Type lines in plain text from a provider, with no recipient or copied letter, must
    // not make a complaint.
    EXPECT_EQ(ReadBounce(Single("fbl@provider.example", "Report", fields)).kind, K::NotABounce);
    // A delivery-status part with 20000 recipient blocks and no Status or Diagnostic-Code. Each
    // block gives only an address and "failed", so the dead-address cause of the last one can only
    // come from the human part's single sentence.
    const BounceReport d =
        ReadBounce(Head("MAILER-DAEMON@mx.example.net", "Undeliverable") +
                   "Content-Type: multipart/report; report-type=delivery-status; boundary=\"B\"\r\n\r\n--B\r\n"
                   "Content-Type: text/plain\r\n\r\nThe mailbox does not exist.\r\n--B\r\nContent-Type: "
                   "message/delivery-status\r\n\r\nReporting-MTA: dns; mx\r\n\r\n" +
                   blocks + "--B--\r\n");
    ASSERT_EQ(d.recipients.size(), 20000u);
    EXPECT_EQ(d.recipients.back().cause, C::DeadAddress);
}

}  // namespace
}  // namespace listora
