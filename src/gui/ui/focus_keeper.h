// Gives the keyboard focus back to where it was when a dialog closes. Qt hands it to the dialog's
// parent window, and every dialog of the program has the main window for parent, also one opened
// from another dialog: the next key pressed then acted on the main window (Enter on its focused
// link reloaded the letter being typed).
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace listora::gui {

class FocusKeeper : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Before {
        QPointer<QWidget> window, focus;
    };
    QHash<QObject*, Before> before_;
};

// Installs one keeper on the application, once.
void KeepFocusAcrossDialogs();

}  // namespace listora::gui
