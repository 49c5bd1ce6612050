#include "server/formProfileUnit.h"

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
#include <QStyle>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTextOption>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "server/form_codes.h"
#include "server/script_client.h"
#include "store/site_keys.h"
#include "text/text_file.h"
#include "store/field_structure.h"
#include "text/strings.h"
#include "ui/FormHintArea.h"
#include "ui/FormMsgBox.h"
#include "ui/artwork.h"
#include "ui/enter_confirms.h"
#include "ui/image_button.h"
#include "ui/page_button.h"
#include "ui/text_codec.h"

namespace listora::gui {

namespace {

class CrLfTextEdit : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    QMimeData* createMimeDataFromSelection() const override {
        auto* data = new QMimeData;
        QString text = textCursor().selectedText();
        text.replace(QChar::ParagraphSeparator, "\r\n").replace(QChar::LineSeparator, "\r\n");
        data->setText(text);
        return data;
    }
};

}  // namespace
namespace {

const char* const kPageNames[4] = {"GENERAL SETTINGS", "FORM STRUCTURE", "WEB FORM CODES", "BOUNCE MAILBOX"};
const char* const kNavy = "#0b1f5c";

}  // namespace

TfrmProfileUnit::TfrmProfileUnit(QWidget* parent, Workspace& ws, TformMsgBox* msgBox, TformHintArea* hintArea)
    : QDialog(parent), ws_(ws), msgBox_(msgBox), hintArea_(hintArea) {
    setObjectName("TfrmProfileUnit");
    setModal(true);
    resize(540, 470);

    auto* layout = new QVBoxLayout(this);
    topBar_ = new QWidget(this);
    topBar_->setObjectName("panWorkAreaControl");
    buildTopBar(topBar_);
    layout->addWidget(topBar_);

    pages_ = new QStackedWidget(this);
    pages_->addWidget(buildAccessPage());
    pages_->addWidget(buildStructurePage());
    pages_->addWidget(buildCodesPage());
    pages_->addWidget(buildMailboxPage());
    layout->addWidget(pages_, 1);

    const OkCancel buttons = OkCancelRow(this);
    layout->addLayout(buttons.row);
    connect(buttons.ok, &ImageButton::clicked, this, &TfrmProfileUnit::ok);
    connect(buttons.cancel, &ImageButton::clicked, this, &QDialog::reject);

    // Enter saves wherever it is pressed. The key is used up either way: going on to each parent
    // it would save, and refuse, once for each.
    ConfirmOnEnter(this, [this] {
        ok();
        return true;
    });
}

void TfrmProfileUnit::buildTopBar(QWidget* bar) {
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet("QWidget#panWorkAreaControl { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                       "stop:0 #a9c1ea, stop:1 #7d9fd8); border-radius: 4px; }");
    auto* grid = new QGridLayout(bar);
    const char* names[kPages] = {"lblBtn_01", "lblBtn_02", "lblBtn_03", "lblBtn_04"};
    const char* captions[kPages] = {"Server access", "Form structure", "Form codes", "Bounce mailbox"};
    const char* hints[kPages] = {"Server access parameters", "Specification of tags in the form",
                                 "Codes for an HTML web form", "Where the delivery reports of your sends arrive"};
    for (int i = 0; i < kPages; ++i) {
        buttons_[i] = new PageButton(captions[i], bar);
        buttons_[i]->setObjectName(names[i]);
        buttons_[i]->setToolTip(hints[i]);
        grid->addWidget(buttons_[i], 0, i);
        connect(buttons_[i], &PageButton::clicked, this, [this, i] { showPage(i); });
        connect(buttons_[i], &PageButton::entered, this, [this, i] { hover(i, true); });
        connect(buttons_[i], &PageButton::left, this, [this, i] { hover(i, false); });
    }
    curMode_ = new QLabel(kPageNames[0], bar);
    curMode_->setObjectName("lbCurMode");
    curMode_->setStyleSheet(QString("color: %1; font-weight: bold; font-size: 14px;").arg(kNavy));
    grid->addWidget(curMode_, 1, 0, 1, 2);
    hint_ = new QCheckBox("Hint activation", bar);
    hint_->setObjectName("cbHint");
    grid->addWidget(hint_, 1, 2, 1, 2, Qt::AlignRight);
}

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
    connect(url_, &QLineEdit::textChanged, this, [this](const QString& text) {
        const std::string warning = InsecureUrlWarning(ToBytes(text));
        urlWarning_->setText(FromBytes(warning));
        urlWarning_->setVisible(!warning.empty());
    });
    form->addRow("Comment :", comment_);
    layout->addLayout(form, 1, 0, 1, 2);
    return page;
}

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
    fields_->setStyleSheet("QTreeWidget::item { border-right: 1px solid #d5dbe6; border-bottom: 1px solid #d5dbe6; }");
    connect(fields_, &QTreeWidget::itemClicked, this, [this] { fieldClicked(); });
    layout->addWidget(fields_, 1);

    auto* bottom = new QWidget(page);
    auto* stack = new QGridLayout(bottom);
    stack->setContentsMargins(0, 0, 0, 0);
    editPanel_ = new QWidget(bottom);
    editPanel_->setObjectName("panEditField");
    auto* edit = new QGridLayout(editPanel_);
    fieldTag_ = new QLineEdit(editPanel_);
    fieldTag_->setObjectName("txtFormStr_ID");
    fieldTag_->setReadOnly(true);
    fieldName_ = new QLineEdit(editPanel_);
    fieldName_->setObjectName("txtFormStr_Name");
    auto* save = PictureButton(editPanel_, "lbSaveChg", ButtonKind::Save);
    save->setToolTip("Save the given name");
    edit->addWidget(new QLabel("Field tag :", editPanel_), 0, 0);
    edit->addWidget(fieldTag_, 0, 1);
    edit->addWidget(new QLabel("Given name :", editPanel_), 1, 0);
    edit->addWidget(fieldName_, 1, 1);
    edit->addWidget(save, 1, 2);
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
    codes_->setTabChangesFocus(true);
    codes_->setObjectName("txtFormCodes");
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
    scriptConfig_->setWordWrapMode(QTextOption::WrapAnywhere);  // a long key shows whole
    scriptConfig_->setFixedHeight(scriptConfig_->fontMetrics().lineSpacing() * 4 + 12);
    layout->addWidget(scriptConfig_);
    seal_ = new QCheckBox("Seal what the site stores, so that only this program can read the addresses", page);
    seal_->setObjectName("cbSealRecords");
    layout->addWidget(seal_);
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

QWidget* TfrmProfileUnit::buildMailboxPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* note = new QLabel("The mailbox where the delivery reports of this profile's sends arrive (the "
                            "sender's own, or one kept for bounces). \"Check for bounces\" reads it: a hard "
                            "bounce suppresses the address, soft ones suppress it at the limit below. Leave the "
                            "host empty for none.",
                            page);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* form = new QFormLayout;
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
    field(mbPort_, "txtMailboxPort", "Port :", "the protocol's own");
    field(mbLogin_, "txtMailboxLogin", "Login :");
    field(mbPassword_, "txtMailboxPassword", "Password :");
    mbPassword_->setEchoMode(QLineEdit::Password);
    field(mbFolder_, "txtMailboxFolder", "Folder :", "INBOX");
    field(mbHandled_, "txtMailboxHandled", "Move handled to :", "Handled bounces");
    field(mbAddress_, "txtMailboxAddress", "Its address :", "bounces@example.com (for \"Check deliverability\")");
    auto* soft = new QHBoxLayout;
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

void TfrmProfileUnit::showMailbox(const BounceMailbox& m) {
    mbProtocol_->setCurrentIndex(m.protocol == "pop3" ? 1 : 0);
    mbSecurity_->setCurrentIndex(m.security == "starttls" ? 1 : m.security == "none" ? 2 : 0);
    mbHost_->setText(FromBytes(m.host));
    mbPort_->setText(m.port ? QString::number(m.port) : QString());
    mbLogin_->setText(FromBytes(m.login));
    mbPassword_->setText(FromBytes(m.password));
    mbFolder_->setText(FromBytes(m.folder));
    mbHandled_->setText(FromBytes(m.handledFolder));
    mbAddress_->setText(FromBytes(m.address));
    mbSoftLimit_->setText(QString::number(m.softLimit));
    mbSoftDays_->setText(QString::number(m.softDays));
}

BounceMailbox TfrmProfileUnit::gatherMailbox() const {
    BounceMailbox m;
    const std::pair<const char*, std::string> values[] = {
        {"protocol", mbProtocol_->currentIndex() == 1 ? "pop3" : "imap"},
        {"security", mbSecurity_->currentIndex() == 1 ? "starttls" : mbSecurity_->currentIndex() == 2 ? "none" : "tls"},
        {"host", ToBytes(mbHost_->text())},
        {"port", ToBytes(mbPort_->text())},
        {"login", ToBytes(mbLogin_->text())},
        {"password", ToBytes(mbPassword_->text())},
        {"folder", ToBytes(mbFolder_->text())},
        {"handled-folder", ToBytes(mbHandled_->text())},
        {"address", ToBytes(mbAddress_->text())},
        {"soft-limit", ToBytes(mbSoftLimit_->text())},
        {"soft-days", ToBytes(mbSoftDays_->text())},
    };
    for (const auto& [name, value] : values) SetMailboxOption(m, name, value);  // throws ConversionError
    return m;
}

QString TfrmProfileUnit::run(EditorMode mode) {
    result_ = "cancel";
    if (mode == EditorMode::Edit && ws_.profileOpen() && ws_.editProfileForm(ws_.openId(), form_)) {
        setWindowTitle("EXISTING PROFILE");
        id_->setReadOnly(true);
        id_->setFocusPolicy(Qt::NoFocus);
        id_->style()->polish(id_);
        (form_.windowsServer ? windows_ : linux_)->setChecked(true);
    } else {
        form_ = ws_.newProfileForm();
        setWindowTitle("NEW PROFILE");
        id_->setReadOnly(false);
        id_->setFocusPolicy(Qt::StrongFocus);
        id_->style()->polish(id_);
        windows_->setChecked(true);
    }
    id_->setText(FromBytes(form_.id));
    login_->setText(FromBytes(form_.login));
    password_->setText(FromBytes(form_.password));
    url_->setText(FromBytes(form_.scriptUrl));
    comment_->setPlainText(FromBytes(form_.comment));
    fillTable();
    BounceMailbox mailbox;
    if (mode == EditorMode::Edit && ws_.profileOpen()) {
        try {
            mailbox = ws_.mailbox();
        } catch (const std::exception& error) {
            msgBox_->SayText("mistake", FromBytes(error.what()));  // shown, and replaced on OK
        }
    }
    showMailbox(mailbox);
    fieldTag_->clear();
    fieldName_->clear();
    codes_->clear();
    editPanel_->hide();
    instruction_->show();
    selectedField_ = -1;
    showPage(0);
    for (auto* b : findChildren<ImageButton*>()) b->resetPicture();
    if (parentWidget()) move(parentWidget()->frameGeometry().center() - rect().center());
    // The first field that can be changed: the ID of a new profile, the account name otherwise.
    (id_->isReadOnly() ? static_cast<QWidget*>(login_) : id_)->setFocus();
    id_->deselect();
    exec();
    hintArea_->hideNote();
    return result_;
}

int TfrmProfileUnit::page() const { return pages_->currentIndex(); }

void TfrmProfileUnit::showPage(int page) {
    pages_->setCurrentIndex(page);
    for (int i = 0; i < kPages; ++i) buttons_[i]->setLook(i == page ? PageButton::Look::Active : PageButton::Look::Normal);
    curMode_->setText(kPageNames[page]);
    curMode_->setStyleSheet(QString("color: %1; font-weight: bold; font-size: 14px;").arg(kNavy));
    if (page == 2) {
        const FormSource source = ws_.formSource(gatherForm());
        subscriptionCode_ = CreateSubscriptionCode(source);
        unsubscriptionCode_ = CreateUnsubscriptionCode(source);
        subscribe_->setChecked(true);
        showCode(true);
        showScriptConfig();
    }
}

void TfrmProfileUnit::showScriptConfig() {
    // The keys belong to a saved profile: a new one gets them once it exists.
    const bool saved = ws_.profileOpen() && id_->isReadOnly() && form_.id == ws_.openId();
    seal_->setEnabled(saved);
    if (!saved) {
        seal_->setChecked(false);
        scriptConfig_->setPlainText("Save the profile first: its lines appear here when you edit it.");
        return;
    }
    try {
        seal_->setChecked(LoadSealKeys(ws_.folder(), ws_.openId()).on);
        scriptConfig_->setPlainText(FromBytes(ws_.siteConfigLines()));
    } catch (const FileError& e) {
        scriptConfig_->setPlainText(FromBytes(e.what()));
    }
}

void TfrmProfileUnit::showCode(bool subscription) {
    codes_->setPlainText(FromBytes(subscription ? subscriptionCode_ : unsubscriptionCode_));
    QFont bold = subscribe_->font(), regular = subscribe_->font();
    bold.setBold(true);
    regular.setBold(false);
    subscribe_->setFont(subscription ? bold : regular);
    unsubscribe_->setFont(subscription ? regular : bold);
}

void TfrmProfileUnit::hover(int button, bool entering) {
    const int active = page();
    if (button != active) {
        buttons_[button]->setLook(entering ? PageButton::Look::Hover : PageButton::Look::Normal);
        curMode_->setText(kPageNames[entering ? button : active]);
        curMode_->setStyleSheet(QString("color: %1; font-weight: bold; font-size: 14px;")
                                    .arg(entering ? "white" : kNavy));
    }
    if (!entering) {
        hintArea_->hideNote();
        return;
    }
    if (!hint_->isChecked()) return;
    const std::string key = "hint" + std::to_string(button + 1) + (button == active ? "-01" : "-02");
    const QString note = FromBytes(ws_.text(key));
    if (note.trimmed().isEmpty()) return;  // no hint for it: no empty box over the fields
    hintArea_->setNote(note);
    const QRect frame = frameGeometry();
    hintArea_->placeAt(frame.x() + frame.width() - hintArea_->width() - 5,
                       frame.y() + topBar_->height() + 25);
    hintArea_->showNote();
}

void TfrmProfileUnit::fillTable() {
    fields_->clear();
    for (const std::string& line : form_.structure) {
        auto* item = new QTreeWidgetItem(fields_);
        item->setText(0, FromBytes(KeyOf(line)));
        const std::size_t eq = line.find('=');
        item->setText(1, eq == std::string::npos ? QString() : FromBytes(std::string_view(line).substr(eq + 1)));
    }
}

void TfrmProfileUnit::fieldClicked() {
    QTreeWidgetItem* item = fields_->currentItem();
    selectedField_ = item ? fields_->indexOfTopLevelItem(item) : -1;
    if (selectedField_ < 0) {
        instruction_->show();
        editPanel_->hide();
        fieldTag_->clear();
        fieldName_->clear();
        return;
    }
    instruction_->hide();
    editPanel_->show();
    fieldTag_->setText(item->text(0));
    fieldName_->setText(item->text(1));
}

void TfrmProfileUnit::saveField() {
    if (selectedField_ < 0 || static_cast<std::size_t>(selectedField_) >= form_.structure.size()) return;
    SetGivenName(form_.structure, static_cast<std::size_t>(selectedField_), ToBytes(fieldTag_->text()),
                 ToBytes(fieldName_->text()));
    fillTable();
}

ProfileForm TfrmProfileUnit::gatherForm() const {
    ProfileForm form = form_;
    form.id = ToBytes(id_->text());
    form.login = ToBytes(login_->text());
    form.password = ToBytes(password_->text());
    form.scriptUrl = ToBytes(url_->text());
    form.comment = ToBytes(comment_->toPlainText());
    form.windowsServer = windows_->isChecked();
    return form;
}

void TfrmProfileUnit::ok() {
    const ProfileForm form = gatherForm();
    // The mailbox's values are checked before anything is saved.
    BounceMailbox mailbox;
    try {
        mailbox = gatherMailbox();
        if (!mailbox.isSet() && !Trim(ToBytes(mbLogin_->text() + mbPassword_->text() + mbAddress_->text())).empty())
            throw ConversionError("the bounce mailbox needs its host");
    } catch (const std::exception& error) {
        msgBox_->SayText("mistake", "The bounce mailbox cannot be saved: " + FromBytes(error.what()) + ".");
        showPage(3);
        mbHost_->setFocus();
        return;
    }
    EditorOutcome outcome;
    try {
        outcome = ws_.saveProfile(form);
    } catch (const std::exception& error) {
        msgBox_->SayText("mistake", FromBytes(error.what()));
        return;
    }
    if (!outcome.ok()) {
        msgBox_->Say("mistake", outcome.key);
        QLineEdit* focus = outcome.focus == ProfileField::Login      ? login_
                           : outcome.focus == ProfileField::Password ? password_
                           : outcome.focus == ProfileField::ScriptUrl ? url_
                                                                      : id_;
        showPage(0);
        focus->setFocus();
        return;
    }
    form_ = form;
    result_ = FromBytes(Trim(form.id));
    try {
        // No file for a profile that has no mailbox and never had one.
        if (mailbox.isSet() || ws_.mailboxOf(Trim(form.id)).isSet()) ws_.setMailbox(mailbox, Trim(form.id));
    } catch (const std::exception& error) {
        msgBox_->SayText("mistake", "The profile was saved, its bounce mailbox not: " + FromBytes(error.what()));
    }
    accept();
}

}  // namespace listora::gui
