/*
 * Builds and drives the modal profile editor: the constructor stacks four pages under a bar of
 * four page buttons and adds the OK/Cancel row, the page shortcuts and the Enter handling. run()
 * loads the open profile (edit) or a fresh form from the Workspace into form_ and the widgets,
 * resets the field editor to page 0, then blocks in exec(). result_ gets a profile ID only when
 * ok() has saved. ok() checks the mailbox values first, then saves the profile and then the
 * mailbox through the Workspace, reporting failures in the message box. form_ is the state the
 * field table edits; gatherForm() copies it and lays the widgets' values over it.
 */
#include "gui/server/formProfileUnit.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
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
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QShortcut>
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

// Indexed by page number 0 to 3, in the same order as the pages in pages_ and the buttons in
// buttons_; curMode_ shows one of them.
const char* const kPageNames[4] = {"GENERAL SETTINGS", "FORM STRUCTURE", "WEB FORM CODES", "BOUNCE MAILBOX"};
const char* const kNavy = "#0b1f5c";

// Whether the user sets a value in `widget`: an editable box, a choice, a tick.
bool TakesValue(const QWidget* widget) {
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) return !edit->isReadOnly();
    if (const auto* text = qobject_cast<const QPlainTextEdit*>(widget)) return !text->isReadOnly();
    return qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractButton*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget);
}

}  // namespace

// The pages must be added in the order of kPageNames and the buttons, because page() returns the
// stack's current index and that index is used into buttons_ and kPageNames.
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

    // ok() calls accept() only when everything was saved, so Cancel, and any failed OK, leaves
    // result_ empty.
    const OkCancel buttons = OkCancelRow(this);
    layout->addLayout(buttons.row);
    connect(buttons.ok, &ImageButton::clicked, this, &TfrmProfileUnit::ok);
    connect(buttons.cancel, &ImageButton::clicked, this, &QDialog::reject);

    // Ctrl+Tab and Ctrl+Page Down go to the next page, with Shift or Page Up to the one before,
    // as in tabbed windows; the pages go round.
    const std::pair<QKeySequence, int> pageKeys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1},
    };
    // The keys leave the focus on the button of the page they show, as pressing that button
    // would: Enter then stays on the page, where Enter in a field of it would save the editor.
    for (const auto& [key, step] : pageKeys) {
        auto* shortcut = new QShortcut(key, this);
        connect(shortcut, &QShortcut::activated, this, [this, step = step] {
            // Adding kPages keeps the left side non-negative, since % on a negative number stays
            // negative in C++: from page 0 with step -1, (0 - 1 + 4) % 4 = 3; from page 3 with
            // step 1, 4 % 4 = 0.
            showPage((page() + step + kPages) % kPages);
            // page() is read after showPage, so the focus goes to the button of the newly shown
            // page.
            buttons_[page()]->setFocus(Qt::ShortcutFocusReason);
        });
    }

    // Enter in a box of what OK saves confirms the editor. In the field table it is for the
    // field: Enter on the given name saves it, Enter on the table opens its row for typing.
    // The form code takes Enter as a new line. Enter anywhere else (a read-only box, a label,
    // a page's background) does nothing: closing the editor from there would be a slip. The
    // key is used up in every case, so that it does not go on to each parent of the box.
    ConfirmOnEnter(this, std::function<bool(QObject*)>([this](QObject* target) {
                       const auto* widget = qobject_cast<const QWidget*>(target);
                       // A target that is not a widget still has the key used up, and nothing
                       // happens.
                       if (!widget) return true;
                       if (widget == fieldName_) {
                           // The name is written into form_.structure and the table is refilled;
                           // the editor stays open.
                           saveField();
                       } else if (widget == fields_ || fields_->isAncestorOf(widget)) {
                           openField();
                       } else if (widget == codes_ || codes_->isAncestorOf(widget)) {
                           // false lets the key through to the code box, which then inserts a line
                           // break.
                           return false;
                       } else if (TakesValue(widget)) {
                           // ok() may return without closing when a check fails, leaving the
                           // editor open with the focus on the faulty field.
                           ok();
                       }
                       return true;
                   }));
}

// Row 0 of the grid holds the four page buttons, one column each; row 1 holds the page caption
// across columns 0 and 1 and the hint box across columns 2 and 3.
void TfrmProfileUnit::buildTopBar(QWidget* bar) {
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(
        "QWidget#panWorkAreaControl { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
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
        // Entering and leaving a button drive hover(), which previews that page's name and shows
        // its hint.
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

// The combo indices must match the item order in buildMailboxPage and the reverse mapping in
// gatherMailbox. Any protocol other than "pop3", empty included, shows IMAP; any security other
// than "starttls" or "none" shows TLS.
void TfrmProfileUnit::showMailbox(const BounceMailbox& m) {
    mbProtocol_->setCurrentIndex(m.protocol == "pop3" ? 1 : 0);
    mbSecurity_->setCurrentIndex(m.security == "starttls" ? 1 : m.security == "none" ? 2 : 0);
    mbHost_->setText(FromBytes(m.host));
    // A port of 0 leaves the box empty, so its placeholder shows.
    mbPort_->setText(m.port ? QString::number(m.port) : QString());
    mbLogin_->setText(FromBytes(m.login));
    mbPassword_->setText(FromBytes(m.password));
    mbFolder_->setText(FromBytes(m.folder));
    mbHandled_->setText(FromBytes(m.handledFolder));
    mbAddress_->setText(FromBytes(m.address));
    mbSoftLimit_->setText(QString::number(m.softLimit));
    mbSoftDays_->setText(QString::number(m.softDays));
}

// Each value goes to SetMailboxOption as typed text, which does the parsing. The first value it
// refuses throws, and the partly filled mailbox is dropped, so nothing half-checked reaches ok().
BounceMailbox TfrmProfileUnit::gatherMailbox() const {
    BounceMailbox m;
    const std::pair<const char*, std::string> values[] = {
        {"protocol", mbProtocol_->currentIndex() == 1 ? "pop3" : "imap"},
        {"security", mbSecurity_->currentIndex() == 1   ? "starttls"
                     : mbSecurity_->currentIndex() == 2 ? "none"
                                                        : "tls"},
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

// result_ is cleared so that a cancelled run returns nothing, even after an earlier run saved. If
// edit mode has no open profile, or editProfileForm fails, the editor falls back to a new profile.
std::optional<QString> TfrmProfileUnit::run(EditorMode mode) {
    result_.reset();
    if (mode == EditorMode::Edit && ws_.profileOpen() && ws_.editProfileForm(ws_.openId(), form_)) {
        setWindowTitle("EXISTING PROFILE");
        id_->setReadOnly(true);
        id_->setFocusPolicy(Qt::NoFocus);
        // Re-polishing makes the style sheet's readOnly property selector take effect after the
        // property changed.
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
    // Only an existing profile's mailbox is loaded. If it fails to load, the default mailbox is
    // shown, and OK then saves whatever the page holds.
    if (mode == EditorMode::Edit && ws_.profileOpen()) {
        try {
            mailbox = ws_.mailbox();
        } catch (const std::exception& error) {
            msgBox_->SayText("mistake", FromBytes(error.what()));  // shown, and replaced on OK
        }
    }
    showMailbox(mailbox);
    // selectedField_ of -1 makes saveField a no-op until a row is chosen again.
    fieldTag_->clear();
    fieldName_->clear();
    codes_->clear();
    editPanel_->hide();
    instruction_->show();
    selectedField_ = -1;
    // Page 0 is shown every time, so the form codes are built only when their page is visited.
    showPage(0);
    for (auto* b : findChildren<ImageButton*>()) b->resetPicture();
    // The dialog is centred on its parent's frame.
    if (parentWidget()) move(parentWidget()->frameGeometry().center() - rect().center());
    // The first field that can be changed: the ID of a new profile, the account name otherwise.
    (id_->isReadOnly() ? static_cast<QWidget*>(login_) : id_)->setFocus();
    id_->deselect();
    exec();
    // A hint note may still be up from a hover when the dialog closes.
    hintArea_->hideNote();
    return result_;
}

int TfrmProfileUnit::page() const {
    return pages_->currentIndex();
}

// page must be 0 to 3; there is no range check before indexing kPageNames. The caption's colour is
// reset to navy because hover() may have left it white.
void TfrmProfileUnit::showPage(int page) {
    pages_->setCurrentIndex(page);
    for (int i = 0; i < kPages; ++i)
        buttons_[i]->setLook(i == page ? PageButton::Look::Active : PageButton::Look::Normal);
    curMode_->setText(kPageNames[page]);
    curMode_->setStyleSheet(QString("color: %1; font-weight: bold; font-size: 14px;").arg(kNavy));
    if (page == 2) {
        // The codes are built from gatherForm(), so unsaved edits on the other pages appear in
        // them. Coming back to the page resets it to the subscription form.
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
        // Only a FileError is caught; its text takes the place of the lines.
        seal_->setChecked(LoadSealKeys(ws_.folder(), ws_.openId()).on);
        scriptConfig_->setPlainText(FromBytes(ws_.siteConfigLines()));
    } catch (const FileError& e) {
        scriptConfig_->setPlainText(FromBytes(e.what()));
    }
}

void TfrmProfileUnit::showCode(bool subscription) {
    // The box is refilled from the stored codes, so changes typed into it are lost when the other
    // form is picked.
    codes_->setPlainText(FromBytes(subscription ? subscriptionCode_ : unsubscriptionCode_));
    QFont bold = subscribe_->font(), regular = subscribe_->font();
    bold.setBold(true);
    regular.setBold(false);
    subscribe_->setFont(subscription ? bold : regular);
    unsubscribe_->setFont(subscription ? regular : bold);
}

// Over a button other than the active one, entering shows that page's name in white and leaving
// restores the active name in navy; the active button keeps its look.
void TfrmProfileUnit::hover(int button, bool entering) {
    const int active = page();
    if (button != active) {
        buttons_[button]->setLook(entering ? PageButton::Look::Hover : PageButton::Look::Normal);
        curMode_->setText(kPageNames[entering ? button : active]);
        curMode_->setStyleSheet(
            QString("color: %1; font-weight: bold; font-size: 14px;").arg(entering ? "white" : kNavy));
    }
    if (!entering) {
        hintArea_->hideNote();
        return;
    }
    if (!hint_->isChecked()) return;
    // The key is "hint", the button number counted from 1, then "-01" over the active page's
    // button or "-02" over another. For example, hovering the second button while page 0 is shown
    // gives "hint2-02".
    const std::string key = "hint" + std::to_string(button + 1) + (button == active ? "-01" : "-02");
    const QString note = FromBytes(ws_.text(key));
    if (note.trimmed().isEmpty()) return;  // no hint for it: no empty box over the fields
    hintArea_->setNote(note);
    const QRect frame = frameGeometry();
    // The note sits 5 pixels inside the dialog's right edge, 25 pixels below the top bar.
    hintArea_->placeAt(frame.x() + frame.width() - hintArea_->width() - 5, frame.y() + topBar_->height() + 25);
    hintArea_->showNote();
}

// Each row's position is its index in form_.structure, which fieldClicked and saveField rely on.
// Column 1 is everything after the first '=': a line "x=A=B" gives "A=B", and a line without '='
// gives an empty name.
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
    // Without a current item, -1 hides the edit panel and shows the instruction again.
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

void TfrmProfileUnit::openField() {
    fieldClicked();
    if (selectedField_ < 0) return;
    // What is typed next is the field's given name.
    fieldName_->setFocus(Qt::OtherFocusReason);
    fieldName_->selectAll();
}

void TfrmProfileUnit::saveField() {
    // The bounds check guards an index that no longer fits the structure. After fillTable the
    // index is kept, so a later save goes to the same row.
    if (selectedField_ < 0 || static_cast<std::size_t>(selectedField_) >= form_.structure.size()) return;
    SetGivenName(form_.structure, static_cast<std::size_t>(selectedField_), ToBytes(fieldTag_->text()),
                 ToBytes(fieldName_->text()));
    fillTable();
}

ProfileForm TfrmProfileUnit::gatherForm() const {
    // The copy keeps everything in form_ that no widget shows, including the structure's given
    // names.
    ProfileForm form = form_;
    form.id = ToBytes(id_->text());
    form.login = ToBytes(login_->text());
    form.password = ToBytes(password_->text());
    form.scriptUrl = ToBytes(url_->text());
    form.comment = ToBytes(comment_->toPlainText());
    form.windowsServer = windows_->isChecked();
    return form;
}

// The mailbox is checked before the profile is saved, so a bad mailbox value saves nothing.
void TfrmProfileUnit::ok() {
    const ProfileForm form = gatherForm();
    // The mailbox's values are checked before anything is saved.
    BounceMailbox mailbox;
    try {
        mailbox = gatherMailbox();
        // A mailbox that is not set, while login, password or address hold more than blanks, is
        // refused. Text that is only spaces trims to empty and passes.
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
        // Any focus other than login, password or script URL goes to the ID box.
        QLineEdit* focus = outcome.focus == ProfileField::Login       ? login_
                           : outcome.focus == ProfileField::Password  ? password_
                           : outcome.focus == ProfileField::ScriptUrl ? url_
                                                                      : id_;
        showPage(0);
        focus->setFocus();
        return;
    }
    // form_ and result_ are set before the mailbox is written, so a failed mailbox write still
    // closes the editor with the profile reported as saved.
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
