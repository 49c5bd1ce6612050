// "Import an email list" for a table from another list service (CSV or TSV with a header line):
// each column with what it goes to (recognised from its name, and changeable), a few of its values,
// and a preview of what the import would do, before anything is added.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "core/lists/table_import.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QTableWidget;

namespace listora {
class Workspace;
}

namespace listora::gui {

class TformMsgBox;

class TableImportDialog : public QDialog {
    Q_OBJECT
public:
    TableImportDialog(QWidget* parent, Workspace& ws, TformMsgBox* msgBox);
    // Shows the table's columns; on "Import" imports it into the open profile's subscribers.
    // Returns what the import did, or nothing when it was cancelled or the file is no table (said).
    std::optional<TableImportOutcome> run(const std::string& path);
    // The columns as the dialog maps them now.
    std::vector<ColumnUse> map() const;

private:
    void preview();

    Workspace& ws_;
    TformMsgBox* msgBox_;
    std::string path_;
    QLabel* about_;
    QTableWidget* columns_;
    QPlainTextEdit* preview_;
    std::vector<QComboBox*> targets_;
    Lines names_;
};

// The targets a column can go to, in the dialog's order: ("", nothing) first.
std::vector<std::pair<std::string, std::string>> ColumnTargetChoices(const Lines& structure);

// Whether a file looks like a table with a header line rather than a list of addresses: its name
// ends ".csv" or ".tsv", or its first line splits into several fields and holds no address.
bool LooksLikeTable(const std::string& path);

}  // namespace listora::gui
