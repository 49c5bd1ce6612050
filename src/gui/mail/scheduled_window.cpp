/*
 * Lists the open profile's scheduled sends and lets the user move or cancel the selected one.
 * refresh loads the sends into sends_ and builds one tree row per entry in the same order, so a
 * row index maps straight to an entry. The two buttons reach moveSelected and cancelSelected
 * through selected(); after a successful change, the list is reloaded from disk.
 */
#include "gui/mail/scheduled_window.h"

#include <QDateTime>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/workspace.h"
#include "gui/ui/FormMsgBox.h"
#include "gui/ui/text_codec.h"

namespace listora::gui {

ScheduledWindow::ScheduledWindow(QWidget* parent, Workspace& ws, TformMsgBox* msgBox)
    : QDialog(parent), ws_(ws), msgBox_(msgBox) {
    setObjectName("ScheduledWindow");
    setWindowTitle("Scheduled sends");
    resize(720, 360);
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(
        "Sends set for a later time go while this program is open, or when "
        "'listora-cli due' runs (from cron or the listora-due timer).",
        this);
    note->setWordWrap(true);
    layout->addWidget(note);
    list_ = new QTreeWidget(this);
    list_->setObjectName("lvScheduled");
    list_->setHeaderLabels({"When", "State", "Recipients", "Subject"});
    list_->setRootIsDecorated(false);
    list_->header()->setStretchLastSection(true);
    layout->addWidget(list_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    auto* move = buttons->addButton("Change time...", QDialogButtonBox::ActionRole);
    move->setObjectName("btnScheduleMove");
    auto* cancel = buttons->addButton("Cancel the send", QDialogButtonBox::ActionRole);
    cancel->setObjectName("btnScheduleCancel");
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(move, &QPushButton::clicked, this, [this] {
        // With no current row both buttons do nothing.
        const ScheduledSend* s = selected();
        if (!s) return;
        QDialog ask(this);
        ask.setWindowTitle("Change time");
        auto* form = new QVBoxLayout(&ask);
        // The editor starts at the send's current time. Its value is passed on in seconds since
        // the epoch.
        auto* when = new QDateTimeEdit(QDateTime::fromSecsSinceEpoch(s->at), &ask);
        when->setObjectName("dtScheduleWhen");
        when->setDisplayFormat("yyyy-MM-dd HH:mm");
        when->setCalendarPopup(true);
        form->addWidget(when);
        auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &ask);
        connect(ok, &QDialogButtonBox::accepted, &ask, &QDialog::accept);
        connect(ok, &QDialogButtonBox::rejected, &ask, &QDialog::reject);
        form->addWidget(ok);
        if (ask.exec() == QDialog::Accepted) moveSelected(when->dateTime().toSecsSinceEpoch());
    });
    connect(cancel, &QPushButton::clicked, this, [this] {
        const ScheduledSend* s = selected();
        if (!s) return;
        // A confirmation names the subject; Cancel in the message box leaves the send untouched.
        if (msgBox_->SayText("question", "Cancel the send \"" + FromBytes(s->subject) + "\"? Nothing of it is sent.") ==
            Answer::Cancel)
            return;
        cancelSelected();
    });
    layout->addWidget(buttons);
}

void ScheduledWindow::run() {
    refresh();
    exec();
}

void ScheduledWindow::refresh() {
    // With no profile open, the list is empty. The current time is passed to ScheduledSends along
    // with the folder and profile id.
    sends_ = ws_.profileOpen() ? ScheduledSends(ws_.folder(), ws_.openId(), QDateTime::currentSecsSinceEpoch())
                               : std::vector<ScheduledSend>{};
    list_->clear();
    for (const ScheduledSend& s : sends_)
        new QTreeWidgetItem(list_, {QDateTime::fromSecsSinceEpoch(s.at).toString("yyyy-MM-dd HH:mm"),
                                    FromBytes(std::string(ScheduleStateWord(s.state))), QString::number(s.recipients),
                                    FromBytes(s.subject)});
    // The first row is made current so the buttons have a target at once.
    if (!sends_.empty()) list_->setCurrentItem(list_->topLevelItem(0));
    // Only the first three columns are fitted; Subject, the last section, stretches.
    for (int c = 0; c < 3; ++c) list_->resizeColumnToContents(c);
}

const ScheduledSend* ScheduledWindow::selected() const {
    const int row = list_->currentItem() ? list_->indexOfTopLevelItem(list_->currentItem()) : -1;
    // The pointer is into sends_ and stays valid only until the next refresh replaces the vector.
    return row >= 0 && static_cast<std::size_t>(row) < sends_.size() ? &sends_[static_cast<std::size_t>(row)] : nullptr;
}

bool ScheduledWindow::moveSelected(std::int64_t at) {
    const ScheduledSend* s = selected();
    // now is taken once and used both for the future-time check and for Reschedule.
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    if (!s) return false;
    // A time equal to now is refused as well as a past one.
    if (at <= now) {
        msgBox_->SayText("mistake", "Give a time to come.");
        return false;
    }
    try {
        // false means the send has started or ended; an exception carries its own reason. refresh
        // replaces sends_, so s is not used after it.
        if (!Reschedule(s->path, at, now)) {
            msgBox_->SayText("mistake", "This send has started or ended: its time cannot change.");
            return false;
        }
    } catch (const std::exception& e) {
        msgBox_->SayText("mistake", "Its time cannot change now: " + FromBytes(e.what()) + ".");
        return false;
    }
    refresh();
    return true;
}

bool ScheduledWindow::cancelSelected() {
    const ScheduledSend* s = selected();
    if (!s) return false;
    try {
        // As with moving, false means started or ended, and the reload afterwards drops s.
        if (!Unschedule(s->path, QDateTime::currentSecsSinceEpoch())) {
            msgBox_->SayText("mistake", "This send has started or ended: it cannot be cancelled.");
            return false;
        }
    } catch (const std::exception& e) {
        msgBox_->SayText("mistake", "It cannot be cancelled now: " + FromBytes(e.what()) + ".");
        return false;
    }
    refresh();
    return true;
}

}  // namespace listora::gui
