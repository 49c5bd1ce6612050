// TformFormOutgoingSet: the editor of one outgoing server, with its connection options.
#pragma once

#include "gui/ui/answer.h"

#include <QDialog>

#include "core/smtp/smtp_list.h"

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
    // Shows `input` under `caption`; on Ok `input` holds what the user confirmed.
    Answer run(const QString& caption, SmtpServerInput& input);

private:
    SmtpServerInput gather() const;
    void ok();

    TformMsgBox* msgBox_;
    Answer result_ = Answer::Cancel;
    QLineEdit *name_, *host_, *port_, *login_, *password_, *sender_;
    QCheckBox* active_;
    QComboBox* security_;
    QCheckBox* keep_;
    QSpinBox* connections_;
    QLineEdit* rate_;
    QLineEdit* perHour_;
    QLineEdit* perDay_;
    QLineEdit* perConnection_;
    QCheckBox *chunking_, *useInSends_;
    QSpinBox *window_, *weight_;
    SmtpServerInput base_;  // the input the dialog was opened with
};

}  // namespace listora::gui
