// TfrmLogFile: "Log file", the addresses whose message failed in the last send ("log.txt").
#pragma once

#include <QDialog>

#include "core/text/strings.h"

class QListWidget;
class QPushButton;

namespace listora::gui {

class TfrmLogFile : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLogFile(QWidget* parent);
    // Shows `lines` (the log as read), one row each, modally, with the server's reason under each
    // address when `reasons` has one. With `offerRetry` a "Retry failed" button ends the dialog
    // with true.
    // `title` names what the list is.
    bool run(const Lines& lines, const Lines& reasons = {}, bool offerRetry = false, const QString& title = "Log file");
    QStringList rows() const;

private:
    QListWidget* list_;
    QPushButton* retry_;
};

}  // namespace listora::gui
