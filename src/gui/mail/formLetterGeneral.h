// TfrmLetterGeneral: "GENERAL MESSAGE SETTINGS", the sender, the subject and the test address of
// the current message.
#pragma once

#include "gui/ui/answer.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;

namespace listora {
struct CurrentMessage;
}

namespace listora::gui {

class TformMsgBox;

class TfrmLetterGeneral : public QDialog {
    Q_OBJECT
public:
    TfrmLetterGeneral(QWidget* parent, CurrentMessage& message, TformMsgBox* msgBox);
    Answer run();

private:
    void ok();

    CurrentMessage& message_;
    TformMsgBox* msgBox_;
    Answer result_ = Answer::Cancel;
    QLineEdit *replyEmail_, *replyName_, *subject_, *testEmail_;
    QCheckBox* listUnsubscribe_;
};

}  // namespace listora::gui
