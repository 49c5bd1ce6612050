#include "gui/ui/text_codec.h"

#include <QStringDecoder>

namespace listora::gui {
namespace {

// The code points of Windows-1252 0x80 to 0x9F (0 where the code page has no character; those
// bytes are shown as the C1 control of the same number, as Latin-1 would).
constexpr char16_t kWindows1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                           0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

QString FromBytes(std::string_view bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!utf8.hasError()) return text;
    text.clear();
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        char16_t u = b;
        if (b >= 0x80 && b <= 0x9F && kWindows1252High[b - 0x80] != 0) u = kWindows1252High[b - 0x80];
        text.append(QChar(u));
    }
    return text;
}

std::string ToBytes(const QString& text) {
    return text.toUtf8().toStdString();
}

}  // namespace listora::gui
