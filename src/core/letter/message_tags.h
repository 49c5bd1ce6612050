// What ties a returned letter to its send and recipient: each send has a random tag, kept in its
// journal; each letter's Message-ID names the tag, the recipient's place in the journal and a
// signature over both and the recipient's address, and with VERP on, so does its envelope sender
// ("owner+ls.TAG.PLACE.SIGNATURE@example.com"). The signature is keyed by the profile's report key,
// which never leaves this machine: a report that carries it is about our letter to that address,
// and nobody can make one for another address, another place or another send.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace listora {

// 16 random hexadecimal digits.
std::string NewSendTag();

// The left part of a letter's Message-ID: "ls.TAG.PLACE.SIGNATURE" (16 hexadecimal digits),
// signed for `address` with `key`; without a key, "ls.TAG.PLACE.TIME" as letters were before,
// which no report can be tied to.
std::string MessageIdLocal(std::string_view tag, std::size_t place, std::string_view address, std::string_view key);

// The envelope sender of one letter with VERP: `from` with "+ls.TAG.PLACE.SIGNATURE" added to
// its local part; `from` itself when it is no plain address or the key is empty.
std::string VerpSender(std::string_view from, std::string_view tag, std::size_t place, std::string_view address,
                       std::string_view key);

struct MessageTag {
    bool ok = false;  // the form is ours; whether it is signed for an address, TagSignedFor says
    std::string tag;
    std::size_t place = 0;
    std::string signature;
};

// From a Message-ID (with or without angle brackets) in the form this program makes.
MessageTag TagOfMessageId(std::string_view messageId);
// From an address a report went to, in the form of a VERP sender.
MessageTag TagOfVerp(std::string_view address);
// Whether the tag carries the signature `key` makes for this recipient address (letter case aside).
bool TagSignedFor(const MessageTag& tag, std::string_view address, std::string_view key);

}  // namespace listora
