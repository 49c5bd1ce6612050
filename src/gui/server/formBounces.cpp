/*
 * Runs a bounce check on a worker thread while the job dialog shows its progress. The worker reads
 * the mailbox, then hops to the dialog's thread with a blocking call to apply the suppressions,
 * and only then records the bounces. Every failure ends up in the returned outcome, never thrown
 * out of the worker.
 */
#include "gui/server/formBounces.h"

#include <QtConcurrent>

#include "gui/ui/image_button.h"
#include "gui/ui/text_codec.h"

namespace listora::gui {

TfrmBounceCheck::TfrmBounceCheck(QWidget* parent)
    : JobDialog(parent, "Checking for bounces...", "pbBounces", /*closeBox=*/true) {
    setObjectName("TfrmBounceCheck");
}

BounceCheckOutcome TfrmBounceCheck::run(BounceInputs inputs, const SuppressFn& suppress) {
    // Cleared for each run; it becomes true once suppression starts.
    committed_ = false;
    starting("Connecting to " + FromBytes(Trim(inputs.mailbox.host)) + "...");
    watcher_.setFuture(QtConcurrent::run([this, inputs = std::move(inputs), suppress]() mutable {
        BounceCheckOutcome out;
        try {
            BounceCheck check(std::move(inputs), &cancel_);
            check.read([this](std::size_t done, std::size_t total) {
                QMetaObject::invokeMethod(
                    this,
                    [this, done, total] {
                        // Progress that arrives after a cancel is not shown.
                        if (!cancel_)
                            display(QString("Read %1 of %2 messages").arg(done).arg(total), static_cast<long>(done),
                                    static_cast<long>(total));
                    },
                    Qt::QueuedConnection);
            });
            out.counts = check.counts();
            out.details = check.details();
            out.senderRefusals = check.senderRefusals();
            out.senderVerdict = check.senderVerdict();
            // The suppressions are saved (on the lists' thread) before anything is marked handled.
            std::string failed;
            QMetaObject::invokeMethod(
                this,
                [&] {
                    committed_ = true;  // from here on the check goes to its end
                    // From here on, cancel is disabled so the check cannot stop between
                    // suppressing and recording.
                    cancelButton_->setEnabled(false);
                    display("Suppressing the addresses that bounced...", 0, 0);
                    try {
                        out.counts.suppressed = suppress(check.toSuppress());
                    } catch (const std::exception& error) {
                        failed = error.what();
                    }
                },
                Qt::BlockingQueuedConnection);
            // When suppression fails, the check returns before record, so nothing is marked
            // handled.
            if (!failed.empty()) {
                out.error = failed;
                return out;
            }
            QMetaObject::invokeMethod(
                this, [this] { display("Recording the bounces...", 0, 0); }, Qt::QueuedConnection);
            check.record();
        } catch (const MailboxError& error) {
            // A mailbox error after a cancel counts as cancelled, not as an error.
            out.cancelled = cancel_.load();
            if (!out.cancelled) out.error = error.what();
        } catch (const std::exception& error) {
            out.error = error.what();
        }
        return out;
    }));
    showUntilDone(watcher_);
    // result() waits for the future if it has not finished yet.
    return watcher_.result();
}

}  // namespace listora::gui
