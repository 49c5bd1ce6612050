// A page button of a dialog's top bar, drawn in three looks: normal, hover and active.
#pragma once

#include <QWidget>

namespace listora::gui {

class PageButton : public QWidget {
    Q_OBJECT
public:
    enum class Look { Normal, Hover, Active };
    PageButton(const QString& caption, QWidget* parent);
    void setLook(Look look);
    // Just wide enough for the caption, at this height.
    void fitToCaption(int height);
    Look look() const { return look_; }
    QSize sizeHint() const override { return {150, 34}; }

signals:
    void clicked();
    void entered();
    void left();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override { emit entered(); }
    void leaveEvent(QEvent*) override { emit left(); }
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QString caption_;
    Look look_ = Look::Normal;
};

}  // namespace listora::gui
