// Preparing the current message and sending it: a test message, or one message to every checked
// row. A send runs off the user-interface thread; the progress strip shows it and Stop ends it
// after the messages under way.
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtConcurrent>
#include <chrono>
#include <memory>

#include "core/bounce/letter_check.h"
#include "core/send/send_session.h"
#include "core/store/post_unit.h"
#include "core/text/strings.h"
#include "gui/app/formMain.h"
#include "gui/app/list_model.h"
#include "gui/mail/formLetterGeneral.h"
#include "gui/mail/formLetterSource.h"
#include "gui/mail/formLogFile.h"
#include "gui/mail/repeat_send_dialog.h"
#include "gui/mail/send_controller.h"
#include "gui/server/formBounces.h"
#include "gui/server/review_window.h"
#include "gui/ui/FormMsgBox.h"
#include "gui/ui/PanelManager.h"
#include "gui/ui/text_codec.h"

namespace listora::gui {

namespace {

// "Send to 120 people (3 skipped: unsubscribed or suppressed)?"
QString AudienceQuestion(const SendAudience& a) {
    QString text = QString("Send to %1 %2").arg(a.toSend).arg(a.toSend == 1 ? "person" : "people");
    if (a.left > 0) text += QString(" (%1 skipped: unsubscribed or suppressed)").arg(a.left);
    text += "?";
    QStringList more;
    if (a.repeated > 0)
        more << QString("%1 repeated %2 skipped: each address gets the letter once.")
                    .arg(a.repeated)
                    .arg(a.repeated == 1 ? "entry" : "entries");
    if (a.notOneAddress > 0)
        more << QString("%1 %2 not exactly one address: not sent, listed in the log.")
                    .arg(a.notOneAddress)
                    .arg(a.notOneAddress == 1 ? "entry holds" : "entries hold");
    if (!more.isEmpty()) text += "\n\n" + more.join("\n");
    return text;
}

// "Through 2 servers: A (weight 2, 67 %), B (weight 1, 33 %)." for a send over a relay pool.
QString PoolNote(const SendRequest& r) {
    if (r.pool.size() < 2) return {};
    return QString("\n\nThrough %1 servers: %2.").arg(r.pool.size()).arg(FromBytes(PoolText(r.pool)));
}

// A letter to the subscribers without a way out in its text breaks the law of many countries and
// the rules of every large mailbox provider.
QString NoUnsubscribeLinkWarning(const CurrentMessage& m, SendList list) {
    if (list != SendList::Subscribers || LetterHasUnsubscribeLink(m)) return {};
    return QString("\n\nWarning: the letter has no unsubscribe link in its text") +
           (m.listUnsubscribe ? " (only the one-click header)" : "") +
           ". Add one with \"Add unsubscribe option\" in the message editor.";
}

}  // namespace

void TfrmMain::connectSends() {
    sends_ = new SendController(ws_, this);
    // A due send waits while a dialog is open: it would start under the user's hands.
    sends_->setMayStartDue([] { return QApplication::activeModalWidget() == nullptr; });
    connect(sends_, &SendController::runStarted, this, &TfrmMain::sendRunStarted);
    connect(sends_, &SendController::progressed, this, [this](int done, int total) {
        // Counted of those the send goes to: the question said so many, and so does the panel.
        if (total > 0 && pbSending_->maximum() != total) pbSending_->setMaximum(total);
        setProgress(done);
    });
    connect(sends_, &SendController::retryWaitChanged, this, &TfrmMain::setRetryWait);
    connect(sends_, &SendController::connectionsChanged, this, &TfrmMain::setConnections);
    connect(sends_, &SendController::relaysChanged, this, &TfrmMain::setRelays);
    // What cron's runs or another window did to the sends shows in the send panel.
    connect(sends_, &SendController::dueLookedAt, this, [this] {
        if (!sending_) updateGoOnOffers();
    });
    connect(sends_, &SendController::runFinished, this,
            [this](const SendOutcome& outcome, const std::string&) { sendRunFinished(outcome); });
}

void TfrmMain::setTransport(TransportSettings transport) {
    sends_->setTransport(std::move(transport));
}

void TfrmMain::setRetryPolicy(std::vector<std::chrono::milliseconds> waits, std::chrono::milliseconds within) {
    sends_->setRetryPolicy(std::move(waits), within);
}

const std::string& TfrmMain::lastJournal() const {
    return sends_->lastJournal();
}

void TfrmMain::stopSending() {
    stop_ = true;
    sends_->stop();
}

void TfrmMain::prepareMessage(SendList list) {
    // The letter being typed is brought up as it is, never read again over the typing.
    if (windows_.letterSource->isVisible()) {
        windows_.letterSource->raise();
        windows_.letterSource->activateWindow();
        return;
    }
    windows_.letterSource->run(list == SendList::Imported);
    if (!ws_.message.mode.empty()) imgMessage_->show();
    keepLetter();
}

void TfrmMain::keepLetter() {
    try {
        ws_.saveLetter();
    } catch (const std::exception& error) {
        sayFileError(error);
    }
}

bool TfrmMain::sendChecksPass(SendList list, bool test, const std::vector<std::size_t>& rows) {
    const SendCheck check = ws_.checkSend(list, test, rows);
    if (check.ok()) return true;
    // A key the catalogue does not hold is a text of its own (a check that names a file).
    const QString text = windows_.msgBox->text(check.key);
    windows_.msgBox->SayText("mistake", text.isEmpty() ? FromBytes(check.key) : text);
    switch (check.followUp) {
        case SendFollowUp::ServerList:
            smtpSettings();
            break;
        case SendFollowUp::PrepareMessage:
            prepareMessage(list);
            break;
        case SendFollowUp::LetterSettings:
            windows_.letterGeneral->run();
            keepLetter();
            break;
        case SendFollowUp::None:
            break;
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
    // Every link looks disabled the same way meanwhile (grey picture and caption), and each comes
    // back as it was.
    if (sending) {
        enabledBeforeSend_.clear();
        for (ImageAction* a : actions_) {
            if (a->isEnabled()) enabledBeforeSend_.push_back(a);
            DisableLinks({a});
        }
    } else {
        for (ImageAction* a : enabledBeforeSend_) EnableLinks({a});
        enabledBeforeSend_.clear();
        if (diskBehind_) diskChanged();
    }
    stopButton_->setVisible(sending);
    stopButton_->setEnabled(sending);
    updateGoOnOffers();
}

void TfrmMain::updateGoOnOffers() {
    lastSend_ = {};
    if (ws_.profileOpen() && !sending_) lastSend_ = NewestSend(ws_.folder(), ws_.openId());
    // Those refused for now are worth another try; those refused for good (mostly dead
    // addresses) only when the user says so, from the menu.
    const std::size_t resume = lastSend_.toResume(), refused = lastSend_.counts.temporary,
                      forGood = lastSend_.counts.permanent;
    const bool failures = lastSend_.counts.failed() + lastSend_.counts.unknown > 0;
    btnResume_->setText(QString("Resume (%1 not tried)").arg(resume));
    btnRetryRefused_->setText(QString("Retry the refused (%1)").arg(refused));
    mnResume_->setText(btnResume_->text());
    mnRetryRefused_->setText(btnRetryRefused_->text());
    mnRetryForGood_->setText(QString("Retry those refused for good too (%1)...").arg(forGood));
    btnResume_->setVisible(resume > 0);
    mnResume_->setVisible(resume > 0);
    btnRetryRefused_->setVisible(refused > 0);
    mnRetryRefused_->setVisible(refused > 0);
    mnRetryForGood_->setVisible(forGood > 0);
    mnSendReasons_->setVisible(failures);
    const bool any = resume > 0 || refused > 0 || failures;
    if (any) {
        // Short enough for the link column; the whole accounting is the tooltip, in the words of
        // the status line and of `listora-cli sends`.
        const Counts& c = lastSend_.counts;
        QString text = QString("Last send: %1 of %2 sent.").arg(c.sent).arg(c.recipients());
        if (failures) text += " <a href=\"why\">Why not all?</a>";
        lblLastSend_->setText(text);
        lblLastSend_->setToolTip(
            QString("\"%1\" (%2): %3")
                .arg(FromBytes(lastSend_.subject).toHtmlEscaped(), FromBytes(lastSend_.state), FromBytes(c.summary())));
    }
    panLastSend_->setVisible(any);
}

void TfrmMain::resumeLastSend() {
    if (lastSend_.path.empty() || lastSend_.toResume() == 0) return;
    goOnWithSend(lastSend_.path, GoOn::Resume);
}

void TfrmMain::retryRefused() {
    if (lastSend_.path.empty() || lastSend_.counts.temporary == 0) return;
    const QString text = QString("Send the letter again to the %1 refused for now?").arg(lastSend_.counts.temporary) +
                         (lastSend_.counts.permanent > 0
                              ? QString("\n\nThe %1 refused for good are left out (\"Why not all?\" says why).")
                                    .arg(lastSend_.counts.permanent)
                              : QString());
    if (askBeforeSending_ && windows_.msgBox->SayText("question", text) == Answer::Cancel) return;
    goOnWithSend(lastSend_.path, GoOn::RetryTemporary);
}

void TfrmMain::retryForGood() {
    const Counts& c = lastSend_.counts;
    if (lastSend_.path.empty() || c.permanent == 0) return;
    const QString text =
        QString(
            "Send the letter again to the %1 refused, %2 of them for good?\n\nThose refused for good are mostly "
            "addresses that no longer exist: send to them again only when the reason was yours (\"Why not all?\" "
            "says it) and is mended. Those a bounce check suppressed are skipped.")
            .arg(c.temporary + c.permanent)
            .arg(c.permanent);
    if (windows_.msgBox->SayText("question", text) == Answer::Cancel) return;
    goOnWithSend(lastSend_.path, GoOn::RetryFailed);
}

void TfrmMain::showSendReasons() {
    if (lastSend_.path.empty()) return;
    FailedRecipients failed;
    try {
        failed = JournalFailures(lastSend_.path);
    } catch (const std::exception& error) {
        sayFileError(error);
        return;
    }
    windows_.logFile->run(failed.who, failed.why, false,
                          QString("Not reached by \"%1\": what each server said").arg(FromBytes(lastSend_.subject)));
}

void TfrmMain::sendTestMessage(SendList list) {
    if (sending_) return;
    followDisk();  // the servers and lists as they are now, whoever changed them
    if (!sendChecksPass(list, true, {})) return;
    const std::string to = ws_.takeTestRecipient();
    const SendRequest request = ws_.prepareSend(list, {}, sends_->transport());
    const RPostUnit sample = ws_.testSample(list);
    showProgress(0);
    pbSending_->setRange(0, 0);  // one message: a busy bar
    setSending(true);
    // One message cannot be stopped half-way: no Stop button that would do nothing.
    stopButton_->hide();
    setOutcome("Sending the test message to " + FromBytes(to) + "...");
    auto* watcher = new QFutureWatcher<std::string>(this);
    connect(watcher, &QFutureWatcher<std::string>::finished, this, [this, watcher] {
        const std::string error = watcher->result();
        watcher->deleteLater();
        hideProgress();
        setSending(false);
        setOutcome(error.empty() ? QString("Test message sent") : "Test message not sent: " + FromBytes(error));
        // A failure says why, and so what to do, in the box itself.
        if (error.empty())
            windows_.msgBox->Say("info", "msg-Letter06");
        else
            windows_.msgBox->SayText("mistake", windows_.msgBox->text("msg-Letter07") + "\n\n" + FromBytes(error) +
                                                    (error.back() == '.' ? "" : "."));
        emit sendFinished();
    });
    watcher->setFuture(QtConcurrent::run([request, to, sample] { return RunTestSend(request, to, sample); }));
}

void TfrmMain::sendMessage(SendList list) {
    if (sending_) return;
    followDisk();  // the ticks stay on their records when the list was changed elsewhere
    const std::vector<std::size_t> rows = checkedRows();
    if (!sendChecksPass(list, false, rows)) return;
    SendRequest request = ws_.prepareSend(list, rows, sends_->transport());
    // Who the letter goes to, settled as the send will settle it, before anything goes.
    SendAudience audience = SettleAudience(request);
    // Those who had this very letter in an earlier send get it again only when the user says so.
    const EarlierReceivers earlier = FindEarlierReceivers(ws_.folder(), request, audience);
    if (earlier.count > 0) {
        switch (AskRepeatedSend(this, earlier.count, audience.toSend, earlier.newest)) {
            case RepeatChoice::Cancel:
                return;
            case RepeatChoice::AllAgain:
                break;
            case RepeatChoice::OnlyNew:
                DropEarlierReceivers(request, earlier);
                audience = SettleAudience(request);
                if (audience.toSend == 0) {
                    windows_.msgBox->SayText("info",
                                             "Everyone this letter would go to had it already: nothing was sent.");
                    return;
                }
                break;
        }
    }
    if (askBeforeSending_ &&
        windows_.msgBox->SayText("question", AudienceQuestion(audience) + PoolNote(request) +
                                                 NoUnsubscribeLinkWarning(request.message, list)) == Answer::Cancel)
        return;
    if (const QString error = sends_->startNew(std::move(request)); !error.isEmpty())
        windows_.msgBox->SayText("mistake", error);  // no send without its journal
}

bool TfrmMain::goOnWithSend(const std::string& path, GoOn how) {
    if (sending_) return false;
    const SendController::Begun begun = sends_->goOn(path, how);
    if (!begun.busy.isEmpty())
        windows_.msgBox->SayText("mistake", "This send cannot go on now: " + begun.busy + ".");
    else if (!begun.problem.isEmpty())
        windows_.msgBox->SayText("mistake", begun.problem);
    return begun.started;
}

bool TfrmMain::startDueSend() {
    if (sending_) return false;
    const std::optional<std::string> subject = sends_->startDue();
    if (subject) setOutcome("Scheduled send \"" + FromBytes(*subject) + "\" started");
    return subject.has_value();
}

void TfrmMain::setDueCheckInterval(int ms) {
    sends_->setDueCheckInterval(ms);
}

void TfrmMain::offerUnfinishedSend() {
    if (sending_ || !ws_.profileOpen()) return;
    const std::string path = FindJournal(ws_.folder(), ws_.openId(), {});
    if (path.empty()) return;
    JournalContent j;
    try {
        j = ReadJournal(path);
    } catch (const std::exception&) {
        return;
    }
    const Counts c = j.counts();
    // A scheduled send goes at its time, and one left half-way is taken up by the due sends.
    if (!j.valid || c.notTried == 0 || j.lastEvent == JournalEvent::Finished || j.scheduledAt > 0) return;
    const QString text = QString(
                             "The send \"%1\" of this profile did not finish: %2 of %3 recipients were not "
                             "tried yet (%4 sent, %5 unknown, which are not sent again).\n\nGo on with it "
                             "now?")
                             .arg(FromBytes(j.letter.message.subject))
                             .arg(c.notTried)
                             .arg(c.recipients())
                             .arg(c.sent)
                             .arg(c.unknown);
    if (windows_.msgBox->SayText("question", text) == Answer::Cancel) return;
    goOnWithSend(path, GoOn::Resume);
}

void TfrmMain::sendRunStarted(int recipients, const std::vector<RelayState>& pool) {
    setOutcome({});  // the send panel tells how this one goes
    stop_ = false;
    showProgress(recipients);
    setSending(true);
    if (!pool.empty()) setRelays(pool);
}

void TfrmMain::sendRunFinished(const SendOutcome& outcome) {
    hideProgress();
    setSending(false);
    if (closeAfterSend_) {
        // The user chose to stop and close: the log is written, then the program closes.
        try {
            ws_.writeSendLog(outcome.failures);
        } catch (const std::exception&) {
        }
        emit sendFinished();
        QTimer::singleShot(0, this, [this] { close(); });
        return;
    }
    finishSend(outcome);
    emit sendFinished();
}

void TfrmMain::finishSend(const SendOutcome& outcome) {
    try {
        ws_.writeSendLog(outcome.failures);
    } catch (const std::exception& error) {
        sayFileError(error);
    }
    // The send as a whole (a resume or a retry is one part of it), in the words `sends` uses.
    const std::string& lastJournal = sends_->lastJournal();
    const SendVerdict verdict = JudgeSend(outcome, lastJournal);
    const Counts& whole = verdict.whole;
    const QString counts = FromBytes(whole.summary());
    setOutcome("Send: " + FromBytes(whole.brief()), "Send: " + counts);
    if (!outcome.stoppedBecause.empty()) {
        windows_.msgBox->SayText("mistake", "The send stopped: " + FromBytes(outcome.stoppedBecause) + "\n\n" + counts +
                                                "\n\nMend that, then \"Resume\" under the links sends to those not "
                                                "tried.");
    } else if (outcome.pausedUntil > 0) {
        // Goes on by itself when the cap allows, while the program stays open.
        const QDateTime when = QDateTime::fromSecsSinceEpoch(outcome.pausedUntil);
        const std::int64_t now = QDateTime::currentSecsSinceEpoch();
        const std::string journal = lastJournal;
        QTimer::singleShot(
            static_cast<int>(
                std::min<std::int64_t>(std::max<std::int64_t>(0, outcome.pausedUntil - now), 86400) * 1000 + 500),
            this, [this, journal] { goOnWithSend(journal, GoOn::Resume); });
        windows_.msgBox->SayText("info", "The server's cap was reached: the send paused until " +
                                             when.toString("yyyy-MM-dd HH:mm:ss") + ".\n\n" + counts +
                                             "\n\nIt goes on by itself then while the program stays open.");
    } else if (outcome.stopped || outcome.counts.notTried > 0) {
        windows_.msgBox->SayText(
            "info", "Sending was stopped.\n\n" + counts +
                        (whole.notTried > 0 ? "\n\n\"Resume\" under the links goes on with those not tried."
                                            : "\n\n\"Retry the refused\" under the links tries those "
                                              "refused for now again."));
    } else if (outcome.counts.skipped > 0 || outcome.counts.notOneAddress > 0 || outcome.counts.unknown > 0) {
        windows_.msgBox->SayText("info", counts +
                                             "\n\nSkipped are those who unsubscribed, are suppressed, or "
                                             "whose address already had this message; unknown are "
                                             "messages that got no reply after they were sent.");
    }
    if (outcome.failures.empty()) {
        if (outcome.counts.skipped == 0 && verdict.allArrived) windows_.msgBox->Say("info", "msg-Letter11");
        return;
    }
    if (windows_.msgBox->Say("question", "msg-Letter10") == Answer::Cancel) return;
    // The log with the server's reason for each address, from the send's journal; those refused
    // for now may be tried again from there.
    const Lines log = ws_.readSendLog();
    const std::string journal = lastJournal;  // the retry starts a new run
    const Lines reasons = FailureReasons(journal, log);
    if (windows_.logFile->run(log, reasons, outcome.counts.temporary > 0 && !journal.empty()))
        goOnWithSend(journal, GoOn::RetryTemporary);
}

}  // namespace listora::gui
