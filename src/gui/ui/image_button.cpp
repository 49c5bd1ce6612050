#include "ui/image_button.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

namespace listora::gui {

ImageButton::ImageButton(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void ImageButton::setPictures(const QPixmap& passive, const QPixmap& active) {
    passive_ = passive;
    activePix_ = active;
    setFixedSize(passive.size());
    update();
}

void ImageButton::resetPicture() {
    active_ = false;
    update();
}

QSize ImageButton::sizeHint() const { return passive_.size(); }

void ImageButton::click() {
    if (isEnabled()) emit clicked();
}

void ImageButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, active_ ? activePix_ : passive_);
}

void ImageButton::enterEvent(QEnterEvent*) {
    active_ = true;
    update();
}

void ImageButton::leaveEvent(QEvent*) { resetPicture(); }

void ImageButton::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) click();
}

ImageButton* PictureButton(QWidget* parent, const char* name, ButtonKind kind) {
    auto* button = new ImageButton(parent);
    button->setObjectName(name);
    button->setPictures(ButtonPicture(kind, false), ButtonPicture(kind, true));
    return button;
}

OkCancel OkCancelRow(QWidget* parent) {
    OkCancel parts{new QHBoxLayout, PictureButton(parent, "lbOK", ButtonKind::Ok),
                   PictureButton(parent, "lbCancel", ButtonKind::Cancel)};
    parts.row->addStretch();
    parts.row->addWidget(parts.ok);
    parts.row->addWidget(parts.cancel);
    return parts;
}

}  // namespace listora::gui
