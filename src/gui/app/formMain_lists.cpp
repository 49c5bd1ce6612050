// The list tools: import, delete, duplicates, add to subscribers, save selected / export, the
// record editor, and the SMTP servers window.
#include <QApplication>
#include <QProgressBar>

#include "core/lists/export.h"
#include "core/person.h"
#include "core/store/post_unit.h"
#include "core/text/text_file.h"
#include "gui/app/formMain.h"
#include "gui/app/list_model.h"
#include "gui/app/list_table.h"
#include "gui/lists/formEditRecord.h"
#include "gui/lists/formExportSettings.h"
#include "gui/lists/table_import_dialog.h"
#include "gui/mail/formOutgoingProfileSettings.h"
#include "gui/ui/FormMsgBox.h"
#include "gui/ui/file_dialogs.h"
#include "gui/ui/text_codec.h"

namespace listora::gui {

namespace {
// Shows the outcome of a list tool: its refusal, or the information that ends it.
void Report(TformMsgBox* box, const ListOutcome& outcome) {
    // A refusal takes precedence over the closing information, and an outcome with both texts
    // empty shows no box at all.
    if (!outcome.refusal.empty())
        box->Say("mistake", outcome.refusal);
    else if (!outcome.done.empty())
        box->Say("info", outcome.done);
}
}  // namespace

// The callback draws the bar at once with repaint, since the list tools that take it hold the
// user-interface thread until they return. It moves the maximum only when it differs, so the
// caller's first estimate is replaced by the tool's own total.
ProgressFn TfrmMain::progressStrip() {
    return [this](std::size_t position, std::size_t maximum) {
        if (pbSending_->maximum() != static_cast<int>(maximum)) pbSending_->setMaximum(static_cast<int>(maximum));
        setProgress(static_cast<int>(position));
        pbSending_->repaint();
    };
}

// Two routes: with a profile open, a file that looks like a table goes through the column dialog
// into the subscribers. Any other file, or any file when no profile is open, is read into the
// imported list.
void TfrmMain::importList() {
    const QString name = OpenFileName(this, UserFolder(), "Lists and tables (*.txt *.csv *.tsv);;All files (*)");
    // An empty name means the open dialog was cancelled.
    if (name.isEmpty()) return;
    try {
        // A table from another list service goes through its columns, into the subscribers.
        if (ws_.profileOpen() && LooksLikeTable(ToBytes(name))) {
            TableImportDialog dialog(this, ws_, windows_.msgBox);
            const std::optional<TableImportOutcome> o = dialog.run(ToBytes(name));
            // No outcome means the user closed the column dialog, so nothing changed and nothing
            // is said.
            if (!o) return;
            if (o->problem != TableProblem::None) {
                windows_.msgBox->SayText("mistake", FromBytes(o->problemText));
                return;
            }
            showSubscribers();
            setOutcome(QString("Imported: %1 added, %2 updated; left out %3 unsubscribed, %4 suppressed, %5 not "
                               "one address, %6 repeated")
                           .arg(o->added)
                           .arg(o->updated)
                           .arg(o->unsubscribed)
                           .arg(o->suppressed)
                           .arg(o->invalid)
                           .arg(o->repeated));
            return;
        }
        // The imported list is shown only when the workspace reports that it took the file in.
        if (ws_.importList(ToBytes(name))) showImported();
    } catch (const std::exception& error) {
        sayFileError(error);
    }
}

// The table is refilled even after a refusal, so it always mirrors the workspace's imported list.
void TfrmMain::deleteSelectedImported() {
    Report(windows_.msgBox, ws_.deleteSelectedImported(checkedRows()));
    fillImportedTable();
}

void TfrmMain::removeImportedDuplicates() {
    // The imported count is the bar's first maximum; the callback raises or lowers it if the tool
    // counts otherwise.
    showProgress(static_cast<int>(ws_.imported.size()));
    const ListOutcome outcome = ws_.removeImportedDuplicates(progressStrip());
    hideProgress();
    fillImportedTable();
    // On a refusal only the box is shown, and the status line keeps its former text.
    if (!outcome.refusal.empty()) return Report(windows_.msgBox, outcome);
    // The status line gets the bare count, while the box below spells it out: 1 gives "1 entry"
    // and 3 gives "3 entries".
    setOutcome(QString("Duplicates removed: %1").arg(outcome.count));
    // Says what went, with the status line's count.
    windows_.msgBox->SayText(
        "info", outcome.count == 0
                    ? QString("There are no duplicates: each entry holds another address.")
                    : windows_.msgBox->text(outcome.done) +
                          QString("\n\n%1 removed: entries holding an address that an entry above holds "
                                  "(letter case aside).")
                              .arg(outcome.count == 1 ? QString("1 entry") : QString("%1 entries").arg(outcome.count)));
}

void TfrmMain::addImportedToSubscribers() {
    const std::vector<std::size_t> rows = checkedRows();
    AddOutcome outcome;
    // The strip is sized on the subscribers, and the callback adjusts it to whatever total the add
    // reports.
    showProgress(static_cast<int>(ws_.subscribers.size()));
    try {
        outcome = ws_.addImportedToSubscribers(rows, progressStrip());
    } catch (const std::exception& error) {
        // The strip is hidden before the error box, so it does not stay up behind it.
        hideProgress();
        sayFileError(error);
        return;
    }
    hideProgress();
    if (!outcome.refusal.empty()) {
        windows_.msgBox->Say("mistake", outcome.refusal);
        return;
    }
    showSubscribers();  // the outcome is the subscribers list's
    // "Already subscribed" adds the entries whose address was present to those repeated within the
    // selection, so 4 present and 2 repeated show as 6.
    setOutcome(QString("Added: %1, already subscribed %2 (%3 names updated), rejected %4, suppressed %5")
                   .arg(outcome.count)
                   .arg(outcome.present + outcome.repeated)
                   .arg(outcome.updated)
                   .arg(outcome.rejected.size())
                   .arg(outcome.suppressed));
    if (outcome.suppressed > 0)
        windows_.msgBox->SayText("info", QString("%1 addresses were not added: they unsubscribed or are "
                                                 "suppressed.")
                                             .arg(outcome.suppressed));
    // Rejected lines are offered for saving only after the status line and the suppression note.
    if (!outcome.rejected.empty()) offerRejectedLines(outcome);
}

// At most five rejected lines are quoted, each with its entry number. rejectedRows is read at the
// same index as rejected, so the two run in parallel. With 7 rejected, the box shows 5 lines and
// then "...".
void TfrmMain::offerRejectedLines(const AddOutcome& outcome) {
    QString first;
    for (std::size_t i = 0; i < outcome.rejected.size() && i < 5; ++i)
        first += QString("\nentry %1: %2").arg(outcome.rejectedRows[i]).arg(FromBytes(outcome.rejected[i]));
    if (outcome.rejected.size() > 5) first += "\n...";
    const QString text = QString(
                             "%1 entries were not added: each must hold exactly one e-mail address "
                             "(or \"Name <address>\").%2\n\nDo you want to save these entries to a "
                             "file?")
                             .arg(outcome.rejected.size())
                             .arg(first);
    // Only Cancel ends here; any other answer goes on to the save dialog.
    if (windows_.msgBox->SayText("question", text) == Answer::Cancel) return;
    const QString name = SaveFileName(this, UserFolder(), "rejected.txt");
    if (name.isEmpty()) return;
    try {
        // The rejected lines are written as they came, one per line, in export mode.
        WriteLines(ToBytes(name), outcome.rejected, FileAccess::Export);
    } catch (const std::exception& error) {
        sayFileError(error);
    }
}

void TfrmMain::saveSelectedImported() {
    const std::vector<std::size_t> rows = checkedRows();
    // The refusals come before the file dialog; a target of no folder writes nothing.
    if (const ListOutcome check = ws_.saveSelectedImported(rows, ""); !check.refusal.empty()) {
        windows_.msgBox->Say("mistake", check.refusal);
        return;
    }
    const QString name = SaveFileName(this, UserFolder(), "emailList.txt");
    try {
        // The save dialog asked before a file was chosen over another.
        Report(windows_.msgBox, ws_.saveSelectedImported(rows, ToBytes(name), /*overwrite=*/true));
    } catch (const std::exception& error) {
        sayFileError(error);
    }
}

// As with saving, a first call with an empty target only collects refusals; its kind and '='
// separator are placeholders that the real call replaces.
void TfrmMain::exportSubscribers() {
    const std::vector<std::size_t> rows = checkedRows();
    if (const ListOutcome check = ws_.exportSubscribers(rows, ExportKind::Email, '=', ""); !check.refusal.empty()) {
        windows_.msgBox->Say("mistake", check.refusal);
        return;
    }
    // The export choices are read from the settings window once it has closed.
    windows_.exportSettings->run();
    const ExportKind kind = windows_.exportSettings->emailAndName() ? ExportKind::EmailAndName : ExportKind::Email;
    // The typed separator text is reduced to the single character the export writes between
    // fields.
    const char separator = NormalizeSeparator(ToBytes(windows_.exportSettings->separatorText()));
    const QString name = SaveFileName(this, UserFolder(), "emailList.txt");
    try {
        Report(windows_.msgBox, ws_.exportSubscribers(rows, kind, separator, ToBytes(name), /*overwrite=*/true));
    } catch (const std::exception& error) {
        sayFileError(error);
    }
}

void TfrmMain::editCurrentRecord() {
    if (ws_.listMode() != ListMode::Subscribers) return;
    const int row = focusedRow();
    // The workspace checks the signed row, -1 included, before it is cast to an index.
    if (const std::string refusal = ws_.checkEditRecord(row); !refusal.empty()) {
        windows_.msgBox->Say("mistake", refusal);
        return;
    }
    std::vector<FieldRow> rows = ws_.recordFieldRows(static_cast<std::size_t>(row));
    // The edit window changes the field rows in place, and they are applied only when it was not
    // cancelled.
    if (windows_.editRecord->run(rows) == Answer::Cancel) return;
    ws_.applyRecordEdit(static_cast<std::size_t>(row), rows);
    // The record's row in the view may differ from its list index; a negative answer means it is
    // not shown, so nothing is redrawn.
    const int shown = model_->viewRow(static_cast<std::size_t>(row));
    if (shown >= 0) emit model_->dataChanged(model_->index(shown, 0), model_->index(shown, 1));
}

void TfrmMain::savePersonData() {
    const int row = focusedRow();
    // The focused row can be -1 or lie past the list, and then there is nothing to save.
    if (ws_.listMode() != ListMode::Subscribers || row < 0 || static_cast<std::size_t>(row) >= ws_.subscribers.size())
        return;
    // The file is named after the address parsed out of the record, not after the whole record
    // text.
    const std::string address = TextToPostUnit(ws_.subscribers[static_cast<std::size_t>(row)]).email;
    const QString name = SaveFileName(this, UserFolder(), FromBytes(address) + ".json",
                                      "Save what we hold about " + FromBytes(address), "JSON (*.json);;Text (*.txt)");
    if (!name.contains('/')) return;  // cancelled
    try {
        // The data is gathered from the profile folder for the open profile only.
        const PersonData data = GatherPerson(ws_.folder(), {ws_.openId()}, address);
        // The extension chooses the format: ".json" in any letter case gives JSON, and any other
        // name gives plain text.
        const bool json = name.endsWith(".json", Qt::CaseInsensitive);
        Lines lines;
        SplitLines(json ? PersonJson(data) : PersonText(data), lines);
        // Any write result other than Written is reported as a missing folder, and the status line
        // then stays as it was.
        if (WriteUserTextFile(ToBytes(name), lines, true) != UserWrite::Written) {
            windows_.msgBox->SayText("mistake", "The folder of " + name + " does not exist: nothing was saved.");
            return;
        }
        setOutcome("Saved what we hold about " + FromBytes(address) + " in " + name);
    } catch (const std::exception& error) {
        sayFileError(error);
    }
}

void TfrmMain::smtpSettings() {
    // The servers are written back after the window closes, whatever the user answered in it.
    followDisk();  // edits start from the servers as they are on disk
    windows_.smtpList->run();
    try {
        ws_.writeSmtpServers();
    } catch (const std::exception& error) {
        sayFileError(error);
    }
}

}  // namespace listora::gui
