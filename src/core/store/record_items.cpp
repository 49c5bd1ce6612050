#include "store/record_items.h"

namespace listora {

void AppendItem(std::string& out, std::string_view key, std::string_view value) {
    bool quote = false;
    for (char c : value) {
        if (static_cast<unsigned char>(c) <= 32 || c == '"') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        out.append(key);
        out += '=';
        out.append(value);
        return;
    }
    out += '"';
    out.append(key);
    out += '=';
    for (char c : value) {
        if (c == '"') {
            out += "\"\"";
        } else if (c == '\r' || c == '\n') {
            out += ' ';
        } else {
            out += c;
        }
    }
    out += '"';
}

}  // namespace listora
