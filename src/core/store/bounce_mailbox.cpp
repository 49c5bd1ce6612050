/*
 * Checks, reads and writes a profile's bounce mailbox settings as key=value lines.
 * SetMailboxOption is where every setting is checked and normalised, and MailboxFromLines feeds
 * each file line through it, so values from the file pass the same checks as values the user
 * enters. MailboxToLines writes the keys under the names SetMailboxOption takes, so saving and
 * loading round-trip. LoadMailbox and SaveMailbox add the file reading and the private write.
 */
#include "core/store/bounce_mailbox.h"

#include <stdexcept>

#include "core/text/numbers.h"
#include "core/text/text_file.h"

namespace listora {

std::string MailboxFileName(std::string_view profileId) {
    return std::string(profileId) + "_mailbox.txt";
}

// An explicit port wins; with 0, "tls" picks the implicit-TLS port and "starttls" or "none" the
// plain one, so IMAP with starttls gives 143, and any protocol other than "pop3" gets the IMAP
// ports.
std::int32_t BounceMailbox::effectivePort() const {
    if (port > 0) return port;
    const bool tls = security == "tls";
    if (protocol == "pop3") return tls ? 995 : 110;
    return tls ? 993 : 143;
}

namespace {

// Both a parse failure and a value outside the closed range min..max throw ConversionError naming
// the setting; the message quotes the value untrimmed.
std::int32_t Number(std::string_view name, std::string_view value, std::int32_t min, std::int32_t max) {
    std::int32_t n = 0;
    try {
        n = ParseInt32(Trim(value));
    } catch (const ConversionError&) {
        throw ConversionError("the mailbox's " + std::string(name) + " '" + std::string(value) + "' is not a number");
    }
    if (n < min || n > max)
        throw ConversionError("the mailbox's " + std::string(name) + " must be from " + std::to_string(min) + " to " +
                              std::to_string(max));
    return n;
}

// The value as it may stand in one line of the file.
std::string OneLine(std::string_view value) {
    std::string out;
    for (char c : value)
        if (c != '\r' && c != '\n' && c != '\0') out += c;
    return out;
}

}  // namespace

void SetMailboxOption(BounceMailbox& m, std::string_view name, std::string_view value) {
    const std::string v = OneLine(value);
    // Trimmed and lower-cased before the check, so " IMAP " is stored as "imap"; the error quotes
    // the value as given.
    if (name == "protocol") {
        const std::string p = ToLowerAscii(Trim(v));
        if (p != "imap" && p != "pop3")
            throw ConversionError("the mailbox's protocol must be imap or pop3, not '" + v + "'");
        m.protocol = p;
    } else if (name == "host") {
        m.host = Trim(v);
    } else if (name == "port") {
        // A blank port is 0, which effectivePort turns into the protocol's default.
        m.port = Trim(v).empty() ? 0 : Number(name, v, 0, 65535);
    } else if (name == "security") {
        const std::string s = ToLowerAscii(Trim(v));
        if (s != "tls" && s != "starttls" && s != "none")
            throw ConversionError("the mailbox's security must be tls, starttls or none, not '" + v + "'");
        m.security = s;
    } else if (name == "login") {
        m.login = v;
    } else if (name == "password") {
        m.password = v;
    } else if (name == "folder") {
        m.folder = Trim(v).empty() ? "INBOX" : Trim(v);
    } else if (name == "handled-folder") {
        m.handledFolder = Trim(v).empty() ? "Handled bounces" : Trim(v);
    } else if (name == "address") {
        m.address = Trim(v);
    } else if (name == "soft-limit") {
        m.softLimit = Number(name, v, 1, 1000);
    } else if (name == "soft-days") {
        m.softDays = Number(name, v, 1, 3650);
    } else {
        // std::invalid_argument, not ConversionError, so that MailboxFromLines can skip only
        // unknown keys.
        throw std::invalid_argument("no mailbox setting '" + std::string(name) + "'");
    }
}

Lines MailboxToLines(const BounceMailbox& m) {
    return {"protocol=" + m.protocol,
            "host=" + m.host,
            "port=" + std::to_string(m.port),
            "security=" + m.security,
            "login=" + m.login,
            "password=" + m.password,
            "folder=" + m.folder,
            "handled-folder=" + m.handledFolder,
            "address=" + m.address,
            "soft-limit=" + std::to_string(m.softLimit),
            "soft-days=" + std::to_string(m.softDays)};
}

BounceMailbox MailboxFromLines(const Lines& lines) {
    BounceMailbox m;
    for (const std::string& line : lines) {
        const std::string_view key = KeyOf(line);
        if (key.empty()) continue;
        // Only unknown keys are skipped; a ConversionError from a bad value still escapes, so one
        // bad line stops the whole load.
        try {
            SetMailboxOption(m, key, ValueOf(line));
        } catch (const std::invalid_argument&) {
            // a key of a later version
        }
    }
    return m;
}

BounceMailbox LoadMailbox(const std::string& path) {
    Lines lines;
    if (!ReadLinesIfExists(path, lines)) return {};
    return MailboxFromLines(lines);
}

void SaveMailbox(const std::string& path, const BounceMailbox& m) {
    WriteLines(path, MailboxToLines(m), FileAccess::Private);
}

}  // namespace listora
