// TformAbout: the about box; closes on OK, a click on the logo, Enter or Escape.
#pragma once

#include <QDialog>

class QLabel;

namespace listora::gui {

class ImageButton;

class TformAbout : public QDialog {
    Q_OBJECT
public:
    explicit TformAbout(QWidget* parent = nullptr);
    QLabel* lblVersion() const { return version_; }
    ImageButton* okButton() const { return ok_; }

protected:
    void showEvent(QShowEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* version_ = nullptr;
    QLabel* closeArea_ = nullptr;
    ImageButton* ok_ = nullptr;
};

}  // namespace listora::gui
