// The pages of the profile editor: access, form structure, web form codes, bounce mailbox.
#include "gui/server/formProfileUnit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTextOption>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/server/form_codes.h"
#include "core/server/script_client.h"
#include "core/store/field_structure.h"
#include "core/store/site_keys.h"
#include "core/text/strings.h"
#include "core/text/text_file.h"
#include "gui/ui/FormHintArea.h"
#include "gui/ui/FormMsgBox.h"
#include "gui/ui/artwork.h"
#include "gui/ui/enter_confirms.h"
#include "gui/ui/image_button.h"
#include "gui/ui/page_button.h"
#include "gui/ui/text_codec.h"

namespace listora::gui {

namespace {

// Copying or dragging text from the box puts the selection on the clipboard as plain text only.
// The Unicode paragraph and line separators that selectedText() uses for line breaks become CR LF,
// so pasted code keeps Windows line ends.
class CrLfTextEdit : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    QMimeData* createMimeDataFromSelection() const override {
        auto* mime = new QMimeData;
        QString text = textCursor().selectedText();
        text.replace(QChar::ParagraphSeparator, "\r\n").replace(QChar::LineSeparator, "\r\n");
        mime->setText(text);
        return mime;
    }
};

}  // namespace

// The page has no parent until the constructor adds it to pages_. The account group sits at grid
// cell (0,0), the system group at (0,1), and the form spans row 1 across both columns.
QWidget* TfrmProfileUnit::buildAccessPage() {
    auto* page = new QWidget;
    auto* layout = new QGridLayout(page);
    auto* account = new QGroupBox(" Account information ", page);
    auto* accountForm = new QFormLayout(account);
    login_ = new QLineEdit(account);
    login_->setObjectName("txtProUnit_Login");
    password_ = new QLineEdit(account);
    password_->setObjectName("txtProUnit_Password");
    password_->setEchoMode(QLineEdit::Password);
    accountForm->addRow("Name :", login_);
    accountForm->addRow("Password :", password_);
    layout->addWidget(account, 0, 0);

    auto* system = new QGroupBox(" Operating system ", page);
    auto* systemLayout = new QVBoxLayout(system);
    windows_ = new QRadioButton("Windows", system);
    windows_->setObjectName("radProUnit_Win");
    linux_ = new QRadioButton("Linux / FreeBSD", system);
    linux_->setObjectName("radProUnit_Linux");
    systemLayout->addWidget(windows_);
    systemLayout->addWidget(linux_);
    layout->addWidget(system, 0, 1);
    // Only a click fills in the default address; setting the buttons from a record does not.
    // A server kind fills in its default address; without one, what was typed stays.
    auto useDefault = [this](bool windows) {
        // defaultScriptUrl is asked for the chosen server kind on each click, so switching kinds
        // replaces the address.
        const QString url = FromBytes(ws_.defaultScriptUrl(windows));
        if (!url.isEmpty()) url_->setText(url);
    };
    connect(windows_, &QRadioButton::clicked, this, [useDefault] { useDefault(true); });
    connect(linux_, &QRadioButton::clicked, this, [useDefault] { useDefault(false); });

    auto* form = new QFormLayout;
    id_ = new QLineEdit(page);
    id_->setObjectName("txtProUnit_ID");
    // Read-only (an existing profile's ID) looks it: the window's colour, no frame of an input.
    id_->setStyleSheet("QLineEdit[readOnly=\"true\"] { background: palette(window); color: palette(dark); }");
    url_ = new QLineEdit(page);
    url_->setObjectName("txtProUnit_URL");
    comment_ = new QPlainTextEdit(page);
    comment_->setTabChangesFocus(true);  // Tab goes on to the next field
    comment_->setObjectName("txtProUnit_Comment");
    form->addRow("Profile ID :", id_);
    form->addRow("Script URL :", url_);
    urlWarning_ = new QLabel(page);
    urlWarning_->setObjectName("lblProUnit_URLWarning");
    urlWarning_->setWordWrap(true);
    urlWarning_->setStyleSheet("color: #a04000");
    urlWarning_->hide();
    form->addRow("", urlWarning_);
    // textChanged also fires when run() sets the stored URL, so the warning matches a loaded
    // profile as well as typing. An empty warning hides the label.
    connect(url_, &QLineEdit::textChanged, this, [this](const QString& text) {
        const std::string warning = InsecureUrlWarning(ToBytes(text));
        urlWarning_->setText(FromBytes(warning));
        urlWarning_->setVisible(!warning.empty());
    });
    form->addRow("Comment :", comment_);
    layout->addLayout(form, 1, 0, 1, 2);
    return page;
}

// A table of form_.structure lines: tag in column 0, given name in column 1. Clicking a row opens
// it in the edit panel below. Moving through the rows by keyboard does not emit itemClicked; Enter
// reaches openField through the constructor's handler instead.
QWidget* TfrmProfileUnit::buildStructurePage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    fields_ = new QTreeWidget(page);
    fields_->setObjectName("lvProUnit_Fields");
    fields_->setHeaderLabels({"Field tag", "Given name"});
    fields_->setRootIsDecorated(false);
    fields_->setColumnWidth(0, 160);
    fields_->setAlternatingRowColors(true);
    // Grid lines, as a table of fields has them.
    // Grid lines; a styled item paints its own selection, so the selected row says how in full.
    fields_->setStyleSheet(
        "QTreeWidget::item { border-right: 1px solid #d5dbe6; border-bottom: 1px solid #d5dbe6; }"
        "QTreeWidget::item:selected { background: palette(highlight); color: palette(highlighted-text); }");
    connect(fields_, &QTreeWidget::itemClicked, this, [this] { fieldClicked(); });
    layout->addWidget(fields_, 1);

    auto* bottom = new QWidget(page);
    auto* stack = new QGridLayout(bottom);
    stack->setContentsMargins(0, 0, 0, 0);
    // The edit panel and the instruction share grid cell (0,0); run() and fieldClicked() show one
    // and hide the other.
    editPanel_ = new QWidget(bottom);
    editPanel_->setObjectName("panEditField");
    auto* edit = new QGridLayout(editPanel_);
    fieldTag_ = new QLineEdit(editPanel_);
    fieldTag_->setObjectName("txtFormStr_ID");
    fieldTag_->setReadOnly(true);
    // Shown, not edited: Tab passes it by; a click still reaches it to copy the tag.
    fieldTag_->setFocusPolicy(Qt::ClickFocus);
    fieldName_ = new QLineEdit(editPanel_);
    fieldName_->setObjectName("txtFormStr_Name");
    auto* save = PictureButton(editPanel_, "lbSaveChg", ButtonKind::Save);
    save->setToolTip("Save the given name");
    edit->addWidget(new QLabel("Field tag :", editPanel_), 0, 0);
    edit->addWidget(fieldTag_, 0, 1);
    edit->addWidget(new QLabel("Given name :", editPanel_), 1, 0);
    edit->addWidget(fieldName_, 1, 1);
    edit->addWidget(save, 1, 2);
    // The button saves only the given name; the tag box is read-only.
    connect(save, &ImageButton::clicked, this, &TfrmProfileUnit::saveField);
    instruction_ = new QLabel("To edit a field click on its tag", bottom);
    instruction_->setObjectName("panInstruction");
    instruction_->setAlignment(Qt::AlignCenter);
    instruction_->setStyleSheet("QLabel { background: #fffbdc; border: 1px solid #c9bf8a; padding: 8px; }");
    stack->addWidget(editPanel_, 0, 0);
    stack->addWidget(instruction_, 0, 0);
    layout->addWidget(bottom);
    return page;
}

QWidget* TfrmProfileUnit::buildCodesPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* choice = new QHBoxLayout;
    subscribe_ = new QRadioButton("Subscription form", page);
    subscribe_->setObjectName("rbSubscribe");
    unsubscribe_ = new QRadioButton("Unsubscribtion form", page);
    unsubscribe_->setObjectName("rbUnsubscribe");
    choice->addWidget(subscribe_);
    choice->addWidget(unsubscribe_);
    choice->addStretch();
    layout->addLayout(choice);
    // Editable, so that the code can be adjusted before it is copied; copied with the code's own
    // CR LF line ends.
    codes_ = new CrLfTextEdit(page);
    // Tab moves on rather than inserting a tab into the code.
    codes_->setTabChangesFocus(true);
    codes_->setObjectName("txtFormCodes");
    // Without wrapping, each generated line of code shows as one line.
    codes_->setLineWrapMode(QPlainTextEdit::NoWrap);
    codes_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(codes_, 1);
    // What the script's configuration needs of this profile: its link secret and, with sealing,
    // its public key.
    auto* configTitle = new QLabel("Lines for the site script's configuration (listora.config.php):", page);
    layout->addWidget(configTitle);
    scriptConfig_ = new QPlainTextEdit(page);
    scriptConfig_->setTabChangesFocus(true);
    scriptConfig_->setObjectName("txtScriptConfig");
    scriptConfig_->setReadOnly(true);
    // Breaking anywhere lets a long unbroken key fill whole lines instead of running off the side.
    scriptConfig_->setWordWrapMode(QTextOption::WrapAnywhere);  // a long key shows whole
    // Four text lines plus 12 pixels for the frame.
    scriptConfig_->setFixedHeight(scriptConfig_->fontMetrics().lineSpacing() * 4 + 12);
    layout->addWidget(scriptConfig_);
    seal_ = new QCheckBox("Seal what the site stores, so that only this program can read the addresses", page);
    seal_->setObjectName("cbSealRecords");
    layout->addWidget(seal_);
    // clicked, not toggled, so showScriptConfig's setChecked does not re-enter here.
    // showScriptConfig reloads the sealing state from the profile's keys, so after a failed
    // setSealing the box springs back to what is stored.
    connect(seal_, &QCheckBox::clicked, this, [this](bool on) {
        try {
            ws_.setSealing(on);
        } catch (const FileError& e) {
            msgBox_->SayText("mistake", FromBytes(e.what()));
        }
        showScriptConfig();
    });
    connect(subscribe_, &QRadioButton::clicked, this, [this] { showCode(true); });
    connect(unsubscribe_, &QRadioButton::clicked, this, [this] { showCode(false); });
    return page;
}

// The combo item orders must match the index mapping in showMailbox and gatherMailbox: IMAP 0 and
// POP3 1; TLS 0, STARTTLS 1 and None 2.
QWidget* TfrmProfileUnit::buildMailboxPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* note = new QLabel(
        "The mailbox where the delivery reports of this profile's sends arrive (the "
        "sender's own, or one kept for bounces). \"Check for bounces\" reads it: a hard "
        "bounce suppresses the address, soft ones suppress it at the limit below. Leave the "
        "host empty for none.",
        page);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* form = new QFormLayout;
    // Captures page and form by reference; it is used only while this function runs. Each call
    // stores the new box in the given member pointer and adds a labelled row.
    auto field = [&](QLineEdit*& edit, const char* name, const QString& caption, const QString& placeholder = {}) {
        edit = new QLineEdit(page);
        edit->setObjectName(name);
        edit->setPlaceholderText(placeholder);
        form->addRow(caption, edit);
    };
    auto* kind = new QHBoxLayout;
    mbProtocol_ = new QComboBox(page);
    mbProtocol_->setObjectName("cbMailboxProtocol");
    mbProtocol_->addItems({"IMAP", "POP3"});
    mbSecurity_ = new QComboBox(page);
    mbSecurity_->setObjectName("cbMailboxSecurity");
    mbSecurity_->addItems({"TLS", "STARTTLS", "None"});
    kind->addWidget(mbProtocol_);
    kind->addWidget(new QLabel("Security :", page));
    kind->addWidget(mbSecurity_);
    kind->addStretch();
    form->addRow("Protocol :", kind);
    field(mbHost_, "txtMailboxHost", "Host :", "imap.example.com");
    // An empty port shows this placeholder; showMailbox leaves the box empty for a port of 0.
    field(mbPort_, "txtMailboxPort", "Port :", "the protocol's own");
    field(mbLogin_, "txtMailboxLogin", "Login :");
    field(mbPassword_, "txtMailboxPassword", "Password :");
    mbPassword_->setEchoMode(QLineEdit::Password);
    field(mbFolder_, "txtMailboxFolder", "Folder :", "INBOX");
    field(mbHandled_, "txtMailboxHandled", "Move handled to :", "Handled bounces");
    field(mbAddress_, "txtMailboxAddress", "Its address :", "bounces@example.com (for \"Check deliverability\")");
    auto* soft = new QHBoxLayout;
    // The soft-bounce limit and days are plain text boxes; gatherMailbox passes their text to
    // SetMailboxOption, which parses it.
    mbSoftLimit_ = new QLineEdit(page);
    mbSoftLimit_->setObjectName("txtMailboxSoftLimit");
    mbSoftLimit_->setMaximumWidth(50);
    mbSoftDays_ = new QLineEdit(page);
    mbSoftDays_->setObjectName("txtMailboxSoftDays");
    mbSoftDays_->setMaximumWidth(50);
    soft->addWidget(mbSoftLimit_);
    soft->addWidget(new QLabel("soft bounces within", page));
    soft->addWidget(mbSoftDays_);
    soft->addWidget(new QLabel("days suppress an address", page));
    soft->addStretch();
    form->addRow("Limit :", soft);
    layout->addLayout(form);
    layout->addStretch();
    // POP3 has no folders: they are IMAP's alone.
    connect(mbProtocol_, &QComboBox::currentIndexChanged, this, [this](int index) {
        mbFolder_->setEnabled(index == 0);
        mbHandled_->setEnabled(index == 0);
    });
    return page;
}

}  // namespace listora::gui
