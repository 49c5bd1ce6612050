// TformReplyTags: "AVAILABLE TAGS", the personalisation tags of the open profile's form fields.
#pragma once

#include "gui/ui/answer.h"

#include <QDialog>

#include "core/text/strings.h"

class QTreeWidget;

namespace listora::gui {

class TformMsgBox;

class TformReplyTags : public QDialog {
    Q_OBJECT
public:
    TformReplyTags(QWidget* parent, TformMsgBox* msgBox);
    // Ok with the picked tag in tag(), or Cancel.
    Answer run(const Lines& structure);
    QString tag() const { return tag_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void ok();

    TformMsgBox* msgBox_;
    QTreeWidget* list_;
    QString tag_;
};

}  // namespace listora::gui
