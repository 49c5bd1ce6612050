#include "core/lists/export.h"

#include <sys/stat.h>

#include "core/store/post_unit.h"
#include "core/text/text_file.h"

namespace listora {

char NormalizeSeparator(std::string_view text) {
    const std::string trimmed = Trim(text);
    return trimmed.empty() ? '=' : trimmed.front();
}

Lines ExportSubscriberLines(const Lines& subscribers, const std::vector<std::size_t>& rows, ExportKind kind,
                            char separator) {
    Lines out;
    out.reserve(rows.size());
    PostUnitValues values;
    std::string scratch;
    for (std::size_t row : rows) {
        ParsePostUnit(subscribers.at(row), values, scratch);
        std::string line(values[1]);
        if (kind == ExportKind::EmailAndName) {
            line += separator;
            line += values[2];
        }
        out.push_back(std::move(line));
    }
    return out;
}

std::optional<std::string> UserTargetPath(std::string_view chosen) {
    const std::size_t slash = chosen.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string folder(slash == 0 ? std::string_view("/") : chosen.substr(0, slash));
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return std::string(chosen.substr(0, slash + 1)) + ToLowerAscii(chosen.substr(slash + 1));
}

bool WriteUserTextFile(std::string_view chosen, const Lines& lines) {
    const std::optional<std::string> target = UserTargetPath(chosen);
    if (!target) return false;
    WriteLines(*target, lines, FileAccess::Export);
    return true;
}

}  // namespace listora
