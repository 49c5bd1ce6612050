/*
 * Runs the start-up dialog in which the user picks how to begin: add a profile, open the last used
 * one, or pick one from the list. prepare() fills the list and sets which options are enabled and
 * chosen; run() then blocks and returns a string: "newprofile", "lastused", the chosen profile ID,
 * or "quit". The settings are held only while run() is active, so that ok() can store the skip
 * flag before accepting. Enter goes to ok() and Escape or Cancel give "quit".
 */
#include "gui/app/start_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/store/general_settings.h"
#include "core/store/profile_unit.h"
#include "gui/ui/FormMsgBox.h"
#include "gui/ui/text_codec.h"

namespace listora::gui {

StartDialog::StartDialog(QWidget* parent, TformMsgBox* msgBox) : QDialog(parent), msgBox_(msgBox) {
    setObjectName("StartDialog");
    setWindowTitle("Listora");
    setModal(true);
    resize(430, 360);

    auto* layout = new QVBoxLayout(this);
    auto* box = new QGroupBox(" Make a selection ", this);
    auto* boxLayout = new QVBoxLayout(box);
    group_ = new QButtonGroup(this);
    const char* names[3] = {"rbModeProfile1", "rbModeProfile2", "rbModeProfile3"};
    const char* captions[3] = {"Add new profile", "Open last used profile", "Select profile from the list"};
    for (int i = 0; i < 3; ++i) {
        options_[i] = new QRadioButton(captions[i], box);
        options_[i]->setObjectName(names[i]);
        // Button ids 0 to 2 match the indices of options_.
        group_->addButton(options_[i], i);
        boxLayout->addWidget(options_[i]);
    }
    layout->addWidget(box);

    layout->addWidget(new QLabel("Profiles : ", this));
    list_ = new QTreeWidget(this);
    list_->setObjectName("lvProList_List");
    list_->setColumnCount(2);
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    list_->setColumnWidth(0, 75);
    list_->setAllColumnsShowFocus(true);
    // Pressing a row switches the choice to "Select profile from the list".
    connect(list_, &QTreeWidget::itemPressed, this, [this] { rowClicked(); });
    layout->addWidget(list_, 1);

    skip_ = new QCheckBox("Skip this form next time and open last used profile", this);
    skip_->setObjectName("cbDontShowForm");
    // Hidden, so the user cannot tick it here, yet ok() still stores its state.
    skip_->hide();
    layout->addWidget(skip_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* okButton = new QPushButton("OK", this);
    okButton->setObjectName("btnOK");
    // Neither button is the default, so Enter reaches keyPressEvent and goes through ok()'s
    // checks.
    okButton->setAutoDefault(false);
    auto* cancelButton = new QPushButton("Cancel", this);
    cancelButton->setObjectName("btnCancel");
    cancelButton->setAutoDefault(false);
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);
    connect(okButton, &QPushButton::clicked, this, &StartDialog::ok);
    connect(cancelButton, &QPushButton::clicked, this, [this] {
        result_ = "quit";
        reject();
    });
}

void StartDialog::clearOptions() {
    // An exclusive group will not uncheck its checked button, so exclusivity is lifted while every
    // option is cleared.
    group_->setExclusive(false);
    for (QRadioButton* option : options_) option->setChecked(false);
    group_->setExclusive(true);
}

void StartDialog::prepare(const Lines& profiles, const std::string& lastUsedId) {
    lastUsedId_ = lastUsedId;
    clearOptions();
    list_->clear();
    for (QRadioButton* option : options_) option->setEnabled(true);
    list_->setEnabled(true);
    // With no profiles, only "Add new profile" stays enabled, and it is already chosen.
    if (profiles.empty()) {
        options_[0]->setChecked(true);
        options_[1]->setEnabled(false);
        options_[2]->setEnabled(false);
        list_->setEnabled(false);
        return;
    }
    for (const std::string& line : profiles) {
        auto* item = new QTreeWidgetItem(list_);
        item->setText(0, FromBytes(ProfileIdOf(line)));
        // The whole comment on one row, its lines apart by " / "; the tooltip shows it as written.
        const QString comment = FromBytes(ProfileRecordOf(line).comment);
        QString oneRow = comment;
        // Every line ending becomes "\n" and empty lines are dropped, e.g. "a\r\nb\r\rc" shows as
        // "a / b / c".
        oneRow.replace("\r\n", "\n").replace('\r', '\n');
        item->setText(1, oneRow.split('\n', Qt::SkipEmptyParts).join(" / "));
        item->setToolTip(1, comment);
    }
    // With a last used ID that option is chosen; without one it is disabled and the list option is
    // chosen instead.
    if (!lastUsedId.empty()) {
        options_[1]->setChecked(true);
    } else {
        options_[2]->setChecked(true);
        options_[1]->setEnabled(false);
    }
}

QString StartDialog::run(GeneralSettings& settings) {
    settings_ = &settings;
    // Any way of closing other than OK leaves "quit".
    result_ = "quit";
    // No row starts current, so the list option needs a click before OK succeeds.
    list_->setCurrentItem(nullptr);
    list_->clearSelection();
    exec();
    // Cleared after exec() so ok() cannot write to settings outside a run.
    settings_ = nullptr;
    return result_;
}

void StartDialog::rowClicked() {
    // A press that left no current item changes no option.
    if (!list_->currentItem()) return;
    clearOptions();
    options_[2]->setChecked(true);
}

void StartDialog::ok() {
    if (options_[0]->isChecked()) {
        result_ = "newprofile";
    } else if (options_[1]->isChecked()) {
        if (lastUsedId_.empty()) {
            msgBox_->Say("mistake", "msg-Trial04");
            return;
        }
        result_ = "lastused";
    } else if (options_[2]->isChecked()) {
        QTreeWidgetItem* row = list_->currentItem();
        // The row must be both current and selected, so a current row whose selection was cleared
        // is refused.
        if (!row || !row->isSelected()) {
            msgBox_->Say("mistake", "msg-Trial05");
            return;
        }
        // The result is the profile ID shown in column 0.
        result_ = row->text(0);
    } else {
        return;  // nothing chosen: there is nothing to do
    }
    // The skip flag is written only on a successful OK.
    if (settings_) settings_->setSkipStartDialog(skip_->isChecked());
    accept();
}

void StartDialog::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        ok();
    } else if (e->key() == Qt::Key_Escape) {
        result_ = "quit";
        reject();
    } else {
        QDialog::keyPressEvent(e);
    }
}

}  // namespace listora::gui
