/*
 * Builds a frameless tool-tip window of fixed size that holds a cream boxed panel and a read-only
 * bold text field. setNote and note go straight to that field, and showNote shows the window and
 * raises it above its siblings.
 */
#include "gui/ui/FormHintArea.h"

#include <QFrame>
#include <QTextEdit>

namespace listora::gui {

namespace {
const QColor kCream(255, 251, 220);
}

TformHintArea::TformHintArea(QWidget* parent) : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint) {
    setObjectName("TformHintArea");
    setFixedSize(320, 203);
    auto* panel = new QFrame(this);
    panel->setObjectName("Panel1");
    panel->setGeometry(rect());
    panel->setFrameShape(QFrame::Box);
    panel->setStyleSheet(QString("QFrame#Panel1 { background: %1; border: 1px solid #8a7f58; }").arg(kCream.name()));
    text_ = new QTextEdit(panel);
    text_->setObjectName("txtHintArea_Text");
    text_->setGeometry(2, 3, 231, 194);
    text_->setReadOnly(true);
    text_->setFrameShape(QFrame::NoFrame);
    // With no focus policy the field never takes keyboard focus from the dialog that shows the
    // note.
    text_->setFocusPolicy(Qt::NoFocus);
    text_->setStyleSheet(QString("QTextEdit { background: %1; color: black; font-weight: bold; "
                                 "font-size: 12px; font-family: 'DejaVu Sans'; }")
                             .arg(kCream.name()));
}

void TformHintArea::setNote(const QString& text) {
    text_->setPlainText(text);
}

QString TformHintArea::note() const {
    return text_->toPlainText();
}

void TformHintArea::showNote() {
    show();
    raise();
}

}  // namespace listora::gui
