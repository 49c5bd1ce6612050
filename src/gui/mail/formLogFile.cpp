/*
 * Shows log lines in a modal list, each optionally followed on a second row by a reason taken from
 * a parallel list. run fills the list, shows the retry button only when asked, and returns whether
 * that button closed the dialog. rows reads back the first row of each item.
 */
#include "gui/mail/formLogFile.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/ui/artwork.h"
#include "gui/ui/text_codec.h"

namespace listora::gui {

TfrmLogFile::TfrmLogFile(QWidget* parent) : QDialog(parent) {
    setObjectName("TfrmLogFile");
    setWindowTitle("Log file");
    setModal(true);
    resize(380, 320);
    auto* layout = new QVBoxLayout(this);
    list_ = new QListWidget(this);
    list_->setObjectName("lvLogList");
    list_->setStyleSheet(
        "QListWidget::item { border-bottom: 1px solid #e0e0e0; }"
        "QListWidget::item:selected { background: palette(highlight); color: palette(highlighted-text); }");
    layout->addWidget(list_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("btnOK");
    retry_ = buttons->addButton("Retry failed", QDialogButtonBox::ActionRole);
    retry_->setObjectName("btnRetryFailed");
    retry_->setToolTip("Send again to the recipients the server refused for now, personalised as the first time");
    // Code 2 is the value run compares exec() against; OK goes through accept, which gives 1, so
    // only this button makes run return true.
    connect(retry_, &QPushButton::clicked, this, [this] { done(2); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

bool TfrmLogFile::run(const Lines& lines, const Lines& reasons, bool offerRetry, const QString& title) {
    setWindowTitle(title);
    list_->clear();
    const QIcon icon(ProgramImages().pixmap(Img::Unsubscriber));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto* item = new QListWidgetItem(icon, FromBytes(lines[i]), list_);
        // reasons may be shorter than lines or hold empty entries; such lines keep a single row
        // and no UserRole data. With 3 lines and 1 reason, only the first item gets a second row.
        if (i < reasons.size() && !reasons[i].empty()) {
            item->setData(Qt::UserRole, FromBytes(reasons[i]));
            item->setText(FromBytes(lines[i]) + "\n    " + FromBytes(reasons[i]));
        }
    }
    retry_->setVisible(offerRetry);
    return exec() == 2;
}

QStringList TfrmLogFile::rows() const {
    QStringList rows;
    // Cutting at the first newline drops the appended reason, so "a@b\n    550 refused" gives back
    // "a@b".
    for (int i = 0; i < list_->count(); ++i) rows << list_->item(i)->text().section('\n', 0, 0);
    return rows;
}

}  // namespace listora::gui
