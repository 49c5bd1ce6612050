// TfrmProfileList: "EXISTING PROFILES", the dialog in which the user picks a profile to open.
#pragma once

#include "gui/ui/answer.h"

#include <QDialog>

#include "core/text/strings.h"

class QLabel;
class QTreeWidget;

namespace listora::gui {

class ImageButton;
class TformMsgBox;

class TfrmProfileList : public QDialog {
    Q_OBJECT
public:
    TfrmProfileList(QWidget* parent, TformMsgBox* msgBox);
    // Shows the profiles modally; Ok or Cancel.
    Answer run(const Lines& profiles);
    QString selectedId() const;
    Answer answer() const { return answer_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ok();

    TformMsgBox* msgBox_;
    QLabel* name_;
    QTreeWidget* list_;
    ImageButton* okButton_;
    ImageButton* cancelButton_;
    Answer answer_ = Answer::Cancel;
};

}  // namespace listora::gui
