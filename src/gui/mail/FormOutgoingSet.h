// TformFormOutgoingSet: the editor of one outgoing server, with its connection options.
#pragma once

#include <QDialog>

#include "mail/smtp_list.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

namespace listora::gui {

class TformMsgBox;

class TformFormOutgoingSet : public QDialog {
    Q_OBJECT
public:
    TformFormOutgoingSet(QWidget* parent, TformMsgBox* msgBox);
    // Shows `input` under `caption`; on "ok" `input` holds what the user confirmed.
    QString run(const QString& caption, SmtpServerInput& input);

private:
    SmtpServerInput gather() const;
    void ok();

    TformMsgBox* msgBox_;
    QString result_ = "cancel";
    QLineEdit *name_, *host_, *port_, *login_, *password_, *sender_;
    QCheckBox* active_;
    QComboBox* security_;
    QCheckBox* keep_;
    QSpinBox* connections_;
    QLineEdit* rate_;
    QLineEdit* perHour_;
    QLineEdit* perDay_;
    QLineEdit* perConnection_;
};

}  // namespace listora::gui
