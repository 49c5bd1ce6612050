/*
 * Keeps the letter being edited between runs. SaveLetter writes a fixed first line, then one
 * tab-joined key and value line for each CurrentMessage field. LoadLetter reads the fields back by
 * key, so line order does not matter, and it skips unknown keys and lines without exactly two
 * fields. A missing file, or a first line other than the fixed one, yields a default
 * CurrentMessage.
 */
#include "core/letter/letter_file.h"

#include "core/text/tabbed.h"
#include "core/text/text_file.h"

namespace listora {

namespace {

constexpr std::string_view kMagic = "listora-letter 1";

}  // namespace

void SaveLetter(const DataFolder& folder, const CurrentMessage& m) {
    std::string bytes(kMagic);
    bytes += '\n';
    // The bool is written as "yes" or "no"; LoadLetter reads any value other than "yes" as false.
    for (const auto& [key, value] : {std::pair<std::string_view, std::string_view>{"mode", m.mode},
                                     {"text", m.textBody},
                                     {"html", m.htmlPath},
                                     {"from", m.replyEmail},
                                     {"fromName", m.replyName},
                                     {"subject", m.subject},
                                     {"test", m.testEmail},
                                     {"htmlText", m.htmlTextPath},
                                     {"oneClickUnsubscribe", m.listUnsubscribe ? "yes" : "no"}})
        bytes += JoinTabbed({key, value});
    AtomicFile file(folder.file(kLetterFile), FileAccess::Private);
    file.write(bytes);
    file.commit();
}

CurrentMessage LoadLetter(const DataFolder& folder) {
    CurrentMessage m;
    Lines lines;  // the fields' own line ends are escaped: a line is a field
    // With no file, the CurrentMessage defaults stand.
    if (!ReadLinesIfExists(folder.file(kLetterFile), lines)) return m;
    if (lines.empty() || lines[0] != kMagic) return m;  // not a letter this program wrote
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = SplitTabbed(lines[i]);
        if (f.size() != 2) continue;
        const std::string& key = f[0];
        const std::string& value = f[1];
        // A key seen twice keeps its last value; a mode other than "text" or "html" leaves the
        // default mode in place.
        if (key == "mode") {
            if (value == "text" || value == "html") m.mode = value;
        } else if (key == "text") {
            m.textBody = value;
        } else if (key == "html") {
            m.htmlPath = value;
        } else if (key == "from") {
            m.replyEmail = value;
        } else if (key == "fromName") {
            m.replyName = value;
        } else if (key == "subject") {
            m.subject = value;
        } else if (key == "test") {
            m.testEmail = value;
        } else if (key == "htmlText") {
            m.htmlTextPath = value;
        } else if (key == "oneClickUnsubscribe") {
            m.listUnsubscribe = value == "yes";
        }
        // "listUnsubscribe" of earlier letters was off unless chosen: the headers are on now
        // unless the user leaves them out.
    }
    return m;
}

}  // namespace listora
