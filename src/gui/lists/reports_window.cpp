#include "gui/lists/reports_window.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDialogButtonBox>
#include <QHorizontalStackedBarSeries>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QStackedBarSeries>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QValueAxis>

#include "core/workspace.h"
#include "gui/ui/file_dialogs.h"
#include "gui/ui/text_codec.h"

namespace listora::gui {

ReportsWindow::ReportsWindow(QWidget* parent, Workspace& ws) : QDialog(parent), ws_(ws) {
    setObjectName("ReportsWindow");
    setWindowTitle("Reports");
    resize(900, 600);
    auto* layout = new QVBoxLayout(this);
    summary_ = new QLabel(this);
    summary_->setObjectName("lblReportSummary");
    layout->addWidget(summary_);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("tabReports");
    layout->addWidget(tabs_, 1);
    hover_ = new QLabel(" ", this);
    hover_->setObjectName("lblReportHover");
    layout->addWidget(hover_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    auto* save = buttons->addButton("Save as PNG...", QDialogButtonBox::ActionRole);
    save->setObjectName("btnReportPng");
    connect(save, &QPushButton::clicked, this, [this] {
        const QString path = SaveFileName(this, UserFolder(), FromBytes(ws_.openId()) + "-report.png");
        if (path.contains('/')) savePng(path);  // a bare name: the dialog was cancelled
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void ReportsWindow::run() {
    refresh();
    exec();
}

void ReportsWindow::refresh() {
    report_ = BuildReport(ws_.folder(), ws_.openId(), ws_.subscribers, ws_.suppressed());
    summary_->setText(QString("Profile %1: %2 subscribers, %3 suppressed, %4 sends")
                          .arg(FromBytes(report_.profileId))
                          .arg(report_.subscribers)
                          .arg(report_.suppressed)
                          .arg(report_.sends.size()));
    while (tabs_->count() > 0) {
        QWidget* w = tabs_->widget(0);
        tabs_->removeTab(0);
        delete w;
    }
    auto hoverText = [this](const QString& text) { hover_->setText(text); };

    // The sends: a stacked bar each, newest at the top.
    auto* sends = new QChart;
    sends->setTitle("What became of each send's letters");
    auto* series = new QHorizontalStackedBarSeries;
    QStringList names;
    for (const SendReport& s : report_.sends) names << FromBytes(s.subject.substr(0, 30));
    for (const SendPart& p : kSendParts) {
        auto* set = new QBarSet(p.name);
        set->setColor(QColor(p.colour));
        for (const SendReport& s : report_.sends) *set << static_cast<double>(s.*p.count);
        series->append(set);
        connect(set, &QBarSet::hovered, this, [this, hoverText, set](bool on, int i) {
            if (!on || i < 0 || static_cast<std::size_t>(i) >= report_.sends.size()) return hoverText(" ");
            const SendReport& s = report_.sends[static_cast<std::size_t>(i)];
            hoverText(QString("\"%1\": %2 %3 of %4; bounces %5 hard, %6 soft; complaints %7; refused for the "
                              "sender %8; left within 7 days %9")
                          .arg(FromBytes(s.subject), set->label())
                          .arg(set->at(i))
                          .arg(s.recipients)
                          .arg(s.hardBounces)
                          .arg(s.softBounces)
                          .arg(s.complaints)
                          .arg(s.senderSide)
                          .arg(s.unsubscribed7Days));
        });
    }
    sends->addSeries(series);
    auto* sendAxis = new QBarCategoryAxis;
    sendAxis->append(names.isEmpty() ? QStringList{"no send yet"} : names);
    sends->addAxis(sendAxis, Qt::AlignLeft);
    series->attachAxis(sendAxis);
    auto* letters = new QValueAxis;
    letters->setLabelFormat("%d");
    std::size_t widest = 1;
    for (const SendReport& s : report_.sends) widest = std::max(widest, s.recipients);
    letters->setRange(0, static_cast<double>(widest));
    letters->applyNiceNumbers();  // whole letters on the axis
    sends->addAxis(letters, Qt::AlignBottom);
    series->attachAxis(letters);
    auto* sendView = new QChartView(sends, tabs_);
    sendView->setObjectName("chartSends");
    sendView->setRenderHint(QPainter::Antialiasing);
    tabs_->addTab(sendView, "Sends");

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
    QStringList labels;
    double most = 1, mostTotal = 1;
    for (std::size_t i = 0; i < report_.weeks.size(); ++i) {
        const WeekReport& w = report_.weeks[i];
        *came << static_cast<double>(w.subscribed);
        *left << -static_cast<double>(w.unsubscribed);
        total->append(static_cast<double>(i), static_cast<double>(w.subscribers));
        labels << FromBytes(w.week.substr(5));  // "MM-DD": the year is in the tooltip
        most = std::max({most, static_cast<double>(w.subscribed), static_cast<double>(w.unsubscribed)});
        mostTotal = std::max(mostTotal, static_cast<double>(w.subscribers));
    }
    comings->append(came);
    comings->append(left);
    for (QBarSet* set : {came, left})
        connect(set, &QBarSet::hovered, this, [this, hoverText](bool on, int i) {
            if (!on || i < 0 || static_cast<std::size_t>(i) >= report_.weeks.size()) return hoverText(" ");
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
    weekAxis->append(labels.isEmpty() ? QStringList{"no dated record"} : labels);
    weeks->addAxis(weekAxis, Qt::AlignBottom);
    comings->attachAxis(weekAxis);
    auto* people = new QValueAxis;
    people->setRange(-most, most);
    people->setLabelFormat("%d");
    people->setTitleText("a week's comings and goings");
    weeks->addAxis(people, Qt::AlignLeft);
    comings->attachAxis(people);
    auto* line = new QValueAxis;
    line->setRange(0, mostTotal);
    line->setLabelFormat("%d");
    line->setTitleText("subscribers");
    weeks->addAxis(line, Qt::AlignRight);
    total->attachAxis(line);
    auto* lineX = new QValueAxis;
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
    auto* view = qobject_cast<QChartView*>(tabs_->currentWidget());
    if (!view) return false;
    return view->grab().save(path, "PNG");
}

}  // namespace listora::gui
