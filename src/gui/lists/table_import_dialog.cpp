/*
 * Lets the user decide where each column of a delimited file goes before its rows become
 * subscribers. run reads and decodes the file, takes the first non-blank row as the header and
 * gathers up to three sample values per column. It pre-selects targets with ChooseColumns, then
 * shows the dialog modally. map turns each row's combo box into a ColumnUse, parallel by index
 * with names_. preview asks ws_.importTable what the mapping would do, passing true. The Import
 * button closes the dialog only when exactly one column is the e-mail, and run then calls
 * importTable with the same mapping and false.
 */
#include "gui/lists/table_import_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/store/field_structure.h"
#include "core/store/post_unit.h"
#include "core/text/text_file.h"
#include "core/workspace.h"
#include "gui/ui/FormMsgBox.h"
#include "gui/ui/text_codec.h"

namespace listora::gui {

namespace {

// A choice of the dialog as the import's column use.
std::optional<ColumnUse> UseOf(const std::string& column, const std::string& target) {
    // Turns a combo key into a ColumnUse for the named column. Any key matching none of the
    // branches, such as a tag whose FieldOfTag is 1 or less, gives nothing, so map leaves that
    // column out.
    ColumnUse use;
    use.column = column;
    if (target == "email") {
        use.target = ColumnTarget::Email;
    } else if (target == "optInTime") {
        use.target = ColumnTarget::OptInTime;
    } else if (target == "optInFrom") {
        use.target = ColumnTarget::OptInFrom;
    } else if (target == "confirmTime") {
        use.target = ColumnTarget::ConfirmTime;
    } else if (target == "confirmFrom") {
        use.target = ColumnTarget::ConfirmFrom;
    } else if (const int field = FieldOfTag(target); field > 1) {
        use.target = ColumnTarget::Field;
        use.field = static_cast<std::size_t>(field);
    } else {
        return std::nullopt;
    }
    return use;
}

}  // namespace

// Offers 18 choices in a fixed order: four fixed ones, then userSect0 to userSect9, then four
// consent targets. The combo boxes are selected by data, not by position.
std::vector<std::pair<std::string, std::string>> ColumnTargetChoices(const Lines& structure) {
    std::vector<std::pair<std::string, std::string>> choices{
        {"", "(not imported)"}, {"email", "E-mail"}, {"userName", "Name"}, {"userCompany", "Company"}};
    // The profile's own fields by the names its form gives them.
    const Lines fields = structure.empty() ? DefaultFieldStructure() : structure;
    for (int i = 0; i < 10; ++i) {
        const std::string tag = "userSect" + std::to_string(i);
        std::string given;
        for (const std::string& line : fields)
            if (line.rfind(tag + "=", 0) == 0) given = Trim(line.substr(tag.size() + 1));
        choices.push_back({tag, given.empty() ? tag : given + " (" + tag + ")"});
    }
    for (const auto& c :
         std::vector<std::pair<std::string, std::string>>{{"optInTime", "Opt-in time (consent)"},
                                                          {"optInFrom", "Opt-in address (consent)"},
                                                          {"confirmTime", "Confirmation time (consent)"},
                                                          {"confirmFrom", "Confirmation address (consent)"}})
        choices.push_back(c);
    return choices;
}

bool LooksLikeTable(const std::string& path) {
    std::string lower = ToLowerAscii(path);
    // The extension check ignores case, and needs a longer name, so a file named only ".csv" falls
    // through to the content test.
    if (lower.size() > 4 && (lower.ends_with(".csv") || lower.ends_with(".tsv"))) return true;
    std::string bytes;
    if (!ReadFileIfExists(path, bytes)) return false;
    // At most 64 KiB is looked at, since only the first line is needed.
    bytes.resize(std::min<std::size_t>(bytes.size(), 64 * 1024));
    DecodeTable(bytes);
    const std::string_view first = std::string_view(bytes).substr(0, bytes.find_first_of("\r\n"));
    // An '@' on the first line means it reads as an address, not a header, so the file is taken as
    // a plain list.
    if (first.find('@') != std::string_view::npos) return false;
    std::vector<std::string_view> fields;
    std::size_t line = 0;
    TableReader reader(first, FindDelimiter(first));
    // A first line that splits into two or more fields with the guessed delimiter counts as a
    // header.
    return reader.next(fields, line) && fields.size() >= 2;
}

TableImportDialog::TableImportDialog(QWidget* parent, Workspace& ws, TformMsgBox* msgBox)
    : QDialog(parent), ws_(ws), msgBox_(msgBox) {
    setObjectName("TableImportDialog");
    setWindowTitle("Import a table of subscribers");
    resize(760, 560);
    auto* layout = new QVBoxLayout(this);
    about_ = new QLabel(this);
    about_->setObjectName("lblTableAbout");
    about_->setWordWrap(true);
    layout->addWidget(about_);
    columns_ = new QTableWidget(this);
    columns_->setObjectName("tblTableColumns");
    columns_->setColumnCount(3);
    columns_->setHorizontalHeaderLabels({"Column of the file", "Goes to", "First values"});
    columns_->horizontalHeader()->setStretchLastSection(true);
    columns_->verticalHeader()->hide();
    layout->addWidget(columns_, 2);
    preview_ = new QPlainTextEdit(this);
    preview_->setObjectName("txtTablePreview");
    preview_->setReadOnly(true);
    preview_->setPlaceholderText("\"Preview\" shows what the import would do, row by row, before anything is added.");
    layout->addWidget(preview_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    auto* show = buttons->addButton("Preview", QDialogButtonBox::ActionRole);
    show->setObjectName("btnTablePreview");
    auto* import = buttons->addButton("Import", QDialogButtonBox::AcceptRole);
    import->setObjectName("btnTableImport");
    connect(show, &QPushButton::clicked, this, &TableImportDialog::preview);
    // Zero e-mail columns, or two or more, show a message and keep the dialog open, with every
    // choice as it was.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        const std::vector<ColumnUse> m = map();
        if (std::count_if(m.begin(), m.end(), [](const ColumnUse& u) { return u.target == ColumnTarget::Email; }) !=
            1) {
            msgBox_->SayText("mistake", "Choose the one column that holds the e-mail addresses.");
            return;
        }
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

std::vector<ColumnUse> TableImportDialog::map() const {
    std::vector<ColumnUse> uses;
    // names_ and targets_ are filled together in run, one entry per header column, so the same
    // index pairs them; before run, both are empty and the map is empty.
    for (std::size_t i = 0; i < targets_.size(); ++i)
        if (auto use = UseOf(names_[i], ToBytes(targets_[i]->currentData().toString()))) uses.push_back(*use);
    return uses;
}

void TableImportDialog::preview() {
    const std::vector<ColumnUse> m = map();
    try {
        // Passing true asks for what the import would do; problems with the table come back in the
        // outcome, not as an exception.
        const TableImportOutcome o = ws_.importTable(path_, &m, true);
        if (o.problem != TableProblem::None) {
            preview_->setPlainText(FromBytes(o.problemText));
            return;
        }
        QString text = QString(
                           "Would add %1, update %2, leave %3 as they are; left out: %4 unsubscribed, %5 "
                           "suppressed, %6 not one address, %7 repeated. Consent events: %8.\n\n")
                           .arg(o.added)
                           .arg(o.updated)
                           .arg(o.unchanged)
                           .arg(o.unsubscribed)
                           .arg(o.suppressed)
                           .arg(o.invalid)
                           .arg(o.repeated)
                           .arg(o.consentEvents);
        std::size_t shown = 0;
        for (const ImportNote& n : o.notes) {
            // Only the first 200 notes are listed: with 250 notes, 200 lines follow the summary,
            // then "... and 50 rows more".
            if (++shown > 200) {
                text += QString("... and %1 rows more\n").arg(o.notes.size() - 200);
                break;
            }
            text +=
                QString("line %1: %2 %3\n").arg(n.line).arg(FromBytes(ImportActionWord(n.action)), FromBytes(n.text));
        }
        preview_->setPlainText(text);
    } catch (const std::exception& error) {
        preview_->setPlainText(FromBytes(error.what()));
    }
}

std::optional<TableImportOutcome> TableImportDialog::run(const std::string& path) {
    // Kept for preview and for the final import, both of which read the file again.
    path_ = path;
    std::string bytes;
    // A file that cannot be read gives nothing without any message.
    if (!ReadFileIfExists(path, bytes)) return std::nullopt;
    // The columns as recognised, and a few values of each.
    std::string decoded = bytes;
    const TextEncoding encoding = DecodeTable(decoded);
    const char delimiter = FindDelimiter(decoded);
    TableReader reader(decoded, delimiter);
    std::vector<std::string_view> fields;
    std::size_t line = 0;
    names_.clear();
    // Leading rows whose fields are all blank are skipped. The first row with any text becomes the
    // header, blank fields included, so the positions line up: "Email,,Name" gives the names
    // "Email", "" and "Name".
    while (names_.empty() && reader.next(fields, line)) {
        bool any = false;
        for (std::string_view f : fields) any = any || !Trim(f).empty();
        if (any)
            for (std::string_view f : fields) names_.push_back(Trim(f));
    }
    if (names_.empty()) {
        msgBox_->SayText("mistake", "The file holds no header line: nothing was imported.");
        return std::nullopt;
    }
    std::vector<QStringList> samples(names_.size());
    // The reader continues after the header; fields beyond the header's width are dropped, and a
    // short row leaves later columns with fewer samples.
    for (int rows = 0; rows < 3 && reader.next(fields, line); ++rows)
        for (std::size_t i = 0; i < fields.size() && i < names_.size(); ++i) samples[i] << FromBytes(Trim(fields[i]));
    std::string missing;
    const std::vector<ColumnUse> recognised = ChooseColumns(names_, nullptr, missing);

    about_->setText(QString("%1: %2, columns separated by %3. Choose what each column goes to; the e-mail "
                            "column is needed.")
                        .arg(FromBytes(path), FromBytes(EncodingName(encoding)),
                             delimiter == '\t' ? QString("tabs") : QString("\"%1\"").arg(QChar(delimiter))));
    const auto choices = ColumnTargetChoices(ws_.structure);
    columns_->setRowCount(static_cast<int>(names_.size()));
    targets_.clear();
    for (std::size_t i = 0; i < names_.size(); ++i) {
        const int row = static_cast<int>(i);
        auto* name = new QTableWidgetItem(FromBytes(names_[i]));
        name->setFlags(Qt::ItemIsEnabled);
        columns_->setItem(row, 0, name);
        auto* target = new QComboBox(columns_);
        target->setObjectName(QString("cbTarget%1").arg(row));
        for (const auto& [key, caption] : choices) target->addItem(FromBytes(caption), FromBytes(key));
        for (const ColumnUse& use : recognised)
            if (use.column == names_[i]) target->setCurrentIndex(target->findData(FromBytes(TargetName(use))));
        columns_->setCellWidget(row, 1, target);
        targets_.push_back(target);
        auto* values = new QTableWidgetItem(samples[i].join(" | "));
        values->setFlags(Qt::ItemIsEnabled);
        columns_->setItem(row, 2, values);
    }
    columns_->resizeColumnToContents(0);
    columns_->setColumnWidth(1, 240);
    preview_->clear();
    // Centres the dialog on its parent, if it has one.
    if (parentWidget()) move(parentWidget()->frameGeometry().center() - rect().center());
    if (exec() != Accepted) return std::nullopt;
    const std::vector<ColumnUse> m = map();
    // The mapping is read again after the dialog closes, so whatever was last chosen is what gets
    // imported.
    return ws_.importTable(path_, &m, false);
}

}  // namespace listora::gui
