/*
 * Makes Return or Enter confirm a dialog. One EnterFilter is installed on each widget the dialog
 * has when ConfirmOnEnter runs, and it calls the confirm callback before the focused widget sees
 * the key. The filter is a child of the dialog, so it lives and dies with the dialog. Widgets
 * created later are not watched.
 */
#include "gui/ui/enter_confirms.h"

#include <QDialog>
#include <QKeyEvent>

#include "gui/ui/image_button.h"
#include "gui/ui/page_button.h"

namespace listora::gui {
namespace {

class EnterFilter : public QObject {
public:
    EnterFilter(QDialog* dialog, std::function<bool(QObject*)> confirm)
        : QObject(dialog), dialog_(dialog), confirm_(std::move(confirm)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A picture button with the focus takes its own Enter: Cancel must not confirm.
        if (qobject_cast<ImageButton*>(watched) || qobject_cast<PageButton*>(watched))
            return QObject::eventFilter(watched, event);
        // The key counts only while the dialog is visible.
        if (event->type() == QEvent::KeyPress && dialog_->isVisible()) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) return confirm_(watched);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QDialog* dialog_;
    std::function<bool(QObject*)> confirm_;
};

}  // namespace

void ConfirmOnEnter(QDialog* dialog, std::function<bool()> confirm) {
    // This overload wraps the callback in one that ignores the target widget.
    ConfirmOnEnter(dialog, [confirm = std::move(confirm)](QObject*) { return confirm(); });
}

void ConfirmOnEnter(QDialog* dialog, std::function<bool(QObject* target)> confirm) {
    auto* filter = new EnterFilter(dialog, std::move(confirm));
    for (QWidget* child : dialog->findChildren<QWidget*>()) child->installEventFilter(filter);
}

}  // namespace listora::gui
