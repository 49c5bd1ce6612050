// What ties a returned letter to its send and recipient: each send has a random tag, kept in its
// journal; each letter's Message-ID names the tag and the recipient's place in the journal, and
// with VERP on, so does its envelope sender ("owner+ls.TAG.PLACE.SIGNATURE@example.com"), signed
// so that nobody can forge a bounce for another address.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace listora {

// 16 random hexadecimal digits.
std::string NewSendTag();

// The left part of a letter's Message-ID: "ls.TAG.PLACE.TIME".
std::string MessageIdLocal(std::string_view tag, std::size_t place);

// The envelope sender of one letter with VERP: `from` with "+ls.TAG.PLACE.SIGNATURE" added to
// its local part; `from` itself when it is no plain address or the secret is empty.
std::string VerpSender(std::string_view from, std::string_view tag, std::size_t place, std::string_view secret);

struct MessageTag {
    bool ok = false;
    std::string tag;
    std::size_t place = 0;
};

// From a Message-ID (with or without angle brackets) this program made.
MessageTag TagOfMessageId(std::string_view messageId);
// From an address a report went to; ok only when its signature holds.
MessageTag TagOfVerp(std::string_view address, std::string_view secret);

}  // namespace listora
