// Turning the current message into the body each recipient gets.
#pragma once

#include <string>

#include "core/letter/current_message.h"
#include "core/letter/mime_message.h"
#include "core/store/post_unit.h"

namespace listora {

struct MessageTemplate {
    std::string body, contentType;  // "text/plain" or "text/html"
    // An HTML letter's text alternative (given beside the page, or made from it) with the same
    // tags, and the page's own pictures, its references to them turned to "cid:".
    std::string text;
    MimePictures pictures;
    std::vector<std::string> missingPictures;  // as the page names them
};

// The body once per send: the text body, or the HTML file's lines each followed by CR LF (empty
// when the file does not exist) with its text alternative and pictures; then "<!=account>" and
// "<!=profile>" replaced.
MessageTemplate BuildTemplate(const CurrentMessage& message, std::string_view login, std::string_view profileId);

// The HTML page of an HTML letter as written (the journal's copy, else the file), and its text
// alternative as given (the journal's copy, else the file beside it; empty: none given).
std::string HtmlPageOf(const CurrentMessage& message);
std::string GivenTextOf(const CurrentMessage& message);

// Replaces the "user" tags that the field structure names with the record's fields. A tag's
// replacement is never searched again, so a value holding tag text is sent as it is. In an HTML
// body (`html`) the values are escaped, so what a visitor typed into the form shows as text and
// never becomes a link or markup.
std::string Personalise(std::string body, const Lines& structure, const RPostUnit& record, bool html = false);

// The subject a recipient gets: "<!=account>", "<!=profile>" and the record's tags replaced as in
// the body (the header is encoded when it is built).
std::string PersonaliseSubject(std::string_view subject, std::string_view login, std::string_view profileId,
                               const Lines& structure, const RPostUnit& record);
// True when the subject holds a tag, so that each recipient's may differ.
bool SubjectHasTags(std::string_view subject);

}  // namespace listora
