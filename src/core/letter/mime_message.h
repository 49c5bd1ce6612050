// Building one message as it goes on the wire.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace listora {

struct LetterPicture;

// A picture carried in an HTML letter, encoded once for every message of a send.
struct MimePicture {
    std::string contentId, contentType, fileName;
    std::string base64;  // the bytes in base64, lines of 76 characters ending in CR LF
};
MimePicture EncodePicture(const LetterPicture& picture);
using MimePictures = std::shared_ptr<const std::vector<MimePicture>>;

struct MimeInput {
    std::string fromAddress, fromName, toAddress, subject, body, contentType, mailer;
    std::string listUnsubscribe;  // with it: List-Unsubscribe and List-Unsubscribe-Post
    std::string messageIdLocal;   // the Message-ID's left part; empty: a unique one
    std::string toName;           // with it: To: Name <address> (encoded words where needed)
    // An HTML body's text alternative: with it the letter is multipart/alternative.
    std::string textBody;
    // The pictures an HTML body names by "cid:": with them the HTML goes in a multipart/related.
    MimePictures pictures;
    std::string listId;    // the List-Id header's value (ASCII), none when empty
    std::string boundary;  // what the parts' boundaries start with; empty: a random one
};

struct MimeOutput {
    std::string data;                     // the whole message, CR LF line ends
    std::vector<std::string> recipients;  // the envelope: every mailbox of the To list
};

// Header values lose their control characters first, so nothing inserted can add a header. The
// subject and names are written as RFC 2047 encoded words when they are not ASCII; the body
// declares UTF-8 when its bytes are valid UTF-8, else windows-1252, and gets the transfer encoding
// that keeps every line under 998 bytes. Date and Message-ID are always present.
MimeOutput BuildMimeMessage(const MimeInput& input);

// The messages of one send: what every message shares (sender, subject, mailer, kind of body) is
// prepared once, and each message adds its recipient, body and List-Unsubscribe URL. The bytes are
// those BuildMimeMessage gives for the same input; a plain address and a body of short ASCII
// lines (the common letter) take the quick way, anything else is built whole.
class MessageFactory {
public:
    // `shared`'s toAddress, body and listUnsubscribe are not used.
    explicit MessageFactory(MimeInput shared);
    // `subject`, when not empty, replaces the shared one for this message (a personalised subject).
    MimeOutput build(std::string_view toAddress, std::string_view body, std::string_view listUnsubscribe,
                     std::string_view messageIdLocal = {}, std::string_view subject = {}) const;
    // What one message adds to what the send's messages share.
    struct Personal {
        std::string_view toAddress, toName, body, textBody, listUnsubscribe, messageIdLocal, subject;
    };
    MimeOutput build(const Personal& p) const;

private:
    MimeInput shared_;
    std::string fromSubject_;  // the From and Subject header lines as built
    std::string mailer_;       // the X-Mailer line
    std::string domain_;       // of the Message-Id
    bool quick_ = false;       // the shared headers could be prepared
    // An HTML letter's parts as the library writes them around the text and the page: the whole
    // letter's Content-Type lines, and the pieces before, between and after the two bodies.
    void prepareParts();
    bool partsQuick_ = false;
    std::string partsType_, beforeText_, betweenParts_, afterHtml_;
};

// The Message-Id of a built message, without angle brackets; empty when it has none.
std::string MessageIdOf(std::string_view data);

// Removes the bytes 0 to 31 and 127.
std::string WithoutControlCharacters(std::string_view text);
bool IsValidUtf8(std::string_view text);

}  // namespace listora
