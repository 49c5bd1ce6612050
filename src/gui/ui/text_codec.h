// The core keeps text as bytes; the windows show it as UTF-8, or as Windows-1252 for a text that
// is not valid UTF-8, and hand typed text back as UTF-8.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace listora::gui {

QString FromBytes(std::string_view bytes);
std::string ToBytes(const QString& text);

}  // namespace listora::gui
