/*
 * A modal dialog shows the workspace's suppression list, each address with its date and reason, in
 * a sortable table. It can suppress an address typed by hand, and it can lift the suppression of
 * the selected rows after asking first. Every change goes through the Workspace (suppress or
 * unsuppress), and fill then rebuilds the table from ws_.suppressed(), so the table holds no edits
 * of its own. Errors thrown by the workspace as std::exception are shown in the message box and do
 * not leave the slot.
 */
#include "gui/lists/formSuppression.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/workspace.h"
#include "gui/ui/FormMsgBox.h"
#include "gui/ui/text_codec.h"

namespace listora::gui {

TfrmSuppression::TfrmSuppression(QWidget* parent, Workspace& ws, TformMsgBox* msgBox)
    : QDialog(parent), ws_(ws), msgBox_(msgBox) {
    setObjectName("TfrmSuppression");
    setWindowTitle("SUPPRESSION LIST");
    setModal(true);
    resize(560, 420);
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(
        "These addresses never get a message from this profile: those who unsubscribed, "
        "those whose mail bounced (the reason says how), and those suppressed by hand. A "
        "new subscription through the site's form lifts a suppression.",
        this);
    note->setWordWrap(true);
    layout->addWidget(note);
    list_ = new QTreeWidget(this);
    list_->setObjectName("lvSuppression");
    list_->setAccessibleName("Suppressed addresses");
    list_->setColumnCount(3);
    list_->setHeaderLabels({"Address", "Since", "Reason"});
    list_->setRootIsDecorated(false);
    // Extended selection lets removeSelected lift several addresses in one go.
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSortingEnabled(true);
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    list_->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    layout->addWidget(list_, 1);

    auto* addRow = new QHBoxLayout;
    auto* label = new QLabel("&Address:", this);
    address_ = new QLineEdit(this);
    address_->setObjectName("txtSuppressAddress");
    address_->setPlaceholderText("someone@example.org");
    // The buddy makes the label's Alt+A shortcut move the focus to the address field.
    label->setBuddy(address_);
    auto* add = new QPushButton("&Suppress", this);
    add->setObjectName("btnSuppress");
    addRow->addWidget(label);
    addRow->addWidget(address_, 1);
    addRow->addWidget(add);
    layout->addLayout(addRow);

    auto* buttons = new QHBoxLayout;
    auto* remove = new QPushButton("&Lift suppression of the selected", this);
    remove->setObjectName("btnUnsuppress");
    auto* close = new QPushButton("Close", this);
    close->setObjectName("btnClose");
    buttons->addWidget(remove);
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);

    // Enter in the address field suppresses it; no button is the dialog's default besides.
    for (QPushButton* b : {add, remove, close}) b->setAutoDefault(false);
    connect(add, &QPushButton::clicked, this, &TfrmSuppression::addTyped);
    connect(address_, &QLineEdit::returnPressed, this, &TfrmSuppression::addTyped);
    connect(remove, &QPushButton::clicked, this, &TfrmSuppression::removeSelected);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmSuppression::fill() {
    // Sorting is off while items are added, so the table is not re-sorted on each insert; it is
    // switched back on and applied once at the end.
    list_->setSortingEnabled(false);
    list_->clear();
    for (const SuppressedAddress& e : ws_.suppressed().entries()) {
        auto* item = new QTreeWidgetItem(list_);
        item->setText(0, FromBytes(e.address));
        item->setText(1, FromBytes(e.date));
        item->setText(2, FromBytes(e.reason));
    }
    list_->setSortingEnabled(true);
    // A negative sort column falls back to the address column; otherwise the column and direction
    // the user chose are kept across refills.
    list_->sortItems(list_->sortColumn() < 0 ? 0 : list_->sortColumn(), list_->header()->sortIndicatorOrder());
    // The title counts the rows, for example "SUPPRESSION LIST (12)".
    setWindowTitle(QString("SUPPRESSION LIST (%1)").arg(list_->topLevelItemCount()));
}

void TfrmSuppression::run() {
    // Each opening starts with an empty address box and a table freshly read from the workspace.
    address_->clear();
    fill();
    address_->setFocus();
    exec();
}

void TfrmSuppression::addTyped() {
    // The text is trimmed, so an empty or spaces-only entry does nothing.
    const std::string typed = ToBytes(address_->text().trimmed());
    if (typed.empty()) return;
    try {
        Lines rejected;
        // The address goes in as a one-item list; if the workspace puts it in `rejected`, it is
        // reported as not one e-mail address, and the box keeps the text for correction.
        ws_.suppress({typed}, kReasonByHand, &rejected);
        if (!rejected.empty()) {
            msgBox_->SayText("mistake", "\"" + FromBytes(typed) + "\" is not one e-mail address.");
            return;
        }
    } catch (const std::exception& error) {
        msgBox_->SayText("mistake", FromBytes(error.what()));
        return;
    }
    // The box is cleared and the table redrawn only after a successful suppress.
    address_->clear();
    fill();
}

void TfrmSuppression::removeSelected() {
    Lines addresses;
    // The addresses are read back from the text of column 0 and turned into bytes for the
    // workspace.
    for (QTreeWidgetItem* item : list_->selectedItems()) addresses.push_back(ToBytes(item->text(0)));
    if (addresses.empty()) return;
    // Answering Cancel to the question ends here with nothing lifted.
    if (msgBox_->SayText("question", QString("Lift the suppression of %1 address(es)? They can then be mailed "
                                             "again.")
                                         .arg(addresses.size())) == Answer::Cancel)
        return;
    try {
        ws_.unsuppress(addresses);
    } catch (const std::exception& error) {
        msgBox_->SayText("mistake", FromBytes(error.what()));
    }
    // The refill runs even after an error, so the table shows whatever the workspace now holds.
    fill();
}

}  // namespace listora::gui
