/*
 * Builds the frameless about box from the shared logo panel. A transparent label is laid over the
 * logo and accepts the box on a mouse release, and a bottom strip holds an OK picture button that
 * also accepts. Enter, Return and Escape accept like OK and the logo.
 */
#include "gui/ui/FormAbout.h"

#include <QKeyEvent>
#include <QLabel>

#include "gui/ui/FormSplash.h"
#include "gui/ui/artwork.h"
#include "gui/ui/image_button.h"

namespace listora::gui {

TformAbout::TformAbout(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName("TformAbout");
    setModal(true);
    setFixedSize(299, 158);
    setStyleSheet("QDialog#TformAbout { background: white; border: 1px solid #7a86a8; }");

    QWidget* logo = MakeLogoPanel(this, 299, 79, 41, QPoint(7, 56), &version_);
    logo->move(0, 0);
    version_->setText("Version " LISTORA_VERSION ".");
    version_->adjustSize();

    closeArea_ = new QLabel(logo);
    closeArea_->setObjectName("lbCloseAbout");
    closeArea_->setCursor(Qt::PointingHandCursor);
    // Only the 79-pixel logo area is clickable; the 41-pixel notice strip below it is not covered.
    closeArea_->setGeometry(0, 0, 299, 79);
    closeArea_->setStyleSheet("background: transparent;");
    closeArea_->installEventFilter(this);

    auto* exitStrip = new QWidget(this);
    exitStrip->setObjectName("panExit");
    exitStrip->setGeometry(0, 158 - 33, 299, 33);
    exitStrip->setStyleSheet("QWidget#panExit { background: #b9bed7; }");
    exitStrip->setAttribute(Qt::WA_StyledBackground);
    ok_ = PictureButton(exitStrip, "lbOK", ButtonKind::Ok);
    // The button sits 8 pixels from the right edge, centred in the 33-pixel strip.
    ok_->move(299 - ok_->width() - 8, (33 - ok_->height()) / 2);
    connect(ok_, &ImageButton::clicked, this, &QDialog::accept);
}

void TformAbout::showEvent(QShowEvent* e) {
    ok_->resetPicture();
    // Each show centres the box on the parent's frame, when there is a parent.
    if (parentWidget()) move(parentWidget()->frameGeometry().center() - rect().center());
    QDialog::showEvent(e);
}

void TformAbout::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Escape) {
        accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

bool TformAbout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == closeArea_ && event->type() == QEvent::MouseButtonRelease) {
        accept();
        // Returning true keeps the release from reaching the label itself.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace listora::gui
