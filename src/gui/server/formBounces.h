// TfrmBounceCheck: the progress dialog of a bounce check. Reading and judging the mailbox runs off
// the user-interface thread with its progress shown; Cancel stops it and nothing is changed. The
// addresses to suppress are then handed to the caller on this thread (to put them on the
// suppression list), and only after that the rest is recorded and the reports marked handled.
#pragma once

#include <QFutureWatcher>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "core/bounce/bounce_check.h"
#include "gui/ui/job_dialog.h"

namespace listora::gui {

struct BounceCheckOutcome {
    bool cancelled = false;
    std::string error;  // why the check failed; empty when it ran
    BounceCounts counts;
    std::vector<BounceDetail> details;
    std::vector<SenderRefusal> senderRefusals;  // the sender's own problems
    std::string senderVerdict;
};

class TfrmBounceCheck : public JobDialog {
    Q_OBJECT
public:
    explicit TfrmBounceCheck(QWidget* parent);
    // Runs the check modally. `suppress` is called on this thread with the addresses to suppress
    // and returns how many were new; it may throw (a file that cannot be written), which ends the
    // check with nothing else recorded.
    using SuppressFn = std::function<std::size_t(const std::vector<SuppressedAddress>&)>;
    BounceCheckOutcome run(BounceInputs inputs, const SuppressFn& suppress);

protected:
    bool cancellable() const override { return !committed_; }

private:
    bool committed_ = false;  // the suppressions are being saved: Cancel no longer applies
    QFutureWatcher<BounceCheckOutcome> watcher_;
};

}  // namespace listora::gui
