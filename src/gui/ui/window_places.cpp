#include "gui/ui/window_places.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>
#include <algorithm>

namespace listora::gui {
namespace {

class PlaceKeeper : public QObject {
public:
    PlaceKeeper(QWidget* window, QString key, QString iniPath)
        : QObject(window), window_(window), key_(std::move(key)), iniPath_(std::move(iniPath)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_) {
            if (event->type() == QEvent::Show && !restored_) {
                restored_ = true;
                restore();
            } else if (event->type() == QEvent::Hide && restored_) {
                QSettings(iniPath_, QSettings::IniFormat).setValue(key_ + "/geometry", window_->saveGeometry());
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void restore() {
        const QByteArray saved = QSettings(iniPath_, QSettings::IniFormat).value(key_ + "/geometry").toByteArray();
        if (saved.isEmpty()) return;
        const QRect before = window_->geometry();
        if (!window_->restoreGeometry(saved)) return;
        // A screen that is gone since: back to where the program put it.
        bool visible = false;
        for (const QScreen* screen : QGuiApplication::screens())
            visible = visible || screen->availableGeometry().intersects(window_->frameGeometry());
        if (!visible) {
            window_->setGeometry(before);
            return;
        }
        if (window_->isMaximized() || window_->isFullScreen()) return;
        // The screen it opens on: the one that holds its middle, else the one it was put on.
        const QRect frame = window_->frameGeometry();
        const QScreen* screen = QGuiApplication::screenAt(frame.center());
        if (!screen) screen = window_->screen();
        if (!screen) return;
        const QRect inner = window_->geometry();
        QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                         frame.bottom() - inner.bottom());
        // Before the window is first mapped its frame is not known yet: the title bar is reckoned
        // with all the same, or it could land above the screen's top edge, out of reach.
        if (margins.isNull() && !(window_->windowFlags() & Qt::FramelessWindowHint)) margins = kUnknownFrame;
        const QRect fitted = FitWindow(inner, margins, screen->availableGeometry());
        if (fitted != inner) window_->setGeometry(fitted);
    }

    QWidget* window_;
    QString key_, iniPath_;
    bool restored_ = false;
};

}  // namespace

QRect FitInto(QRect frame, const QRect& available) {
    frame.setWidth(std::min(frame.width(), available.width()));
    frame.setHeight(std::min(frame.height(), available.height()));
    if (frame.right() > available.right()) frame.moveRight(available.right());
    if (frame.bottom() > available.bottom()) frame.moveBottom(available.bottom());
    if (frame.left() < available.left()) frame.moveLeft(available.left());
    if (frame.top() < available.top()) frame.moveTop(available.top());
    return frame;
}

QRect FitWindow(const QRect& inner, const QMargins& frame, const QRect& available) {
    return FitInto(inner.marginsAdded(frame), available).marginsRemoved(frame);
}

void RoomForTitle(QWidget* window) {
    // The title bar's font is the desktop's; the window's own, a little bolder, stands in for it,
    // with room for the icon and the close, maximise and minimise buttons.
    QFont font = window->font();
    font.setBold(true);
    const int title = QFontMetrics(font).horizontalAdvance(window->windowTitle());
    window->setMinimumWidth(std::max(window->minimumWidth(), title + 160));
}

void RememberPlace(QWidget* window, const QString& key, const QString& iniPath) {
    window->installEventFilter(new PlaceKeeper(window, key, iniPath));
}

}  // namespace listora::gui
