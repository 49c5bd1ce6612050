// TfrmMain: the main window. It shows one list of the open profile in a table with check boxes,
// and offers the operations through the link column on the right, the menus and the table's
// context menu. It owns no data of its own: the Workspace holds the lists.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMap>
#include <QString>
#include <atomic>
#include <chrono>
#include <vector>

#include "core/send/send_session.h"
#include "core/store/rows.h"
#include "core/workspace.h"
#include "gui/app/windows.h"

class QFileSystemWatcher;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTimer;

class QLineEdit;

namespace listora::gui {

class ImageAction;
class ListTable;
class ListTableModel;
class ReceiveDialog;
class SegmentBar;
class SendController;
class TLinkPanelManager;

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    // `startDelayMs`: how long the splash stays before the start-up sequence runs.
    TfrmMain(Workspace& workspace, int startDelayMs);
    ~TfrmMain() override;
    void attach(const Windows& windows);

    Workspace& workspace() { return ws_; }
    ImageAction* action(const QString& name) const;
    ListTable* table() const { return table_; }
    ListTableModel* model() const { return model_; }
    TLinkPanelManager* links() const { return links_; }
    QMenu* popup() const { return popMain_; }
    const Windows& windows() const { return windows_; }

    // The context menu's items for the current list and focus; false when it shows nothing.
    bool preparePopup();
    // The rows whose box is checked, in row order, and the focused row (-1 for none).
    std::vector<std::size_t> checkedRows() const;
    int focusedRow() const;

    // Shows the imported list (after an import) with its band and menu.
    void showImported();
    // Ctrl+F: the find bar over the table, its field focused.
    void showFindBar();
    // The subscribers' filter bar: a rule, its count, the matching ticked, kept as a segment.
    void showSegmentBar(bool show);
    // The transport of every send (certificates, time-outs); tests point it at their servers.
    void setTransport(TransportSettings transport);
    // How the bounce mailbox is reached (certificates, time-outs); tests point it at their server.
    void setMailboxLimits(MailboxLimits limits) { mailboxLimits_ = std::move(limits); }
    // How a send tries again a recipient refused for now (tests use short waits).
    // A seam for tests about other things: a real send starts without asking who it goes to.
    void askBeforeSending(bool ask) { askBeforeSending_ = ask; }
    void setRetryPolicy(std::vector<std::chrono::milliseconds> waits, std::chrono::milliseconds within);
    bool sending() const { return sending_; }
    // How often the window looks for due scheduled sends (a minute; tests look sooner).
    void setDueCheckInterval(int ms);
    // The journal of the last send started from the window; empty before the first.
    const std::string& lastJournal() const;
    // Stop pressed: the send or check ends after the messages under way.
    void stopSending();

    // The progress strip at the bottom of the link column, for long operations.
    void showProgress(int maximum);
    void setProgress(int position);
    // How many connections to the server are open, shown when more than one is allowed.
    void setConnections(int open, int limit);
    // How each server of the send's relay pool fares; hidden for a send over one server.
    void setRelays(const std::vector<RelayState>& relays);
    void showRelays();
    // What the send waits for, shown in place of its pace until the next message is done.
    void setSendNote(const QString& note);
    // The wait before addresses refused for now are tried again, counted down each second.
    void setRetryWait(const RetryWait& wait);
    void hideProgress();

signals:
    // The start-up sequence is over (a profile is open, none is, or the program is closing).
    void startUpFinished();
    // The close sequence has run; the program ends.
    void closed();
    // A send (test or real) is over and its outcome shown.
    void sendFinished();
    // A deliverability check is over and its findings shown.
    void deliverabilityChecked();

protected:
    void showEvent(QShowEvent* e) override;
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    // The find bar over the table (Ctrl+F): e-mail or name, letter case ignored.
    void buildFindBar(QWidget* parent);
    void findMatches();
    void findStep(int direction);
    void buildShortcuts();
    // The line under the table: rows, ticked rows, and what the last operation did.
    void updateStatus();
    // `whole`, when given, is the tooltip's longer form of the outcome.
    void setOutcome(const QString& outcome, const QString& whole = {});
    // formMain.cpp: the window, the actions and the link column.
    void buildActions();
    void buildWorkPanel();
    void buildControlPanel();
    ImageAction* makeAction(const char* name, const QString& caption, int picture);

    // formMain_menus.cpp: the menus, the context menu and the table.
    void buildMenus();
    void buildPopup();
    void setListMenus(bool currentProfile, ListMode listMode);
    void fillSubscriberTable();
    void fillUnsubscriberTable();
    void fillImportedTable();
    void selectAll(bool checked);
    void showHelp();
    void showAbout();

    // formMain_profiles.cpp: start-up, opening, adding, deleting and switching, the close.
    void startUpSequence();
    void startProfile();
    void applyProfileState(ProfileState state);
    void enterNoProfileState();
    void addProfile();
    void openExistingProfile();
    void deleteProfile();
    void showSubscribers();
    void showUnsubscribers();
    // The profile editor: the ID it saved, or nothing when cancelled.
    std::optional<QString> runProfileEditor(EditorMode mode);
    bool saveListsOrSay();

    // formMain_server.cpp: checks against the site's script and the delete and remove actions.
    // runCheck: the dialog's check and its messages; true when something arrived to merge.
    bool runCheck(ReceiveDialog* dialog, ReceiveKind kind);
    class CheckUnderWay;
    // The catalogue text of `key` with a reason under it.
    void sayWithReason(std::string_view kind, std::string_view key, const std::string& reason);
    void checkSubscribers();
    void checkUnsubscribers();
    void deleteSelectedRows();
    void removeFromSubscribers();
    // The bounce check of the open profile's mailbox, with its progress dialog.
    void checkBounces();

    // formMain_lists.cpp: the list tools and the SMTP servers window.
    ProgressFn progressStrip();
    void importList();
    void deleteSelectedImported();
    void removeImportedDuplicates();
    void addImportedToSubscribers();
    void offerRejectedLines(const AddOutcome& outcome);
    void saveSelectedImported();
    void exportSubscribers();
    void editCurrentRecord();
    // What the data folder holds about the focused subscriber, saved as JSON or text.
    void savePersonData();
    void smtpSettings();

    // formMain_mail.cpp: preparing and sending the current message.
    void connectSends();
    void prepareMessage(SendList list);
    bool sendChecksPass(SendList list, bool test, const std::vector<std::size_t>& rows);
    void setSending(bool sending);
    void sendTestMessage(SendList list);
    // The deliverability check: the test message to the bounce mailbox, read back and judged.
    void checkDeliverability(SendList list);
    void sendMessage(SendList list);
    void finishSend(const SendOutcome& outcome);
    // The send controller's run began or ended: the window waits meanwhile, then shows the end.
    void sendRunStarted(int recipients, const std::vector<RelayState>& pool);
    void sendRunFinished(const SendOutcome& outcome);
    // The letter as prepared, written to the data folder at once (shown when that fails).
    void keepLetter();
    // Goes on with a journal's send (resume or retry); false when there is nothing to send.
    bool goOnWithSend(const std::string& path, GoOn how);
    // When the open profile's newest send did not finish, offers to go on with it.
    void offerUnfinishedSend();
    // Starts a scheduled send of the open profile that is due (or was left half-way), under its
    // journal's run lock; the window looks every minute while it is open.
    bool startDueSend();
    // The send panel and the lists' menus offer what the newest send of the profile left to do:
    // "Resume (N not tried)", "Retry the refused (N)" and the journal's reasons.
    void buildGoOnPanel();
    void updateGoOnOffers();
    void resumeLastSend();
    void retryRefused();
    void retryForGood();
    void showSendReasons();
    // formMain_disk.cpp: what another program changed in the data folder, shown at once (or once
    // the send or dialog under way is over). followDisk() reads it again now; true when the lists
    // or the servers changed. Every send and test letter calls it first.
    void watchDataFolder();
    void diskChanged();
    bool followDisk();
    // Shows a list of the profile, names it, and forgets the last outcome when the list changes.
    void showList(ListMode mode);
    void sayFileError(const std::exception& error);

    Workspace& ws_;
    int startDelayMs_;
    bool started_ = false;
    bool closing_ = false;
    Windows windows_;

    QMap<QString, ImageAction*> actions_;
    QLabel* lblMode_ = nullptr;
    QLabel* lblList_ = nullptr;
    QLabel* lblStatus_ = nullptr;
    std::vector<ImageAction*> enabledBeforeSend_;
    QWidget* findBar_ = nullptr;
    SegmentBar* segmentBar_ = nullptr;
    QLineEdit* findText_ = nullptr;
    QLabel* findCount_ = nullptr;
    FindIndex findIndex_;  // of the list shown, made at its first search
    std::vector<std::size_t> matches_;
    std::size_t matchAt_ = 0;
    QString lastOutcome_, lastOutcomeWhole_;
    const void* shownList_ = nullptr;
    QLabel* imgMessage_ = nullptr;
    QLabel* image1_ = nullptr;
    ListTable* table_ = nullptr;
    ListTableModel* model_ = nullptr;
    QWidget* panControl_ = nullptr;
    TLinkPanelManager* links_ = nullptr;
    QWidget* panLastSend_ = nullptr;
    QLabel* lblLastSend_ = nullptr;
    QPushButton* btnResume_ = nullptr;
    QPushButton* btnRetryRefused_ = nullptr;
    QAction* mnResume_ = nullptr;
    QAction* mnRetryRefused_ = nullptr;
    QAction* mnRetryForGood_ = nullptr;
    QAction* mnSendReasons_ = nullptr;
    SendStanding lastSend_;  // the newest send of the open profile, as its journal says
    QWidget* panProgress_ = nullptr;
    QProgressBar* pbSending_ = nullptr;
    QLabel* lblSending_ = nullptr;  // the count, its pace and time left, or what the send waits for
    QLabel* lblConnections_ = nullptr;
    QLabel* lblRelays_ = nullptr;
    QElapsedTimer sendClock_;
    RetryWait retryWait_;
    QElapsedTimer retryWaitClock_;
    QTimer* retryTicker_ = nullptr;
    std::vector<RelayState> relays_;  // as the send last told them, counted down since
    QElapsedTimer relaysClock_;
    QTimer* relaysTicker_ = nullptr;
    QWidget* stopButton_ = nullptr;
    bool sending_ = false;
    bool closeAfterSend_ = false;    // the user chose to stop the send and close
    std::atomic<bool> stop_{false};  // of a check under way (a send's own is the controller's)
    MailboxLimits mailboxLimits_;
    bool askBeforeSending_ = true;
    SendController* sends_ = nullptr;  // the send under way and the due sends
    QFileSystemWatcher* folderWatch_ = nullptr;
    bool followQueued_ = false;  // a look at the data folder is on its way
    bool diskBehind_ = false;    // something changed on disk while the window could not follow
    bool checking_ = false;      // a check and the merge of what it brought are under way
    QMenu* mnCurrentProfile_ = nullptr;
    QMenu* mnSubscribers_ = nullptr;
    QMenu* mnUnsubscribers_ = nullptr;
    QMenu* mnImported_ = nullptr;
    QMenu* popMain_ = nullptr;
    QAction* popItems_[8] = {};
};

}  // namespace listora::gui
