// TfrmReceiveSubmissions and TfrmReceiveUnsubscr: the progress dialogs of a check. The check
// (the count, then the batches) runs off the user-interface thread; the dialog shows its progress,
// Cancel aborts the request under way within a second (what was fetched is on disk already), and
// the dialog closes when the job is over.
#pragma once

#include <QDialog>
#include <QFutureWatcher>
#include <atomic>

#include "server/receive_job.h"
#include "server/script_client.h"

class QLabel;
class QProgressBar;

namespace listora::gui {

class ImageButton;

struct CheckOutcome {
    CountOutcome count;    // a refusal or "nothing waits" ends the check before the batches
    ReceiveResult result;  // what the batches brought
};

class ReceiveDialog : public QDialog {
    Q_OBJECT
public:
    ReceiveDialog(QWidget* parent, ReceiveKind kind, const QString& caption, bool closeBox);
    // Shows the dialog modally while the check runs against the script; returns its outcome.
    // Each batch goes to `sink` (the profile's inbox on disk) before the site deletes it.
    CheckOutcome run(const ScriptAccess& access, const BatchSink& sink, HttpLimits limits = {},
                     ReceiveBudget budget = {});
    void cancel();
    QString progressText() const;

signals:
    // Each progress display, as shown (for anyone who follows the check).
    void progressShown(const QString& text, long position, long maximum);

protected:
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void display(const ReceiveProgress& progress);

    ReceiveKind kind_;
    QLabel* text_;
    QLabel* warning_;
    QProgressBar* bar_;
    ImageButton* cancelButton_;
    std::atomic<bool> cancel_{false};
    bool running_ = false;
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
