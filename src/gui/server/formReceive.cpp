/*
 * Runs a subscriber or unsubscriber check in a modal progress dialog. run starts the job on a pool
 * thread with QtConcurrent. There a ScriptClient first tells the site its errands, then counts
 * what waits. Only if the count brought neither a refusal nor a "nothing waits" note does it
 * receive the batches into the sink. Progress from that thread is posted back as queued calls to
 * showProgress, which updates the dialog and re-emits progressShown. The dialog's cancel_ flag is
 * shared with the client and the batch loop, and showUntilDone keeps the dialog up until the
 * watcher's future has finished.
 */
#include "gui/server/formReceive.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QtConcurrent>

#include "gui/ui/image_button.h"
#include "gui/ui/text_codec.h"

namespace listora::gui {

ReceiveDialog::ReceiveDialog(QWidget* parent, ReceiveKind kind, const QString& caption, bool closeBox)
    : JobDialog(parent, caption, "pbNewSubscriptions", closeBox), kind_(kind) {
    warning_ = new QLabel(this);
    warning_->setObjectName("lblWarning");
    warning_->setWordWrap(true);
    warning_->setStyleSheet("color: #a04000");
    warning_->hide();
    layout_->insertWidget(2, warning_);  // under the bar, above Cancel
}

void ReceiveDialog::showProgress(const ReceiveProgress& progress) {
    display(FromBytes(progress.text), progress.position, progress.maximum);
    emit progressShown(text_->text(), progress.position, progress.maximum);
}

CheckOutcome ReceiveDialog::run(const ScriptAccess& access, const BatchSink& sink, HttpLimits limits,
                                ReceiveBudget budget, SiteErrands errands) {
    starting("Connecting...");
    showProgress({"Connecting...", 0, 100});
    const std::string warning = InsecureUrlWarning(access.url);
    warning_->setText(FromBytes(warning));
    warning_->setVisible(!warning.empty());
    // The dialog is 50 pixels taller only while the warning label is visible.
    setFixedSize(380, warning.empty() ? 120 : 170);
    const ReceiveKind kind = kind_;
    // Progress comes from the job's thread; it is shown on ours.
    auto progress = [this](const ReceiveProgress& p) {
        // A queued call makes showProgress run on the dialog's thread; the progress is captured by
        // value, so the job need not keep its own copy alive.
        QMetaObject::invokeMethod(
            this, [this, p] { showProgress(p); }, Qt::QueuedConnection);
    };
    watcher_.setFuture(QtConcurrent::run([access, limits, budget, kind, progress, sink, errands, this] {
        CheckOutcome outcome;
        ScriptClient client(access, limits);
        client.setCancel(&cancel_);
        RunSiteErrands(client, errands);
        outcome.count = CountWaiting(client, kind);
        if (outcome.count.refusal.empty() && outcome.count.nothing.empty()) {
            try {
                outcome.result = ReceiveBatches(client, kind, outcome.count.count, progress, &cancel_, sink, budget);
            } catch (const std::exception& error) {
                // The inbox could not be written: the batch under way stays on the site.
                outcome.result.failed = true;
                outcome.result.reason = error.what();
            }
        }
        // A cancelled request replaces any refusal with the cancelled flag, even when the batches
        // never started.
        if (client.lastFailure() == ScriptFailure::Cancelled) {
            outcome.count.refusal.clear();
            outcome.result.cancelled = true;
        }
        return outcome;
    }));
    showUntilDone(watcher_);
    return watcher_.result();
}

TfrmReceiveSubmissions::TfrmReceiveSubmissions(QWidget* parent)
    : ReceiveDialog(parent, ReceiveKind::Subscribers, "Checking for new subscribers...", false) {
    setObjectName("TfrmReceiveSubmissions");
}

TfrmReceiveUnsubscr::TfrmReceiveUnsubscr(QWidget* parent)
    : ReceiveDialog(parent, ReceiveKind::Unsubscribers, "Checking for new unsubscribers...", true) {
    setObjectName("TfrmReceiveUnsubscr");
}

}  // namespace listora::gui
