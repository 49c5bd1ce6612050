/*
 * Runs every message through GetAnswer. It hides all four icons and shows the one for the kind,
 * then sets Yes/No pictures for a question or a lone OK otherwise. It then either takes the oldest
 * queued test answer or shows the box modally, and records the box in shown_. Say and SayText
 * fetch the caption from the catalogue set by setCatalogue, and Say also fetches the text. The
 * buttons and keys end the box through finish, which stores the answer before closing.
 */
#include "gui/ui/FormMsgBox.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "core/text/catalogue.h"
#include "gui/ui/artwork.h"
#include "gui/ui/image_button.h"
#include "gui/ui/text_codec.h"

namespace listora::gui {

// The match is case-sensitive: "warning" and "mistake" map to "msg-Mistake", while "Warning",
// "plain" or any other kind falls to "msg-Info".
std::string_view CaptionKeyOf(std::string_view kind) {
    if (kind == "question") return "msg-Question";
    if (kind == "mistake" || kind == "warning") return "msg-Mistake";
    return "msg-Info";
}

TformMsgBox::TformMsgBox(QWidget* parent) : QDialog(parent) {
    setObjectName("TformMsgBox");
    setWindowTitle("MESSAGE");
    setWindowFlags(Qt::Dialog | Qt::Tool | Qt::MSWindowsFixedSizeDialogHint);
    setModal(true);
    setFixedSize(420, 170);

    auto* outer = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* iconColumn = new QVBoxLayout;
    // GetAnswer picks icons by index, so this order is fixed: 0 question, 1 info, 2 warning, 3
    // mistake.
    const char* iconNames[4] = {"imgMsgQuestion", "imgMsgInfo", "imgMsgWarning", "imgMsgMistake"};
    const MessageIcon pictures[4] = {MessageIcon::Question, MessageIcon::Info, MessageIcon::Warning,
                                     MessageIcon::Mistake};
    for (int i = 0; i < 4; ++i) {
        icons_[i] = new QLabel(this);
        icons_[i]->setObjectName(iconNames[i]);
        icons_[i]->setPixmap(MessageIconPicture(pictures[i]));
        icons_[i]->setFixedSize(36, 36);
        icons_[i]->hide();
        iconColumn->addWidget(icons_[i]);
    }
    iconColumn->addStretch();
    row->addLayout(iconColumn);

    text_ = new QPlainTextEdit(this);
    text_->setTabChangesFocus(true);
    text_->setObjectName("txtMessageBox");
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_->setFocusPolicy(Qt::NoFocus);
    text_->setStyleSheet("QPlainTextEdit { background: white; }");
    row->addWidget(text_, 1);
    outer->addLayout(row, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    left_ = new ImageButton(this);
    left_->setObjectName("lbCancel");
    right_ = new ImageButton(this);
    right_->setObjectName("lbOK");
    buttons->addWidget(left_);
    buttons->addWidget(right_);
    outer->addLayout(buttons);

    connect(right_, &ImageButton::clicked, this, [this] { finish(Answer::Ok); });
    connect(left_, &ImageButton::clicked, this, [this] { finish(Answer::Cancel); });
}

Answer TformMsgBox::GetAnswer(const QString& kind, const QString& caption, const QString& text) {
    for (QLabel* icon : icons_) icon->hide();
    setWindowTitle(caption);
    // Cancel is the default, so a box closed by the window's close button, which never goes
    // through finish, answers Cancel.
    answer_ = Answer::Cancel;
    text_->setPlainText(text);

    const QString k = kind.toLower();
    if (k == "question") {
        icons_[0]->show();
        left_->setPictures(ButtonPicture(ButtonKind::No, false), ButtonPicture(ButtonKind::No, true));
        right_->setPictures(ButtonPicture(ButtonKind::Yes, false), ButtonPicture(ButtonKind::Yes, true));
        left_->show();
    } else {
        // Example: "Warning" lowercases to index 2, "MISTAKE" to 3, and any other kind such as
        // "info" or "plain" to 1.
        icons_[k == "warning" ? 2 : k == "mistake" ? 3 : 1]->show();
        left_->setPictures(ButtonPicture(ButtonKind::Cancel, false), ButtonPicture(ButtonKind::Cancel, true));
        right_->setPictures(ButtonPicture(ButtonKind::Ok, false), ButtonPicture(ButtonKind::Ok, true));
        // Other kinds show the OK button alone, though Escape still answers Cancel.
        left_->hide();
    }
    left_->resetPicture();
    right_->resetPicture();
    // Enter means OK (Yes) whichever box came before: the focus never stays on No or Cancel
    // from an earlier question.
    right_->setFocus();

    if (!nextAnswers_.empty()) {
        answer_ = nextAnswers_.front();
        // Queued answers are taken oldest first, one per box.
        nextAnswers_.erase(nextAnswers_.begin());
    } else {
        if (parentWidget()) {
            const QRect owner = parentWidget()->frameGeometry();
            move(owner.center() - rect().center());
        }
        exec();
    }
    // The kind is recorded lowercased.
    shown_.push_back({k, caption, text, answer_});
    return answer_;
}

void TformMsgBox::ShowPlain(const QString& text) {
    if (!nextAnswers_.empty()) {
        // A queued answer is used up but its value ignored; a plain box is recorded as Ok either
        // way.
        nextAnswers_.erase(nextAnswers_.begin());
    } else {
        QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok, parentWidget());
        box.setObjectName("plainBox");
        box.exec();
    }
    shown_.push_back({"plain", QString(), text, Answer::Ok});
}

QString TformMsgBox::text(std::string_view key) const {
    return catalogue_ ? FromBytes(catalogue_->text(key)) : QString();
}

Answer TformMsgBox::Say(std::string_view kind, std::string_view key) {
    return SayText(kind, text(key));
}

Answer TformMsgBox::SayText(std::string_view kind, const QString& text) {
    const QString caption = catalogue_ ? FromBytes(catalogue_->text(CaptionKeyOf(kind))) : QString();
    // The kind's bytes are read as UTF-8; GetAnswer lowercases it, but CaptionKeyOf above does
    // not.
    return GetAnswer(QString::fromUtf8(kind.data(), static_cast<qsizetype>(kind.size())), caption, text);
}

void TformMsgBox::finish(Answer answer) {
    answer_ = answer;
    // Only Ok accepts and anything else rejects, which is the code exec hands back.
    done(answer == Answer::Ok ? Accepted : Rejected);
}

void TformMsgBox::keyPressEvent(QKeyEvent* e) {
    // Enter answers Ok whatever the kind (Yes for a question), and Escape answers Cancel (No for a
    // question).
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        finish(Answer::Ok);
    } else if (e->key() == Qt::Key_Escape) {
        finish(Answer::Cancel);
    } else {
        QDialog::keyPressEvent(e);
    }
}

}  // namespace listora::gui
