// TformSplash: the window shown while the main window starts, and TformAbout, the about box.
// Both show the logo band with the version and the rights notice.
#pragma once

#include <QWidget>

class QLabel;

namespace listora::gui {

// The logo band with the version over it and the notice strip below; shared by both windows.
QWidget* MakeLogoPanel(QWidget* parent, int width, int logoHeight, int stripHeight, QPoint versionAt, QLabel** version);

class TformSplash : public QWidget {
    Q_OBJECT
public:
    explicit TformSplash(QWidget* parent = nullptr);
    QLabel* lblVersion() const { return version_; }

private:
    QLabel* version_ = nullptr;
};

}  // namespace listora::gui
