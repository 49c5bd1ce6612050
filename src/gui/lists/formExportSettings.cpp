/*
 * A modal dialog chooses what an export writes: the address alone, or the address and the name
 * joined by a separator. The separator's label and box show only while the second choice is
 * checked. run resets the choice to address only and blocks until the dialog closes, and the
 * caller then reads emailAndName and separatorText. Escape accepts just as Enter does.
 */
#include "gui/lists/formExportSettings.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/lists/export.h"
#include "gui/ui/image_button.h"
#include "gui/ui/text_codec.h"

namespace listora::gui {

TfrmExportSettings::TfrmExportSettings(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName("TfrmExportSettings");
    setWindowTitle("EXPORT SETTINGS");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(" Field selection ", this);
    auto* g = new QVBoxLayout(group);
    emailOnly_ = new QRadioButton("Email only", group);
    emailOnly_->setObjectName("rbEmailOnly");
    emailAndName_ = new QRadioButton("Email and name", group);
    emailAndName_->setObjectName("rbEmailAndName");
    g->addWidget(emailOnly_);
    g->addWidget(emailAndName_);
    auto* row = new QHBoxLayout;
    label_ = new QLabel("e-mail / name separator :", group);
    label_->setObjectName("lblDelimiter");
    delimiter_ = new QLineEdit("=", group);
    delimiter_->setObjectName("txtDelimiter");
    delimiter_->setFixedWidth(40);
    // The box always shows the separator the export will use: the first character that is not a
    // blank of what was typed or pasted, "=" when there is none.
    connect(delimiter_, &QLineEdit::textEdited, this, [this](const QString& typed) {
        // textEdited fires only for the user's own edits, so the setText below does not call this
        // handler again.
        const QString used(QChar(NormalizeSeparator(ToBytes(typed))));
        if (typed != used) {
            delimiter_->setText(used);
            // With the kept character selected, the next key typed replaces it instead of
            // appending; for example, typing "," over a selected ";" leaves ",".
            delimiter_->selectAll();
        }
    });
    row->addWidget(label_);
    row->addWidget(delimiter_);
    row->addStretch();
    g->addLayout(row);
    layout->addWidget(group);
    auto* ok = PictureButton(this, "lbOK", ButtonKind::Ok);
    layout->addWidget(ok, 0, Qt::AlignRight);
    connect(ok, &ImageButton::clicked, this, &QDialog::accept);
    // Only emailOnly_ is connected: the two radio buttons are exclusive siblings, so every change
    // of choice toggles it, and follow runs in both directions.
    connect(emailOnly_, &QRadioButton::toggled, this, &TfrmExportSettings::follow);
}

void TfrmExportSettings::follow() {
    const bool both = emailAndName_->isChecked();
    label_->setVisible(both);
    delimiter_->setVisible(both);
}

void TfrmExportSettings::run() {
    emailOnly_->setChecked(true);  // a separator typed earlier stays in its box
    // follow is called directly because setChecked emits toggled only when the state changes,
    // which is not the case if "Email only" was already checked.
    follow();
    exec();
}

bool TfrmExportSettings::emailAndName() const {
    return emailAndName_->isChecked();
}

QString TfrmExportSettings::separatorText() const {
    // The box holds one character, kept so by the textEdited handler, or the initial "=" if
    // nothing was typed.
    return delimiter_->text();
}

void TfrmExportSettings::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Escape) {
        accept();  // Escape too: the export goes on to the file dialog
        return;
    }
    QDialog::keyPressEvent(e);
}

}  // namespace listora::gui
