// The help: the help file beside the data when there is one, else a short help of our own.
#pragma once

#include <QDialog>

namespace listora::gui {

class HelpWindow : public QDialog {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent = nullptr);
};

// Opens `helpFile` with the desktop's viewer when it exists; otherwise shows `fallback`.
void ShowHelp(const QString& helpFile, HelpWindow* fallback);

}  // namespace listora::gui
