// The open- and save-file dialogs, with a seam for tests: a file name set in advance is taken
// instead of showing the dialog.
#pragma once

#include <QString>

class QWidget;

namespace listora::gui {

constexpr const char* kTextFileFilter = "Text documents (*.txt);;All files (*)";
constexpr const char* kHtmlFileFilter = "HTML files (*.htm *.html)";
constexpr const char* kPngFileFilter = "PNG pictures (*.png)";

// Where the dialogs start: the folder of the last file chosen in this run, else the user's
// documents folder, else the home folder; never the data folder among the program's own files.
QString UserFolder();

// The chosen file, or the empty text when the dialog was cancelled.
QString OpenFileName(QWidget* parent, const QString& folder, const char* filter = kTextFileFilter);
// The chosen file; after a cancel the bare proposed name (which names no folder). `title` heads
// the dialog; the defaults are those of the lists' "Save selected as...".
QString SaveFileName(QWidget* parent, const QString& folder, const QString& proposed,
                     const QString& title = "Save selected as", const char* filter = kTextFileFilter);

void SetNextFileName(const QString& name);

}  // namespace listora::gui
