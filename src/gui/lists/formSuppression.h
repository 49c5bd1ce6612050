// The suppression list of the open profile: every address that must never be mailed, with the
// date and the reason; addresses added by hand, and suppressions lifted.
#pragma once

#include <QDialog>

class QLineEdit;
class QTreeWidget;

namespace listora {
class Workspace;
}

namespace listora::gui {

class TformMsgBox;

class TfrmSuppression : public QDialog {
    Q_OBJECT
public:
    TfrmSuppression(QWidget* parent, Workspace& ws, TformMsgBox* msgBox);
    void run();
    void addTyped();
    void removeSelected();

private:
    void fill();

    Workspace& ws_;
    TformMsgBox* msgBox_;
    QTreeWidget* list_;
    QLineEdit* address_;
};

}  // namespace listora::gui
