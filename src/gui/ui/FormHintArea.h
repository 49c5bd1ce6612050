// TformHintArea: a floating cream note without a title bar that dialogs place beside themselves.
// It has no behaviour of its own; its callers set the note, place it, show and hide it.
#pragma once

#include <QWidget>

class QTextEdit;

namespace listora::gui {

class TformHintArea : public QWidget {
    Q_OBJECT
public:
    explicit TformHintArea(QWidget* parent = nullptr);
    void setNote(const QString& text);
    QString note() const;
    void placeAt(int left, int top) { move(left, top); }
    void showNote();
    void hideNote() { hide(); }

private:
    QTextEdit* text_;
};

}  // namespace listora::gui
