// ReviewWindow: "Bounce reports to review" of the open profile: the reports that could not be
// tied to a letter of ours, with their cause and the addresses they name. Nothing in them is
// acted on until the user ticks a report and suppresses its addresses, or dismisses it.
#pragma once

#include <QDialog>

#include "core/bounce/review.h"

class QTreeWidget;

namespace listora {
class Workspace;
}

namespace listora::gui {

class TformMsgBox;

class ReviewWindow : public QDialog {
    Q_OBJECT
public:
    ReviewWindow(QWidget* parent, Workspace& ws, TformMsgBox* msgBox);
    void run();
    void refresh();
    // The ticked reports: their addresses suppressed; false when the list could not be changed.
    bool suppressTicked();
    bool dismissTicked();

signals:
    void suppressionChanged();

private:
    std::vector<std::size_t> ticked() const;

    Workspace& ws_;
    TformMsgBox* msgBox_;
    QTreeWidget* list_;
};

}  // namespace listora::gui
