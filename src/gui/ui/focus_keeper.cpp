/*
 * Uses an application-wide event filter to give focus back after a dialog closes. When a top-level
 * dialog is shown, the filter stores the active window and its focused widget, keyed by that
 * dialog. When the dialog hides, it removes that entry and queues a call that reactivates the
 * window and refocuses the widget. The filter only watches and never consumes an event.
 */
#include "gui/ui/focus_keeper.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>

namespace listora::gui {

bool FocusKeeper::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::Hide) return false;
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (!dialog || !dialog->isWindow()) return false;
    if (type == QEvent::Show) {
        QWidget* window = QApplication::activeWindow();
        // This is stored only when some other window was active. Showing the same dialog again
        // replaces its entry.
        if (window && window != dialog) before_.insert(dialog, {window, QApplication::focusWidget()});
        return false;
    }
    const Before before = before_.take(dialog);
    if (!before.window) return false;
    // After Qt has done its own activation of the parent window.
    QMetaObject::invokeMethod(
        this,
        [before] {
            if (!before.window || !before.window->isVisible()) return;
            before.window->activateWindow();
            QApplication::setActiveWindow(before.window);
            // Focus is restored only to a widget that is still visible and still inside the
            // reactivated window.
            if (before.focus && before.focus->isVisible() && before.focus->window() == before.window)
                before.focus->setFocus(Qt::ActiveWindowFocusReason);
        },
        Qt::QueuedConnection);
    return false;
}

void KeepFocusAcrossDialogs() {
    static FocusKeeper* keeper = nullptr;
    // A second call, or a call before the application object exists, does nothing, so the filter
    // is installed only once.
    if (keeper || !qApp) return;
    keeper = new FocusKeeper(qApp);
    qApp->installEventFilter(keeper);
}

}  // namespace listora::gui
