#include "mail/formLogFile.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/artwork.h"
#include "ui/text_codec.h"

namespace listora::gui {

TfrmLogFile::TfrmLogFile(QWidget* parent) : QDialog(parent) {
    setObjectName("TfrmLogFile");
    setWindowTitle("Log file");
    setModal(true);
    resize(380, 320);
    auto* layout = new QVBoxLayout(this);
    list_ = new QListWidget(this);
    list_->setObjectName("lvLogList");
    list_->setStyleSheet("QListWidget::item { border-bottom: 1px solid #e0e0e0; }");
    layout->addWidget(list_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("btnOK");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

void TfrmLogFile::run(const Lines& lines) {
    list_->clear();
    const QIcon icon(ProgramImages().pixmap(Img::Unsubscriber));
    for (const std::string& line : lines) new QListWidgetItem(icon, FromBytes(line), list_);
    exec();
}

QStringList TfrmLogFile::rows() const {
    QStringList rows;
    for (int i = 0; i < list_->count(); ++i) rows << list_->item(i)->text();
    return rows;
}

}  // namespace listora::gui
