/*
 * Runs a modal dialog that lists profile IDs and reports whether the user confirmed one of them.
 * run() refills the tree from profile lines, blocks in exec() and returns answer_, which only ok()
 * sets to Ok. The bold label name_ always mirrors the current item: the currentItemChanged
 * connection keeps it in step for the arrow keys, and eventFilter does so for mouse presses. ok()
 * refuses to close while no item is current. After run() returns, the caller reads the choice with
 * selectedId().
 */
#include "gui/app/formProfileList.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/store/profile_unit.h"
#include "gui/ui/FormMsgBox.h"
#include "gui/ui/image_button.h"
#include "gui/ui/text_codec.h"

namespace listora::gui {

TfrmProfileList::TfrmProfileList(QWidget* parent, TformMsgBox* msgBox) : QDialog(parent), msgBox_(msgBox) {
    setObjectName("TfrmProfileList");
    setWindowTitle("EXISTING PROFILES");
    setModal(true);
    resize(320, 340);

    auto* layout = new QVBoxLayout(this);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel("Selected profile :", this));
    name_ = new QLabel("N/A", this);
    name_->setObjectName("lbProList_Name");
    QFont bold = name_->font();
    bold.setBold(true);
    name_->setFont(bold);
    nameRow->addWidget(name_, 1);
    layout->addLayout(nameRow);

    list_ = new QTreeWidget(this);
    list_->setObjectName("lvProList_List");
    list_->setColumnCount(1);
    list_->setHeaderLabels({"Profile ID"});
    list_->setRootIsDecorated(false);
    // Presses on the viewport go through eventFilter first, so a click on empty space can clear
    // the choice instead of leaving the last item current.
    list_->viewport()->installEventFilter(this);
    // The arrow keys choose as the mouse does; Enter (the dialog's own key) opens.
    connect(list_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { name_->setText(item ? item->text(0) : QString("N/A")); });
    layout->addWidget(list_, 1);

    const OkCancel buttons = OkCancelRow(this);
    okButton_ = buttons.ok;
    cancelButton_ = buttons.cancel;
    layout->addLayout(buttons.row);
    connect(okButton_, &ImageButton::clicked, this, &TfrmProfileList::ok);
    connect(cancelButton_, &ImageButton::clicked, this, &QDialog::reject);
}

Answer TfrmProfileList::run(const Lines& profiles) {
    // Reset on each run, so closing by Cancel, Escape or the window frame returns Cancel even
    // after an earlier Ok.
    answer_ = Answer::Cancel;
    name_->setText("N/A");
    list_->clear();
    for (const std::string& line : profiles) {
        auto* item = new QTreeWidgetItem(list_);
        item->setText(0, FromBytes(ProfileIdOf(line)));
    }
    // No item starts current, so pressing OK before choosing anything shows the message in ok().
    list_->setCurrentItem(nullptr);
    okButton_->resetPicture();
    cancelButton_->resetPicture();
    // Centres the dialog on the parent's frame, e.g. a parent frame centred at (500,400) and a
    // 320x340 dialog (centre (159,169)) move it to (341,231).
    if (parentWidget()) move(parentWidget()->frameGeometry().center() - rect().center());
    exec();
    return answer_;
}

QString TfrmProfileList::selectedId() const {
    // The label's text, which is "N/A" when nothing is current, so the value is only a profile ID
    // after run() returned Ok.
    return name_->text();
}

bool TfrmProfileList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        QTreeWidgetItem* hit = list_->itemAt(mouse->position().toPoint());
        if (hit) {
            list_->setCurrentItem(hit);
            name_->setText(hit->text(0));
        } else {
            list_->setCurrentItem(nullptr);
            list_->clearSelection();
            name_->setText("N/A");
        }
        // Returning true keeps the press from the tree view, so the current item and the label set
        // here are the whole effect of a click.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmProfileList::ok() {
    // Ok needs a current item; otherwise the message box complains and the dialog stays open.
    if (!list_->currentItem()) {
        msgBox_->Say("mistake", "msg-ProList01");
        return;
    }
    answer_ = Answer::Ok;
    accept();
}

void TfrmProfileList::keyPressEvent(QKeyEvent* e) {
    // Return and Enter go through ok(), so they get the same empty-choice check as the OK button.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        ok();
    } else if (e->key() == Qt::Key_Escape) {
        reject();
    } else {
        QDialog::keyPressEvent(e);
    }
}

}  // namespace listora::gui
