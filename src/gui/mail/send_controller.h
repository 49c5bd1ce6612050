// The window's send under way: starting a new send, going on with one, taking up a scheduled send
// that is due (looked for every minute), running it off the user-interface thread under its
// journal's run lock, and stopping it. It asks nothing and shows nothing: the main window listens
// to its signals.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/send/send_service.h"
#include "core/send/send_session.h"
#include "core/workspace.h"

class QTimer;

namespace listora::gui {

class SendController : public QObject {
    Q_OBJECT
public:
    SendController(Workspace& workspace, QObject* parent);
    ~SendController() override;

    // The transport of every send (certificates, time-outs); tests point it at their servers.
    void setTransport(TransportSettings transport) { transport_ = std::move(transport); }
    const TransportSettings& transport() const { return transport_; }
    // How a send tries again a recipient refused for now (tests use short waits).
    void setRetryPolicy(std::vector<std::chrono::milliseconds> waits, std::chrono::milliseconds within);
    // Whether a due send may start now (the window: no dialog open, no profile change under way).
    void setMayStartDue(std::function<bool()> may) { mayStartDue_ = std::move(may); }
    // How often the window looks for due scheduled sends.
    void setDueCheckInterval(int ms);
    bool dueCheckRunning() const;

    bool sending() const { return sending_; }
    // The journal of the last send started here; empty before the first.
    const std::string& lastJournal() const { return lastJournal_; }
    // The send ends after the messages under way.
    void stop() { stop_ = true; }

    // Starts a new send with its journal; the error when the journal cannot be made.
    [[nodiscard]] QString startNew(SendRequest request);
    // Goes on with a journal's send (resume or retry). Started, or why not: `busy` when another
    // runner holds it (its words), `problem` for a file that cannot be read; both empty when
    // there was simply nothing to send.
    struct Begun {
        bool started = false;
        QString busy, problem;
    };
    Begun goOn(const std::string& path, GoOn how);
    // Starts a scheduled send of the open profile that is due (or was left half-way); its subject
    // when one started.
    std::optional<std::string> startDue();

signals:
    // A run began: how many recipients it has, and the servers of its pool (empty for one server).
    void runStarted(int recipients, const std::vector<RelayState>& pool);
    // Letters done of those this run sends (those skipped before it, unsubscribed or suppressed, not counted).
    void progressed(int done, int total);
    void retryWaitChanged(const RetryWait& wait);
    void connectionsChanged(int open, int limit);
    void relaysChanged(const std::vector<RelayState>& relays);
    // A look for due sends started none: another program may have changed the sends meanwhile.
    void dueLookedAt();
    // The run is over, its run lock let go; `journal` is its journal.
    void runFinished(const SendOutcome& outcome, const std::string& journal);

private:
    void run(std::unique_ptr<PreparedSend> send);

    Workspace& ws_;
    TransportSettings transport_;
    std::vector<std::chrono::milliseconds> retryWaits_;
    std::chrono::milliseconds retryWithin_{0};
    bool retryPolicySet_ = false;
    std::function<bool()> mayStartDue_;
    QTimer* dueTimer_ = nullptr;
    bool sending_ = false;
    std::string lastJournal_;
    std::atomic<bool> stop_{false};
    std::unique_ptr<PreparedSend> current_;  // the send under way, holding its run lock
};

}  // namespace listora::gui
