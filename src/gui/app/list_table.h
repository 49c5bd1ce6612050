// The main window's table: one row a list line, a check box in front, grid lines. The focused
// row ("current record") is the one clicked last; a refill leaves none, and taking the keyboard
// focus does not pick one.
#pragma once

#include <QTableView>

namespace listora::gui {

class ListTable : public QTableView {
    Q_OBJECT
public:
    explicit ListTable(QWidget* parent = nullptr);
    // The focused row, or -1.
    int focusedRow() const;
    void clearFocusedRow();

protected:
    void focusInEvent(QFocusEvent* e) override;
};

}  // namespace listora::gui
