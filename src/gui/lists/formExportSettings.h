// TfrmExportSettings: what "Save selected as..." writes of each record: the address alone, or the
// address and the name joined by a one-character separator. It cannot be cancelled.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QRadioButton;

namespace listora::gui {

class TfrmExportSettings : public QDialog {
    Q_OBJECT
public:
    explicit TfrmExportSettings(QWidget* parent);
    void run();
    bool emailAndName() const;
    QString separatorText() const;

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void follow();

    QRadioButton* emailOnly_;
    QRadioButton* emailAndName_;
    QLabel* label_;
    QLineEdit* delimiter_;
};

}  // namespace listora::gui
