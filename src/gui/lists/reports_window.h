// ReportsWindow: "Reports", the open profile's report as charts: each send's letters (sent,
// refused, unknown, not tried) as stacked bars, a bar per send named by its date, time and
// subject, with a table of every number of each send (its bounces, complaints and who left after
// it too); and each week's new subscriptions and unsubscriptions with the subscribers as a line.
// A send's numbers also show on hover; "Save as PNG..." keeps the tab shown as a picture. The
// numbers are those of "listora-cli report": both come from BuildReport.
#pragma once

#include <QDialog>

#include "core/report.h"

class QLabel;
class QTabWidget;

namespace listora {
class Workspace;
}

namespace listora::gui {

class ReportsWindow : public QDialog {
    Q_OBJECT
public:
    ReportsWindow(QWidget* parent, Workspace& ws);
    // Computes the report of the open profile and shows it modally.
    void run();
    // Computes and draws without showing (for the window's callers and tests).
    void refresh();
    const ProfileReport& report() const { return report_; }
    // The charts as a picture; false when it could not be written.
    bool savePng(const QString& path);

private:
    Workspace& ws_;
    ProfileReport report_;
    QTabWidget* tabs_;
    QLabel* summary_;
    QLabel* hover_;
};

}  // namespace listora::gui
