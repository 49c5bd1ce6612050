#include "gui/app/list_table.h"

#include <QHeaderView>

namespace listora::gui {

ListTable::ListTable(QWidget* parent) : QTableView(parent) {
    setShowGrid(true);
    setEditTriggers(NoEditTriggers);
    setSelectionBehavior(SelectRows);
    setSelectionMode(SingleSelection);
    setWordWrap(false);
    setContextMenuPolicy(Qt::CustomContextMenu);
    verticalHeader()->hide();
    // Fixed row heights keep a table of a million rows as quick as one of ten.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(20);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(false);
}

int ListTable::focusedRow() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void ListTable::clearFocusedRow() {
    if (selectionModel()) {
        selectionModel()->clear();
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
}

void ListTable::focusInEvent(QFocusEvent* e) {
    // Skip the item view's habit of making the first row current on focus.
    QAbstractScrollArea::focusInEvent(e);
    viewport()->update();
}

}  // namespace listora::gui
