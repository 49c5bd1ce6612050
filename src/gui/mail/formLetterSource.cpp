/*
 * Edits the body of the current message in one of two modes: a text typed in the editor, or an
 * HTML file picked from disk and previewed. run chooses the mode from ws_.message.mode and loads
 * the stored text at most once per run. OK writes the text, the mode and the chosen page back to
 * ws_.message, while picking a page or its text part writes at once. In text mode, tags and the
 * unsubscribe block are inserted at insertionPoint_, which the event filter keeps in step with the
 * cursor, and each change saves one undo step. In HTML mode the same pieces go to the clipboard,
 * and showHtml renders either the letter as the first recipient gets it or the raw page.
 */
#include "gui/mail/formLetterSource.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>

#include "core/letter/current_message.h"
#include "core/letter/html_letter.h"
#include "core/letter/personalise.h"
#include "core/text/strings.h"
#include "core/text/text_file.h"
#include "core/workspace.h"
#include "gui/mail/FormReplyTags.h"
#include "gui/mail/formLetterGeneral.h"
#include "gui/ui/FormHintArea.h"
#include "gui/ui/FormMsgBox.h"
#include "gui/ui/artwork.h"
#include "gui/ui/file_dialogs.h"
#include "gui/ui/image_button.h"
#include "gui/ui/page_button.h"
#include "gui/ui/text_codec.h"

#ifdef LISTORA_HAVE_WEBENGINE
#include <QWebEngineView>
#endif

namespace listora::gui {

TfrmLetterSource::TfrmLetterSource(QWidget* parent, Workspace& ws, TformMsgBox* msgBox, TformHintArea* hintArea,
                                   TfrmLetterGeneral* general, TformReplyTags* tags)
    : QDialog(parent), ws_(ws), msgBox_(msgBox), hintArea_(hintArea), general_(general), tags_(tags) {
    setObjectName("TfrmLetterSource");
    setWindowTitle("MESSAGE EDITOR");
    setModal(true);
    resize(860, 540);
    auto* layout = new QVBoxLayout(this);

    auto* bar = new QMenuBar(this);
    QMenu* file = bar->addMenu("File");
    // Adds a named action that calls run. The names let the mode starts find mnUndo and
    // mnRemoveTag with findChild.
    auto item = [this](QMenu* menu, const char* name, const char* caption, auto run) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, run);
    };
    item(file, "mnUseText", "Use text file", [this] { startModeText(); });
    // Loading before clearing sets textLoaded_, so OK saves the empty text instead of keeping the
    // stored body.
    item(file, "mnFromScratch", "Start from scratch", [this] {
        startModeText();
        text_->clear();
    });
    item(file, "mnUseHtml", "Use HTML file", [this] { startModeHtml(); });
    file->addSeparator();
    item(file, "mnLetterGeneral", "General settings", [this] { general_->run(); });
    tagsMenu_ = bar->addMenu("Tags");
    tagsMenu_->setObjectName("mnTags");
    item(tagsMenu_, "mnUndo", "Undo", [this] { undo(); });
    item(tagsMenu_, "mnAddTag", "Add tag", [this] { addTag(); });
    item(tagsMenu_, "mnRemoveTag", "Remove tag", [this] { removeTag(); });
    item(tagsMenu_, "mnAddUnsubscribe", "Add unsubscribe option", [this] { addUnsubscribeOption(); });
    layout->setMenuBar(bar);

    auto* toolbar = new QWidget(this);
    toolbar->setObjectName("panToolBar");
    toolbar->setAttribute(Qt::WA_StyledBackground);
    toolbar->setStyleSheet(
        "QWidget#panToolBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
        "stop:0 #a9c1ea, stop:1 #7d9fd8); border-radius: 4px; }");
    auto* tools = new QHBoxLayout(toolbar);
    const char* captions[6] = {"Text message", "HTML message",      "General settings",
                               "Import file",  "Clear text window", "Add a tag"};
    // The buttons are used by index: 0 and 1 are the modes, and 4 (clear) and 5 (add tag) are
    // hidden per mode or for imported lists. The captions and the connections below must stay in
    // this order.
    for (int i = 0; i < 6; ++i) {
        buttons_[i] = new PageButton(captions[i], toolbar);
        buttons_[i]->setObjectName(QString("lblBtn_0%1").arg(i + 1));
        buttons_[i]->fitToCaption(30);
        tools->addWidget(buttons_[i]);
        // Hover only replaces Normal, so the active mode button keeps its look. The panel shows
        // the caption while hovered and info_ again on leave, which is why setInfo stores info_.
        connect(buttons_[i], &PageButton::entered, this, [this, i, captions] {
            if (buttons_[i]->look() == PageButton::Look::Normal) buttons_[i]->setLook(PageButton::Look::Hover);
            infoPanel_->setText(captions[i]);
        });
        connect(buttons_[i], &PageButton::left, this, [this, i] {
            if (buttons_[i]->look() == PageButton::Look::Hover) buttons_[i]->setLook(PageButton::Look::Normal);
            infoPanel_->setText(info_);
        });
    }
    connect(buttons_[0], &PageButton::clicked, this, &TfrmLetterSource::startModeText);
    connect(buttons_[1], &PageButton::clicked, this, &TfrmLetterSource::startModeHtml);
    connect(buttons_[2], &PageButton::clicked, this, [this] { general_->run(); });
    connect(buttons_[3], &PageButton::clicked, this, &TfrmLetterSource::importFile);
    connect(buttons_[4], &PageButton::clicked, this, [this] { text_->clear(); });
    connect(buttons_[5], &PageButton::clicked, this, &TfrmLetterSource::addTag);
    infoPanel_ = new QLabel(toolbar);
    infoPanel_->setObjectName("panInfo");
    infoPanel_->setMinimumWidth(110);
    infoPanel_->setAlignment(Qt::AlignCenter);
    infoPanel_->setStyleSheet(
        "QLabel { background: #fffbdc; border: 1px solid #c9bf8a; border-radius: 3px; "
        "font-weight: bold; color: #0b1f5c; padding: 4px; }");
    tools->addWidget(infoPanel_, 1);
    layout->addWidget(toolbar);

    // HTML mode: the letter's text part, and how the page is shown.
    htmlRow_ = new QWidget(this);
    htmlRow_->setObjectName("panHtmlText");
    auto* row = new QHBoxLayout(htmlRow_);
    row->setContentsMargins(4, 0, 4, 0);
    row->addWidget(new QLabel("Text part:", htmlRow_));
    htmlText_ = new QLabel(htmlRow_);
    htmlText_->setObjectName("lblHtmlText");
    htmlText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(htmlText_, 1);
    auto* chooseText = new QPushButton("Choose text file...", htmlRow_);
    chooseText->setObjectName("btnHtmlText");
    chooseText->setToolTip("A text file of your own beside the page, for readers and filters that want text");
    row->addWidget(chooseText);
    autoText_ = new QPushButton("Make it from the page", htmlRow_);
    autoText_->setObjectName("btnHtmlTextAuto");
    row->addWidget(autoText_);
    builtPreview_ = new QCheckBox("As the first subscriber gets it", htmlRow_);
    builtPreview_->setObjectName("cbBuiltPreview");
    builtPreview_->setToolTip(
        "The letter as it is built and sent, pictures inside, tags filled in; "
        "unticked: the page with its tags");
    builtPreview_->setChecked(true);
    row->addWidget(builtPreview_);
    connect(chooseText, &QPushButton::clicked, this, [this] {
        const QString name = OpenFileName(this, UserFolder());
        if (name.isEmpty() || !QFileInfo::exists(name)) return;
        ws_.message.htmlTextPath = ToBytes(name);  // kept at once, as the page is
        showHtmlText();
    });
    connect(autoText_, &QPushButton::clicked, this, [this] {
        ws_.message.htmlTextPath.clear();
        showHtmlText();
    });
    // Redraws the chosen page in the other preview style.
    connect(builtPreview_, &QCheckBox::toggled, this, [this] { showHtml(chosenHtml_); });
    layout->addWidget(htmlRow_);
    htmlRow_->hide();

    pages_ = new QStackedWidget(this);
    text_ = new QPlainTextEdit(pages_);
    text_->setObjectName("txtLetTextBody");
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Both are filtered because key releases reach the editor and mouse releases reach its
    // viewport; either one updates insertionPoint_.
    text_->installEventFilter(this);
    text_->viewport()->installEventFilter(this);
    pages_->addWidget(text_);
    layout->addWidget(pages_, 1);

    const OkCancel buttons = OkCancelRow(this);
    ok_ = buttons.ok;
    ImageButton* cancel = buttons.cancel;
    layout->addLayout(buttons.row);
    // Hovering OK shows the message summary, through eventFilter.
    ok_->installEventFilter(this);
    connect(ok_, &ImageButton::clicked, this, [this] {
        CurrentMessage& m = ws_.message;
        // Line ends go back to CR LF, the reverse of the load. The body is written only if it was
        // loaded in this run, so a run spent in HTML mode keeps the stored text.
        if (textLoaded_) m.textBody = ToBytes(text_->toPlainText().replace('\n', "\r\n"));
        if (htmlMode_) {
            m.mode = "html";
            m.htmlPath = chosenHtml_;
        } else {
            m.mode = "text";
        }
        accept();
    });
    connect(cancel, &ImageButton::clicked, this, &QDialog::reject);
    // By keyboard: Enter belongs to the letter, so Ctrl+Enter is OK; Ctrl+Tab leaves the letter.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)})
        connect(new QShortcut(keys, this), &QShortcut::activated, ok_, &ImageButton::click);
    // WidgetShortcut limits Ctrl+Tab to the editor, where a plain Tab is typed into the letter.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), text_, nullptr, nullptr, Qt::WidgetShortcut),
            &QShortcut::activated, this, [this] { focusNextChild(); });
    ok_->setToolTip("OK (Ctrl+Enter)");
}

Answer TfrmLetterSource::run(bool importedList) {
    importedList_ = importedList;
    // A page picked in an earlier run wins over the message's path; the stored path counts only
    // when none was picked.
    chosenHtml_ = chosenHtml_.empty() ? ws_.message.htmlPath : chosenHtml_;
    // Cleared so the text mode reloads the stored body, dropping edits from an earlier cancelled
    // run.
    textLoaded_ = false;
    if (ws_.message.mode == "html")
        startModeHtml();
    else
        startModeText();
    hideTagsForImported();
    // Undo does not reach back into an earlier run.
    undo_.clear();
    ok_->resetPicture();
    // Centres the dialog over its parent's frame.
    if (parentWidget()) move(parentWidget()->frameGeometry().center() - rect().center());
    // Typing goes into the letter at once (an HTML letter has no text to type into).
    if (!htmlMode_) text_->setFocus();
    const int answer = exec();
    // The summary note may still be up if the dialog closed with the pointer over OK.
    hintArea_->hideNote();
    return answer == Accepted ? Answer::Ok : Answer::Cancel;
}

void TfrmLetterSource::setInfo(const QString& text) {
    info_ = text;
    infoPanel_->setText(text);
}

// Each mode start shows the tags menu and button first and calls this last, so imported lists end
// with both hidden.
void TfrmLetterSource::hideTagsForImported() {
    if (!importedList_) return;
    tagsMenu_->menuAction()->setVisible(false);
    buttons_[5]->hide();
}

void TfrmLetterSource::startModeText() {
    htmlMode_ = false;
    buttons_[0]->setLook(PageButton::Look::Active);
    buttons_[1]->setLook(PageButton::Look::Normal);
    buttons_[4]->show();
    buttons_[5]->show();
    pages_->setCurrentWidget(text_);
    tagsMenu_->menuAction()->setVisible(true);
    for (const char* name : {"mnUndo", "mnRemoveTag"}) findChild<QAction*>(name)->setVisible(true);
    htmlRow_->hide();
    // Loaded once per run, so switching to HTML and back keeps what was typed. CR LF becomes LF
    // for the editor.
    if (!textLoaded_) {
        QString body = FromBytes(ws_.message.textBody);
        text_->setPlainText(body.replace("\r\n", "\n"));
        textLoaded_ = true;
    }
    setInfo("Text message");
    hideTagsForImported();
}

void TfrmLetterSource::startModeHtml() {
    htmlMode_ = true;
    buttons_[1]->setLook(PageButton::Look::Active);
    buttons_[0]->setLook(PageButton::Look::Normal);
    // There is no text to clear in HTML mode.
    buttons_[4]->hide();
    // The page is written elsewhere: a tag or the unsubscribe block is copied, to paste into it.
    buttons_[5]->show();
    pages_->setCurrentWidget(webView());
    tagsMenu_->menuAction()->setVisible(true);
    // Undo and removal act on the editor's text, so HTML mode hides them. Add tag and unsubscribe
    // stay, as clipboard copies.
    for (const char* name : {"mnUndo", "mnRemoveTag"}) findChild<QAction*>(name)->setVisible(false);
    htmlRow_->show();
    showHtmlText();
    showHtml(ws_.message.htmlPath);
    hideTagsForImported();
}

QWidget* TfrmLetterSource::webView() {
    // Made on first use: a browser engine is slow to start and most letters are plain text.
    if (!web_) {
#ifdef LISTORA_HAVE_WEBENGINE
        web_ = new QWebEngineView(pages_);
#else
        auto* browser = new QTextBrowser(pages_);
        browser->setOpenLinks(false);
        web_ = browser;
#endif
        web_->setObjectName("wbLetWebBody");
        pages_->addWidget(web_);
    }
    return web_;
}

void TfrmLetterSource::showHtml(const std::string& path) {
    webView();
    // A missing file leaves webFile_ empty, which below means a blank view and the plain "HTML
    // message" info.
    webFile_ = QFileInfo::exists(FromBytes(path)) ? FromBytes(path) : QString();
    std::string page;
    if (!webFile_.isEmpty()) {
        try {
            // A read failure counts as an empty page instead of ending the preview.
            ReadFileIfExists(path, page);
        } catch (const std::exception&) {
            page.clear();
        }
    }
    // The letter as the first subscriber gets it: built as a send builds it, its pictures taken
    // from inside it. Else (or when it cannot be built) the page with its tags where they stand,
    // which a browser would take for markup; pictures and styles are found from its folder.
    QString shown;
    builtShown_ = false;
    if (!webFile_.isEmpty() && builtPreview_->isChecked()) {
        // A copy of the message with this page, so the preview shows the page being looked at
        // while the workspace's message is left untouched.
        CurrentMessage letter = ws_.message;
        letter.mode = "html";
        letter.htmlPath = path;
        letter.htmlBody.clear();
        try {
            shown = QString::fromUtf8(
                PreviewHtml(ws_.sampleLetter(importedList_ ? SendList::Imported : SendList::Subscribers, {}, &letter)));
            builtShown_ = !shown.isEmpty();
        } catch (const std::exception&) {
            shown.clear();  // a missing picture: the page as written shows where
        }
    }
    // Falls back to the raw page when the box is unticked, when there is no file, or when the
    // build failed or came out empty.
    if (!builtShown_) shown = QString::fromUtf8(TagsAsText(page));
    // The file itself is the base, so relative pictures and styles resolve against its folder.
    const QUrl base = QUrl::fromLocalFile(webFile_);
#ifdef LISTORA_HAVE_WEBENGINE
    auto* view = static_cast<QWebEngineView*>(web_);
    // An empty webFile_ blanks the view. A page over the limit is loaded from the file, so it
    // shows as written, not as built, while previewText_ still holds the built text.
    if (webFile_.isEmpty())
        view->setHtml(QString());
    else if (shown.size() < 1'500'000)  // the engine's limit for a page given as text
        view->setHtml(shown, base);
    else
        view->load(base);
#else
    auto* view = static_cast<QTextBrowser*>(web_);
    view->clear();
    if (!webFile_.isEmpty()) {
        view->document()->setBaseUrl(base);
        view->setHtml(shown);
    }
#endif
    // Records what was rendered, for previewText() and previewIsBuilt().
    previewText_ = shown;
    // The unsubscribe check reads the page file, not the built letter.
    if (webFile_.isEmpty())
        setInfo("HTML message");
    else
        setInfo(HasUnsubscribeLink(page) ? QString("HTML message") : QString("HTML message: no unsubscribe link"));
}

QString TfrmLetterSource::htmlShown() const {
    return webFile_;
}

void TfrmLetterSource::importFile() {
    const QString folder = UserFolder();
    if (!htmlMode_) {
        const QString name = OpenFileName(this, folder);
        if (name.isEmpty() || !QFileInfo::exists(name)) return;
        QString content = FromBytes(LoadTextFile(ToBytes(name)));
        content.replace("\r\n", "\n");
        const QString typed = text_->toPlainText();
        // Asks only when the editor holds text that differs from the file; Cancel leaves the
        // editor as it is.
        if (!typed.trimmed().isEmpty() && typed != content &&
            msgBox_->SayText("question",
                             "Replace the text in the editor with the file's?\n\nUndo brings the text "
                             "back.") == Answer::Cancel)
            return;
        // The replaced text becomes the undo step.
        undo_ = typed;
        undoPoint_ = insertionPoint_;
        text_->setPlainText(content);
        return;
    }
    const QString name = OpenFileName(this, folder, kHtmlFileFilter);
    // A cancelled or vanished choice falls back to the message's stored page.
    chosenHtml_.clear();
    if (!name.isEmpty() && QFileInfo::exists(name)) chosenHtml_ = ToBytes(name);
    if (!chosenHtml_.empty()) {
        ws_.message.htmlPath = chosenHtml_;  // kept at once, also when the editor is cancelled
        showHtml(chosenHtml_);
    } else {
        chosenHtml_ = ws_.message.htmlPath;
    }
}

void TfrmLetterSource::insertAtPoint(const std::string& piece) {
    const QString content = text_->toPlainText();
    undo_ = content;
    undoPoint_ = insertionPoint_;
    // InsertAtPoint works on bytes, so the character position becomes a byte count by encoding the
    // text before it. For a point past the end, left() takes the whole text.
    const std::size_t bytesBefore = ToBytes(content.left(static_cast<qsizetype>(insertionPoint_))).size();
    const QString inserted = FromBytes(piece);
    // The cursor lands after the piece: the point capped at the text length, plus the piece's
    // length in characters. For example, point 5 and a 7-character tag give 12.
    setTextKeepingPoint(FromBytes(InsertAtPoint(ToBytes(content), bytesBefore, piece)),
                        std::min<std::size_t>(insertionPoint_, static_cast<std::size_t>(content.size())) +
                            static_cast<std::size_t>(inserted.size()));
}

// Replaces the letter's text and puts the cursor where typing goes on: after what was inserted,
// or where it was.
void TfrmLetterSource::setTextKeepingPoint(const QString& text, std::size_t point) {
    text_->setPlainText(text);
    QTextCursor cursor = text_->textCursor();
    // Clamping keeps a saved or computed point valid for a shorter text.
    cursor.setPosition(static_cast<int>(std::min<std::size_t>(point, static_cast<std::size_t>(text.size()))));
    text_->setTextCursor(cursor);
    // insertionPoint_ follows the cursor, so a second insert goes after the first even without a
    // key or mouse release between them.
    insertionPoint_ = static_cast<std::size_t>(cursor.position());
    text_->setFocus();
}

void TfrmLetterSource::addTag() {
    if (tags_->run(ws_.structure) == Answer::Cancel) return;
    // A blank pick inserts nothing.
    const std::string tag = Trim(ToBytes(tags_->tag()));
    if (tag.empty()) return;
    // The page is the user's file, so the tag is copied for pasting instead.
    if (htmlMode_) return copyForPage(FromBytes(tag), "tag");
    insertAtPoint(tag);
}

void TfrmLetterSource::showHtmlText() {
    const std::string& path = ws_.message.htmlTextPath;
    // A blank or whitespace-only path means the text part is made from the page. The button to
    // return to that is shown only while a file is set.
    htmlText_->setText(Trim(path).empty() ? QString("made from the page") : FromBytes(path));
    autoText_->setVisible(!Trim(path).empty());
}

void TfrmLetterSource::copyForPage(const QString& piece, const QString& what) {
    // The page is the user's file: the piece goes to the clipboard, and the box says what next.
    QGuiApplication::clipboard()->setText(piece);
    msgBox_->SayText("info", "The " + what +
                                 " is copied. Paste it into the HTML page where it should stand, save the page, "
                                 "then click \"HTML message\" to see it here.");
}

void TfrmLetterSource::removeTag() {
    if (tags_->run(ws_.structure) == Answer::Cancel) return;
    const std::string tag = Trim(ToBytes(tags_->tag()));
    if (tag.empty()) return;
    undo_ = text_->toPlainText();
    undoPoint_ = insertionPoint_;
    // The cursor stays among the same characters: each removal before it moves it back.
    const QString qtag = FromBytes(tag);
    // Occurrences before the cursor are counted in the old text, and each one removed moves the
    // cursor back by the tag's length. For example, a 6-character tag found twice before point 40
    // gives 28.
    const qsizetype before = undo_.left(static_cast<qsizetype>(insertionPoint_)).count(qtag);
    setTextKeepingPoint(FromBytes(RemoveTag(ToBytes(undo_), tag)),
                        insertionPoint_ - static_cast<std::size_t>(before * qtag.size()));
}

void TfrmLetterSource::undo() {
    // One step only: a second undo restores the same saved text and point again.
    setTextKeepingPoint(undo_, undoPoint_);
}

void TfrmLetterSource::addUnsubscribeOption() {
    // HTML mode copies the HTML block. Text mode inserts the text block for the open record, with
    // CR LF made LF to match the editor.
    if (htmlMode_) return copyForPage(FromBytes(UnsubscribeBlockHtml(ws_.catalogue)), "unsubscribe link");
    QString block = FromBytes(UnsubscribeBlock(ws_.catalogue, ws_.openRecord(), ws_.openId()));
    insertAtPoint(ToBytes(block.replace("\r\n", "\n")));
}

void TfrmLetterSource::showSummary() {
    // The summary includes the page chosen in this run, which OK has not stored yet.
    hintArea_->setNote(FromBytes(MessageSummary(ws_.message, htmlMode_, chosenHtml_)));
    const QRect frame = frameGeometry();
    hintArea_->placeAt(frame.x() + 5, frame.y() + 5);
    hintArea_->showNote();
}

bool TfrmLetterSource::eventFilter(QObject* watched, QEvent* event) {
    // Each key or mouse release records the cursor, so inserts from menus and buttons use the
    // position the user last left.
    if ((watched == text_ || watched == text_->viewport()) &&
        (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::KeyRelease)) {
        insertionPoint_ = static_cast<std::size_t>(text_->textCursor().position());
    } else if (watched == ok_) {
        if (event->type() == QEvent::Enter)
            showSummary();
        else if (event->type() == QEvent::Leave)
            hintArea_->hideNote();
    }
    // Events are always passed on, so the editor and OK keep their normal handling.
    return QDialog::eventFilter(watched, event);
}

}  // namespace listora::gui
