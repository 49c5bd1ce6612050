/*
 * A modal progress dialog for work run off this thread: a subclass calls starting(), feeds
 * display(), then calls showUntilDone() with the work's watcher. While running_ holds, every way
 * of closing becomes cancel(), which sets cancel_ for the work to read; only the watcher's finish
 * clears running_ and closes the dialog.
 */
#include "gui/ui/job_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "gui/ui/image_button.h"

namespace listora::gui {

JobDialog::JobDialog(QWidget* parent, const QString& caption, const char* barName, bool closeBox) : QDialog(parent) {
    setWindowTitle(caption);
    setModal(true);
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (closeBox) flags |= Qt::WindowCloseButtonHint;
    setWindowFlags(flags);
    setFixedSize(380, 120);

    layout_ = new QVBoxLayout(this);
    text_ = new QLabel("Connecting...", this);
    text_->setObjectName("lbProgress");
    layout_->addWidget(text_);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(barName);
    bar_->setTextVisible(false);
    layout_->addWidget(bar_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancelButton_ = PictureButton(this, "lbCancel", ButtonKind::Cancel);
    buttons->addWidget(cancelButton_);
    layout_->addLayout(buttons);
    connect(cancelButton_, &ImageButton::clicked, this, &JobDialog::cancel);
}

QString JobDialog::progressText() const {
    return text_->text();
}

void JobDialog::display(const QString& text, long position, long maximum) {
    // A maximum of 0 would make the bar a busy indicator; once clamped, starting()'s display(text,
    // 0, 0) shows an empty bar, 0 of 1.
    bar_->setMaximum(static_cast<int>(std::max(1L, maximum)));
    bar_->setValue(static_cast<int>(position));
    text_->setText(text);
}

void JobDialog::starting(const QString& text) {
    cancel_ = false;
    running_ = true;
    cancelButton_->setEnabled(true);
    cancelButton_->resetPicture();
    display(text, 0, 0);
}

void JobDialog::showUntilDone(QFutureWatcherBase& watcher) {
    // running_ is cleared before accept(), or the overridden done() would take the accept for a
    // close request and only cancel.
    const QMetaObject::Connection finished = connect(&watcher, &QFutureWatcherBase::finished, this, [this] {
        running_ = false;
        accept();
    });
    if (parentWidget()) move(parentWidget()->frameGeometry().center() - rect().center());
    exec();
    // Disconnected so a later finish of the same watcher cannot accept this dialog again.
    disconnect(finished);
    watcher.waitForFinished();                 // the dialog closes only when the job is over
    QCoreApplication::sendPostedEvents(this);  // the last progress display
}

void JobDialog::cancel() {
    // Ignored with no work running, on a repeated request, or once the subclass says Cancel no
    // longer applies.
    if (!running_ || cancel_ || !cancellable()) return;
    cancel_ = true;
    // The work under way stops within a second or so; say so meanwhile.
    text_->setText("Cancelling...");
}

void JobDialog::done(int result) {
    if (running_) {
        cancel();
        return;
    }
    QDialog::done(result);
}

void JobDialog::closeEvent(QCloseEvent* e) {
    if (running_) {
        cancel();
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

void JobDialog::keyPressEvent(QKeyEvent* e) {
    // Escape only asks to cancel; with no work running it does nothing and the dialog stays open.
    if (e->key() == Qt::Key_Escape) {
        cancel();
        return;
    }
    QDialog::keyPressEvent(e);
}

}  // namespace listora::gui
