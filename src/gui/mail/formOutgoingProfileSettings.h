// TfrmOutgoingProfileSettings: "SMTP SERVERS LIST", the outgoing servers with their default. Every
// change goes into the list at once; the caller writes "smtp.vdb" when the window closes.
#pragma once

#include <QDialog>

#include "core/smtp/smtp_list.h"
#include "core/text/clock.h"

class QAction;
class QMenu;
class QTreeWidget;

namespace listora::gui {

class TformFormOutgoingSet;
class TformMsgBox;

class TfrmOutgoingProfileSettings : public QDialog {
    Q_OBJECT
public:
    TfrmOutgoingProfileSettings(QWidget* parent, SmtpServerList& list, const Environment& env, TformMsgBox* msgBox,
                                TformFormOutgoingSet* editor);
    void run();
    std::ptrdiff_t selected() const { return selected_; }
    void select(std::ptrdiff_t row);

    void addServer();
    void editServer();
    void deleteServer();
    void setDefaultServer();

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void refresh();
    // True when a server is selected; otherwise says `refusal`.
    bool hasSelection(const char* refusal);
    void sayError(const std::exception& error);

    SmtpServerList& list_;
    const Environment& env_;
    TformMsgBox* msgBox_;
    TformFormOutgoingSet* editor_;
    QTreeWidget* view_;
    QAction* menuItems_[4];
    QMenu* popup_;
    std::ptrdiff_t selected_ = -1;
};

}  // namespace listora::gui
