// A picture button: a passive and an active (hovered) picture with a click area on top. Enter,
// leave and click are signals so that a window can swap pictures of another place as well.
#pragma once

#include <QPixmap>
#include <QWidget>

#include "gui/ui/artwork.h"

class QHBoxLayout;

namespace listora::gui {

class ImageButton : public QWidget {
    Q_OBJECT
public:
    explicit ImageButton(QWidget* parent = nullptr);
    void setPictures(const QPixmap& passive, const QPixmap& active);
    bool showsActive() const { return active_; }
    // Back to the passive picture, as when the mouse has left.
    void resetPicture();
    QSize sizeHint() const override;
    // Runs the click as the mouse would (also for tests and keyboard handling).
    void click();

signals:
    void clicked();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QPixmap passive_, activePix_;
    bool active_ = false;
};

// A picture button of the program's kind (passive and active look), named for the tests.
ImageButton* PictureButton(QWidget* parent, const char* name, ButtonKind kind);

// The row at the bottom right of a dialog: OK ("lbOK") then Cancel ("lbCancel").
struct OkCancel {
    QHBoxLayout* row;
    ImageButton* ok;
    ImageButton* cancel;
};
OkCancel OkCancelRow(QWidget* parent);

}  // namespace listora::gui
