#include "server/formReceive.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QtConcurrent>

#include "ui/image_button.h"
#include "ui/text_codec.h"

namespace listora::gui {

ReceiveDialog::ReceiveDialog(QWidget* parent, ReceiveKind kind, const QString& caption, bool closeBox)
    : QDialog(parent), kind_(kind) {
    setWindowTitle(caption);
    setModal(true);
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (closeBox) flags |= Qt::WindowCloseButtonHint;
    setWindowFlags(flags);
    setFixedSize(380, 120);

    auto* layout = new QVBoxLayout(this);
    text_ = new QLabel("Connecting...", this);
    text_->setObjectName("lbProgress");
    layout->addWidget(text_);
    bar_ = new QProgressBar(this);
    bar_->setObjectName("pbNewSubscriptions");
    bar_->setTextVisible(false);
    layout->addWidget(bar_);
    warning_ = new QLabel(this);
    warning_->setObjectName("lblWarning");
    warning_->setWordWrap(true);
    warning_->setStyleSheet("color: #a04000");
    warning_->hide();
    layout->addWidget(warning_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancelButton_ = PictureButton(this, "lbCancel", ButtonKind::Cancel);
    buttons->addWidget(cancelButton_);
    layout->addLayout(buttons);
    connect(cancelButton_, &ImageButton::clicked, this, &ReceiveDialog::cancel);
    connect(&watcher_, &QFutureWatcher<CheckOutcome>::finished, this, [this] {
        running_ = false;
        accept();
    });
}

QString ReceiveDialog::progressText() const { return text_->text(); }

void ReceiveDialog::display(const ReceiveProgress& progress) {
    bar_->setMaximum(static_cast<int>(std::max(1L, progress.maximum)));
    bar_->setValue(static_cast<int>(progress.position));
    text_->setText(FromBytes(progress.text));
    emit progressShown(text_->text(), progress.position, progress.maximum);
}

CheckOutcome ReceiveDialog::run(const ScriptAccess& access, const BatchSink& sink, HttpLimits limits,
                                ReceiveBudget budget) {
    cancel_ = false;
    running_ = true;
    cancelButton_->resetPicture();
    display({"Connecting...", 0, 100});
    const std::string warning = InsecureUrlWarning(access.url);
    warning_->setText(FromBytes(warning));
    warning_->setVisible(!warning.empty());
    setFixedSize(380, warning.empty() ? 120 : 170);
    const ReceiveKind kind = kind_;
    // Progress comes from the job's thread; it is shown on ours.
    auto progress = [this](const ReceiveProgress& p) {
        QMetaObject::invokeMethod(this, [this, p] { display(p); }, Qt::QueuedConnection);
    };
    watcher_.setFuture(QtConcurrent::run([access, limits, budget, kind, progress, sink, this] {
        CheckOutcome outcome;
        ScriptClient client(access, limits);
        client.setCancel(&cancel_);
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
        if (client.lastFailure() == ScriptFailure::Cancelled) {
            outcome.count.refusal.clear();
            outcome.result.cancelled = true;
        }
        return outcome;
    }));
    if (parentWidget()) move(parentWidget()->frameGeometry().center() - rect().center());
    exec();
    watcher_.waitForFinished();  // the dialog closes only when the job is over
    QCoreApplication::sendPostedEvents(this);  // the last progress display
    return watcher_.result();
}

void ReceiveDialog::cancel() {
    if (!running_ || cancel_) return;
    cancel_ = true;
    // The request under way is aborted within a second; say so meanwhile.
    text_->setText("Cancelling...");
}

void ReceiveDialog::closeEvent(QCloseEvent* e) {
    // The close box asks the check to stop; the dialog goes when the job is over.
    if (running_) {
        cancel();
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

void ReceiveDialog::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        cancel();
        return;
    }
    QDialog::keyPressEvent(e);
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
