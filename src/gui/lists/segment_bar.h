// SegmentBar: the filter bar over the subscribers' table. The user builds a rule of conditions
// (a field, an operator, a value), sees how many subscribers it takes, ticks them, and keeps the
// rule as a segment of the profile; a kept segment can be taken up again. The count is made off
// the user-interface thread, so that a list of a million stays responsive.
#pragma once

#include <QWidget>
#include <vector>

#include "core/segments.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace listora {
class Workspace;
}

namespace listora::gui {

class TformMsgBox;

class SegmentBar : public QWidget {
    Q_OBJECT
public:
    SegmentBar(QWidget* parent, Workspace& ws, TformMsgBox* msgBox);
    // Fills the fields from the open profile's form and the saved segments; clears the rule.
    void reset();
    // The rule as it stands: the conditions added, and the one being written when it is whole.
    Segment rule() const;
    void setMessageBox(TformMsgBox* msgBox) { msgBox_ = msgBox; }
    // Counts again (the list changed).
    void refresh() { recount(); }
    // The last count made (-1 while one is under way).
    long matching() const { return matching_; }
    // The rows the last count found, and whether a rule made them (without one: every row).
    const std::vector<std::size_t>& matchingRows() const { return rows_; }
    bool hasRule() const { return !rule().conditions.empty(); }

signals:
    void tickRows(const std::vector<std::size_t>& rows);
    void counted();

private:
    void fillOperators();
    void fillSaved();
    std::optional<SegmentCondition> pending() const;
    void recount();
    void addCondition();
    void saveSegment();
    void takeSaved(int index);

    Workspace& ws_;
    TformMsgBox* msgBox_;
    QComboBox* saved_;
    QComboBox* field_;
    QComboBox* op_;
    QLineEdit* value_;
    QComboBox* match_;
    QLabel* rule_;
    QLabel* count_;
    QTimer* typing_;
    std::vector<SegmentCondition> conditions_;
    std::vector<std::size_t> rows_;
    long matching_ = 0;
    int generation_ = 0;
};

}  // namespace listora::gui
