/*
 * Saves the current letter to a private file in the data folder and loads it back. The file holds
 * a fixed first line, then one line per setting of a key and a value joined by JoinTabbed.
 * LoadLetter starts from a default CurrentMessage and overwrites only the keys it recognises. A
 * missing file or a wrong first line therefore gives the defaults, and unknown keys, malformed
 * lines and any key order are tolerated.
 */
#include "core/mail/letter_file.h"

#include "core/text/tabbed.h"
#include "core/text/text_file.h"

namespace listora {

namespace {

constexpr std::string_view kMagic = "listora-letter 1";

}  // namespace

void SaveLetter(const DataFolder& folder, const CurrentMessage& m) {
    std::string bytes(kMagic);
    bytes += '\n';
    // The boolean listUnsubscribe is stored as the words "yes" and "no". Every other value is
    // written as its text.
    for (const auto& [key, value] : {std::pair<std::string_view, std::string_view>{"mode", m.mode},
                                     {"text", m.textBody},
                                     {"html", m.htmlPath},
                                     {"from", m.replyEmail},
                                     {"fromName", m.replyName},
                                     {"subject", m.subject},
                                     {"test", m.testEmail},
                                     {"listUnsubscribe", m.listUnsubscribe ? "yes" : "no"}})
        bytes += JoinTabbed({key, value});
    // The file is opened for private access, and the bytes are committed only after all of them
    // have been written.
    AtomicFile file(folder.file(kLetterFile), FileAccess::Private);
    file.write(bytes);
    file.commit();
}

CurrentMessage LoadLetter(const DataFolder& folder) {
    CurrentMessage m;
    std::string bytes;
    if (!ReadFileIfExists(folder.file(kLetterFile), bytes)) return m;
    std::string_view rest(bytes);
    const std::size_t end = rest.find('\n');
    // With no newline, end is npos and the whole content is compared with the first line.
    if (rest.substr(0, end) != kMagic) return m;  // not a letter this program wrote
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    while (!rest.empty()) {
        const std::size_t lineEnd = rest.find('\n');
        const std::vector<std::string> f = SplitTabbed(rest.substr(0, lineEnd));
        rest.remove_prefix(lineEnd == std::string_view::npos ? rest.size() : lineEnd + 1);
        // Empty lines and lines that do not split into exactly a key and a value are skipped.
        if (f.size() != 2) continue;
        const std::string& key = f[0];
        const std::string& value = f[1];
        if (key == "mode") {
            // A mode other than "text" or "html" keeps the default mode.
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
        } else if (key == "listUnsubscribe") {
            // Any value but exactly "yes" turns the unsubscribe header off.
            m.listUnsubscribe = value == "yes";
        }
    }
    return m;
}

}  // namespace listora
