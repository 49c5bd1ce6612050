// TfrmReceiveSubmissions and TfrmReceiveUnsubscr: the progress dialogs of a check. The check
// (the count, then the batches) runs off the user-interface thread; the dialog shows its progress,
// Cancel aborts the request under way within a second (what was fetched is on disk already), and
// the dialog closes when the job is over.
#pragma once

#include <QFutureWatcher>
#include <atomic>

#include "core/server/receive_job.h"
#include "core/server/script_client.h"
#include "gui/ui/job_dialog.h"

class QLabel;

namespace listora::gui {

struct CheckOutcome {
    CountOutcome count;    // a refusal or "nothing waits" ends the check before the batches
    ReceiveResult result;  // what the batches brought
};

class ReceiveDialog : public JobDialog {
    Q_OBJECT
public:
    ReceiveDialog(QWidget* parent, ReceiveKind kind, const QString& caption, bool closeBox);
    // Shows the dialog modally while the check runs against the script; returns its outcome.
    // Each batch goes to `sink` (the profile's inbox on disk) before the site deletes it.
    // `errands` are told to the site first (persons erased on request, to forget).
    CheckOutcome run(const ScriptAccess& access, const BatchSink& sink, HttpLimits limits = {},
                     ReceiveBudget budget = {}, SiteErrands errands = {});

signals:
    // Each progress display, as shown (for anyone who follows the check).
    void progressShown(const QString& text, long position, long maximum);

private:
    void showProgress(const ReceiveProgress& progress);

    ReceiveKind kind_;
    QLabel* warning_;
    QFutureWatcher<CheckOutcome> watcher_;
};

class TfrmReceiveSubmissions : public ReceiveDialog {
    Q_OBJECT
public:
    explicit TfrmReceiveSubmissions(QWidget* parent);
};

class TfrmReceiveUnsubscr : public ReceiveDialog {
    Q_OBJECT
public:
    explicit TfrmReceiveUnsubscr(QWidget* parent);
};

}  // namespace listora::gui
