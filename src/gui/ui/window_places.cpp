#include "gui/ui/window_places.h"

#include <QEvent>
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
        const QRect fitted = FitInto(frame, screen->availableGeometry());
        if (fitted == frame) return;
        // The frame's margins stay as they are; the window's own area takes the rest.
        const QRect inner = window_->geometry();
        window_->setGeometry(fitted.adjusted(inner.left() - frame.left(), inner.top() - frame.top(),
                                             inner.right() - frame.right(), inner.bottom() - frame.bottom()));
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

void RememberPlace(QWidget* window, const QString& key, const QString& iniPath) {
    window->installEventFilter(new PlaceKeeper(window, key, iniPath));
}

}  // namespace listora::gui
