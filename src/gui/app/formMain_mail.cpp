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
#include "core/store/folder_lock.h"
#include "core/store/post_unit.h"
#include "core/text/strings.h"
#include "gui/app/formMain.h"
#include "gui/app/list_model.h"
#include "gui/mail/formLetterGeneral.h"
#include "gui/mail/formLetterSource.h"
#include "gui/mail/formLogFile.h"
#include "gui/mail/repeat_send_dialog.h"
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

void TfrmMain::prepareMessage(SendList list) {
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
                .arg(FromBytes(lastSend_.subject).toHtmlEscaped(), FromBytes(lastSend_.ended), FromBytes(c.summary())));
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
    if (sending_ || !sendChecksPass(list, true, {})) return;
    const std::string to = ws_.takeTestRecipient();
    const SendRequest request = ws_.prepareSend(list, {}, transport_);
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

void TfrmMain::checkDeliverability(SendList list) {
    if (sending_ || !sendChecksPass(list, true, {})) return;
    // The letter the first ticked subscriber would get, judged on this machine (the spam filter's
    // score, the program's own findings); with a bounce mailbox, also as a receiving server sees
    // the test message.
    PreflightInputs inputs;
    std::string letter;
    try {
        inputs = ws_.preparePreflight(list, transport_, mailboxLimits_);
        letter = ws_.sampleLetter(list, checkedRows());
    } catch (const std::exception& error) {
        sayFileError(error);
        return;
    }
    const bool online = PreflightRefusal(inputs.mailbox).empty();
    stop_ = false;
    showProgress(0);
    pbSending_->setRange(0, 0);  // a busy bar: the wait for the message has no known length
    setSending(true);            // Stop ends the wait
    struct Checked {
        LetterCheck offline;
        PreflightRun online;
    };
    auto* watcher = new QFutureWatcher<Checked>(this);
    connect(watcher, &QFutureWatcher<Checked>::finished, this, [this, watcher, online] {
        const Checked checked = watcher->result();
        watcher->deleteLater();
        hideProgress();
        setSending(false);
        int problems = 0, warnings = 0;
        auto lines = [&](const std::vector<PreflightFinding>& findings) {
            QString text;
            for (const PreflightFinding& f : findings) {
                problems += f.verdict == PreflightFinding::Verdict::Problem;
                warnings += f.verdict == PreflightFinding::Verdict::Warning;
                const char* word = f.verdict == PreflightFinding::Verdict::Good      ? "OK"
                                   : f.verdict == PreflightFinding::Verdict::Warning ? "Warning"
                                   : f.verdict == PreflightFinding::Verdict::Problem ? "Problem"
                                                                                     : "Note";
                text += "\n" + QString(word) + ": " + FromBytes(f.text);
            }
            return text;
        };
        QString text = "The letter as the first subscriber gets it:\n" + lines(checked.offline.findings);
        if (!online) {
            text +=
                "\n\nWith a bounce mailbox (Current profile > Profile settings, page \"Bounce mailbox\") the "
                "check also sends the test message and reads how a receiving server judged it.";
        } else if (!checked.online.failure.empty()) {
            text += "\n\nThe test message could not be checked as it arrived: " + FromBytes(checked.online.failure);
        } else {
            text += "\n\nWhat the receiving server saw of the test message:\n" + lines(checked.online.findings);
        }
        setOutcome(QString("Deliverability: %1 problem(s), %2 warning(s)").arg(problems).arg(warnings));
        windows_.msgBox->SayText(problems ? "mistake" : "info", text);
        emit deliverabilityChecked();
    });
    QPointer<TfrmMain> self(this);
    auto stage = [self](const std::string& text) {
        QMetaObject::invokeMethod(
            self,
            [self, text] {
                if (self) self->setOutcome("Deliverability: " + FromBytes(text));
            },
            Qt::QueuedConnection);
    };
    watcher->setFuture(QtConcurrent::run([inputs, stage, letter, online, this] {
        Checked c;
        stage("running the spam filter on the letter...");
        c.offline = CheckLetter(letter);
        if (online && !stop_) c.online = RunPreflight(inputs, stage, &stop_);
        return c;
    }));
}

void TfrmMain::checkBounces() {
    if (!ws_.profileOpen() || sending_) return;
    BounceMailbox mailbox;
    try {
        mailbox = ws_.mailbox();
    } catch (const std::exception& error) {
        sayFileError(error);
        return;
    }
    if (!mailbox.isSet()) {
        windows_.msgBox->SayText("mistake",
                                 "This profile has no bounce mailbox yet. Set it on the page \"Bounce "
                                 "mailbox\" of the profile settings (Current profile > Profile "
                                 "settings), where the delivery reports of your sends arrive.");
        return;
    }
    // One bounce check of this profile at a time, also across programs.
    std::unique_ptr<FolderLock> checking;
    try {
        EnsureFolder(ws_.folder().dir());
        checking = std::make_unique<FolderLock>(ws_.folder().dir(), std::chrono::milliseconds(500),
                                                ToLowerAscii(ws_.openId()) + "_bounces.checking");
    } catch (const std::exception& error) {
        sayFileError(error);
        return;
    }
    const BounceCheckOutcome out = windows_.bounceCheck->run(
        ws_.bounceInputs(mailboxLimits_),
        [this](const std::vector<SuppressedAddress>& entries) { return ws_.suppress(entries); });
    if (out.cancelled) {
        setOutcome("Bounce check cancelled: nothing was changed");
        return;
    }
    if (!out.error.empty()) {
        setOutcome("Bounce check failed");
        windows_.msgBox->SayText("mistake", "The bounce check failed: " + FromBytes(out.error) + ".");
        return;
    }
    const BounceCounts& c = out.counts;
    QString text = QString(
                       "Read %1 messages: %2 dead addresses, %3 soft, %4 complaints, %5 refused because of the "
                       "sender, %6 delayed, %7 automatic replies, %8 not tied to a letter of ours.\n")
                       .arg(c.messages)
                       .arg(c.hard)
                       .arg(c.soft)
                       .arg(c.complaints)
                       .arg(c.senderSide)
                       .arg(c.delayed)
                       .arg(c.autoReplies)
                       .arg(c.unattributed) +
                   QString("Suppressed %1 addresses.").arg(c.suppressed);
    if (c.other) text += QString("\n%1 messages left for you: not reports (left where they are, unread).").arg(c.other);
    if (c.failed)
        text += QString("\n%1 messages could not be read and were set aside (IMAP: the folder \"Unreadable bounces\").")
                    .arg(c.failed);
    if (c.left) text += "\nMore messages wait in the mailbox: check again to read them.";
    // The sender's own problems come first: they are the sender's to mend, and nobody on the list
    // was blamed for them.
    if (!out.senderRefusals.empty()) {
        text += "\n\nRefused because of the sender:";
        for (const SenderRefusal& r : out.senderRefusals) text += "\n" + FromBytes(r.text());
        if (!out.senderVerdict.empty()) text += "\n" + FromBytes(out.senderVerdict);
    }
    // The first bounces in words; the suppression list has them all with their reasons.
    const std::size_t shown = std::min<std::size_t>(out.details.size(), 12);
    if (shown) text += "\n";
    for (std::size_t i = 0; i < shown; ++i) text += "\n" + FromBytes(out.details[i].line());
    if (out.details.size() > shown) text += QString("\n... and %1 more.").arg(out.details.size() - shown);
    setOutcome(QString("Bounces: %1 read, %2 suppressed").arg(c.messages).arg(c.suppressed));
    if (c.unattributed == 0) {
        windows_.msgBox->SayText("info", text);
        return;
    }
    // What could not be tied to a letter of ours is the user's to judge.
    text += QString(
                "\n\n%1 reports carry no signature of this profile for the letter they are about and moved "
                "nobody. Review them now?")
                .arg(c.unattributed);
    if (windows_.msgBox->SayText("question", text) == Answer::Ok) windows_.review->run();
}

void TfrmMain::sendMessage(SendList list) {
    if (sending_) return;
    const std::vector<std::size_t> rows = checkedRows();
    if (!sendChecksPass(list, false, rows)) return;
    SendRequest request = ws_.prepareSend(list, rows, transport_);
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
    // The journal of the send: who got the message is on disk as it happens.
    std::shared_ptr<SendJournal> journal;
    try {
        journal = SendJournal::Create(ws_.folder(), LetterOf(request), request.recipients, ws_.environment().now());
    } catch (const std::exception& error) {
        sayFileError(error);  // no send without its journal
        return;
    }
    runJournaledSend(std::move(request), journal);
}

bool TfrmMain::goOnWithSend(const std::string& path, GoOn how) {
    if (sending_ || ws_.smtp.empty()) return false;
    GoOnPlan plan;
    // One runner a send: held for the whole run, and the journal read again under it.
    std::unique_ptr<FolderLock> running;
    try {
        running = TakeRunLock(path);
        plan = PlanGoOn(ws_.folder(), ws_.smtp, path, how);
    } catch (const SendRunning& busy) {
        windows_.msgBox->SayText("mistake", "This send cannot go on now: " + FromBytes(busy.what()) + ".");
        return false;
    } catch (const std::exception& error) {
        sayFileError(error);
        return false;
    }
    if (!plan.refusal.empty()) return false;
    SendRequest& request = plan.request;
    if (plan.journal.letter.imported) request.subscriberRecords = &ws_.subscribers;
    request.transport = transport_;
    request.skip = ws_.skipAddresses();
    std::shared_ptr<SendJournal> journal;
    try {
        journal = std::make_shared<SendJournal>(path);
        journal->event(how == GoOn::Resume ? "resumed" : "retry", std::to_string(request.recipients.size()));
    } catch (const std::exception& error) {
        sayFileError(error);
        return false;
    }
    runLock_ = std::move(running);  // released when the run is over
    runJournaledSend(std::move(plan.request), journal);
    return true;
}

bool TfrmMain::startDueSend() {
    if (sending_ || !ws_.profileOpen() || ws_.smtp.empty() || QApplication::activeModalWidget()) return false;
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    for (const ScheduledSend& s : ScheduledSends(ws_.folder(), ws_.openId(), now)) {
        if (s.state != ScheduleState::Due && s.state != ScheduleState::Interrupted) continue;
        std::unique_ptr<FolderLock> lock = TryRunLock(s.path);
        if (!lock) continue;                            // another program sends it
        if (!StillDue(ws_.folder(), s, now)) continue;  // another runner ended it in between
        try {
            const std::int64_t late = now - s.at;
            if (s.state == ScheduleState::Due)
                SendJournal(s.path).event("started", late > 90 ? "late " + std::to_string(late) + " s" : "on time");
        } catch (const std::exception& error) {
            sayFileError(error);
            return false;
        }
        runLock_ = std::move(lock);
        if (goOnWithSend(s.path, GoOn::Resume)) {
            setOutcome("Scheduled send \"" + FromBytes(s.subject) + "\" started");
            return true;
        }
        runLock_.reset();
    }
    return false;
}

void TfrmMain::setDueCheckInterval(int ms) {
    if (!dueTimer_) {
        dueTimer_ = new QTimer(this);
        dueTimer_->setObjectName("tmDueSends");
        connect(dueTimer_, &QTimer::timeout, this, [this] { startDueSend(); });
    }
    dueTimer_->start(ms);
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
    if (!j.valid || c.notTried == 0 || j.lastEvent == "finished" || j.scheduledAt > 0) return;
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

void TfrmMain::runJournaledSend(SendRequest request, std::shared_ptr<SendJournal> journal) {
    if (retryPolicySet_) {
        request.retryWaits = retryWaits_;
        request.retryWithin = retryWithin_;
    }
    lastJournal_ = journal->path();
    setOutcome({});  // the send panel tells how this one goes
    stop_ = false;
    showProgress(static_cast<int>(request.recipients.size()));
    setSending(true);
    auto* watcher = new QFutureWatcher<SendOutcome>(this);
    connect(watcher, &QFutureWatcher<SendOutcome>::finished, this, [this, watcher] {
        const SendOutcome outcome = watcher->result();
        watcher->deleteLater();
        QCoreApplication::sendPostedEvents(this);  // the last progress
        hideProgress();
        runLock_.reset();  // a scheduled send's run is over, however it ended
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
    });
    SendWatch watch;
    watch.progress = [this](std::size_t done, std::size_t) {
        QMetaObject::invokeMethod(
            this, [this, done] { setProgress(static_cast<int>(done)); }, Qt::QueuedConnection);
    };
    request.onRetryWait = [this](const RetryWait& wait) {
        QMetaObject::invokeMethod(
            this, [this, wait] { setRetryWait(wait); }, Qt::QueuedConnection);
    };
    request.onConnections = [this](int open, int limit) {
        QMetaObject::invokeMethod(
            this, [this, open, limit] { setConnections(open, limit); }, Qt::QueuedConnection);
    };
    request.onRelays = [this](const std::vector<RelayState>& relays) {
        QMetaObject::invokeMethod(
            this, [this, relays] { setRelays(relays); }, Qt::QueuedConnection);
    };
    if (request.pool.size() > 1) {
        // Every server of the pool before its first letter.
        std::vector<RelayState> start;
        for (const RSMTPHost& h : request.pool) start.push_back({ServerName(h), h.weight});
        setRelays(start);
    }
    // A pause at a server's cap comes back here: the program goes on by itself when it ends.
    watcher->setFuture(QtConcurrent::run(
        [this, request, watch, journal] { return RunJournaledSend(ws_.folder(), request, *journal, watch, &stop_); }));
}

void TfrmMain::finishSend(const SendOutcome& outcome) {
    try {
        ws_.writeSendLog(outcome.failures);
    } catch (const std::exception& error) {
        sayFileError(error);
    }
    // The send as a whole (a resume or a retry is one part of it), in the words `sends` uses.
    Counts whole = outcome.counts;
    try {
        if (const JournalContent j = ReadJournal(lastJournal_); j.valid) whole = j.counts();
    } catch (const std::exception&) {
    }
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
        const std::string journal = lastJournal_;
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
        if (outcome.counts.skipped == 0 && JudgeSend(outcome, lastJournal_).allArrived)
            windows_.msgBox->Say("info", "msg-Letter11");
        return;
    }
    if (windows_.msgBox->Say("question", "msg-Letter10") == Answer::Cancel) return;
    // The log with the server's reason for each address, from the send's journal; those refused
    // for now may be tried again from there.
    const Lines log = ws_.readSendLog();
    const Lines reasons = FailureReasons(lastJournal_, log);
    if (windows_.logFile->run(log, reasons, outcome.counts.temporary > 0 && !lastJournal_.empty()))
        goOnWithSend(lastJournal_, GoOn::RetryTemporary);
}

}  // namespace listora::gui
