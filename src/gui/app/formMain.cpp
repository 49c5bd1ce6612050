/*
 * Builds the main window: a table of named actions, a work panel (header, find bar, filter bar,
 * list table, status line) and a fixed-width control panel of link boxes grouped into bands, with
 * a progress strip under them. Actions are created once and then found by object name through
 * actions_, so the link boxes, menus, the popup and the keyboard shortcuts all trigger the same
 * QAction objects. Model signals drive the status line, the cached find index and the filter, and
 * shortcuts pick an action from the workspace's current list mode. The constructor's order
 * matters, because later steps look up actions and widgets that earlier steps create.
 */
#include "gui/app/formMain.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/store/rows.h"
#include "core/text/pace.h"
#include "gui/app/list_model.h"
#include "gui/app/list_table.h"
#include "gui/lists/segment_bar.h"
#include "gui/ui/FormMsgBox.h"
#include "gui/ui/FormSplash.h"
#include "gui/ui/PanelManager.h"
#include "gui/ui/artwork.h"
#include "gui/ui/text_codec.h"
#include "gui/ui/window_places.h"

namespace listora::gui {

// Example for the width: on a 900-pixel-wide available area it is min(1000, 810) = 810; below
// about 667 pixels the 600 minimum wins. The height is worked out the same way, with the unknown
// frame's top taken off.
TfrmMain::TfrmMain(Workspace& workspace, int startDelayMs) : ws_(workspace), startDelayMs_(startDelayMs) {
    setObjectName("TfrmMain");
    setWindowTitle("Listora");
    setMinimumSize(600, 450);
    // Room for a list of thousands: 1000x700 where the screen has it, else most of the screen,
    // centred; a place the user left it in comes back instead (windows.ini).
    resize(1000, 700);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        const QSize size(std::max(600, std::min(1000, available.width() * 9 / 10)),
                         std::max(450, std::min(700, available.height() * 9 / 10 - kUnknownFrame.top())));
        QRect inner(QPoint(), size);
        inner.moveCenter(available.center());
        setGeometry(FitWindow(inner, kUnknownFrame, available));
    }

    // buildActions must run before both panels: the table's double click connects to
    // action("actSubm03"), and the control panel looks up actions by name and measures their
    // captions, so either panel would get null actions or a zero width without it.
    connectSends();
    buildActions();
    auto* central = new QWidget(this);
    auto* layout = new QHBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setCentralWidget(central);
    buildWorkPanel();
    buildControlPanel();
    // Found by the object name buildWorkPanel gives it; the stretch of 1 gives all spare width to
    // the work panel, since the control panel has a fixed width.
    layout->addWidget(findChild<QWidget*>("WorkPanel"), 1);
    layout->addWidget(panControl_);
    buildMenus();
    buildPopup();

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    // Escape closes the find bar when it is in use, the program otherwise.
    connect(escape, &QShortcut::activated, this, [this] {
        // Escape closes the find bar only while the focus is inside it; anywhere else in the
        // window it triggers Exit, which closes the window.
        if (findBar_->isVisible() && findBar_->isAncestorOf(QApplication::focusWidget())) {
            findBar_->hide();
            table_->setFocus();
            return;
        }
        action("actMainExit")->trigger();
    });
}

// windows_ holds the window pointers given to attach, but only the splash is deleted here.
TfrmMain::~TfrmMain() {
    delete windows_.splash;
}  // still there when the start never came

// The segment bar is built with no message box, so attach must run before the bar or the Help link
// (actProControl01) uses windows_.msgBox.
void TfrmMain::attach(const Windows& windows) {
    windows_ = windows;
    segmentBar_->setMessageBox(windows.msgBox);
}

// Unknown names give nullptr; fire checks for it, but the connect calls in buildActions assume
// every name they use is in the table.
ImageAction* TfrmMain::action(const QString& name) const {
    return actions_.value(name, nullptr);
}

// The action is parented to the window, which owns it, and is stored under its object name;
// inserting a name again replaces the map entry.
ImageAction* TfrmMain::makeAction(const char* name, const QString& caption, int picture) {
    auto* a = new ImageAction(caption, picture, this);
    a->setObjectName(name);
    actions_.insert(name, a);
    return a;
}

void TfrmMain::buildActions() {
    struct ActionDef {
        const char* name;
        const char* caption;
        int picture;
    };
    // The same caption, such as "Delete selected records", appears under several names; each name
    // is its own action with its own handler and enabled state.
    const ActionDef defs[] = {
        {"actMainHelp", "Help", Img::Help},
        {"actMainExit", "Exit program", Img::Exit},
        {"actSubm01", "Check for new subscribers", Img::Check},
        {"actSubm09", "Check for bounces", Img::Check},
        {"actSubm02", "Filter records", Img::Filter},
        {"actSubm03", "Edit current record", Img::Edit},
        {"actSubm04", "Prepare message", Img::Prepare},
        {"actSubm08", "Send test message", Img::TestSend},
        {"actSubm10", "Check deliverability", Img::TestSend},
        {"actSubm05", "Send message", Img::Send},
        {"actSubm06", "Delete selected records", Img::Delete},
        {"actSubm07", "Save selected as...", Img::Save},
        {"actUnsub01", "Check for new unsubscribers", Img::Check},
        {"actUnsub02", "Delete selected records", Img::Delete},
        {"actUnsub03", "Remove from subscribers list", Img::RemoveFromSubscribers},
        {"actSelect01", "Select all", Img::SelectAll},
        {"actSelect02", "Deselect all", Img::DeselectAll},
        {"actProControl01", "Help", Img::Help},
        {"actProControl02", "Add new profile", Img::AddProfile},
        {"actProControl03", "Open existing profile", Img::OpenProfile},
        {"actImport01", "Delete selected records", Img::Delete},
        {"actImport06", "Remove duplicates", Img::Duplicates},
        {"actImport07", "Add to subscribers list", Img::AddToSubscribers},
        {"actImport02", "Save selected as...", Img::Save},
        {"actImport03", "Prepare message", Img::Prepare},
        {"actImport04", "Send test message", Img::TestSend},
        {"actImport05", "Send message", Img::Send},
        {"actSMTPSettings", "SMTP settings", Img::Smtp},
    };
    for (const ActionDef& s : defs) makeAction(s.name, s.caption, s.picture);

    // Exit closes the window rather than quitting the application, so the window's close handling
    // still runs.
    connect(action("actMainExit"), &QAction::triggered, this, &QWidget::close);
    connect(action("actMainHelp"), &QAction::triggered, this, &TfrmMain::showHelp);
    connect(action("actSelect01"), &QAction::triggered, this, [this] { selectAll(true); });
    connect(action("actSelect02"), &QAction::triggered, this, [this] { selectAll(false); });
    connect(action("actProControl01"), &QAction::triggered, this, [this] { windows_.msgBox->ShowPlain("Help"); });
    connect(action("actProControl02"), &QAction::triggered, this, &TfrmMain::addProfile);
    connect(action("actProControl03"), &QAction::triggered, this, &TfrmMain::openExistingProfile);

    connect(action("actSubm01"), &QAction::triggered, this, &TfrmMain::checkSubscribers);
    connect(action("actUnsub01"), &QAction::triggered, this, &TfrmMain::checkUnsubscribers);
    connect(action("actSubm06"), &QAction::triggered, this, &TfrmMain::deleteSelectedRows);
    connect(action("actUnsub02"), &QAction::triggered, this, &TfrmMain::deleteSelectedRows);
    connect(action("actUnsub03"), &QAction::triggered, this, &TfrmMain::removeFromSubscribers);

    connect(action("actSubm03"), &QAction::triggered, this, &TfrmMain::editCurrentRecord);
    connect(action("actSubm07"), &QAction::triggered, this, &TfrmMain::exportSubscribers);
    connect(action("actImport01"), &QAction::triggered, this, &TfrmMain::deleteSelectedImported);
    connect(action("actImport06"), &QAction::triggered, this, &TfrmMain::removeImportedDuplicates);
    connect(action("actImport07"), &QAction::triggered, this, &TfrmMain::addImportedToSubscribers);
    connect(action("actImport02"), &QAction::triggered, this, &TfrmMain::saveSelectedImported);
    connect(action("actSMTPSettings"), &QAction::triggered, this, &TfrmMain::smtpSettings);

    // One handler serves both lists; the lambda tells it which list's message to prepare, test or
    // send.
    connect(action("actSubm04"), &QAction::triggered, this, [this] { prepareMessage(SendList::Subscribers); });
    connect(action("actImport03"), &QAction::triggered, this, [this] { prepareMessage(SendList::Imported); });
    connect(action("actSubm08"), &QAction::triggered, this, [this] { sendTestMessage(SendList::Subscribers); });
    connect(action("actSubm10"), &QAction::triggered, this, [this] { checkDeliverability(SendList::Subscribers); });
    connect(action("actSubm09"), &QAction::triggered, this, &TfrmMain::checkBounces);
    connect(action("actImport04"), &QAction::triggered, this, [this] { sendTestMessage(SendList::Imported); });
    connect(action("actSubm05"), &QAction::triggered, this, [this] { sendMessage(SendList::Subscribers); });
    connect(action("actImport05"), &QAction::triggered, this, [this] { sendMessage(SendList::Imported); });
}

void TfrmMain::buildWorkPanel() {
    auto* work = new QWidget(this);
    work->setObjectName("WorkPanel");
    auto* layout = new QVBoxLayout(work);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);

    auto* header = new QWidget(work);
    header->setObjectName("panHeader");
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(
        "QWidget#panHeader { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, "
        "stop:0 #3a64a8, stop:1 #7fa3da); border-radius: 3px; }");
    header->setFixedHeight(26);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(8, 2, 6, 2);
    // The header's texts and icons are shown, hidden and updated elsewhere; both icons start
    // hidden.
    lblMode_ = new QLabel("Profile : N/A", header);
    lblMode_->setObjectName("lblMode");
    lblMode_->setStyleSheet("color: white; font-weight: bold;");
    headerLayout->addWidget(lblMode_, 1);
    lblList_ = new QLabel(header);  // which of the profile's lists the table shows
    lblList_->setObjectName("lblList");
    lblList_->setStyleSheet("color: white;");
    headerLayout->addWidget(lblList_);
    imgMessage_ = new QLabel(header);
    imgMessage_->setObjectName("imgMessage");
    imgMessage_->setPixmap(ProgramImages().pixmap(Img::Message));
    imgMessage_->setToolTip("Message is ready to send");
    imgMessage_->hide();
    headerLayout->addWidget(imgMessage_);
    image1_ = new QLabel(header);
    image1_->setObjectName("Image1");
    image1_->setPixmap(ProgramImages().pixmap(Img::Filter));
    image1_->setToolTip("Filter is active");
    image1_->hide();
    headerLayout->addWidget(image1_);
    layout->addWidget(header);

    buildFindBar(work);
    layout->addWidget(findBar_);
    // Hidden until it is asked for; it gets its message box later, in attach.
    segmentBar_ = new SegmentBar(work, ws_, nullptr);
    segmentBar_->hide();
    layout->addWidget(segmentBar_);
    // The rows the rule takes become the model's ticked rows, and their count is reported in the
    // status line.
    connect(segmentBar_, &SegmentBar::tickRows, this, [this](const std::vector<std::size_t>& rows) {
        model_->setCheckedRows(rows);
        setOutcome(QString("Ticked the %1 the rule takes").arg(rows.size()));
    });
    table_ = new ListTable(work);
    table_->setObjectName("lvProList_List");
    model_ = new ListTableModel(table_);
    table_->setModel(model_);
    // The name fills what the e-mail leaves: both show whole at the window's first size, and no
    // sideways scrolling hides the tick boxes.
    table_->setColumnWidth(0, 210);
    table_->horizontalHeader()->setStretchLastSection(true);
    // Double-clicking a row triggers the edit action, whatever list is shown.
    connect(table_, &QAbstractItemView::doubleClicked, action("actSubm03"), &QAction::trigger);
    layout->addWidget(table_, 1);
    lblStatus_ = new QLabel(work);
    lblStatus_->setObjectName("lblStatus");
    lblStatus_->setContentsMargins(6, 2, 6, 2);
    lblStatus_->setWordWrap(true);  // a send's whole accounting, on two lines when it must
    // Never more than two lines, however narrow the window: the table keeps its room, and the
    // whole text is in the tooltip.
    lblStatus_->setMaximumHeight(2 * lblStatus_->fontMetrics().lineSpacing() + 4);
    layout->addWidget(lblStatus_);
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        // Another list starts at its top; the same list refilled keeps its place.
        if (model_->list() != shownList_) table_->scrollToTop();
        shownList_ = model_->list();
        // Only subscribers have a name column; the other lists' lines take the whole width.
        table_->setColumnHidden(1, model_->kind() != TableKind::Subscribers);
        updateStatus();
    });
    connect(model_, &QAbstractItemModel::dataChanged, this, &TfrmMain::updateStatus);
    // The find index is built from the shown list, so a newly shown list drops it; open bars then
    // search or count again.
    connect(model_, &ListTableModel::listShown, this, [this] {
        findIndex_.clear();
        if (findBar_->isVisible()) findMatches();
        if (segmentBar_->isVisible()) segmentBar_->refresh();
    });
    // The filter bar shows only the rows its rule takes.
    connect(segmentBar_, &SegmentBar::counted, this, [this] {
        if (!segmentBar_->isVisible() || model_->kind() != TableKind::Subscribers) return;
        model_->showOnly(segmentBar_->hasRule() ? &segmentBar_->matchingRows() : nullptr);
        if (findBar_->isVisible()) findMatches();
        updateStatus();
    });
    // An edited record is found by its new words (a tick changes no words).
    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                if (roles.isEmpty() || roles.contains(Qt::DisplayRole)) findIndex_.clear();
            });
    updateStatus();
    // Must come after the table exists, because the Delete and Enter shortcuts are made on table_.
    buildShortcuts();
}

void TfrmMain::buildFindBar(QWidget* parent) {
    findBar_ = new QWidget(parent);
    findBar_->setObjectName("panFind");
    auto* row = new QHBoxLayout(findBar_);
    row->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel("&Find:", findBar_);
    findText_ = new QLineEdit(findBar_);
    findText_->setObjectName("txtFind");
    findText_->setPlaceholderText("e-mail or name");
    findText_->setAccessibleName("Find e-mail or name");
    // The "&" in the label makes Alt+F put the focus in the field through this buddy.
    label->setBuddy(findText_);
    // Small buttons, so that the field keeps its room in a narrow window.
    auto* previous = new QToolButton(findBar_);
    previous->setObjectName("btnFindPrevious");
    previous->setArrowType(Qt::UpArrow);
    previous->setToolTip("Previous match (Shift+Enter)");
    previous->setAccessibleName("Previous match");
    auto* next = new QToolButton(findBar_);
    next->setObjectName("btnFindNext");
    next->setArrowType(Qt::DownArrow);
    next->setToolTip("Next match (Enter)");
    next->setAccessibleName("Next match");
    findCount_ = new QLabel(findBar_);
    findCount_->setObjectName("lblFindCount");
    auto* close = new QToolButton(findBar_);
    close->setObjectName("btnFindClose");
    close->setText("\u00d7");
    close->setToolTip("Close (Escape)");
    close->setAccessibleName("Close the find bar");
    row->addWidget(label);
    row->addWidget(findText_, 1);
    row->addWidget(previous);
    row->addWidget(next);
    row->addWidget(findCount_);
    row->addWidget(close);
    findBar_->hide();
    // Every edit searches again, from the focused row.
    connect(findText_, &QLineEdit::textChanged, this, [this] { findMatches(); });
    // Shift held while pressing Enter steps back instead of forward.
    connect(findText_, &QLineEdit::returnPressed, this,
            [this] { findStep(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier ? -1 : 1); });
    connect(previous, &QToolButton::clicked, this, [this] { findStep(-1); });
    connect(next, &QToolButton::clicked, this, [this] { findStep(1); });
    connect(close, &QToolButton::clicked, this, [this] {
        findBar_->hide();
        table_->setFocus();
    });
}

// With no list shown there is nothing to search, so the bar stays hidden.
void TfrmMain::showFindBar() {
    if (!model_->list()) return;
    findBar_->show();
    findText_->setFocus();
    findText_->selectAll();
    findMatches();
}

// The index is built lazily from the shown list and kept until a new list, a reset or an edit of
// the words clears it. Example for the start: matches {3, 8, 15} with the focus on row 9 gives
// matchAt_ 2 (row 15); with the focus on row 20 it runs past the end and wraps to 0. lower_bound
// needs matches_ in ascending order, and a row with no focus counts as row 0.
void TfrmMain::findMatches() {
    const Lines* list = model_->list();
    const std::string needle = ToBytes(findText_->text().trimmed());
    if (list && !findIndex_.built()) findIndex_.build(*list, model_->kind() == TableKind::Subscribers);
    matches_ = list ? findIndex_.find(needle) : std::vector<std::size_t>{};
    // Only rows the table shows (a filter may hide some).
    if (model_->filtered()) std::erase_if(matches_, [this](std::size_t row) { return model_->viewRow(row) < 0; });
    // The first match at or after the current row.
    const int current = std::max(0, focusedRow());
    matchAt_ = static_cast<std::size_t>(
        std::lower_bound(matches_.begin(), matches_.end(), static_cast<std::size_t>(current)) - matches_.begin());
    if (matchAt_ >= matches_.size()) matchAt_ = 0;
    // A step of 0 shows and counts the chosen match without moving.
    findStep(0);
}

// Steps wrap at both ends; adding n before subtracting keeps the unsigned index from going below
// zero. Example: n = 3, matchAt_ 0, direction -1 gives (0 + 3 - 1) % 3 = 2.
void TfrmMain::findStep(int direction) {
    if (matches_.empty()) {
        // An empty field shows nothing; only a search that found nothing says "no match".
        findCount_->setText(findText_->text().trimmed().isEmpty() ? QString() : QString("no match"));
        return;
    }
    const std::size_t n = matches_.size();
    if (direction > 0) matchAt_ = (matchAt_ + 1) % n;
    if (direction < 0) matchAt_ = (matchAt_ + n - 1) % n;
    // The row's first cell: the table scrolls down to it, never sideways away from its tick box.
    const QModelIndex at = model_->index(model_->viewRow(matches_[matchAt_]), 0);
    table_->setCurrentIndex(at);
    table_->scrollTo(at, QAbstractItemView::PositionAtCenter);
    // Shown counting from 1, as in "1 of 3".
    findCount_->setText(QString("%1 of %2").arg(matchAt_ + 1).arg(n));
}

// The key helper makes window-wide shortcuts; fire ignores actions that are missing or disabled,
// so a shortcut never does what the matching link could not.
void TfrmMain::buildShortcuts() {
    auto key = [this](const QKeySequence& sequence, auto run) {
        auto* shortcut = new QShortcut(sequence, this);
        connect(shortcut, &QShortcut::activated, this, run);
    };
    // Never while a dialog is up: its keys are its own.
    auto fire = [this](const char* name) {
        if (QApplication::activeModalWidget()) return;
        ImageAction* a = action(name);
        if (a && a->isEnabled()) a->trigger();
    };
    const auto mode = [this] { return ws_.listMode(); };
    key(QKeySequence::Find, [this] {
        if (!QApplication::activeModalWidget()) showFindBar();
    });
    key(QKeySequence::SelectAll, [fire] { fire("actSelect01"); });
    // F5 checks for unsubscribers in that mode and for subscribers in every other mode, the
    // imported list included.
    key(Qt::Key_F5, [fire, mode] { fire(mode() == ListMode::Unsubscribers ? "actUnsub01" : "actSubm01"); });
    // The message of the list shown: prepare, test, send.
    auto byList = [fire, mode](const char* subscribers, const char* imported) {
        return [fire, mode, subscribers, imported] {
            if (mode() == ListMode::Subscribers) fire(subscribers);
            if (mode() == ListMode::Imported) fire(imported);
        };
    };
    key(QKeySequence(Qt::CTRL | Qt::Key_M), byList("actSubm04", "actImport03"));
    key(QKeySequence(Qt::CTRL | Qt::Key_T), byList("actSubm08", "actImport04"));
    key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), byList("actSubm05", "actImport05"));
    // Delete and Enter belong to the table: elsewhere they edit text.
    auto* remove = new QShortcut(Qt::Key_Delete, table_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(remove, &QShortcut::activated, this, [fire, mode] {
        const ListMode m = mode();
        if (m == ListMode::Subscribers) fire("actSubm06");
        if (m == ListMode::Unsubscribers) fire("actUnsub02");
        if (m == ListMode::Imported) fire("actImport01");
    });
    // Both the main Return key and the keypad Enter open the current record, and only in
    // subscribers mode.
    for (const int enter : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* edit = new QShortcut(enter, table_, nullptr, nullptr, Qt::WidgetShortcut);
        connect(edit, &QShortcut::activated, this, [fire, mode] {
            if (mode() == ListMode::Subscribers) fire("actSubm03");
        });
    }
}

// Example in an English locale: 1234 rows shown out of 5000 with 3 ticked gives "1,234 rows of
// 5,000 (filtered), 3 ticked". The label gets the short outcome and the tooltip gets the whole
// one, each with line breaks made into spaces.
void TfrmMain::updateStatus() {
    const std::size_t rows = static_cast<std::size_t>(model_->rowCount());
    QString text = QLocale().toString(static_cast<qulonglong>(rows)) + (rows == 1 ? " row" : " rows");
    if (model_->filtered() && model_->list())
        text += " of " + QLocale().toString(static_cast<qulonglong>(model_->list()->size())) + " (filtered)";
    if (const std::size_t ticked = model_->checkedCount())
        text += ", " + QLocale().toString(static_cast<qulonglong>(ticked)) + " ticked";
    QString whole = text;
    if (!lastOutcome_.isEmpty()) {
        text += "   |   " + QString(lastOutcome_).replace('\n', ' ');
        whole += "   |   " + QString(lastOutcomeWhole_.isEmpty() ? lastOutcome_ : lastOutcomeWhole_).replace('\n', ' ');
    }
    lblStatus_->setText(text);
    lblStatus_->setToolTip(whole);
}

// An empty whole means the tooltip repeats outcome.
void TfrmMain::setOutcome(const QString& outcome, const QString& whole) {
    lastOutcome_ = outcome;
    lastOutcomeWhole_ = whole;
    updateStatus();
}

// The width is measured over every ImageAction child, so the actions must exist first. Example: a
// widest caption of 180 pixels gives 244; one of 120 gives the 200 minimum.
void TfrmMain::buildControlPanel() {
    panControl_ = new QWidget(this);
    panControl_->setObjectName("panControl");
    // 200 pixels, or wider when a link's caption needs it in this font: a caption is never cut.
    int widest = 0;
    const QFontMetrics metrics(panControl_->font());
    for (const ImageAction* a : findChildren<ImageAction*>())
        widest = std::max(widest, metrics.horizontalAdvance(a->text()));
    panControl_->setFixedWidth(std::max(200, widest + 64));
    QPalette pal = panControl_->palette();
    pal.setColor(QPalette::Window, QColor(214, 223, 247));
    panControl_->setPalette(pal);
    panControl_->setAutoFillBackground(true);

    links_ = new TLinkPanelManager(panControl_);
    // A box built with header set to false gets no header and zero header height. An action such
    // as actMainHelp can sit in several boxes at once.
    auto box = [this](std::initializer_list<const char*> names, bool header) {
        auto* panel = new TLinkPanel(panControl_);
        panel->images = &ProgramImages();
        if (!header) {
            panel->headerHeight = 0;
            panel->showHeader = false;
        }
        for (const char* n : names) panel->AddLinks({action(n)});
        return panel;
    };
    TLinkPanel* a = box({"actMainHelp", "actSubm01", "actSubm03", "actSubm06", "actSubm07", "actMainExit"}, true);
    TLinkPanel* b = box({"actMainHelp", "actSubm04", "actSubm08", "actSubm10", "actSubm05"}, false);
    TLinkPanel* c = box({"actMainHelp", "actUnsub01", "actUnsub02", "actUnsub03", "actMainExit"}, true);
    TLinkPanel* d =
        box({"actMainHelp", "actImport01", "actImport06", "actImport07", "actImport02", "actMainExit"}, true);
    TLinkPanel* e = box({"actMainHelp", "actImport03", "actImport04", "actImport05"}, false);
    TLinkPanel* f = box({"actMainHelp", "actSelect01", "actSelect02"}, false);
    TLinkPanel* g = box({"actProControl01", "actProControl02", "actProControl03", "actMainExit"}, true);
    const char* names[] = {"boxA", "boxB", "boxC", "boxD", "boxE", "boxF", "boxG"};
    TLinkPanel* boxes[] = {a, b, c, d, e, f, g};
    for (int i = 0; i < 7; ++i) boxes[i]->setObjectName(names[i]);
    // Box f (select and deselect all) is shared by the subscribers, unsubscribers and import
    // bands; g alone forms the profile band.
    for (TLinkPanel* p : {a, f, b}) links_->AddPanel("panSubmissions", p);
    for (TLinkPanel* p : {c, f}) links_->AddPanel("panUnsubscr", p);
    for (TLinkPanel* p : {d, f, e}) links_->AddPanel("panImport", p);
    links_->AddPanel("panProControl", g);

    // buildGoOnPanel must run here, because panLastSend_ is added to the column further down.
    buildGoOnPanel();
    panProgress_ = new QWidget(panControl_);
    panProgress_->setObjectName("panProgress");
    auto* progressLayout = new QVBoxLayout(panProgress_);
    progressLayout->setContentsMargins(6, 4, 6, 6);
    lblSending_ = new QLabel("Processing... ", panProgress_);
    lblSending_->setObjectName("lblSending");
    lblSending_->setWordWrap(true);  // what a retry waits for is a long line
    progressLayout->addWidget(lblSending_);
    pbSending_ = new QProgressBar(panProgress_);
    pbSending_->setObjectName("pbSending");
    pbSending_->setRange(0, 100);
    // The Stop button starts hidden, as does the whole progress strip.
    auto* stop = new QPushButton("Stop", panProgress_);
    stop->setObjectName("btnStop");
    stop->setToolTip("Stop sending after the messages under way");
    stop->hide();
    stopButton_ = stop;
    connect(stop, &QPushButton::clicked, this, &TfrmMain::stopSending);
    auto* barRow = new QHBoxLayout;
    barRow->addWidget(pbSending_, 1);
    barRow->addWidget(stop);
    progressLayout->addLayout(barRow);
    lblConnections_ = new QLabel(panProgress_);
    lblConnections_->setObjectName("lblConnections");
    lblConnections_->hide();
    progressLayout->addWidget(lblConnections_);
    lblRelays_ = new QLabel(panProgress_);
    lblRelays_->setObjectName("lblRelays");
    lblRelays_->setWordWrap(true);
    lblRelays_->hide();
    progressLayout->addWidget(lblRelays_);
    panProgress_->hide();
    auto* column = new QVBoxLayout(panControl_);
    column->setContentsMargins(0, 0, 0, 0);
    // The links keep their room: the send panel and the progress strip grow under them (the
    // window grows taller if it must), never over them.
    auto* linksRoom = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    column->addSpacerItem(linksRoom);
    column->addStretch();
    column->addWidget(panLastSend_);
    column->addWidget(panProgress_);
    // When a band is shown, the fixed spacer takes the height of the links' bottom edge, so the
    // stretch and the panels under it start below the links; invalidate makes the layout recompute
    // at once.
    connect(links_, &TLinkPanelManager::bandShown, this, [this, column, linksRoom] {
        linksRoom->changeSize(0, links_->bottom(), QSizePolicy::Minimum, QSizePolicy::Fixed);
        column->invalidate();
    });
}

}  // namespace listora::gui
