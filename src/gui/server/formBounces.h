// TfrmBounceCheck: the progress dialog of a bounce check. Reading and judging the mailbox runs off
// the user-interface thread with its progress shown; Cancel stops it and nothing is changed. The
// addresses to suppress are then handed to the caller on this thread (to put them on the
// suppression list), and only after that the rest is recorded and the reports marked handled.
#pragma once

#include <QDialog>
#include <QFutureWatcher>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "bounce/bounce_check.h"

class QLabel;
class QProgressBar;

namespace listora::gui {

class ImageButton;

struct BounceCheckOutcome {
    bool cancelled = false;
    std::string error;  // why the check failed; empty when it ran
    BounceCounts counts;
    std::vector<BounceDetail> details;
    std::vector<SenderRefusal> senderRefusals;  // the sender's own problems
    std::string senderVerdict;
};

class TfrmBounceCheck : public QDialog {
    Q_OBJECT
public:
    explicit TfrmBounceCheck(QWidget* parent);
    // Runs the check modally. `suppress` is called on this thread with the addresses to suppress
    // and returns how many were new; it may throw (a file that cannot be written), which ends the
    // check with nothing else recorded.
    using SuppressFn = std::function<std::size_t(const std::vector<SuppressedAddress>&)>;
    BounceCheckOutcome run(BounceInputs inputs, const SuppressFn& suppress);
    void cancel();
    QString progressText() const;

    // The dialog ends only when the job is over, however it is asked to: the job may still need
    // this thread to save the suppressions.
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void display(const QString& text, long position, long maximum);

    QLabel* text_;
    QProgressBar* bar_;
    ImageButton* cancelButton_;
    std::atomic<bool> cancel_{false};
    bool running_ = false;
    bool committed_ = false;  // the suppressions are being saved: Cancel no longer applies
    QFutureWatcher<BounceCheckOutcome> watcher_;
};

}  // namespace listora::gui
