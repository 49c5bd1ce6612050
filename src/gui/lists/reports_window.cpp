/*
 * A modal window draws the open profile's report from BuildReport on two tabs. "Sends" shows a
 * horizontal stacked bar per send with a table of every number below it. "Weeks" shows stacked
 * bars of new and departed subscribers, with the subscriber count as a line on a second scale.
 * refresh rebuilds report_ and every tab from scratch, and the hover handlers look up report_ by
 * bar index, so report_ and the charts must come from the same refresh. A label under the tabs
 * shows the numbers of the bar under the pointer and otherwise falls back to a hint.
 */
#include "gui/lists/reports_window.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QHorizontalStackedBarSeries>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QSet>
#include <QStackedBarSeries>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeZone>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "core/workspace.h"
#include "gui/ui/file_dialogs.h"
#include "gui/ui/text_codec.h"

namespace listora::gui {

namespace {

const char* const kHoverHint = "Point at a bar for its numbers.";

// When a send started, as its journal's name has it (local time, kept as if it were UTC).
QString StartedText(const SendReport& s) {
    // A start of zero means no time could be read, so the journal's own name is shown instead.
    if (s.started == 0) return FromBytes(s.journal);
    // The value is read as UTC so that the stored local time prints unchanged, with no zone shift.
    return QDateTime::fromSecsSinceEpoch(s.started, QTimeZone::utc()).toString("yyyy-MM-dd HH:mm");
}

// Each send's name: its date and time and its subject as written, tags and all. The category axis
// keeps one of equal names, so a second send of a subject in the same minute is named " (2)".
QStringList SendNames(const ProfileReport& r) {
    QStringList names;
    QSet<QString> taken;
    for (const SendReport& s : r.sends) {
        const QString base = StartedText(s) + " \"" + FromBytes(s.subject) + "\"";
        QString name = base;
        // The loop tries n = 2, 3, and so on until the name is free: a base X seen three times
        // gives X, "X (2)" and "X (3)".
        for (int n = 2; taken.contains(name); ++n) name = base + QString(" (%1)").arg(n);
        taken.insert(name);
        names << name;
    }
    return names;
}

// A send's numbers in the words of "listora-cli report". The name is joined on, not put in
// through arg(), so that a "%1" in a subject stays as written.
QString SendLine(const QString& name, const SendReport& s) {
    return name + QString(
                      ": sent %1 of %2, refused %3, unknown %4, not tried %5; bounces %6 hard, %7 soft; "
                      "complaints %8; refused for the sender %9; left within 7 days %10")
                      .arg(s.sent)
                      .arg(s.recipients)
                      .arg(s.refused)
                      .arg(s.unknown)
                      .arg(s.notTried)
                      .arg(s.hardBounces)
                      .arg(s.softBounces)
                      .arg(s.complaints)
                      .arg(s.senderSide)
                      .arg(s.unsubscribed7Days);
}

// The axis from `low` to `high`, widened to whole steps of 1, 2 or 5 times a power of ten, at
// most `steps` of them, with a tick and its whole number at each step and at 0.
void WholeScale(QValueAxis* axis, double low, double high, int steps) {
    // Keeping the span at least 1 stops the step search from running forever when low equals high.
    const double span = std::max(1.0, high - low);
    double step = 1;
    // The steps tried are 1, 2, 5, 10, 20, 50 and so on, and the first whose `steps` multiples
    // cover the span wins. For example, 0 to 37 with 5 steps passes 1, 2 and 5 (25 < 37) and
    // settles on 10 (50 ≥ 37).
    for (double unit = 1; step * steps < span; unit *= 10)
        for (const double m : {1.0, 2.0, 5.0}) {
            step = unit * m;
            if (step * steps >= span) break;
        }
    low = std::floor(low / step) * step;
    // In the 0 to 37 example, low stays 0 and high becomes 40. high is always at least one step
    // above low, so the range never collapses.
    high = std::max(low + step, std::ceil(high / step) * step);
    axis->setRange(low, high);
    axis->setTickType(QValueAxis::TicksDynamic);
    // Anchoring at 0 puts a tick on 0 even when low is negative, as on the weeks chart.
    axis->setTickAnchor(0);
    axis->setTickInterval(step);
    axis->setMinorTickCount(0);
    // Whole-number labels fit because every step is a whole number, since the search starts at 1.
    axis->setLabelFormat("%d");
}

QTableWidget* SendsTable(const ProfileReport& r, const QStringList& names, QWidget* parent) {
    const QStringList heads = {"Send",
                               "Letters",
                               "Sent",
                               "Refused",
                               "Unknown",
                               "Not tried",
                               "Hard\nbounces",
                               "Soft\nbounces",
                               "Complaints",
                               "Refused for\nthe sender",
                               "Left within\n7 days"};
    auto* table = new QTableWidget(static_cast<int>(r.sends.size()), static_cast<int>(heads.size()), parent);
    table->setObjectName("tblReportSends");
    table->setHorizontalHeaderLabels(heads);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setWordWrap(false);
    // Newest first, as the bars stand.
    for (std::size_t i = 0; i < r.sends.size(); ++i) {
        const SendReport& s = r.sends[i];
        // Send i goes to row size-1-i, so the last entry of r.sends is the top row; with three
        // sends, index 2 lands on row 0.
        const int row = static_cast<int>(r.sends.size() - 1 - i);
        // The date and time above the subject, so that the numbers leave the subject room.
        const QString started = StartedText(s), full = names[static_cast<int>(i)];
        // Each name begins with StartedText and a space, so mid(started.size() + 1) keeps the
        // quoted subject and any " (n)" suffix for the second line.
        auto* name = new QTableWidgetItem(started + "\n" + full.mid(started.size() + 1));
        name->setToolTip(SendLine(full, s));
        table->setItem(row, 0, name);
        // This order matches the headers after "Send"; "Letters" is the recipient count.
        const std::size_t numbers[] = {s.recipients,  s.sent,        s.refused,    s.unknown,    s.notTried,
                                       s.hardBounces, s.softBounces, s.complaints, s.senderSide, s.unsubscribed7Days};
        for (int c = 0; c < 10; ++c) {
            auto* item = new QTableWidgetItem(QString::number(numbers[c]));
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table->setItem(row, c + 1, item);
        }
    }
    table->resizeColumnsToContents();
    table->resizeRowsToContents();
    // The stretch is set after the columns are sized to their contents, so the send column takes
    // whatever width is left.
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    return table;
}

}  // namespace

ReportsWindow::ReportsWindow(QWidget* parent, Workspace& ws) : QDialog(parent), ws_(ws) {
    setObjectName("ReportsWindow");
    setWindowTitle("Reports");
    resize(1000, 680);
    auto* layout = new QVBoxLayout(this);
    summary_ = new QLabel(this);
    summary_->setObjectName("lblReportSummary");
    summary_->setTextFormat(Qt::PlainText);
    layout->addWidget(summary_);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("tabReports");
    layout->addWidget(tabs_, 1);
    // Subjects hold tags such as "<!=userName>": shown as written, never read as markup.
    hover_ = new QLabel(kHoverHint, this);
    hover_->setObjectName("lblReportHover");
    hover_->setTextFormat(Qt::PlainText);
    hover_->setWordWrap(true);
    layout->addWidget(hover_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    auto* save = buttons->addButton("Save as PNG...", QDialogButtonBox::ActionRole);
    save->setObjectName("btnReportPng");
    connect(save, &QPushButton::clicked, this, [this] {
        // The suggested file is "<open profile id>-report.png" in the user folder.
        const QString path = SaveFileName(this, UserFolder(), FromBytes(ws_.openId()) + "-report.png",
                                          "Save the report as PNG", kPngFileFilter);
        if (path.contains('/')) savePng(path);  // a bare name: the dialog was cancelled
    });
    // Switching tabs resets the hover line, which may describe a bar on the other tab.
    connect(tabs_, &QTabWidget::currentChanged, hover_, [this] { hover_->setText(kHoverHint); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void ReportsWindow::run() {
    refresh();
    exec();
}

void ReportsWindow::refresh() {
    // report_ is replaced before any chart is built, because the hover handlers created below read
    // it by index.
    report_ = BuildReport(ws_.folder(), ws_.openId(), ws_.subscribers, ws_.suppressed());
    summary_->setText(QString("Profile %1: %2 subscribers, %3 suppressed, %4 sends")
                          .arg(FromBytes(report_.profileId))
                          .arg(report_.subscribers)
                          .arg(report_.suppressed)
                          .arg(report_.sends.size()));
    hover_->setText(kHoverHint);
    // removeTab does not delete the page, so each old page is deleted here along with its
    // children.
    while (tabs_->count() > 0) {
        QWidget* w = tabs_->widget(0);
        tabs_->removeTab(0);
        delete w;
    }
    auto hoverText = [this](const QString& text) { hover_->setText(text); };

    // The sends: a stacked bar each, newest at the top, and every number in the table below.
    auto* sends = new QChart;
    sends->setTitle("What became of each send's letters");
    auto* series = new QHorizontalStackedBarSeries;
    const QStringList names = SendNames(report_);
    // There is one bar set per entry of kSendParts. Each set holds that part's count for every
    // send, read through the member pointer p.count, and stacked together the sets form one bar
    // per send.
    for (const SendPart& p : kSendParts) {
        auto* set = new QBarSet(p.name);
        set->setColor(QColor(p.colour));
        for (const SendReport& s : report_.sends) *set << static_cast<double>(s.*p.count);
        series->append(set);
        // names is captured by value so the handler keeps it after refresh returns. The index is
        // checked against report_.sends before it is used, and anything out of range brings back
        // the hint.
        connect(set, &QBarSet::hovered, this, [this, hoverText, names](bool on, int i) {
            if (!on || i < 0 || static_cast<std::size_t>(i) >= report_.sends.size()) return hoverText(kHoverHint);
            hoverText(SendLine(names[i], report_.sends[static_cast<std::size_t>(i)]));
        });
    }
    sends->addSeries(series);
    // The axis draws its names as rich text: escaped, a tag in a subject shows as written.
    QStringList categories;
    for (const QString& name : names) categories << name.toHtmlEscaped();
    auto* sendAxis = new QBarCategoryAxis;
    // With no sends, a single placeholder category keeps the axis from being empty.
    sendAxis->append(categories.isEmpty() ? QStringList{"no send yet"} : categories);
    sends->addAxis(sendAxis, Qt::AlignLeft);
    series->attachAxis(sendAxis);
    auto* letters = new QValueAxis;
    // Starting at 1 gives a report with no sends, or only empty sends, a scale of 0 to 1.
    std::size_t widest = 1;
    for (const SendReport& s : report_.sends) widest = std::max(widest, s.recipients);
    WholeScale(letters, 0, static_cast<double>(widest), 5);  // the whole bar: every recipient
    letters->setTitleText("letters");
    sends->addAxis(letters, Qt::AlignBottom);
    series->attachAxis(letters);
    auto* sendPage = new QWidget(tabs_);
    sendPage->setObjectName("panReportSends");
    auto* sendLayout = new QVBoxLayout(sendPage);
    sendLayout->setContentsMargins(0, 0, 0, 0);
    auto* sendView = new QChartView(sends, sendPage);
    sendView->setObjectName("chartSends");
    sendView->setRenderHint(QPainter::Antialiasing);
    // The chart and the table share the page's height in a 3 to 2 ratio.
    sendLayout->addWidget(sendView, 3);
    sendLayout->addWidget(SendsTable(report_, names, sendPage), 2);
    tabs_->addTab(sendPage, "Sends");

    // The weeks: who came and who left, and the subscribers.
    if (report_.weeks.empty()) {
        auto* none = new QLabel(
            "No record carries its date yet: the weeks show once subscribers come with dates "
            "(every check of the site brings them).",
            tabs_);
        none->setObjectName("lblNoWeeks");
        none->setAlignment(Qt::AlignCenter);
        none->setWordWrap(true);
        tabs_->addTab(none, "Weeks");
        // With no weeks, only the notice is shown and no week chart is built.
        return;
    }
    auto* weeks = new QChart;
    weeks->setTitle("Each week: new subscriptions, unsubscriptions, and the subscribers at its end");
    auto* comings = new QStackedBarSeries;
    auto* came = new QBarSet("new");
    came->setColor(QColor("#3a8d3f"));
    auto* left = new QBarSet("unsubscribed");
    left->setColor(QColor("#c0392b"));
    auto* total = new QLineSeries;
    total->setName("subscribers");
    total->setColor(QColor("#2a5db0"));
    QStringList labels;
    // mostCame and mostTotal start at 1, so their scales always reach above 0.
    double mostCame = 1, mostLeft = 0, mostTotal = 1;
    for (std::size_t i = 0; i < report_.weeks.size(); ++i) {
        const WeekReport& w = report_.weeks[i];
        *came << static_cast<double>(w.subscribed);
        *left << -static_cast<double>(w.unsubscribed);
        total->append(static_cast<double>(i), static_cast<double>(w.subscribers));
        labels << FromBytes(w.week.substr(5));  // "MM-DD": the year is in the hover line
        mostCame = std::max(mostCame, static_cast<double>(w.subscribed));
        mostLeft = std::max(mostLeft, static_cast<double>(w.unsubscribed));
        mostTotal = std::max(mostTotal, static_cast<double>(w.subscribers));
    }
    comings->append(came);
    comings->append(left);
    for (QBarSet* set : {came, left})
        connect(set, &QBarSet::hovered, this, [this, hoverText](bool on, int i) {
            if (!on || i < 0 || static_cast<std::size_t>(i) >= report_.weeks.size()) return hoverText(kHoverHint);
            const WeekReport& w = report_.weeks[static_cast<std::size_t>(i)];
            hoverText(QString("Week of %1: %2 new, %3 unsubscribed, %4 subscribers at its end")
                          .arg(FromBytes(w.week))
                          .arg(w.subscribed)
                          .arg(w.unsubscribed)
                          .arg(w.subscribers));
        });
    weeks->addSeries(comings);
    weeks->addSeries(total);
    auto* weekAxis = new QBarCategoryAxis;
    weekAxis->append(labels);
    weekAxis->setTitleText("week (its Monday)");
    weeks->addAxis(weekAxis, Qt::AlignBottom);
    comings->attachAxis(weekAxis);
    auto* people = new QValueAxis;
    WholeScale(people, -mostLeft, mostCame, 8);  // below 0 only when somebody left
    people->setTitleText("new (up), unsubscribed (down)");
    weeks->addAxis(people, Qt::AlignLeft);
    comings->attachAxis(people);
    auto* line = new QValueAxis;
    // The subscriber line has its own scale on the right, running from 0 to the largest count.
    WholeScale(line, 0, mostTotal, 5);
    line->setGridLineVisible(false);  // the grid is the left scale's
    line->setTitleText("subscribers");
    weeks->addAxis(line, Qt::AlignRight);
    total->attachAxis(line);
    auto* lineX = new QValueAxis;
    // The hidden x axis runs from -0.5 to weeks - 0.5, so point i sits over the centre of category
    // i; with 4 weeks it runs from -0.5 to 3.5. With a single week the top stays at 0.5.
    lineX->setRange(-0.5, std::max<double>(0.5, static_cast<double>(report_.weeks.size()) - 0.5));
    lineX->setVisible(false);
    weeks->addAxis(lineX, Qt::AlignBottom);
    total->attachAxis(lineX);
    auto* weekView = new QChartView(weeks, tabs_);
    weekView->setObjectName("chartWeeks");
    weekView->setRenderHint(QPainter::Antialiasing);
    tabs_->addTab(weekView, "Weeks");
}

bool ReportsWindow::savePng(const QString& path) {
    // Only the tab currently shown is grabbed as it is drawn. The result is false when there is no
    // tab or the PNG cannot be written.
    QWidget* page = tabs_->currentWidget();
    if (!page) return false;
    return page->grab().save(path, "PNG");
}

}  // namespace listora::gui
