/*
 * A keyboard-reachable caption button whose look its owner sets: it reports hover through entered
 * and left and never changes look_ itself, while paintEvent draws the gradient, bold caption and
 * focus ring of the current look.
 */
#include "gui/ui/page_button.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

namespace listora::gui {

PageButton::PageButton(const QString& caption, QWidget* parent) : QWidget(parent), caption_(caption) {
    setCursor(Qt::PointingHandCursor);
    // Starts at the 150 by 34 hint; fitToCaption can resize it later.
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(caption);
}

void PageButton::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        emit clicked();
        return;
    }
    QWidget::keyPressEvent(e);
}

void PageButton::fitToCaption(int height) {
    QFont f = font();
    f.setBold(true);
    // Measured with the bold font the caption is painted in, plus 20 pixels of padding: a caption
    // 100 pixels wide gives a 120-pixel button.
    setFixedSize(QFontMetrics(f).horizontalAdvance(caption_) + 20, height);
}

void PageButton::setLook(Look look) {
    look_ = look;
    update();
}

void PageButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, height());
    QColor top, bottom, text;
    switch (look_) {
        case Look::Normal:
            top = QColor(236, 241, 252);
            bottom = QColor(196, 211, 240);
            text = QColor(30, 50, 110);
            break;
        case Look::Hover:
            top = QColor(255, 246, 214);
            bottom = QColor(250, 214, 140);
            text = QColor(120, 60, 0);
            break;
        case Look::Active:
            top = QColor(70, 120, 200);
            bottom = QColor(32, 70, 150);
            text = Qt::white;
            break;
    }
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setPen(QPen(bottom.darker(130), 1));
    p.setBrush(g);
    // The half-pixel offsets put the one-pixel antialiased border on pixel centres, so it stays
    // sharp and inside the widget.
    p.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 5, 5);
    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    p.setPen(text);
    p.drawText(rect(), Qt::AlignCenter, caption_);
    if (hasFocus()) {
        p.setPen(QPen(text, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        // The focus ring, 3.5 pixels in, takes the caption's colour so it shows on every look.
        p.drawRoundedRect(QRectF(3.5, 3.5, width() - 7, height() - 7), 3, 3);
    }
}

void PageButton::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    update();
}

void PageButton::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    update();
}

void PageButton::mouseReleaseEvent(QMouseEvent* e) {
    // A release inside the button clicks; dragging off first cancels.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked();
}

}  // namespace listora::gui
