// TfrmLogFile: "Log file", the addresses whose message failed in the last send ("log.txt").
#pragma once

#include <QDialog>

#include "text/strings.h"

class QListWidget;

namespace listora::gui {

class TfrmLogFile : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLogFile(QWidget* parent);
    // Shows `lines` (the log as read), one row each, modally.
    void run(const Lines& lines);
    QStringList rows() const;

private:
    QListWidget* list_;
};

}  // namespace listora::gui
