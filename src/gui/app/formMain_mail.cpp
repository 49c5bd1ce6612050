// Preparing the current message and sending it: a test message, or one message to every checked
// row. A send runs off the user-interface thread; the progress strip shows it and Stop ends it
// after the messages under way.
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QtConcurrent>

#include "app/formMain.h"
#include "app/list_model.h"
#include "mail/formLetterGeneral.h"
#include "mail/formLetterSource.h"
#include "mail/formLogFile.h"
#include "ui/FormMsgBox.h"
#include "ui/text_codec.h"

namespace listora::gui {

void TfrmMain::prepareMessage(SendList list) {
    windows_.letterSource->run(list == SendList::Imported);
    if (!ws_.message.mode.empty()) imgMessage_->show();
}

bool TfrmMain::sendChecksPass(SendList list, bool test, const std::vector<std::size_t>& rows) {
    const SendCheck check = ws_.checkSend(list, test, rows);
    if (check.ok()) return true;
    windows_.msgBox->Say("mistake", check.key);
    switch (check.followUp) {
        case SendFollowUp::ServerList: smtpSettings(); break;
        case SendFollowUp::PrepareMessage: prepareMessage(list); break;
        case SendFollowUp::LetterSettings: windows_.letterGeneral->run(); break;
        case SendFollowUp::None: break;
    }
    return false;
}

void TfrmMain::setSending(bool sending) {
    sending_ = sending;
    // The table and the links wait; the progress strip with its Stop button stays live.
    findChild<QWidget*>("WorkPanel")->setEnabled(!sending);
    menuBar()->setEnabled(!sending);
    for (QWidget* box : panControl_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (box != panProgress_) box->setEnabled(!sending);
    stopButton_->setVisible(sending);
    stopButton_->setEnabled(sending);
}

void TfrmMain::sendTestMessage(SendList list) {
    if (sending_ || !sendChecksPass(list, true, {})) return;
    const std::string to = ws_.takeTestRecipient();
    const SendRequest request = ws_.prepareSend(list, {}, transport_);
    const RPostUnit sample = ws_.testSample();
    showProgress(0);
    pbSending_->setRange(0, 0);  // one message: a busy bar
    setSending(true);
    auto* watcher = new QFutureWatcher<std::string>(this);
    connect(watcher, &QFutureWatcher<std::string>::finished, this, [this, watcher] {
        const std::string error = watcher->result();
        watcher->deleteLater();
        hideProgress();
        setSending(false);
        windows_.msgBox->Say(error.empty() ? "info" : "mistake", error.empty() ? "msg-Letter06" : "msg-Letter07");
        emit sendFinished();
    });
    watcher->setFuture(QtConcurrent::run([request, to, sample] { return RunTestSend(request, to, sample); }));
}

void TfrmMain::sendMessage(SendList list) {
    if (sending_) return;
    const std::vector<std::size_t> rows = checkedRows();
    if (!sendChecksPass(list, false, rows)) return;
    const SendRequest request = ws_.prepareSend(list, rows, transport_);
    stop_ = false;
    showProgress(static_cast<int>(rows.size()));
    setSending(true);
    auto* watcher = new QFutureWatcher<SendOutcome>(this);
    connect(watcher, &QFutureWatcher<SendOutcome>::finished, this, [this, watcher, list] {
        const SendOutcome outcome = watcher->result();
        watcher->deleteLater();
        QCoreApplication::sendPostedEvents(this);  // the last progress
        hideProgress();
        setSending(false);
        finishSend(list, outcome);
        emit sendFinished();
    });
    auto progress = [this](std::size_t done, std::size_t) {
        QMetaObject::invokeMethod(this, [this, done] { setProgress(static_cast<int>(done)); }, Qt::QueuedConnection);
    };
    watcher->setFuture(QtConcurrent::run([this, request, progress] { return RunSend(request, progress, &stop_); }));
}

void TfrmMain::finishSend(SendList list, const SendOutcome& outcome) {
    if (list == SendList::Imported) windows_.msgBox->ShowPlain(QString::number(outcome.sent + outcome.failed));
    try {
        ws_.writeSendLog(outcome.failures);
    } catch (const std::exception& error) {
        sayFileError(error);
    }
    if (outcome.notTried > 0) {
        windows_.msgBox->SayText("info", QString("Sending was stopped: %1 messages sent, %2 failed, %3 skipped, "
                                                 "%4 not sent.")
                                             .arg(outcome.sent)
                                             .arg(outcome.failed)
                                             .arg(outcome.skipped)
                                             .arg(outcome.notTried));
    } else if (outcome.skipped > 0 || outcome.notOneAddress > 0) {
        windows_.msgBox->SayText("info", QString("%1 recipients were skipped: they unsubscribed, are suppressed, "
                                                 "or their address already had this message. %2 entries "
                                                 "were not one e-mail address and were not sent.")
                                             .arg(outcome.skipped)
                                             .arg(outcome.notOneAddress));
    }
    if (outcome.failures.empty()) {
        windows_.msgBox->Say("info", "msg-Letter11");
        return;
    }
    if (windows_.msgBox->Say("question", "msg-Letter10") != "cancel")
        windows_.logFile->run(ws_.readSendLog());
}

}  // namespace listora::gui
