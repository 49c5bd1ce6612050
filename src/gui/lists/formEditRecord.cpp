/*
 * Two modal dialogs edit one subscriber's form fields: TfrmEditRecord lists each field's title and
 * value in a two-column table, and TfrmEditField edits one value at a time. TfrmEditRecord::run
 * copies the caller's rows into rows_ and edits only that copy. editRow asks the field dialog for
 * a new value and writes it to both the copy and the matching table row. Only an accepted record
 * copies the rows back to the caller, and text crosses between FieldRow bytes and QString through
 * FromBytes and ToBytes.
 */
#include "gui/lists/formEditRecord.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "gui/ui/image_button.h"
#include "gui/ui/text_codec.h"

namespace listora::gui {
TfrmEditField::TfrmEditField(QWidget* parent) : QDialog(parent) {
    setObjectName("TfrmEditField");
    setWindowTitle("EDIT FIELD");
    setModal(true);
    resize(360, 120);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_ = new QLineEdit(this);
    name_->setObjectName("txtFieldName");
    // The field's name is shown for reference only; the value is the one thing the user can
    // change.
    name_->setReadOnly(true);
    value_ = new QLineEdit(this);
    value_->setObjectName("txtFieldValue");
    form->addRow("Field name :", name_);
    form->addRow("Value :", value_);
    layout->addLayout(form);
    const OkCancel buttons = OkCancelRow(this);
    layout->addLayout(buttons.row);
    connect(buttons.ok, &ImageButton::clicked, this, &QDialog::accept);
    connect(buttons.cancel, &ImageButton::clicked, this, &QDialog::reject);
    // Enter in the value box accepts just as OK does, so the typed value is kept.
    connect(value_, &QLineEdit::returnPressed, this, &QDialog::accept);
}

// `value` is both input and output: it is overwritten only on OK, so a cancel leaves the caller's
// text as it was.
Answer TfrmEditField::run(const QString& name, QString& value) {
    name_->setText(name);
    value_->setText(value);
    value_->setFocus();
    if (exec() != Accepted) return Answer::Cancel;
    value = value_->text();
    return Answer::Ok;
}

TfrmEditRecord::TfrmEditRecord(QWidget* parent, TfrmEditField* fieldEditor)
    : QDialog(parent), fieldEditor_(fieldEditor) {
    setObjectName("TfrmEditRecord");
    setWindowTitle("EDIT RECORD");
    setModal(true);
    resize(420, 380);
    auto* layout = new QVBoxLayout(this);
    table_ = new QTreeWidget(this);
    table_->setObjectName("lvFields_List");
    table_->setHeaderLabels({"Field name", "Value"});
    table_->setRootIsDecorated(false);
    table_->setColumnWidth(0, 150);
    table_->setAlternatingRowColors(true);
    layout->addWidget(table_);
    const OkCancel buttons = OkCancelRow(this);
    edit_ = PictureButton(this, "lbEdit", ButtonKind::Edit);
    edit_->setToolTip("Edit the value of the chosen field");
    buttons.row->insertWidget(0, new QLabel("Click a field, then edit it:", this));
    buttons.row->insertWidget(1, edit_);
    layout->addLayout(buttons.row);
    ImageButton* ok = buttons.ok;
    ImageButton* cancel = buttons.cancel;
    // The Edit button appears only once a row is current; each run hides it again.
    connect(table_, &QTreeWidget::itemClicked, this, [this] { edit_->setVisible(table_->currentItem() != nullptr); });
    connect(table_, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { editRow(table_->indexOfTopLevelItem(item)); });
    connect(edit_, &ImageButton::clicked, this, [this] {
        if (table_->currentItem()) editRow(table_->indexOfTopLevelItem(table_->currentItem()));
    });
    connect(ok, &ImageButton::clicked, this, &QDialog::accept);
    connect(cancel, &ImageButton::clicked, this, &QDialog::reject);
}

void TfrmEditRecord::fill() {
    table_->clear();
    for (const FieldRow& row : rows_) {
        auto* item = new QTreeWidgetItem(table_);
        item->setText(0, FromBytes(row.title));
        item->setText(1, FromBytes(row.value));
    }
}

void TfrmEditRecord::editRow(int row) {
    // An index outside rows_, such as -1 for an item that is not in the table, does nothing.
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return;
    FieldRow& field = rows_[static_cast<std::size_t>(row)];
    QString value = FromBytes(field.value);
    // On Cancel, neither the stored value nor the table changes.
    if (fieldEditor_->run(FromBytes(field.title), value) == Answer::Cancel) return;
    field.value = ToBytes(value);
    // Only the value column is rewritten, at the same index as in rows_.
    table_->topLevelItem(row)->setText(1, value);
}

void TfrmEditRecord::keyPressEvent(QKeyEvent* e) {
    // Return or Enter anywhere accepts the whole record with the edits made so far; every other
    // key, Escape among them, goes to QDialog.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

Answer TfrmEditRecord::run(std::vector<FieldRow>& rows) {
    // Working on a copy means a cancelled record leaves the caller's rows untouched, even after
    // fields were edited.
    rows_ = rows;
    fill();
    edit_->hide();
    if (exec() != Accepted) return Answer::Cancel;
    rows = rows_;
    return Answer::Ok;
}

}  // namespace listora::gui
