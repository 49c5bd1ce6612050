// The bounce mailbox of a profile: where the delivery reports of its sends arrive, and how bounces
// are judged. File: ID + "_mailbox.txt", key=value lines, saved atomically, 0600 (it holds the
// mailbox password). A missing file means no mailbox is set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/text/strings.h"

namespace listora {

std::string MailboxFileName(std::string_view profileId);

struct BounceMailbox {
    std::string protocol = "imap";  // "imap" or "pop3"
    std::string host;
    std::int32_t port = 0;         // 0: the protocol's port for the security
    std::string security = "tls";  // "tls" (from the first byte), "starttls" or "none"
    std::string login, password;
    std::string folder = "INBOX";                   // IMAP: the folder the reports arrive in
    std::string handledFolder = "Handled bounces";  // IMAP: where a handled report is moved
    std::string address;                            // the mailbox's own address (the deliverability check)
    std::int32_t softLimit = 3;                     // this many soft bounces ...
    std::int32_t softDays = 30;                     // ... within this many days suppress an address
    bool operator==(const BounceMailbox&) const = default;

    bool isSet() const { return !Trim(host).empty(); }
    std::int32_t effectivePort() const;  // 993/143 for IMAP, 995/110 for POP3 when port is 0
};

// The lines of the file and back. Unknown keys are ignored; a bad number or choice throws
// ConversionError naming the key.
Lines MailboxToLines(const BounceMailbox& m);
BounceMailbox MailboxFromLines(const Lines& lines);

// Checks and sets one setting by its option name ("protocol", "host", "port", "security",
// "login", "password", "folder", "handled-folder", "address", "soft-limit", "soft-days");
// throws ConversionError with a sentence for a bad value, std::invalid_argument for an unknown name.
void SetMailboxOption(BounceMailbox& m, std::string_view name, std::string_view value);

// Reads the file; a missing file gives the defaults (not set). Throws FileError, ConversionError.
BounceMailbox LoadMailbox(const std::string& path);
void SaveMailbox(const std::string& path, const BounceMailbox& m);

}  // namespace listora
