/*
 * Wraps the Qt open and save file dialogs. If SetNextFileName has queued names, the next one is
 * returned instead of showing a dialog, and that name is not remembered. A name the user picks in
 * a dialog records its folder, which UserFolder prefers for the rest of the run.
 */
#include "gui/ui/file_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

namespace listora::gui {
namespace {

QStringList& NextNames() {
    static QStringList names;
    return names;
}

// Names are taken in the order SetNextFileName queued them, one per dialog call.
bool TakeNext(QString& name) {
    if (NextNames().isEmpty()) return false;
    name = NextNames().takeFirst();
    return true;
}

QString& LastFolder() {
    static QString folder;
    return folder;
}

void Remember(const QString& name) {
    // A cancelled dialog gives an empty name, which leaves the previous folder in place.
    if (!name.isEmpty()) LastFolder() = QFileInfo(name).absolutePath();
}

}  // namespace

QString UserFolder() {
    if (!LastFolder().isEmpty() && QDir(LastFolder()).exists()) return LastFolder();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QDir(documents).exists()) return documents;
    return QDir::homePath();
}

void SetNextFileName(const QString& name) {
    NextNames().append(name);
}

QString OpenFileName(QWidget* parent, const QString& folder, const char* filter) {
    QString name;
    if (TakeNext(name)) return name;
    name = QFileDialog::getOpenFileName(parent, "Open", folder, filter);
    Remember(name);
    return name;
}

QString SaveFileName(QWidget* parent, const QString& folder, const QString& proposed, const QString& title,
                     const char* filter) {
    QString name;
    if (TakeNext(name)) return name;
    name = QFileDialog::getSaveFileName(parent, title, folder + "/" + proposed, filter);
    Remember(name);
    // An empty name means the user cancelled, and then the caller gets the bare proposed name
    // back.
    return name.isEmpty() ? proposed : name;
}

}  // namespace listora::gui
