#include "gui/ui/window_places.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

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
        if (!visible) window_->setGeometry(before);
    }

    QWidget* window_;
    QString key_, iniPath_;
    bool restored_ = false;
};

}  // namespace

void RememberPlace(QWidget* window, const QString& key, const QString& iniPath) {
    window->installEventFilter(new PlaceKeeper(window, key, iniPath));
}

}  // namespace listora::gui
