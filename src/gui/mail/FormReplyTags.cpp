#include "mail/FormReplyTags.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "mail/current_message.h"
#include "ui/FormMsgBox.h"
#include "ui/artwork.h"
#include "ui/image_button.h"
#include "ui/text_codec.h"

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
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* okButton = new ImageButton(this);
    okButton->setObjectName("lbOK");
    okButton->setPictures(ButtonPicture(ButtonKind::Ok, false), ButtonPicture(ButtonKind::Ok, true));
    auto* cancelButton = new ImageButton(this);
    cancelButton->setObjectName("lbCancel");
    cancelButton->setPictures(ButtonPicture(ButtonKind::Cancel, false), ButtonPicture(ButtonKind::Cancel, true));
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);
    connect(okButton, &ImageButton::clicked, this, &TformReplyTags::ok);
    connect(cancelButton, &ImageButton::clicked, this, &QDialog::reject);
}

QString TformReplyTags::run(const Lines& structure) {
    tag_.clear();
    list_->clear();
    for (const OfferedTag& offered : OfferedTags(structure)) {
        auto* item = new QTreeWidgetItem(list_);
        item->setText(0, FromBytes(offered.tag));
        item->setText(1, FromBytes(offered.givenName));
    }
    if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
    list_->setFocus();
    return exec() == Accepted ? "ok" : "cancel";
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
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        ok();
        return;
    }
    QDialog::keyPressEvent(e);
}

}  // namespace listora::gui
