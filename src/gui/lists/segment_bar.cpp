/*
 * Builds a subscriber filter from a field box, an operator box and a value box. Conditions already
 * added live in conditions_, and rule joins them with the one still being typed. Any change to the
 * field, operator or match mode, and any pause after typing, calls recount. recount writes the
 * rule out as text and counts matching rows on a worker thread, working on a copy of the
 * subscriber list. generation_ makes sure only the newest count reaches rows_ and matching_, which
 * "Tick the matching" then sends out through tickRows. Segments are loaded and saved per open
 * profile, and until reset runs the field and operator boxes stay empty, so no condition can be
 * written.
 */
#include "gui/lists/segment_bar.h"

#include <QComboBox>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <memory>
#include <optional>

#include "core/store/field_structure.h"
#include "core/store/post_unit.h"
#include "core/workspace.h"
#include "gui/ui/FormMsgBox.h"
#include "gui/ui/text_codec.h"

namespace listora::gui {

namespace {

// One operator offered in the operator box: its caption, the word put into the condition text, and
// whether it belongs to the date field or to the other fields.
struct OpChoice {
    const char* shown;
    const char* word;  // as the condition language writes it
    bool date;
};
// The order here is the order of the operator box; fillOperators filters it but never reorders it.
constexpr OpChoice kOps[] = {
    {"is", "is", false},
    {"contains", "contains", false},
    {"starts with", "starts-with", false},
    {"ends with", "ends-with", false},
    {"is empty", "is-empty", false},
    {"is one of (a, b)", "is-one-of", false},
    {"before (YYYY-MM-DD)", "before", true},
    {"after (YYYY-MM-DD)", "after", true},
    {"within the last days", "within-days", true},
};

}  // namespace

SegmentBar::SegmentBar(QWidget* parent, Workspace& ws, TformMsgBox* msgBox)
    : QWidget(parent), ws_(ws), msgBox_(msgBox) {
    setObjectName("panSegment");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    saved_ = new QComboBox(this);
    saved_->setObjectName("cbSavedSegment");
    saved_->setToolTip("A segment kept with the profile");
    field_ = new QComboBox(this);
    field_->setObjectName("cbSegmentField");
    op_ = new QComboBox(this);
    op_->setObjectName("cbSegmentOp");
    value_ = new QLineEdit(this);
    value_->setObjectName("txtSegmentValue");
    value_->setPlaceholderText("value");
    auto* add = new QPushButton("Add condition", this);
    add->setObjectName("btnSegmentAdd");
    // The boxes give way to a narrow window rather than cut the buttons' captions.
    for (QComboBox* box : {saved_, field_, op_}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(6);
    }
    value_->setMinimumWidth(60);
    row->addWidget(field_, 1);
    row->addWidget(op_, 1);
    row->addWidget(value_, 1);
    row->addWidget(add);
    column->addLayout(row);
    auto* second = new QHBoxLayout;
    match_ = new QComboBox(this);
    match_->setObjectName("cbSegmentMatch");
    match_->addItems({"all of", "any of"});
    rule_ = new QLabel(this);
    rule_->setObjectName("lblSegmentRule");
    rule_->setWordWrap(true);
    rule_->setMinimumWidth(1);
    count_ = new QLabel(this);
    count_->setObjectName("lblSegmentCount");

    auto* clear = new QPushButton("Clear", this);
    clear->setObjectName("btnSegmentClear");
    auto* tick = new QPushButton("Tick the matching", this);
    tick->setObjectName("btnSegmentTick");
    auto* save = new QPushButton("Save as segment...", this);
    save->setObjectName("btnSegmentSave");
    second->addWidget(saved_);
    second->addWidget(match_);
    second->addWidget(rule_, 1);
    second->addWidget(count_);
    column->addLayout(second);
    auto* third = new QHBoxLayout;
    third->addStretch(1);
    third->addWidget(clear);
    third->addWidget(tick);
    third->addWidget(save);
    column->addLayout(third);
    // A button keeps its whole caption; the boxes and the rule give way instead.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);

    // Each keystroke restarts the single-shot timer, so a burst of typing costs one recount, 250
    // ms after the last change; qOverload<> picks the start overload that takes no interval.
    typing_ = new QTimer(this);
    typing_->setSingleShot(true);
    typing_->setInterval(250);
    connect(typing_, &QTimer::timeout, this, &SegmentBar::recount);
    connect(value_, &QLineEdit::textChanged, typing_, qOverload<>(&QTimer::start));
    connect(value_, &QLineEdit::returnPressed, this, &SegmentBar::addCondition);
    // The operators are refilled before counting, because the choices depend on the field;
    // fillOperators blocks op_'s signals, so this recount is the only one.
    connect(field_, &QComboBox::currentIndexChanged, this, [this] {
        fillOperators();
        recount();
    });
    connect(op_, &QComboBox::currentIndexChanged, this, [this] { recount(); });
    connect(match_, &QComboBox::currentIndexChanged, this, [this] { recount(); });
    connect(add, &QPushButton::clicked, this, &SegmentBar::addCondition);
    connect(clear, &QPushButton::clicked, this, [this] {
        conditions_.clear();
        value_->clear();
        recount();
    });
    connect(tick, &QPushButton::clicked, this, [this] {
        // matching_ is -1 while a count is running, so the button does nothing until the newest
        // count has stored its rows in rows_.
        if (matching_ >= 0) emit tickRows(rows_);
    });
    connect(save, &QPushButton::clicked, this, &SegmentBar::saveSegment);
    // activated fires only on the user's choice, so takeSaved resetting the box to index 0 does
    // not call it again.
    connect(saved_, &QComboBox::activated, this, &SegmentBar::takeSaved);
}

// The date field is the one reset adds with key "date". It gets before, after and within-days plus
// is-empty, four choices; every other field gets the six non-date choices, is-empty included.
void SegmentBar::fillOperators() {
    // The date takes the date's operators, every other field the others.
    const bool date = field_->currentData().toString() == "date";
    // The blocker stops clear and addItem from firing a recount midway; callers recount once the
    // box is full.
    const QSignalBlocker block(op_);
    op_->clear();
    for (const OpChoice& o : kOps)
        if (o.date == date || QString(o.word) == "is-empty") op_->addItem(o.shown, QString(o.word));
}

// Empties the rule and the value, then refills the fields; field_ is blocked so filling it does
// not run fillOperators once per item, and fillOperators is called once at the end instead.
void SegmentBar::reset() {
    conditions_.clear();
    value_->clear();
    const QSignalBlocker block(field_);
    field_->clear();
    // The form's fields by their given names, then the address's domain and the record's date.
    const Lines structure = ws_.structure.empty() ? DefaultFieldStructure() : ws_.structure;
    for (const std::string& line : structure) {
        const std::size_t eq = line.find('=');
        const std::string tag = line.substr(0, eq);
        // Only tags starting with "user" that FieldOfTag gives a non-negative number are offered;
        // a line with no '=' uses the whole line as the tag.
        if (tag.rfind("user", 0) != 0 || FieldOfTag(tag) < 0) continue;
        // For a line like "userName=Full name" the item reads "Full name (userName)" and carries
        // "userName" as data; an empty given name shows the bare tag.
        const std::string given = eq == std::string::npos ? std::string() : Trim(line.substr(eq + 1));
        field_->addItem(FromBytes(given.empty() ? tag : given + " (" + tag + ")"), FromBytes(tag));
    }
    field_->addItem("domain of the address", "domain");
    field_->addItem("date of the record", "date");
    field_->setCurrentIndex(0);
    fillOperators();
    fillSaved();
}

// Index 0 is always the "Segments..." caption, which is why takeSaved ignores index 0. A load
// error is shown in a message box and leaves only that caption.
void SegmentBar::fillSaved() {
    saved_->clear();
    saved_->addItem("Segments...");
    try {
        for (const Segment& s : LoadSegments(ws_.folder(), ws_.openId())) saved_->addItem(FromBytes(s.name));
    } catch (const std::exception& e) {
        msgBox_->SayText("mistake", FromBytes(e.what()));
    }
}

// Gives nothing when no operator is chosen, or when the value is blank for any operator but
// is-empty. Otherwise it builds text such as "userName contains ann" and returns what
// ParseCondition makes of it; the error text is thrown away here, and addCondition asks for it
// again.
std::optional<SegmentCondition> SegmentBar::pending() const {
    const QString op = op_->currentData().toString();
    if (op.isEmpty() || (op != "is-empty" && value_->text().trimmed().isEmpty())) return std::nullopt;
    std::string error;
    return ParseCondition(ToBytes(field_->currentData().toString() + " " + op + " " + value_->text()), error);
}

Segment SegmentBar::rule() const {
    // Match index 1 is "any of", so it sets the any flag; the name stays empty until saveSegment
    // gives one.
    Segment s{{}, match_->currentIndex() == 1, conditions_};
    // The half-written condition counts as well, so the count previews it before it is added.
    if (const auto p = pending()) s.conditions.push_back(*p);
    return s;
}

void SegmentBar::recount() {
    const Segment s = rule();
    QStringList words;
    for (const SegmentCondition& c : s.conditions) words << FromBytes(ConditionText(c));
    rule_->setText(words.isEmpty() ? QString("no condition yet: every subscriber") : words.join("; "));
    // The count is marked as running and generation_ is bumped before any work starts, so a result
    // still on its way from an earlier rule is dropped when it arrives.
    matching_ = -1;
    count_->setText("counting...");
    const int generation = ++generation_;
    const std::vector<std::size_t> all = [&] {
        std::vector<std::size_t> rows(ws_.subscribers.size());
        for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
        return rows;
    }();
    // With no conditions every row matches, and it is counted at once on this thread: a list of 10
    // shows "10 of 10".
    if (s.conditions.empty()) {
        rows_ = all;
        matching_ = static_cast<long>(rows_.size());
        count_->setText(QString("%1 of %2").arg(matching_).arg(ws_.subscribers.size()));
        emit counted();
        return;
    }
    auto* watcher = new QFutureWatcher<std::vector<std::size_t>>(this);
    connect(watcher, &QFutureWatcher<std::vector<std::size_t>>::finished, this, [this, watcher, generation] {
        // The watcher is deleted even when its result is stale, so discarded counts do not build
        // up watchers.
        watcher->deleteLater();
        if (generation != generation_) return;  // the rule changed meanwhile
        rows_ = watcher->result();
        matching_ = static_cast<long>(rows_.size());
        count_->setText(QString("%1 of %2 match").arg(matching_).arg(ws_.subscribers.size()));
        emit counted();
    });
    // Counted on a copy of the list: the window may change the list meanwhile (a new count follows).
    auto list = std::make_shared<const Lines>(ws_.subscribers);
    // The worker captures only values (the list copy, folder, profile, time and the rule), so it
    // never touches ws_.
    const DataFolder folder = ws_.folder();
    const std::string profile = ws_.openId();
    const TimePoint now = ws_.environment().now();
    watcher->setFuture(QtConcurrent::run([list, s, folder, profile, now] {
        std::optional<SendHistory> history;
        // Send history is read, on the worker, only when the rule needs it; otherwise MatchingRows
        // gets a null pointer.
        if (NeedsHistory(s)) history = SendHistory::Read(folder, profile);
        return MatchingRows(*list, s, history ? &*history : nullptr, now);
    }));
}

void SegmentBar::addCondition() {
    const std::optional<SegmentCondition> c = pending();
    if (!c) {
        // A blank value keeps this message. A written value that fails to parse is parsed again
        // only to fill error with the parser's own explanation.
        std::string error = "Write a value for the condition.";
        if (!value_->text().trimmed().isEmpty())
            ParseCondition(
                ToBytes(field_->currentData().toString() + " " + op_->currentData().toString() + " " + value_->text()),
                error);
        msgBox_->SayText("mistake", FromBytes(error));
        return;
    }
    conditions_.push_back(*c);
    // Clearing the value empties pending, so rule does not count the new condition twice. The
    // clear also restarts the typing timer, which brings one more recount later.
    value_->clear();
    recount();
}

void SegmentBar::saveSegment() {
    // Built from rule, so a half-written but complete condition is saved with the rest.
    Segment s = rule();
    if (s.conditions.empty()) {
        msgBox_->SayText("mistake", "Add a condition first: a segment of every subscriber is the list itself.");
        return;
    }
    bool ok = false;
    const QString name =
        QInputDialog::getText(this, "Save as segment", "Name of the segment:", QLineEdit::Normal, QString(), &ok);
    if (!ok) return;
    // The name is trimmed before SegmentNameProblem checks it and before it is matched against
    // saved names.
    s.name = ToBytes(name.trimmed());
    if (const std::string problem = SegmentNameProblem(s.name); !problem.empty()) {
        msgBox_->SayText("mistake", FromBytes(problem));
        return;
    }
    try {
        std::vector<Segment> segments = LoadSegments(ws_.folder(), ws_.openId());
        // A name already saved is replaced in place, keeping its position, after the user agrees;
        // Cancel leaves the stored segments untouched.
        auto it = std::find_if(segments.begin(), segments.end(), [&](const Segment& x) { return x.name == s.name; });
        if (it != segments.end()) {
            if (msgBox_->SayText("question", "Replace the segment \"" + name.trimmed() + "\"?") == Answer::Cancel)
                return;
            *it = s;
        } else {
            segments.push_back(s);
        }
        // The whole list is written back, whether a segment was added or replaced.
        SaveSegments(ws_.folder(), ws_.openId(), segments);
    } catch (const std::exception& e) {
        msgBox_->SayText("mistake", FromBytes(e.what()));
        return;
    }
    // The rule stays as it is written, field, operator and value too; the list of segments grows.
    fillSaved();
}

void SegmentBar::takeSaved(int index) {
    // Index 0 is the caption item, not a segment.
    if (index <= 0) return;
    try {
        for (const Segment& s : LoadSegments(ws_.folder(), ws_.openId()))
            if (FromBytes(s.name) == saved_->itemText(index)) {
                conditions_ = s.conditions;
                // If this changes the match mode, match_'s signal runs its own recount before the
                // one at the end.
                match_->setCurrentIndex(s.any ? 1 : 0);
            }
    } catch (const std::exception& e) {
        msgBox_->SayText("mistake", FromBytes(e.what()));
    }
    // Clearing the value stops a leftover half-written condition from joining the loaded rule.
    // Resetting the box to its caption lets the same segment be chosen again later.
    value_->clear();
    saved_->setCurrentIndex(0);
    recount();
}

}  // namespace listora::gui
