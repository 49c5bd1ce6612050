// TformMsgBox: the one message box of the program. GetAnswer shows a text with one of four kinds
// and returns how the user closed it; callers treat every answer but Cancel as consent.
#pragma once

#include "gui/ui/answer.h"

#include <QDialog>
#include <QString>
#include <optional>
#include <string_view>
#include <vector>

class QLabel;
class QPlainTextEdit;

namespace listora {
class Catalogue;
}

namespace listora::gui {

class ImageButton;

class TformMsgBox : public QDialog {
    Q_OBJECT
public:
    explicit TformMsgBox(QWidget* parent = nullptr);

    Answer GetAnswer(const QString& kind, const QString& caption, const QString& text);
    // The usual call: the caption of the kind ("msg-Mistake", "msg-Info" or "msg-Question") and
    // the text of `key`, both from the catalogue.
    Answer Say(std::string_view kind, std::string_view key);
    // The same with a text of the caller's (a file error, a count put into a text).
    Answer SayText(std::string_view kind, const QString& text);
    void setCatalogue(const Catalogue* catalogue) { catalogue_ = catalogue; }
    // The catalogue's text of `key`, for a question that adds words of its own.
    QString text(std::string_view key) const;
    // The system's plain box with an OK button and no icon (recorded with the kind "plain").
    void ShowPlain(const QString& text);

    // A seam for tests: the next GetAnswer returns `answer` at once, without showing the window.
    void setNextAnswer(Answer answer) { nextAnswers_.push_back(answer); }
    struct Shown {
        QString kind, caption, text;
        Answer answer;
    };
    // Every box shown (or answered through the seam), oldest first.
    const std::vector<Shown>& shown() const { return shown_; }
    void clearShown() { shown_.clear(); }

    Answer answer() const { return answer_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void finish(Answer answer);

    const Catalogue* catalogue_ = nullptr;
    QPlainTextEdit* text_;
    QLabel* icons_[4];
    ImageButton* left_;
    ImageButton* right_;
    Answer answer_ = Answer::Cancel;
    std::vector<Answer> nextAnswers_;
    std::vector<Shown> shown_;
};

// The kind's caption key: "msg-Mistake", "msg-Info" or "msg-Question".
std::string_view CaptionKeyOf(std::string_view kind);

}  // namespace listora::gui
