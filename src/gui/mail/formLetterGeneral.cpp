/*
 * Edits the current message's reply address, sender name, subject and test address, plus its
 * one-click unsubscribe flag. run copies the CurrentMessage fields into the editors and blocks in
 * exec. ok, reached by the Ok button or Enter, passes the four texts to ApplyLetterSettings, which
 * applies them or returns a refusal key. The flag is written and result_ set to Ok only after the
 * texts pass; Cancel calls neither.
 */
#include "gui/mail/formLetterGeneral.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/letter/current_message.h"
#include "gui/ui/FormMsgBox.h"
#include "gui/ui/enter_confirms.h"
#include "gui/ui/image_button.h"
#include "gui/ui/text_codec.h"

namespace listora::gui {

TfrmLetterGeneral::TfrmLetterGeneral(QWidget* parent, CurrentMessage& message, TformMsgBox* msgBox)
    : QDialog(parent), message_(message), msgBox_(msgBox) {
    setObjectName("TfrmLetterGeneral");
    setWindowTitle("GENERAL MESSAGE SETTINGS");
    setModal(true);
    resize(440, 230);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // Makes, names and adds one labelled row, so the four editors share one construction path.
    auto edit = [this, form](const char* name, const char* label) {
        auto* e = new QLineEdit(this);
        e->setObjectName(name);
        form->addRow(label, e);
        return e;
    };
    replyEmail_ = edit("txtLetRepEmail", "Your e-mail (Reply e-mail) :");
    replyName_ = edit("txtLetRepName", "Your name (From) :");
    subject_ = edit("txtLetSubject", "Subject of message :");
    testEmail_ = edit("txtLetTestEmail", "E-mail for test message :");
    layout->addLayout(form);
    listUnsubscribe_ = new QCheckBox("Add one-click unsubscribe headers to messages to the subscribers", this);
    listUnsubscribe_->setObjectName("cbLetListUnsubscribe");
    layout->addWidget(listUnsubscribe_);
    auto* warning = new QLabel(
        "Without them, the large mailbox providers may file the letters as spam or refuse them: they expect "
        "one-click unsubscription of every bulk letter.",
        this);
    warning->setObjectName("lblListUnsubscribeWarning");
    warning->setWordWrap(true);
    warning->setStyleSheet("color: #a04000");
    layout->addWidget(warning);
    // The warning shows only while the box is unticked. toggled fires only on a change of state,
    // so run also sets the visibility itself when it loads the flag.
    connect(listUnsubscribe_, &QCheckBox::toggled, warning, [warning](bool on) { warning->setVisible(!on); });
    const OkCancel buttons = OkCancelRow(this);
    layout->addLayout(buttons.row);
    connect(buttons.ok, &ImageButton::clicked, this, &TfrmLetterGeneral::ok);
    connect(buttons.cancel, &ImageButton::clicked, this, &QDialog::reject);
    ConfirmOnEnter(this, [this] {
        ok();
        return true;
    });
}

Answer TfrmLetterGeneral::run() {
    // Reset first, so closing the window or pressing Cancel reports Cancel even after an earlier
    // Ok.
    result_ = Answer::Cancel;
    replyEmail_->setText(FromBytes(message_.replyEmail));
    replyName_->setText(FromBytes(message_.replyName));
    subject_->setText(FromBytes(message_.subject));
    testEmail_->setText(FromBytes(message_.testEmail));
    listUnsubscribe_->setChecked(message_.listUnsubscribe);
    findChild<QLabel*>("lblListUnsubscribeWarning")->setVisible(!message_.listUnsubscribe);
    replyEmail_->setFocus();
    exec();
    return result_;
}

void TfrmLetterGeneral::ok() {
    const LetterSettingsInput input{ToBytes(replyEmail_->text()), ToBytes(replyName_->text()),
                                    ToBytes(subject_->text()), ToBytes(testEmail_->text())};
    // A non-empty refusal is a message key for the box, and the dialog stays open.
    if (const std::string refusal = ApplyLetterSettings(message_, input); !refusal.empty()) {
        msgBox_->Say("mistake", refusal);
        (refusal == "msg-Letter01" ? replyEmail_ : subject_)->setFocus();
        return;
    }
    // Saved only after the texts pass, so a refused Ok leaves the flag as it was.
    message_.listUnsubscribe = listUnsubscribe_->isChecked();
    result_ = Answer::Ok;
    accept();
}

}  // namespace listora::gui
