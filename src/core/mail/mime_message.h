// Building one message as it goes on the wire.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace listora {

struct MimeInput {
    std::string fromAddress, fromName, toAddress, subject, body, contentType, mailer;
    std::string listUnsubscribe;  // with it: List-Unsubscribe and List-Unsubscribe-Post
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

// Removes the bytes 0 to 31 and 127.
std::string WithoutControlCharacters(std::string_view text);
bool IsValidUtf8(std::string_view text);

}  // namespace listora
