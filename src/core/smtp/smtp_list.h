// The list of outgoing servers ("smtp.vdb") and its operations. Whenever the list is not empty at
// least one line is the default; Add as default, editing the default and Set as default leave
// exactly one. With several defaults (a hand-edited file) the last one counts.
#pragma once

#include <cstddef>
#include <string>

#include "core/smtp/smtp_host.h"
#include "core/text/clock.h"
#include "core/text/strings.h"

namespace listora {

// What the server editor dialog collects.
struct SmtpServerInput {
    std::string name, host, port, login, password, senderEmail;
    bool makeDefault = true;  // "set this server as default"
    // The connection options; their texts are checked like the port.
    std::string security = std::string(kSecurityStartTlsIfOffered);
    bool keepConnection = false;
    bool verp = false;  // a VERP envelope sender per letter
    std::string connections = "1", rate = "0";
    std::string maxPerHour = "0", maxPerDay = "0", maxPerConnection = "0";
    bool chunking = true;  // BDAT where offered
    std::string window = "32";
    bool useInSends = false;  // one of the send's relay pool
    std::string weight = "1";
};

// The editor's refusals, in their order: "msg-SMTP01" (no name), "msg-SMTP02" (no host); empty
// when the input may be saved. A missing login or password is asked about, not refused.
[[nodiscard]] std::string CheckSmtpServerInput(const SmtpServerInput& input);
// What is wrong with a number of the input (the port, the rate, a cap), in words; empty when
// every value can be stored.
std::string SmtpInputValueError(const SmtpServerInput& input);
bool SmtpInputLacksLogin(const SmtpServerInput& input);
bool SmtpInputLacksPassword(const SmtpServerInput& input);

class SmtpServerList {
public:
    void load(const std::string& path);  // a missing file gives an empty list
    void save() const;                   // the whole list, mode 0600
    const std::string& path() const { return path_; }
    void setPath(std::string path) { path_ = std::move(path); }

    std::size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }
    const Lines& lines() const { return lines_; }
    Lines& lines() { return lines_; }

    // Parses line i; a bad port throws ConversionError naming the file and the line.
    RSMTPHost at(std::size_t i) const;
    // The last line whose active is "yes", or -1.
    std::ptrdiff_t defaultIndex() const;

    // Each operation leaves the list unchanged when it throws. Returns the index of the new line.
    std::size_t add(const SmtpServerInput& input, const Environment& env);
    // The operations on a selected server return a catalogue key when nothing is selected
    // (index -1 or out of range) and the empty text when done.
    std::string edit(std::ptrdiff_t index, const SmtpServerInput& input);
    std::string remove(std::ptrdiff_t index);
    std::string setDefault(std::ptrdiff_t index);

    // The dialog's start values for editing line i.
    SmtpServerInput inputFor(std::size_t i) const;

private:
    bool valid(std::ptrdiff_t index) const { return index >= 0 && static_cast<std::size_t>(index) < lines_.size(); }
    // Every line rewritten with active "yes" for `index` and "no" for the others.
    Lines withDefault(std::ptrdiff_t index) const;

    std::string path_;
    Lines lines_;
};

}  // namespace listora
