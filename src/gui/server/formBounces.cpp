#include "server/formBounces.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QtConcurrent>

#include "ui/image_button.h"
#include "ui/text_codec.h"

namespace listora::gui {

TfrmBounceCheck::TfrmBounceCheck(QWidget* parent) : QDialog(parent) {
    setObjectName("TfrmBounceCheck");
    setWindowTitle("Checking for bounces...");
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(380, 120);
    auto* layout = new QVBoxLayout(this);
    text_ = new QLabel("Connecting...", this);
    text_->setObjectName("lbProgress");
    layout->addWidget(text_);
    bar_ = new QProgressBar(this);
    bar_->setObjectName("pbBounces");
    bar_->setTextVisible(false);
    layout->addWidget(bar_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancelButton_ = PictureButton(this, "lbCancel", ButtonKind::Cancel);
    buttons->addWidget(cancelButton_);
    layout->addLayout(buttons);
    connect(cancelButton_, &ImageButton::clicked, this, &TfrmBounceCheck::cancel);
    connect(&watcher_, &QFutureWatcher<BounceCheckOutcome>::finished, this, [this] {
        running_ = false;
        accept();
    });
}

QString TfrmBounceCheck::progressText() const { return text_->text(); }

void TfrmBounceCheck::display(const QString& text, long position, long maximum) {
    bar_->setMaximum(static_cast<int>(std::max(1L, maximum)));
    bar_->setValue(static_cast<int>(position));
    text_->setText(text);
}

BounceCheckOutcome TfrmBounceCheck::run(BounceInputs inputs, const SuppressFn& suppress) {
    cancel_ = false;
    running_ = true;
    committed_ = false;
    cancelButton_->setEnabled(true);
    cancelButton_->resetPicture();
    display("Connecting to " + FromBytes(Trim(inputs.mailbox.host)) + "...", 0, 0);
    watcher_.setFuture(QtConcurrent::run([this, inputs = std::move(inputs), suppress]() mutable {
        BounceCheckOutcome out;
        try {
            BounceCheck check(std::move(inputs), &cancel_);
            check.read([this](std::size_t done, std::size_t total) {
                QMetaObject::invokeMethod(
                    this,
                    [this, done, total] {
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
                    cancelButton_->setEnabled(false);
                    display("Suppressing the addresses that bounced...", 0, 0);
                    try {
                        out.counts.suppressed = suppress(check.toSuppress());
                    } catch (const std::exception& error) {
                        failed = error.what();
                    }
                },
                Qt::BlockingQueuedConnection);
            if (!failed.empty()) {
                out.error = failed;
                return out;
            }
            QMetaObject::invokeMethod(
                this, [this] { display("Recording the bounces...", 0, 0); }, Qt::QueuedConnection);
            check.record();
        } catch (const MailboxError& error) {
            out.cancelled = cancel_.load();
            if (!out.cancelled) out.error = error.what();
        } catch (const std::exception& error) {
            out.error = error.what();
        }
        return out;
    }));
    if (parentWidget()) move(parentWidget()->frameGeometry().center() - rect().center());
    exec();
    watcher_.waitForFinished();
    QCoreApplication::sendPostedEvents(this);
    return watcher_.result();
}

void TfrmBounceCheck::done(int result) {
    if (running_) {
        cancel();
        return;
    }
    QDialog::done(result);
}

void TfrmBounceCheck::cancel() {
    if (!running_ || cancel_ || committed_) return;
    cancel_ = true;
    text_->setText("Cancelling...");
}

void TfrmBounceCheck::closeEvent(QCloseEvent* e) {
    if (running_) {
        cancel();
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

void TfrmBounceCheck::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        cancel();
        return;
    }
    QDialog::keyPressEvent(e);
}

}  // namespace listora::gui
