/*
 * Builds the logo band shared with the about box: a white panel with the logo picture on top, an
 * empty bold white version label handed back through `version`, and a strip below. The strip has a
 * picture at its right and a grey rights notice. TformSplash wraps one band in a boxed frame
 * centred on the primary screen.
 */
#include "gui/ui/FormSplash.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include "gui/ui/artwork.h"

namespace listora::gui {

QWidget* MakeLogoPanel(QWidget* parent, int width, int logoHeight, int stripHeight, QPoint versionAt,
                       QLabel** version) {
    auto* panel = new QWidget(parent);
    panel->setObjectName("panLogo");
    panel->setFixedSize(width, logoHeight + stripHeight);
    panel->setStyleSheet("QWidget#panLogo { background: white; }");
    panel->setAttribute(Qt::WA_StyledBackground);

    auto* logo = new QLabel(panel);
    logo->setObjectName("imgLogo");
    logo->setPixmap(LogoPicture(width + 3, logoHeight));
    // The logo is 3 pixels wider than the panel and starts 2 pixels left of it, so it overhangs
    // both side edges.
    logo->setGeometry(-2, 2, width + 3, logoHeight);

    *version = new QLabel(panel);
    (*version)->setObjectName("lblVersion");
    (*version)->setStyleSheet("color: white; font-weight: bold; background: transparent;");
    (*version)->move(versionAt);

    // The strip starts at logoHeight; for the about box's 79 and 41 that is row 79 of a 120-pixel
    // panel.
    const int stripTop = panel->height() - stripHeight;
    auto* picture = new QLabel(panel);
    picture->setObjectName("Image1");
    picture->setPixmap(NoticePicture(95, stripHeight));
    picture->setGeometry(width - 95, stripTop, 95, stripHeight);

    auto* notice = new QLabel(panel);
    notice->setText("© 2026 Corvane. All rights reserved.\nListora is a trademark of Corvane.");
    notice->setStyleSheet("color: #808080; font-weight: bold; font-size: 9px; background: transparent;");
    // The notice stops 100 pixels short of the right edge, clearing the 95-pixel picture.
    notice->setGeometry(8, stripTop + 4, width - 100, stripHeight - 8);
    return panel;
}

TformSplash::TformSplash(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("TformSplash");
    setFixedSize(300, 115);
    setStyleSheet("QWidget#TformSplash { background: white; }");
    setAttribute(Qt::WA_StyledBackground);
    auto* main = new QFrame(this);
    main->setObjectName("panMain");
    main->setFrameShape(QFrame::Box);
    main->setGeometry(rect());
    // The band is 298 wide and placed at (1, 1), inside the box frame of the 300-pixel window.
    QWidget* logo = MakeLogoPanel(main, 298, 75, 37, QPoint(9, 54), &version_);
    logo->move(1, 1);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

}  // namespace listora::gui
