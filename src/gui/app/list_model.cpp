/*
 * Implements a two-column table model over a list of lines that it does not own, plus one check
 * byte per list row. fill() points the model at a list and resets all marks; showOnly() sets an
 * optional sorted filter, and listRow()/viewRow() translate between table rows and list rows so
 * the check marks stay tied to list rows. Cells and pictures are computed in data() from the line
 * on each paint, and the counter checkedCount_ is kept in step by every method that changes a
 * mark.
 */
#include "gui/app/list_model.h"

#include <algorithm>

#include "core/store/post_unit.h"
#include "gui/ui/artwork.h"
#include "gui/ui/text_codec.h"

namespace listora::gui {
namespace {

// Field indices into a record line: column 0 shows field 1, column 1 field 2, and field 17 holds
// the "new"/"old" status that picks the picture.
constexpr std::size_t kEmail = 1, kName = 2, kStatus = 17;

}  // namespace

void ListTableModel::fill(const Lines* list, TableKind kind, std::size_t newTopRows) {
    beginResetModel();
    list_ = list;
    kind_ = kind;
    newTopRows_ = newTopRows;
    // One mark per list row, all cleared; a null list gives zero rows.
    checks_.assign(list ? list->size() : 0, 0);
    checkedCount_ = 0;
    filtered_ = false;
    shown_.clear();
    endResetModel();
    // The second column's caption depends on the kind, and a model reset does not by itself report
    // header changes, so both sections are announced.
    emit headerDataChanged(Qt::Horizontal, 0, 1);
    emit listShown();
}

void ListTableModel::clear() {
    fill(nullptr, TableKind::Subscribers);
}

// Out-of-range rows are dropped, then the rest are sorted and duplicates removed, e.g. {5, 2, 5,
// 99} over a 10-row list gives shown_ = {2, 5}; viewRow's binary search needs this order.
void ListTableModel::showOnly(const std::vector<std::size_t>* rows) {
    beginResetModel();
    filtered_ = rows != nullptr;
    shown_.clear();
    if (rows)
        for (std::size_t row : *rows)
            if (row < checks_.size()) shown_.push_back(row);
    std::sort(shown_.begin(), shown_.end());
    shown_.erase(std::unique(shown_.begin(), shown_.end()), shown_.end());
    endResetModel();
}

long ListTableModel::listRow(int viewRow) const {
    if (viewRow < 0) return -1;
    const auto at = static_cast<std::size_t>(viewRow);
    // Without a filter, table rows and list rows are the same numbers; with one, table row n is
    // shown_[n].
    if (!filtered_) return at < checks_.size() ? static_cast<long>(at) : -1;
    return at < shown_.size() ? static_cast<long>(shown_[at]) : -1;
}

int ListTableModel::viewRow(std::size_t row) const {
    if (!filtered_) return row < checks_.size() ? static_cast<int>(row) : -1;
    // Binary search in the sorted shown_, e.g. shown_ = {2, 5, 9}: row 5 gives table row 1, row 4
    // gives -1.
    const auto it = std::lower_bound(shown_.begin(), shown_.end(), row);
    return it != shown_.end() && *it == row ? static_cast<int>(it - shown_.begin()) : -1;
}

void ListTableModel::setAllChecked(bool checked) {
    if (checks_.empty()) return;
    const auto mark = static_cast<std::uint8_t>(checked ? 1 : 0);
    // With a filter, ticking touches only the shown rows and counts only those that change;
    // unticking always clears every row, hidden ones included.
    if (filtered_ && checked) {
        for (std::size_t row : shown_) {
            if (checks_[row] == mark) continue;
            checks_[row] = mark;
            ++checkedCount_;
        }
    } else {
        std::fill(checks_.begin(), checks_.end(), mark);
        checkedCount_ = checked ? checks_.size() : 0;
    }
    // One signal for every table row of column 0 refreshes all check boxes shown.
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
}

void ListTableModel::setChecked(std::size_t row, bool checked) {
    if (row >= checks_.size()) return;
    // A call that would not change the mark returns here, which keeps checkedCount_ exact.
    if ((checks_[row] != 0) == checked) return;
    checks_[row] = checked ? 1 : 0;
    checked ? ++checkedCount_ : --checkedCount_;
    // A row hidden by the filter changes its mark without a signal, as no table row shows it.
    if (const int shown = viewRow(row); shown >= 0) {
        const QModelIndex at = index(shown, 0);
        emit dataChanged(at, at, {Qt::CheckStateRole});
    }
}

void ListTableModel::setCheckedRows(const std::vector<std::size_t>& rows) {
    if (checks_.empty()) return;
    std::fill(checks_.begin(), checks_.end(), static_cast<std::uint8_t>(0));
    checkedCount_ = 0;
    for (std::size_t row : rows)
        if (row < checks_.size() && !checks_[row]) {
            checks_[row] = 1;
            ++checkedCount_;
        }
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
}

std::vector<std::size_t> ListTableModel::checkedRows() const {
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < checks_.size(); ++i)
        if (checks_[i]) rows.push_back(i);
    return rows;
}

int ListTableModel::rowCount(const QModelIndex& parent) const {
    // Row count follows the filter when there is one, else the number of marks, which fill() made
    // equal to the list size.
    return parent.isValid() ? 0 : static_cast<int>(filtered_ ? shown_.size() : checks_.size());
}

int ListTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant ListTableModel::data(const QModelIndex& index, int role) const {
    const long mapped = index.isValid() ? listRow(index.row()) : -1;
    // Rejects table rows with no list row, and rows past the end of the list when it is shorter
    // than the marks.
    if (mapped < 0 || !list_ || static_cast<std::size_t>(mapped) >= list_->size()) return {};
    const auto row = static_cast<std::size_t>(mapped);
    const std::string& line = (*list_)[row];
    if (role == Qt::CheckStateRole && index.column() == 0) return checks_[row] ? Qt::Checked : Qt::Unchecked;
    std::string scratch;
    if (role == Qt::DisplayRole) {
        // Lists other than subscribers show the whole line in column 0 and nothing in column 1.
        if (kind_ != TableKind::Subscribers) return index.column() == 0 ? FromBytes(line) : QString();
        return FromBytes(PostUnitFieldValue(line, index.column() == 0 ? kEmail : kName, scratch));
    }
    if (role == Qt::DecorationRole && index.column() == 0) {
        int picture = -1;
        if (kind_ == TableKind::Unsubscribers) {
            picture = Img::Unsubscriber;
        } else if (kind_ == TableKind::Imported) {
            picture = Img::Imported;
        } else if (row < newTopRows_) {
            picture = Img::RecordNew;
        } else {
            const std::string_view status = PostUnitFieldValue(line, kStatus, scratch);
            if (status == "new")
                picture = Img::RecordNew;
            else if (status == "old")
                picture = Img::RecordOld;
        }
        // A subscriber whose status is neither "new" nor "old" gets no picture.
        if (picture >= 0) return ProgramImages().pixmap(picture);
    }
    return {};
}

bool ListTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || index.column() != 0 || !index.isValid()) return false;
    const long row = listRow(index.row());
    if (row < 0) return false;
    // The table row is mapped to its list row before setChecked, so the mark lands on the right
    // record under a filter.
    setChecked(static_cast<std::size_t>(row), value.value<Qt::CheckState>() == Qt::Checked);
    return true;
}

Qt::ItemFlags ListTableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    // Only column 0 carries a check box.
    if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant ListTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section == 0) return QStringLiteral("e-mail");
    // Column 1 is captioned only for subscribers, matching data(), which leaves it empty for the
    // other kinds.
    if (section == 1 && kind_ == TableKind::Subscribers) return QStringLiteral("name");
    return QString();
}

}  // namespace listora::gui
