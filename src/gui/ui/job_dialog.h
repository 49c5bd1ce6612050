// JobDialog: the modal progress dialog of work that runs off the user-interface thread (a check
// of the site, a bounce check): a text, a bar and Cancel. Cancel, Escape and the close box ask the
// work to stop; the dialog closes only when the work is over.
#pragma once

#include <QDialog>
#include <QString>
#include <atomic>

class QFutureWatcherBase;
class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace listora::gui {

class ImageButton;

class JobDialog : public QDialog {
    Q_OBJECT
public:
    // `barName` is the progress bar's object name.
    JobDialog(QWidget* parent, const QString& caption, const char* barName, bool closeBox);
    void cancel();
    QString progressText() const;
    // However it is asked to close, the dialog waits for the work: the work may still need this
    // thread.
    void done(int result) override;

protected:
    // The work is about to start: a fresh Cancel.
    void starting(const QString& text);
    // Shows the dialog until the work `watcher` follows is over, then the last progress shown.
    void showUntilDone(QFutureWatcherBase& watcher);
    void display(const QString& text, long position, long maximum);
    // False once Cancel no longer applies (the work is committing what it did).
    virtual bool cancellable() const { return true; }
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

    QVBoxLayout* layout_;
    QLabel* text_;
    QProgressBar* bar_;
    ImageButton* cancelButton_;
    std::atomic<bool> cancel_{false};
    bool running_ = false;
};

}  // namespace listora::gui
