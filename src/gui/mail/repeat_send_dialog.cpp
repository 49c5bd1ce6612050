/*
 * Asks, in a modal dialog on the stack, whether a letter some recipients already had should go
 * only to the others or to all again. The text gives the counts and, when known, the time of the
 * newest copy. Cancel or closing the window gives RepeatChoice::Cancel; otherwise the checked
 * radio button decides.
 */
#include "gui/mail/repeat_send_dialog.h"

#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "gui/ui/window_places.h"

namespace listora::gui {

namespace {

QString People(std::size_t n) {
    // People(1) gives "1 person" and People(4) gives "4 people".
    return QString("%1 %2").arg(n).arg(n == 1 ? "person" : "people");
}

}  // namespace

RepeatChoice AskRepeatedSend(QWidget* parent, std::size_t had, std::size_t all, std::int64_t newest) {
    QDialog dialog(parent);
    dialog.setObjectName("dlgRepeatedSend");
    dialog.setWindowTitle("This letter went out before");
    RoomForTitle(&dialog);
    auto* layout = new QVBoxLayout(&dialog);
    QString text = QString("%1 of the %2 this letter would go to already had it").arg(had).arg(People(all));
    // A non-positive newest leaves the date out; a positive one is shown in local time.
    if (newest > 0) text += " (last on " + QDateTime::fromSecsSinceEpoch(newest).toString("yyyy-MM-dd HH:mm") + ")";
    auto* label = new QLabel(text + ".", &dialog);
    label->setObjectName("lblRepeated");
    label->setWordWrap(true);
    layout->addWidget(label);
    // With all 10 and had 4, rest is 6 and the first choice reads "Send only to the 6 people who
    // have not had it". With had equal to all it reads "Send to nobody: everyone had it".
    const std::size_t rest = all - had;
    auto* onlyNew = new QRadioButton(
        rest == 0 ? QString("Send to nobody: everyone had it")
                  : QString("Send only to the %1 who %2 not had it").arg(People(rest)).arg(rest == 1 ? "has" : "have"),
        &dialog);
    onlyNew->setObjectName("rbOnlyNew");
    // OnlyNew starts checked, and OK is the default button, so Enter picks it.
    onlyNew->setChecked(true);
    auto* allAgain = new QRadioButton(QString("Send to all %1 again").arg(People(all)), &dialog);
    allAgain->setObjectName("rbAllAgain");
    layout->addWidget(onlyNew);
    layout->addWidget(allAgain);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    onlyNew->setFocus();
    // Anything but Accepted, including closing the window, counts as Cancel.
    if (dialog.exec() != QDialog::Accepted) return RepeatChoice::Cancel;
    return allAgain->isChecked() ? RepeatChoice::AllAgain : RepeatChoice::OnlyNew;
}

}  // namespace listora::gui
