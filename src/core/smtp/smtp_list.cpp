/*
 * Holds the server file as its raw lines and applies the editor's operations to them, parsing a
 * line with at() only when needed. Every change is built in a local copy and assigned to lines_
 * last, so a ConversionError from a bad stored line or input value leaves the list as it was.
 * Making a server the default rewrites every other line through withDefault, which also
 * re-serialises each line in SMTPHostToText's form.
 */
#include "core/smtp/smtp_list.h"

#include "core/text/text_file.h"

namespace listora {

namespace {

void FillFromInput(RSMTPHost& h, const SmtpServerInput& input) {
    h.name = Trim(input.name);
    h.host = Trim(input.host);
    const std::string port = Trim(input.port);
    // An empty port means 25; any other text must parse, and its range is checked only by
    // SmtpInputValueError.
    h.port = port.empty() ? 25 : ParseInt32(port);
    h.userLogin = Trim(input.login);
    h.userPsw = Trim(input.password);
    h.defaultEmail = Trim(input.senderEmail);
    // Each Set call can throw and stop the fill with the host partly changed, so callers fill a
    // copy.
    SetSecurity(h, Trim(input.security));
    h.keepConnection = input.keepConnection;
    h.verp = input.verp;
    SetConnections(h, Trim(input.connections));
    SetRate(h, Trim(input.rate));
    SetCap(h.maxPerHour, "maxPerHour", Trim(input.maxPerHour));
    SetCap(h.maxPerDay, "maxPerDay", Trim(input.maxPerDay));
    SetCap(h.maxPerConnection, "maxPerConnection", Trim(input.maxPerConnection));
    h.chunking = input.chunking;
    SetWindow(h, Trim(input.window));
    h.useInSends = input.useInSends;
    SetWeight(h, Trim(input.weight));
}

}  // namespace

std::string CheckSmtpServerInput(const SmtpServerInput& input) {
    if (Trim(input.name).empty()) return "msg-SMTP01";
    if (Trim(input.host).empty()) return "msg-SMTP02";
    return {};
}

std::string SmtpInputValueError(const SmtpServerInput& input) {
    RSMTPHost scratch;
    try {
        // Runs the same conversions as add and edit on a throwaway host and returns the first
        // failure's message, e.g. window "0" gives "window must be 1 to 1000, not 0".
        FillFromInput(scratch, input);
    } catch (const ConversionError& e) {
        return e.what();
    }
    // FillFromInput accepts any port number, so its range is checked here.
    if (scratch.port < 1 || scratch.port > 65535) return "the port must be a number from 1 to 65535";
    return {};
}

bool SmtpInputLacksLogin(const SmtpServerInput& input) {
    return Trim(input.login).empty();
}
bool SmtpInputLacksPassword(const SmtpServerInput& input) {
    return Trim(input.password).empty();
}

void SmtpServerList::load(const std::string& path) {
    path_ = path;
    ReadLinesIfExists(path, lines_);
}

void SmtpServerList::save() const {
    WriteLines(path_, lines_, FileAccess::Private);
}

RSMTPHost SmtpServerList::at(std::size_t i) const {
    try {
        return TextToSMTPHost(lines_.at(i));
    } catch (const ConversionError& e) {
        throw ConversionError(path_ + ", line " + std::to_string(i + 1) + ": " + e.what());
    }
}

std::ptrdiff_t SmtpServerList::defaultIndex() const {
    std::ptrdiff_t found = -1;
    // Each line is parsed, so one bad line makes this throw; a later "yes" overwrites an earlier
    // one.
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (at(i).active == "yes") found = static_cast<std::ptrdiff_t>(i);
    return found;
}

Lines SmtpServerList::withDefault(std::ptrdiff_t index) const {
    Lines out;
    out.reserve(lines_.size());
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        RSMTPHost h = at(i);
        // An index of -1 matches no line and so sets every line to "no".
        h.active = static_cast<std::ptrdiff_t>(i) == index ? "yes" : "no";
        out.push_back(SMTPHostToText(h));
    }
    return out;
}

std::size_t SmtpServerList::add(const SmtpServerInput& input, const Environment& env) {
    RSMTPHost h;
    ClearSMTPHost(h);
    h.ID = env.newShortId();
    FillFromInput(h, input);
    const bool hadDefault = defaultIndex() >= 0;
    // The first server added to a list without a default becomes the default even with the box
    // unticked.
    const bool isDefault = input.makeDefault || !hadDefault;
    h.active = isDefault ? "yes" : "no";
    // A new default means every existing line is first set to "no".
    Lines next = isDefault ? withDefault(-1) : lines_;
    next.push_back(SMTPHostToText(h));
    lines_ = std::move(next);
    return lines_.size() - 1;
}

std::string SmtpServerList::edit(std::ptrdiff_t index, const SmtpServerInput& input) {
    if (!valid(index)) return "msg-SMTP05";
    RSMTPHost h = at(static_cast<std::size_t>(index));
    const std::ptrdiff_t current = defaultIndex();
    FillFromInput(h, input);
    // Unticking the box on the default server does not take its default away.
    const bool isDefault = input.makeDefault || current == index || current < 0;
    h.active = isDefault ? "yes" : "no";
    Lines next = isDefault ? withDefault(-1) : lines_;
    next[static_cast<std::size_t>(index)] = SMTPHostToText(h);
    lines_ = std::move(next);
    return {};
}

std::string SmtpServerList::remove(std::ptrdiff_t index) {
    if (!valid(index)) return "msg-SMTP06";
    Lines next = lines_;
    next.erase(next.begin() + index);
    SmtpServerList rest;
    rest.path_ = path_;
    rest.lines_ = std::move(next);
    // A scratch list lets defaultIndex and withDefault work on the remaining lines without
    // touching this one. If the removed line held the default, the first remaining line takes it:
    // removing B from [A no, B yes, C no] leaves [A yes, C no].
    if (!rest.empty() && rest.defaultIndex() < 0) rest.lines_ = rest.withDefault(0);
    lines_ = std::move(rest.lines_);
    return {};
}

std::string SmtpServerList::setDefault(std::ptrdiff_t index) {
    if (!valid(index)) return "msg-SMTP08";
    lines_ = withDefault(index);
    return {};
}

SmtpServerInput SmtpServerList::inputFor(std::size_t i) const {
    const RSMTPHost h = at(i);
    SmtpServerInput input;
    input.name = h.name;
    input.host = h.host;
    input.port = std::to_string(h.port);
    input.login = h.userLogin;
    input.password = h.userPsw;
    input.senderEmail = h.defaultEmail;
    // The box starts ticked only for the current default, so saving another server unchanged keeps
    // the default where it is.
    input.makeDefault = h.active == "yes";
    input.security = h.security;
    input.keepConnection = h.keepConnection;
    input.verp = h.verp;
    input.connections = std::to_string(h.connections);
    input.rate = std::to_string(h.rate);
    input.maxPerHour = std::to_string(h.maxPerHour);
    input.maxPerDay = std::to_string(h.maxPerDay);
    input.maxPerConnection = std::to_string(h.maxPerConnection);
    input.chunking = h.chunking;
    input.window = std::to_string(h.window);
    input.useInSends = h.useInSends;
    input.weight = std::to_string(h.weight);
    return input;
}

}  // namespace listora
