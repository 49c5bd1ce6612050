/*
 * Lets the user pick one personalisation tag from those OfferedTags derives from the profile
 * structure. run refills the two-column list on each call, selects the first row and blocks in
 * exec. ok is reached by the Ok button, a double-click or Return/Enter. It stores the current
 * row's tag text in tag_ and accepts, or it shows a message and keeps the dialog open when no row
 * is current.
 */
#include "gui/mail/FormReplyTags.h"

#include <QKeyEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/letter/current_message.h"
#include "gui/ui/FormMsgBox.h"
#include "gui/ui/image_button.h"
#include "gui/ui/text_codec.h"

namespace listora::gui {

TformReplyTags::TformReplyTags(QWidget* parent, TformMsgBox* msgBox) : QDialog(parent), msgBox_(msgBox) {
    setObjectName("TformReplyTags");
    setWindowTitle("AVAILABLE TAGS");
    setModal(true);
    resize(360, 380);
    auto* layout = new QVBoxLayout(this);
    list_ = new QTreeWidget(this);
    list_->setObjectName("lvReplyTags_List");
    list_->setHeaderLabels({"Field tag", "Field name"});
    list_->setColumnWidth(0, 150);
    list_->setRootIsDecorated(false);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, &TformReplyTags::ok);
    layout->addWidget(list_);
    const OkCancel buttons = OkCancelRow(this);
    layout->addLayout(buttons.row);
    connect(buttons.ok, &ImageButton::clicked, this, &TformReplyTags::ok);
    connect(buttons.cancel, &ImageButton::clicked, this, &QDialog::reject);
}

Answer TformReplyTags::run(const Lines& structure) {
    // tag_ is cleared first, so a Cancel after an earlier Ok leaves no stale tag in tag().
    tag_.clear();
    list_->clear();
    for (const OfferedTag& offered : OfferedTags(structure)) {
        auto* item = new QTreeWidgetItem(list_);
        item->setText(0, FromBytes(offered.tag));
        item->setText(1, FromBytes(offered.givenName));
    }
    // Preselecting the first row lets Enter or Ok confirm at once. When there are no rows, ok
    // finds no current item and refuses.
    if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
    list_->setFocus();
    return exec() == Accepted ? Answer::Ok : Answer::Cancel;
}

void TformReplyTags::ok() {
    tag_.clear();
    QTreeWidgetItem* item = list_->currentItem();
    if (!item) {
        msgBox_->Say("mistake", "msg-Letter03");
        return;
    }
    tag_ = item->text(0);
    accept();
}

void TformReplyTags::keyPressEvent(QKeyEvent* e) {
    // Return and Enter go to ok instead of QDialog's default-button handling, so the current row
    // is checked before the dialog closes.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        ok();
        return;
    }
    QDialog::keyPressEvent(e);
}

}  // namespace listora::gui
