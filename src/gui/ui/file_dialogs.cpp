#include "ui/file_dialogs.h"

#include <QFileDialog>
#include <QStringList>

namespace listora::gui {
namespace {

QStringList& NextNames() {
    static QStringList names;
    return names;
}

bool TakeNext(QString& name) {
    if (NextNames().isEmpty()) return false;
    name = NextNames().takeFirst();
    return true;
}

}  // namespace

void SetNextFileName(const QString& name) { NextNames().append(name); }

QString OpenFileName(QWidget* parent, const QString& folder, const char* filter) {
    QString name;
    if (TakeNext(name)) return name;
    return QFileDialog::getOpenFileName(parent, "Open", folder, filter);
}

QString SaveFileName(QWidget* parent, const QString& folder, const QString& proposed) {
    QString name;
    if (TakeNext(name)) return name;
    name = QFileDialog::getSaveFileName(parent, "Save selected as", folder + "/" + proposed, kTextFileFilter);
    return name.isEmpty() ? proposed : name;
}

}  // namespace listora::gui
