/*
 * Runs at most one send at a time for the window. startNew, goOn and startDue each build a
 * PreparedSend and pass it to run, which copies in the retry policy, wires the progress callbacks,
 * emits runStarted and runs the send on a QtConcurrent thread. The finished handler frees the send
 * and emits runFinished. sending_ blocks a second start, and the atomic stop_ is read by the
 * running send. Callbacks fire on the worker thread and are re-posted with queued invokeMethod, so
 * every signal is emitted on this object's thread.
 */
#include "gui/mail/send_controller.h"

#include <QDateTime>
#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent>

#include "gui/ui/text_codec.h"

namespace listora::gui {

SendController::SendController(Workspace& workspace, QObject* parent) : QObject(parent), ws_(workspace) {}

SendController::~SendController() = default;

void SendController::setRetryPolicy(std::vector<std::chrono::milliseconds> waits, std::chrono::milliseconds within) {
    retryWaits_ = std::move(waits);
    retryWithin_ = within;
    // The flag lets an unset policy leave the request's own retry values alone.
    retryPolicySet_ = true;
}

void SendController::setDueCheckInterval(int ms) {
    // The timer is made once; later calls only restart it with the new interval.
    if (!dueTimer_) {
        dueTimer_ = new QTimer(this);
        dueTimer_->setObjectName("tmDueSends");
        connect(dueTimer_, &QTimer::timeout, this, [this] {
            // dueLookedAt is emitted only when no due send started and none is running.
            if (!startDue() && !sending_) emit dueLookedAt();
        });
    }
    dueTimer_->start(ms);
}

bool SendController::dueCheckRunning() const {
    return dueTimer_ != nullptr;
}

QString SendController::startNew(SendRequest request) {
    // An empty return means the send started; otherwise the text says why not.
    if (sending_) return "A send is under way.";
    try {
        // The journal of the send: who got the message is on disk as it happens.
        run(std::make_unique<PreparedSend>(StartSend(ws_.folder(), std::move(request), ws_.environment().now())));
    } catch (const std::exception& error) {
        return FromBytes(error.what());  // no send without its journal
    }
    return {};
}

SendController::Begun SendController::goOn(const std::string& path, GoOn how) {
    Begun begun;
    // Busy or no SMTP server gives an all-empty Begun, the same as nothing to send.
    if (sending_ || ws_.smtp.empty()) return begun;
    try {
        GoOnSend goOn = GoOnSend::Prepare(ws_.folder(), path, how, ws_.profileForSend());
        if (!goOn.send) return begun;
        // The controller's transport replaces the one the request had.
        goOn.send->request.transport = transport_;
        run(std::make_unique<PreparedSend>(std::move(*goOn.send)));
        begun.started = true;
    } catch (const SendRunning& running) {
        begun.busy = FromBytes(running.what());
    } catch (const std::exception& error) {
        begun.problem = FromBytes(error.what());
    }
    return begun;
}

std::optional<std::string> SendController::startDue() {
    // An unset mayStartDue_ sets no limit. At most one due send starts per look: the first that
    // can be claimed and prepared.
    if (sending_ || !ws_.profileOpen() || ws_.smtp.empty() || (mayStartDue_ && !mayStartDue_())) return std::nullopt;
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    for (const ScheduledSend& s : DueSends(ws_.folder(), ws_.openId(), now)) {
        // The claim is a folder lock; null means it cannot be taken now.
        std::unique_ptr<FolderLock> claimed = ClaimDueSend(ws_.folder(), s, now);
        if (!claimed) continue;  // another program sends it, or ended it in between
        try {
            GoOnSend goOn = GoOnSend::PrepareDue(ws_.folder(), s.path, std::move(claimed), ws_.profileForSend(), now);
            if (!goOn.send) continue;
            goOn.send->request.transport = transport_;
            run(std::make_unique<PreparedSend>(std::move(*goOn.send)));
            return s.subject;
        } catch (const std::exception&) {
            continue;  // a journal that cannot be read now is tried at the next look
        }
    }
    return std::nullopt;
}

void SendController::run(std::unique_ptr<PreparedSend> send) {
    SendRequest& request = send->request;
    if (retryPolicySet_) {
        request.retryWaits = retryWaits_;
        request.retryWithin = retryWithin_;
    }
    lastJournal_ = send->journalPath();
    // stop_ is cleared, so a stop meant for an earlier run does not end this one.
    stop_ = false;
    sending_ = true;
    // These run on the sending thread; the values are captured by copy for the queued call.
    request.onRetryWait = [this](const RetryWait& wait) {
        QMetaObject::invokeMethod(
            this, [this, wait] { emit retryWaitChanged(wait); }, Qt::QueuedConnection);
    };
    request.onConnections = [this](int open, int limit) {
        QMetaObject::invokeMethod(
            this, [this, open, limit] { emit connectionsChanged(open, limit); }, Qt::QueuedConnection);
    };
    request.onRelays = [this](const std::vector<RelayState>& relays) {
        QMetaObject::invokeMethod(
            this, [this, relays] { emit relaysChanged(relays); }, Qt::QueuedConnection);
    };
    std::vector<RelayState> pool;
    // One server gives an empty list; with three, each is listed with its weight before any letter
    // goes.
    if (request.pool.size() > 1)  // every server of the pool before its first letter
        for (const RSMTPHost& h : request.pool) pool.push_back({ServerName(h), h.weight});
    emit runStarted(static_cast<int>(request.recipients.size()), pool);

    SendWatch watch;
    watch.progress = [this](std::size_t done, std::size_t total) {
        QMetaObject::invokeMethod(
            this, [this, done, total] { emit progressed(static_cast<int>(done), static_cast<int>(total)); },
            Qt::QueuedConnection);
    };
    auto* watcher = new QFutureWatcher<SendOutcome>(this);
    // current_ owns the send while the worker uses the raw pointer running. It is reset only in
    // the finished handler, after the worker has returned.
    current_ = std::move(send);
    connect(watcher, &QFutureWatcher<SendOutcome>::finished, this, [this, watcher] {
        const SendOutcome outcome = watcher->result();
        watcher->deleteLater();
        // Queued progress calls are delivered first, so the last progress arrives before
        // runFinished.
        QCoreApplication::sendPostedEvents(this);  // the last progress
        const std::string journal = current_->journalPath();
        current_.reset();  // the run lock goes with it, however the run ended
        // sending_ is cleared only after the send is freed, so a start from a runFinished slot
        // finds the controller idle.
        sending_ = false;
        emit runFinished(outcome, journal);
    });
    // A pause at a server's cap comes back as the outcome: the window goes on by itself when it ends.
    PreparedSend* running = current_.get();
    watcher->setFuture(QtConcurrent::run([this, running, watch] { return running->run(ws_.folder(), watch, &stop_); }));
}

}  // namespace listora::gui
