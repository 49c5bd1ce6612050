/*
 * Builds the HTML of the two forms by appending to one string: Head writes the shared opening with
 * the hidden step, account and profile fields, each form adds its own inputs, and Tail writes the
 * submit button and the closing tags. Values taken from the editor are HTML-escaped on the way in;
 * the fixed markup is written as it is.
 */
#include "core/server/form_codes.h"

#include "core/text/strings.h"

#include <initializer_list>

namespace listora {

namespace {

// Each line is followed by CR LF, so an empty string gives a blank line.
void AppendLines(std::string& out, std::initializer_list<std::string_view> lines) {
    for (std::string_view l : lines) {
        out.append(l);
        out += "\r\n";
    }
}

// Lines 1 to 12, the same in both forms but for the title and the step.
void Head(std::string& out, const FormSource& s, std::string_view title, std::string_view step) {
    AppendLines(out, {"<HTML><HEAD>"});
    out += "<TITLE>";
    out += title;
    out += "</TITLE>\r\n";
    AppendLines(out, {"</HEAD>", "<BODY><CENTER><BR>", ""});
    out += "<FORM METHOD=\"POST\" ACTION=\"" + EscapeHtml(s.scriptUrl) + "\">\r\n";
    out += "<INPUT TYPE=\"HIDDEN\" NAME=\"step\" VALUE=\"";
    out += step;
    out += "\">\r\n";
    out += "<INPUT TYPE=\"HIDDEN\" NAME=\"account\" VALUE=\"" + EscapeHtml(s.login) + "\">\r\n";
    out += "<INPUT TYPE=\"HIDDEN\" NAME=\"profile\" VALUE=\"" + EscapeHtml(s.profileId) + "\">\r\n";
    AppendLines(out, {"<BR>", "", "<TABLE width=400><TR><TD><FONT size=2>"});
}

void Tail(std::string& out, std::string_view caption) {
    AppendLines(out, {"<BR>", ""});
    out += "<INPUT type=\"SUBMIT\" name=\"submit\" value=\"";
    out += caption;
    out += "\">\r\n";
    AppendLines(out, {"</FONT></TD></TR></TABLE>", "", "</FORM>", "</CENTER>", "</BODY></HTML>"});
}

}  // namespace

std::string CreateSubscriptionCode(const FormSource& s) {
    std::string out;
    Head(out, s, "SUBSCRIPTION FORM", "submission");
    for (const std::string& line : s.structure) {
        const std::size_t eq = line.find('=');
        // A line with no '=' or nothing after it is a field not in use. "name=Your name" gives the
        // caption "Your name :" and a text input named "name".
        if (eq == std::string::npos || eq + 1 == line.size()) continue;  // not used
        out += EscapeHtml(std::string_view(line).substr(eq + 1)) + " :<BR>\r\n";
        out +=
            "<INPUT type=\"TEXT\" size=45 name=\"" + EscapeHtml(std::string_view(line).substr(0, eq)) + "\" ><BR>\r\n";
    }
    // The spaces around the caption stay in the button's value.
    Tail(out, " SUBSCRIBE ");
    return out;
}

std::string CreateUnsubscriptionCode(const FormSource& s) {
    std::string out;
    Head(out, s, "UNSUBSCRIPTION FORM", "unsubscribe");
    AppendLines(out, {"<INPUT type=\"TEXT\" size=45 name=\"email\"><BR>"});
    Tail(out, " UNSUBSCRIBE ");
    return out;
}

}  // namespace listora
