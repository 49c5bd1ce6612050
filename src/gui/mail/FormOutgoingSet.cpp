/*
 * A modal dialog for one SMTP server's settings. run copies an SmtpServerInput into the widgets,
 * keeps it in base_ and blocks in exec. Only ok sets result_ to Ok, and only then is the caller's
 * input replaced with gather's result. gather starts from base_, so values the dialog does not
 * show carry over. ok checks the fields, then the values, then asks about a missing login or
 * password, keeping the dialog open after any refusal; Enter runs the same ok.
 */
#include "gui/mail/FormOutgoingSet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "gui/ui/FormMsgBox.h"
#include "gui/ui/enter_confirms.h"
#include "gui/ui/text_codec.h"

namespace listora::gui {
namespace {

// Object names let each box be found by name.
QLineEdit* Edit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    return e;
}

}  // namespace

TformFormOutgoingSet::TformFormOutgoingSet(QWidget* parent, TformMsgBox* msgBox) : QDialog(parent), msgBox_(msgBox) {
    setObjectName("TformFormOutgoingSet");
    setWindowTitle("SMTP SERVER SETTINGS");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Server name (as it appears in the list)  :", this));
    name_ = Edit(this, "txtSMTPServer_Name");
    layout->addWidget(name_);

    auto* group = new QGroupBox(" SMTP server settings ", this);
    auto* form = new QFormLayout(group);
    host_ = Edit(group, "txtSMTPServer_Host");
    port_ = Edit(group, "txtSMTPServer_Port");
    login_ = Edit(group, "txtSMTPServer_Login");
    password_ = Edit(group, "txtSMTPServer_Password");
    password_->setEchoMode(QLineEdit::Password);
    form->addRow("SMTP server host :", host_);
    form->addRow("Port :", port_);
    form->addRow("Login :", login_);
    form->addRow("Password :", password_);
    security_ = new QComboBox(group);
    security_->setObjectName("cbSMTPServer_Security");
    // Each security choice stores its key as data; run picks the choice by that key and falls back
    // to the first one when the key is unknown.
    security_->addItem("STARTTLS when the server offers it", QString::fromUtf8(kSecurityStartTlsIfOffered.data()));
    security_->addItem("STARTTLS required", QString::fromUtf8(kSecurityStartTls.data()));
    security_->addItem("TLS from the start (port 465)", QString::fromUtf8(kSecurityTls.data()));
    security_->addItem("None (the login travels unencrypted)", QString::fromUtf8(kSecurityNone.data()));
    form->addRow("Security :", security_);
    keep_ = new QCheckBox("keep the connection open between messages", group);
    keep_->setObjectName("cbSMTPServer_Keep");
    form->addRow(keep_);
    connections_ = new QSpinBox(group);
    connections_->setObjectName("spSMTPServer_Connections");
    // run's setValue is clamped to this range: "12" becomes 8, and "0" or text that is not a
    // number becomes 1.
    connections_->setRange(1, 8);
    form->addRow("Parallel connections :", connections_);
    rate_ = Edit(group, "txtSMTPServer_Rate");
    rate_->setToolTip("At most this many messages a second; 0 for no limit");
    form->addRow("Messages a second (0: no limit) :", rate_);
    perHour_ = Edit(group, "txtSMTPServer_MaxPerHour");
    perHour_->setToolTip("The provider's cap: a send that reaches it pauses; 0 for none");
    form->addRow("At most per hour (0: no cap) :", perHour_);
    perDay_ = Edit(group, "txtSMTPServer_MaxPerDay");
    perDay_->setToolTip("The provider's cap: a send that reaches it pauses; 0 for none");
    form->addRow("At most per day (0: no cap) :", perDay_);
    perConnection_ = Edit(group, "txtSMTPServer_MaxPerConnection");
    perConnection_->setToolTip("After this many messages a new connection; 0 for none");
    form->addRow("At most per connection (0: no cap) :", perConnection_);
    chunking_ = new QCheckBox("send letters back to back (CHUNKING) where the server offers it", group);
    chunking_->setObjectName("cbSMTPServer_Chunking");
    chunking_->setToolTip("Up to the letters in flight below go without waiting for the server's replies");
    form->addRow(chunking_);
    window_ = new QSpinBox(group);
    window_->setObjectName("spSMTPServer_Window");
    window_->setRange(1, 1000);
    window_->setToolTip("Letters written to one connection before the first of them is answered");
    form->addRow("Letters in flight :", window_);
    // Letters in flight apply only with chunking; the signal fires only on a change, so run also
    // sets the enabled state itself.
    connect(chunking_, &QCheckBox::toggled, window_, &QWidget::setEnabled);
    layout->addWidget(group);

    auto* pool = new QGroupBox(" Relay pool ", this);
    auto* poolForm = new QFormLayout(pool);
    useInSends_ = new QCheckBox("use in sends, with the other servers ticked so", pool);
    useInSends_->setObjectName("cbSMTPServer_UseInSends");
    useInSends_->setToolTip(
        "A send goes through every ticked server, each getting letters by its weight; "
        "when none is ticked, the default server takes the send");
    poolForm->addRow(useInSends_);
    weight_ = new QSpinBox(pool);
    weight_->setObjectName("spSMTPServer_Weight");
    weight_->setRange(1, 100);
    weight_->setToolTip("Its share of a send: weight 2 beside weight 1 gets two letters of three");
    poolForm->addRow("Weight :", weight_);
    // The weight applies only to a server used in sends; as with the window, run sets this state
    // directly.
    connect(useInSends_, &QCheckBox::toggled, weight_, &QWidget::setEnabled);
    layout->addWidget(pool);

    layout->addWidget(new QLabel("Sender's e-mail that is allowed by the SMTP server (optional):", this));
    sender_ = Edit(this, "txtSMTPServer_SendEmail");
    layout->addWidget(sender_);
    active_ = new QCheckBox("set this server as default", this);
    active_->setObjectName("cbSMTPServer_Active");
    layout->addWidget(active_);

    auto* buttons = new QDialogButtonBox(this);
    auto* okButton = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    okButton->setObjectName("btnOK");
    auto* cancelButton = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    cancelButton->setObjectName("btnCancel");
    // With no auto-default button, Enter does not press OK or Cancel; ConfirmOnEnter's callback
    // runs ok instead.
    okButton->setAutoDefault(false);
    cancelButton->setAutoDefault(false);
    connect(okButton, &QPushButton::clicked, this, &TformFormOutgoingSet::ok);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
    ConfirmOnEnter(this, [this] {
        ok();
        return true;
    });
}

Answer TformFormOutgoingSet::run(const QString& caption, SmtpServerInput& input) {
    setWindowTitle(caption);
    // Reset on every run, so Cancel, Escape or closing the window leaves the caller's input
    // unchanged.
    result_ = Answer::Cancel;
    name_->setText(FromBytes(input.name));
    host_->setText(FromBytes(input.host));
    port_->setText(FromBytes(input.port));
    login_->setText(FromBytes(input.login));
    password_->setText(FromBytes(input.password));
    sender_->setText(FromBytes(input.senderEmail));
    active_->setChecked(input.makeDefault);
    const int at = security_->findData(FromBytes(input.security));
    security_->setCurrentIndex(at < 0 ? 0 : at);
    keep_->setChecked(input.keepConnection);
    connections_->setValue(FromBytes(input.connections).toInt());
    rate_->setText(FromBytes(input.rate));
    perHour_->setText(FromBytes(input.maxPerHour));
    perDay_->setText(FromBytes(input.maxPerDay));
    perConnection_->setText(FromBytes(input.maxPerConnection));
    chunking_->setChecked(input.chunking);
    // The window takes the same clamping as connections, to 1 through 1000.
    window_->setValue(FromBytes(input.window).toInt());
    window_->setEnabled(input.chunking);
    useInSends_->setChecked(input.useInSends);
    weight_->setValue(FromBytes(input.weight).toInt());
    weight_->setEnabled(input.useInSends);
    // Kept before exec, since gather builds on it when OK is pressed.
    base_ = input;
    name_->setFocus();
    exec();
    // The caller's input changes only on OK, and then gets the values that ok already checked.
    if (result_ == Answer::Ok) input = gather();
    return result_;
}

SmtpServerInput TformFormOutgoingSet::gather() const {
    SmtpServerInput in = base_;  // what the dialog does not show (VERP) stays as it was
    in.name = ToBytes(name_->text());
    in.host = ToBytes(host_->text());
    in.port = ToBytes(port_->text());
    in.login = ToBytes(login_->text());
    in.password = ToBytes(password_->text());
    in.senderEmail = ToBytes(sender_->text());
    in.makeDefault = active_->isChecked();
    in.security = ToBytes(security_->currentData().toString());
    in.keepConnection = keep_->isChecked();
    // The spin boxes are turned into decimal strings; the typed boxes pass through as text for
    // ok's checks.
    in.connections = std::to_string(connections_->value());
    in.rate = ToBytes(rate_->text());
    in.maxPerHour = ToBytes(perHour_->text());
    in.maxPerDay = ToBytes(perDay_->text());
    in.maxPerConnection = ToBytes(perConnection_->text());
    in.chunking = chunking_->isChecked();
    in.window = std::to_string(window_->value());
    in.useInSends = useInSends_->isChecked();
    in.weight = std::to_string(weight_->value());
    return in;
}

void TformFormOutgoingSet::ok() {
    const SmtpServerInput in = gather();
    if (const std::string refusal = CheckSmtpServerInput(in); !refusal.empty()) {
        // The refusal is a message key; "msg-SMTP01" puts the focus on the name, any other refusal
        // on the host.
        msgBox_->Say("mistake", refusal);
        (refusal == "msg-SMTP01" ? name_ : host_)->setFocus();
        return;
    }
    // Before the questions, and with the dialog kept open, so that nothing typed is lost.
    if (const std::string error = SmtpInputValueError(in); !error.empty()) {
        msgBox_->SayText("mistake", "The server cannot be saved: " + FromBytes(error) + ".");
        port_->setFocus();
        return;
    }
    // One question for what is missing: both together are one decision, not two. After "No" the
    // focus waits in the first missing box.
    const bool noLogin = SmtpInputLacksLogin(in), noPassword = SmtpInputLacksPassword(in);
    Answer answer = Answer::Ok;
    // With both missing, one combined question is asked; with one missing, the key for that one is
    // used.
    if (noLogin && noPassword)
        answer = msgBox_->SayText("question",
                                  "You have not entered the Login and the Password to access the server. Most "
                                  "servers want them for sending. Do you want to proceed anyway?");
    else if (noLogin)
        answer = msgBox_->Say("question", "msg-SMTP03");
    else if (noPassword)
        answer = msgBox_->Say("question", "msg-SMTP04");
    // Declining keeps the dialog open, with the focus on the login when it is missing, otherwise
    // on the password.
    if (answer == Answer::Cancel) {
        (noLogin ? login_ : password_)->setFocus();
        return;
    }
    // result_ is set before accept, so run, back from exec, sees Ok and copies the input.
    result_ = Answer::Ok;
    accept();
}

}  // namespace listora::gui
