// TfrmLetterSource: "MESSAGE EDITOR", the body of the current message: a text with tags and the
// unsubscribe block, or an HTML file shown as a browser shows it.
#pragma once

#include "gui/ui/answer.h"

#include <QDialog>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;
class QMenu;
class QPlainTextEdit;
class QStackedWidget;

namespace listora {
class Workspace;
}

namespace listora::gui {

class ImageButton;
class PageButton;
class TformHintArea;
class TformMsgBox;
class TformReplyTags;
class TfrmLetterGeneral;

class TfrmLetterSource : public QDialog {
    Q_OBJECT
public:
    TfrmLetterSource(QWidget* parent, Workspace& ws, TformMsgBox* msgBox, TformHintArea* hintArea,
                     TfrmLetterGeneral* general, TformReplyTags* tags);
    // Shows the editor for the subscriber list or (importedList) the imported one; Ok or Cancel.
    Answer run(bool importedList);

    void startModeText();
    void startModeHtml();
    void importFile();
    void addTag();
    void removeTag();
    void undo();
    void addUnsubscribeOption();
    std::size_t insertionPoint() const { return insertionPoint_; }
    QString htmlShown() const;                            // the file the page shows, empty for none
    QString previewText() const { return previewText_; }  // the page as the preview has it
    bool previewIsBuilt() const { return builtShown_; }   // the letter as built, not the page
    bool htmlMode() const { return htmlMode_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setTextKeepingPoint(const QString& text, std::size_t point);
    std::size_t undoPoint_ = 0;
    void insertAtPoint(const std::string& piece);
    // HTML mode: `piece` to the clipboard, and the info panel says so.
    void copyForPage(const QString& piece, const QString& what);
    void showHtmlText();
    void setInfo(const QString& text);
    void showHtml(const std::string& path);
    QWidget* webView();
    void hideTagsForImported();
    void showSummary();

    Workspace& ws_;
    TformMsgBox* msgBox_;
    TformHintArea* hintArea_;
    TfrmLetterGeneral* general_;
    TformReplyTags* tags_;
    bool importedList_ = false;
    bool htmlMode_ = false;
    // The text letter was put in the editor in this run: what is typed there is kept across the
    // switches between text and HTML, and saved with OK whichever mode is chosen.
    bool textLoaded_ = false;
    std::size_t insertionPoint_ = 0;
    QString undo_;
    std::string chosenHtml_;
    QString info_;
    QString previewText_;
    bool builtShown_ = false;
    QWidget* htmlRow_ = nullptr;
    QLabel* htmlText_ = nullptr;
    QPushButton* autoText_ = nullptr;
    QCheckBox* builtPreview_ = nullptr;

    PageButton* buttons_[6] = {};
    QLabel* infoPanel_ = nullptr;
    QMenu* tagsMenu_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QWidget* web_ = nullptr;
    QString webFile_;
    ImageButton* ok_ = nullptr;
};

}  // namespace listora::gui
