/*
 * A picture button that works by mouse and keyboard: hovering or focus shows the active picture,
 * and a left release inside it, Space or Enter all go through click(). PictureButton and
 * OkCancelRow build the program's named buttons.
 */
#include "gui/ui/image_button.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace listora::gui {

ImageButton::ImageButton(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // A button of the keyboard too: Tab reaches it, Space and Enter press it.
    setFocusPolicy(Qt::StrongFocus);
}

void ImageButton::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QWidget::keyPressEvent(e);
}

void ImageButton::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    update();
}

void ImageButton::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    update();
}

void ImageButton::setPictures(const QPixmap& passive, const QPixmap& active) {
    passive_ = passive;
    activePix_ = active;
    // Fixed to the passive picture's size, so layouts never stretch it.
    setFixedSize(passive.size());
    update();
}

void ImageButton::resetPicture() {
    active_ = false;
    update();
}

QSize ImageButton::sizeHint() const {
    return passive_.size();
}

void ImageButton::click() {
    // Keyboard, mouse and direct callers all pass this check: a disabled button emits nothing.
    if (isEnabled()) emit clicked();
}

void ImageButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, active_ || hasFocus() ? activePix_ : passive_);
    if (hasFocus()) {
        // The focus ring: a dotted frame inside the picture.
        QPen pen(palette().color(QPalette::Highlight), 1, Qt::DotLine);
        p.setPen(pen);
        // With a one-pixel pen drawRect reaches one pixel past right(), so on a 40-pixel-wide
        // button the dots fall on x 2 and 37, two clear pixels from each edge.
        p.drawRect(rect().adjusted(2, 2, -3, -3));
    }
}

void ImageButton::enterEvent(QEnterEvent*) {
    active_ = true;
    update();
}

void ImageButton::leaveEvent(QEvent*) {
    resetPicture();
}

void ImageButton::mouseReleaseEvent(QMouseEvent* e) {
    // Only a release inside the button clicks; dragging off before releasing cancels.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) click();
}

ImageButton* PictureButton(QWidget* parent, const char* name, ButtonKind kind) {
    auto* button = new ImageButton(parent);
    button->setObjectName(name);
    button->setPictures(ButtonPicture(kind, false), ButtonPicture(kind, true));
    button->setAccessibleName(ButtonCaption(kind));
    button->setToolTip(ButtonCaption(kind));
    return button;
}

OkCancel OkCancelRow(QWidget* parent) {
    OkCancel parts{new QHBoxLayout, PictureButton(parent, "lbOK", ButtonKind::Ok),
                   PictureButton(parent, "lbCancel", ButtonKind::Cancel)};
    // The stretch pushes the buttons to the right; the row has no parent until the caller adds it
    // to a layout.
    parts.row->addStretch();
    parts.row->addWidget(parts.ok);
    parts.row->addWidget(parts.cancel);
    return parts;
}

}  // namespace listora::gui
