// The send panel under the links (what the newest send left to do) and the progress strip of a
// long operation: its count, pace, connections, relays and the wait for retries.
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/text/pace.h"
#include "gui/app/formMain.h"
#include "gui/ui/PanelManager.h"
#include "gui/ui/text_codec.h"

namespace listora::gui {

void TfrmMain::buildGoOnPanel() {
    panLastSend_ = new QWidget(panControl_);
    panLastSend_->setObjectName("panLastSend");
    auto* layout = new QVBoxLayout(panLastSend_);
    layout->setContentsMargins(6, 4, 6, 4);
    lblLastSend_ = new QLabel(panLastSend_);
    lblLastSend_->setObjectName("lblLastSend");
    lblLastSend_->setWordWrap(true);
    layout->addWidget(lblLastSend_);
    auto button = [&](const char* name, const char* tip) {
        auto* b = new QPushButton(panLastSend_);
        b->setObjectName(name);
        b->setToolTip(tip);
        layout->addWidget(b);
        return b;
    };
    btnResume_ = button("btnResume", "Send the letter to the recipients of the last send not tried yet");
    btnRetryRefused_ = button("btnRetryRefused", "Send the letter again to the recipients the servers refused");
    connect(btnResume_, &QPushButton::clicked, this, &TfrmMain::resumeLastSend);
    connect(btnRetryRefused_, &QPushButton::clicked, this, &TfrmMain::retryRefused);
    // "Why not?" in the text: what the server said of each recipient that did not get the letter.
    connect(lblLastSend_, &QLabel::linkActivated, this, [this] { showSendReasons(); });
    panLastSend_->hide();
}

void TfrmMain::showProgress(int maximum) {
    pbSending_->setRange(0, maximum > 0 ? maximum : 100);
    pbSending_->setValue(0);
    lblSending_->setText("Starting...");
    sendClock_.start();
    lblConnections_->hide();
    lblRelays_->hide();
    panProgress_->show();
}

void TfrmMain::setProgress(int position) {
    if (retryTicker_) retryTicker_->stop();
    retryWaitClock_.invalidate();
    pbSending_->setValue(position);
    const auto done = static_cast<std::size_t>(position), total = static_cast<std::size_t>(pbSending_->maximum());
    lblSending_->setText(QString("%1 of %2 done").arg(done).arg(total) +
                         FromBytes(PaceText(done, total, static_cast<double>(sendClock_.elapsed()) / 1000.0)));
}

void TfrmMain::setSendNote(const QString& note) {
    lblSending_->setText(note);
}

void TfrmMain::setRetryWait(const RetryWait& wait) {
    // Counted down here each second until the next message is done: a wait that stands still
    // looks like a hang.
    retryWait_ = wait;
    retryWaitClock_.start();
    setSendNote(FromBytes(RetryWaitText(wait)));
    if (!retryTicker_) {
        retryTicker_ = new QTimer(this);
        retryTicker_->setInterval(1000);
        connect(retryTicker_, &QTimer::timeout, this, [this] {
            if (!sending_ || !retryWaitClock_.isValid()) return retryTicker_->stop();
            RetryWait left = retryWait_;
            left.seconds = std::max<std::int64_t>(0, retryWait_.seconds - retryWaitClock_.elapsed() / 1000);
            setSendNote(FromBytes(RetryWaitText(left)));
        });
    }
    retryTicker_->start();
}

void TfrmMain::setConnections(int open, int limit) {
    if (limit <= 1) return lblConnections_->hide();
    lblConnections_->setText(QString("%1 of %2 connections open").arg(open).arg(limit));
    lblConnections_->show();
}

void TfrmMain::setRelays(const std::vector<RelayState>& relays) {
    if (relays.size() < 2) return lblRelays_->hide();
    relays_ = relays;
    relaysClock_.start();
    showRelays();
    // A server set aside is counted down each second, also while no letter goes.
    if (!relaysTicker_) {
        relaysTicker_ = new QTimer(this);
        relaysTicker_->setInterval(1000);
        connect(relaysTicker_, &QTimer::timeout, this, [this] {
            if (!sending_) return relaysTicker_->stop();
            showRelays();
        });
    }
    relaysTicker_->start();
}

void TfrmMain::showRelays() {
    std::size_t all = 0;
    for (const RelayState& r : relays_) all += r.taken;
    const long long passed = relaysClock_.isValid() ? relaysClock_.elapsed() / 1000 : 0;
    QStringList lines;
    for (RelayState r : relays_) {
        r.asideSeconds = std::max(0LL, r.asideSeconds - passed);
        lines << FromBytes(RelayStateText(r, all));
    }
    lblRelays_->setText(lines.join("\n"));
    lblRelays_->show();
}

void TfrmMain::hideProgress() {
    panProgress_->hide();
}

}  // namespace listora::gui
