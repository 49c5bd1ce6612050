/*
 * Lists the workspace's reports to review as rows with a tick box, and sends the positions of the
 * ticked rows back to the workspace to suppress or dismiss them. The positions are row indices, so
 * they match the workspace's reports only while the rows keep the order reviewedReports returned.
 * Each successful change therefore calls refresh, which rebuilds the rows from the workspace.
 * Workspace failures are shown through the shared message box with the kind "mistake".
 */
#include "gui/server/review_window.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/workspace.h"
#include "gui/ui/FormMsgBox.h"
#include "gui/ui/text_codec.h"

namespace listora::gui {

ReviewWindow::ReviewWindow(QWidget* parent, Workspace& ws, TformMsgBox* msgBox)
    : QDialog(parent), ws_(ws), msgBox_(msgBox) {
    setObjectName("ReviewWindow");
    setWindowTitle("Bounce reports to review");
    resize(820, 380);
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(
        "These reports carry no signature of this profile for the letter they are about: they may be "
        "forged, altered, or about letters sent before letters were signed. Nobody was suppressed for "
        "them. Tick those you trust and suppress their addresses, or dismiss them.",
        this);
    note->setWordWrap(true);
    layout->addWidget(note);
    list_ = new QTreeWidget(this);
    list_->setObjectName("lvReview");
    list_->setHeaderLabels({"Addresses", "Cause", "Status", "Received", "Why not acted on", "The server's words"});
    list_->setRootIsDecorated(false);
    list_->header()->setStretchLastSection(true);
    layout->addWidget(list_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    auto* suppress = buttons->addButton("Suppress the ticked", QDialogButtonBox::ActionRole);
    suppress->setObjectName("btnSuppressTicked");
    auto* dismiss = buttons->addButton("Dismiss the ticked", QDialogButtonBox::ActionRole);
    dismiss->setObjectName("btnDismissTicked");
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(suppress, &QPushButton::clicked, this, [this] { suppressTicked(); });
    connect(dismiss, &QPushButton::clicked, this, [this] { dismissTicked(); });
    layout->addWidget(buttons);
}

void ReviewWindow::run() {
    refresh();
    exec();
}

void ReviewWindow::refresh() {
    list_->clear();
    std::vector<ReviewEntry> entries;
    try {
        // If reading fails, the message is shown and the list stays empty rather than half filled.
        entries = ws_.reviewedReports();
    } catch (const std::exception& e) {
        msgBox_->SayText("mistake", FromBytes(e.what()));
    }
    for (const ReviewEntry& e : entries) {
        QStringList addresses;
        for (const std::string& a : e.addresses) addresses << FromBytes(a);
        // A report naming no address reads "(names nobody)"; its time is taken as seconds since
        // the epoch and shown in local time to the minute.
        auto* item = new QTreeWidgetItem(
            list_, {addresses.isEmpty() ? QString("(names nobody)") : addresses.join(", "), FromBytes(e.cause),
                    FromBytes(e.status), QDateTime::fromSecsSinceEpoch(e.time).toString("yyyy-MM-dd HH:mm"),
                    FromBytes(e.why), FromBytes(e.words)});
        item->setCheckState(0, Qt::Unchecked);
        // The two free-text columns can be long, so their full text is also given as a tooltip.
        item->setToolTip(4, FromBytes(e.why));
        item->setToolTip(5, FromBytes(e.words));
    }
    // Only the first five columns are sized to their contents; the last one stretches to fill the
    // width.
    for (int c = 0; c < 5; ++c) list_->resizeColumnToContents(c);
}

std::vector<std::size_t> ReviewWindow::ticked() const {
    std::vector<std::size_t> places;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (list_->topLevelItem(i)->checkState(0) == Qt::Checked) places.push_back(static_cast<std::size_t>(i));
    return places;
}

bool ReviewWindow::suppressTicked() {
    const std::vector<std::size_t> places = ticked();
    if (places.empty()) return false;
    try {
        // n is what acceptReports returns; n == 1 picks the singular, so 1 gives "Suppressed 1
        // address." and 0 gives "Suppressed 0 addresses."
        const std::size_t n = ws_.acceptReports(places);
        msgBox_->SayText("info", QString("Suppressed %1 %2.").arg(n).arg(n == 1 ? "address" : "addresses"));
    } catch (const std::exception& e) {
        msgBox_->SayText("mistake", FromBytes(e.what()));
        return false;
    }
    // The signal goes out only after a successful change; refresh follows so the rows, and the
    // positions ticked() hands out, again match the workspace.
    emit suppressionChanged();
    refresh();
    return true;
}

bool ReviewWindow::dismissTicked() {
    const std::vector<std::size_t> places = ticked();
    if (places.empty()) return false;
    try {
        // Dismissing changes no suppression, so suppressionChanged is not emitted here.
        ws_.dismissReports(places);
    } catch (const std::exception& e) {
        msgBox_->SayText("mistake", FromBytes(e.what()));
        return false;
    }
    refresh();
    return true;
}

}  // namespace listora::gui
