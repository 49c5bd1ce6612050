// TfrmProfileUnit: the profile settings editor. Four pages behind the top buttons (server access,
// form structure, form codes, bounce mailbox; built in formProfileUnit_pages.cpp); OK checks and
// saves through the Workspace.
#pragma once

#include <optional>

#include <QDialog>

#include "core/workspace.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QStackedWidget;
class QTreeWidget;

namespace listora::gui {

class ImageButton;
class PageButton;
class TformHintArea;
class TformMsgBox;

class TfrmProfileUnit : public QDialog {
    Q_OBJECT
public:
    TfrmProfileUnit(QWidget* parent, Workspace& ws, TformMsgBox* msgBox, TformHintArea* hintArea);
    // Shows the editor modally; the ID of the profile it saved, or nothing when cancelled. Edit
    // mode needs an open profile, else the editor makes a new one.
    std::optional<QString> run(EditorMode mode);
    EditorMode mode() const { return form_.mode; }
    int page() const;
    void showPage(int page);  // 0 to 3 as the top buttons do

private:
    void showScriptConfig();
    void buildTopBar(QWidget* bar);
    QWidget* buildAccessPage();
    QWidget* buildStructurePage();
    QWidget* buildCodesPage();
    QWidget* buildMailboxPage();
    void showMailbox(const BounceMailbox& mailbox);
    BounceMailbox gatherMailbox() const;  // throws ConversionError for a bad value
    void fillTable();
    void fieldClicked();
    void openField();  // the table's current row, with the focus in its given name
    void saveField();
    void showCode(bool subscription);
    void hover(int button, bool entering);
    void ok();
    ProfileForm gatherForm() const;

    Workspace& ws_;
    TformMsgBox* msgBox_;
    TformHintArea* hintArea_;
    ProfileForm form_;
    int selectedField_ = -1;
    std::optional<QString> result_;
    std::string subscriptionCode_, unsubscriptionCode_;

    QWidget* topBar_ = nullptr;
    static constexpr int kPages = 4;
    PageButton* buttons_[kPages] = {};
    QLabel* curMode_ = nullptr;
    QCheckBox* hint_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QLineEdit* login_ = nullptr;
    QLineEdit* password_ = nullptr;
    QRadioButton* windows_ = nullptr;
    QRadioButton* linux_ = nullptr;
    QLineEdit* id_ = nullptr;
    QLineEdit* url_ = nullptr;
    QLabel* urlWarning_ = nullptr;
    QPlainTextEdit* comment_ = nullptr;
    QTreeWidget* fields_ = nullptr;
    QWidget* editPanel_ = nullptr;
    QLabel* instruction_ = nullptr;
    QLineEdit* fieldTag_ = nullptr;
    QLineEdit* fieldName_ = nullptr;
    QRadioButton* subscribe_ = nullptr;
    QRadioButton* unsubscribe_ = nullptr;
    QPlainTextEdit* codes_ = nullptr;
    QPlainTextEdit* scriptConfig_ = nullptr;
    QCheckBox* seal_ = nullptr;
    QComboBox* mbProtocol_ = nullptr;
    QComboBox* mbSecurity_ = nullptr;
    QLineEdit* mbHost_ = nullptr;
    QLineEdit* mbPort_ = nullptr;
    QLineEdit* mbLogin_ = nullptr;
    QLineEdit* mbPassword_ = nullptr;
    QLineEdit* mbFolder_ = nullptr;
    QLineEdit* mbHandled_ = nullptr;
    QLineEdit* mbAddress_ = nullptr;
    QLineEdit* mbSoftLimit_ = nullptr;
    QLineEdit* mbSoftDays_ = nullptr;
};

}  // namespace listora::gui
