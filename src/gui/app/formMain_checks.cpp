// The checks of the open profile's mail that wait on servers: the deliverability check (the test
// message to the bounce mailbox, read back and judged, with the letter judged on this machine) and
// the bounce check of the mailbox.
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtConcurrent>

#include "core/bounce/letter_check.h"
#include "core/text/strings.h"
#include "gui/app/formMain.h"
#include "gui/app/list_model.h"
#include "gui/mail/send_controller.h"
#include "gui/server/formBounces.h"
#include "gui/server/review_window.h"
#include "gui/ui/FormMsgBox.h"
#include "gui/ui/text_codec.h"

namespace listora::gui {

void TfrmMain::checkDeliverability(SendList list) {
    if (sending_) return;
    followDisk();
    if (!sendChecksPass(list, true, {})) return;
    // The letter the first ticked subscriber would get, judged on this machine (the spam filter's
    // score, the program's own findings); with a bounce mailbox, also as a receiving server sees
    // the test message.
    PreflightInputs inputs;
    std::string letter;
    try {
        inputs = ws_.preparePreflight(list, sends_->transport(), mailboxLimits_);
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

}  // namespace listora::gui
