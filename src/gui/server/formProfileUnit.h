// TfrmProfileUnit: the profile settings editor. Three pages behind the top buttons (server
// access, form structure, form codes); OK checks and saves through the Workspace.
#pragma once

#include <QDialog>

#include "workspace.h"

class QCheckBox;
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
    // Shows the editor modally; "cancel" or the ID of the profile it saved. Edit mode needs an
    // open profile, else the editor makes a new one.
    QString run(EditorMode mode);
    EditorMode mode() const { return form_.mode; }
    QString result() const { return result_; }
    int page() const;
    void showPage(int page);  // 0, 1, 2 as the top buttons do

private:
    void showScriptConfig();
    void buildTopBar(QWidget* bar);
    QWidget* buildAccessPage();
    QWidget* buildStructurePage();
    QWidget* buildCodesPage();
    void fillTable();
    void fieldClicked();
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
    QString result_ = "cancel";
    std::string subscriptionCode_, unsubscriptionCode_;

    QWidget* topBar_ = nullptr;
    PageButton* buttons_[3] = {};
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
};

}  // namespace listora::gui
