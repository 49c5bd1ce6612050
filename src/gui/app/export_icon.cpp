// Writes the program's icon as PNG files for the install: FOLDER/SIZExSIZE/apps/NAME.png for each
// size, drawn by the same code as the window icon.
//
//   listora-export-icon FOLDER NAME
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>

#include "gui/ui/artwork.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: listora-export-icon FOLDER NAME\n", stderr);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    for (int size : {48, 64, 128, 256}) {
        const QString folder = QString("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(size);
        if (!QDir().mkpath(folder)) return 1;
        const QString file = folder + "/" + QString::fromLocal8Bit(argv[2]) + ".png";
        if (!listora::gui::ProgramIcon(size).save(file, "PNG")) {
            std::fprintf(stderr, "listora-export-icon: cannot write %s\n", file.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
