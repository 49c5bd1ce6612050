// The start dialog: add a new profile, open the last used one, or pick one from the list. Its
// result is "quit", "newprofile", "lastused" or a profile ID.
#pragma once

#include <QDialog>
#include <string>

#include "core/text/strings.h"

class QCheckBox;
class QRadioButton;
class QTreeWidget;
class QButtonGroup;

namespace listora {
class GeneralSettings;
}

namespace listora::gui {

class TformMsgBox;

class StartDialog : public QDialog {
    Q_OBJECT
public:
    StartDialog(QWidget* parent, TformMsgBox* msgBox);
    // Sets the options and the rows for these profiles and this last used ID.
    void prepare(const Lines& profiles, const std::string& lastUsedId);
    // Shows the dialog modally; OK writes the "welcome" choice into `settings`.
    QString run(GeneralSettings& settings);
    QString result() const { return result_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void clearOptions();
    void rowClicked();
    void ok();

    TformMsgBox* msgBox_;
    GeneralSettings* settings_ = nullptr;
    std::string lastUsedId_;
    QButtonGroup* group_;
    QRadioButton* options_[3];
    QTreeWidget* list_;
    QCheckBox* skip_;
    QString result_ = "quit";
};

}  // namespace listora::gui
