// TfrmEditRecord ("EDIT RECORD"): the form fields of one subscriber; TfrmEditField edits one value.
#pragma once

#include "gui/ui/answer.h"

#include <QDialog>
#include <vector>

#include "core/lists/record_editor.h"

class QLineEdit;
class QTreeWidget;

namespace listora::gui {

class ImageButton;

class TfrmEditField : public QDialog {
    Q_OBJECT
public:
    explicit TfrmEditField(QWidget* parent);
    // Ok with the new value in `value`, or Cancel.
    Answer run(const QString& name, QString& value);

private:
    QLineEdit* name_;
    QLineEdit* value_;
};

class TfrmEditRecord : public QDialog {
    Q_OBJECT
public:
    TfrmEditRecord(QWidget* parent, TfrmEditField* fieldEditor);
    // Edits `rows` modally; Ok (rows changed as shown) or Cancel.
    Answer run(std::vector<FieldRow>& rows);
    void editRow(int row);

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void fill();

    TfrmEditField* fieldEditor_;
    QTreeWidget* table_;
    ImageButton* edit_;
    std::vector<FieldRow> rows_;
};

}  // namespace listora::gui
