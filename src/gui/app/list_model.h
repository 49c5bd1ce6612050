// The model of the main window's table over one of the open profile's lists. It keeps nothing
// but the check marks (one byte a row), so a million rows cost a million bytes; the cells are
// read from the list when they are painted.
#pragma once

#include <QAbstractTableModel>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/text/strings.h"

namespace listora::gui {

enum class TableKind { Subscribers, Unsubscribers, Imported };

class ListTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
signals:
    // fill() showed a list (another one, or the same one changed).
    void listShown();

public:
    using QAbstractTableModel::QAbstractTableModel;

    // Shows `list` (which must outlive the model's use of it), every row of it; every check mark is
    // cleared. The
    // first `newTopRows` rows keep the new-record picture even after a save has marked them
    // "old" (the records a check has just put at the top).
    void fill(const Lines* list, TableKind kind, std::size_t newTopRows = 0);
    // An empty table with the subscriber captions.
    void clear();
    // Shows only these rows of the list (in row order), or every row again with nothing. Check
    // marks and the rows the model speaks of elsewhere stay the list's rows.
    void showOnly(const std::vector<std::size_t>* rows);
    bool filtered() const { return filtered_; }
    // The list row shown at table row `viewRow` (-1 for none), and the table row of list row
    // `row` (-1 when it is not shown).
    long listRow(int viewRow) const;
    int viewRow(std::size_t row) const;
    // Ticks every row shown (with a filter, only the rows it shows), or unticks every row.
    void setAllChecked(bool checked);
    bool isChecked(std::size_t row) const { return row < checks_.size() && checks_[row] != 0; }
    void setChecked(std::size_t row, bool checked);
    // Exactly these rows ticked, the others not.
    void setCheckedRows(const std::vector<std::size_t>& rows);
    std::size_t checkedCount() const { return checkedCount_; }
    // The checked rows in row order.
    std::vector<std::size_t> checkedRows() const;
    TableKind kind() const { return kind_; }
    const Lines* list() const { return list_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const Lines* list_ = nullptr;
    TableKind kind_ = TableKind::Subscribers;
    std::vector<std::uint8_t> checks_;
    bool filtered_ = false;
    std::vector<std::size_t> shown_;  // with a filter: the list rows shown, ascending
    std::size_t newTopRows_ = 0;
    std::size_t checkedCount_ = 0;
};

}  // namespace listora::gui
