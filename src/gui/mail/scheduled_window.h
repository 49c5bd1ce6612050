// ScheduledWindow: "Scheduled sends" of the open profile: when each goes, its subject, its state
// and its recipients; the selected one can be set to another time or cancelled before it starts.
#pragma once

#include <QDialog>

#include "core/send/send_session.h"

class QTreeWidget;

namespace listora {
class Workspace;
}

namespace listora::gui {

class TformMsgBox;

class ScheduledWindow : public QDialog {
    Q_OBJECT
public:
    ScheduledWindow(QWidget* parent, Workspace& ws, TformMsgBox* msgBox);
    void run();
    void refresh();
    // The selected send to `at` (seconds since the epoch); false when it cannot be moved.
    bool moveSelected(std::int64_t at);
    bool cancelSelected();

private:
    const ScheduledSend* selected() const;

    Workspace& ws_;
    TformMsgBox* msgBox_;
    QTreeWidget* list_;
    std::vector<ScheduledSend> sends_;
};

}  // namespace listora::gui
