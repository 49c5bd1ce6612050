#include "core/lists/add_subscribers.h"

#include <algorithm>
#include <string_view>

#include "core/store/post_unit.h"
#include "core/text/parallel.h"
#include "core/text/string_index.h"

namespace listora {

namespace {

constexpr std::size_t kAhead = 8;  // lines whose bytes a pass over a list asks for ahead
constexpr std::size_t kNameField = 2;
constexpr std::size_t kDateField = 6;
constexpr std::size_t kStatusField = 17;

// Time stamps for new records, formatted once per second of the clock rather than per record.
class Stamps {
public:
    explicit Stamps(const Environment& env) : env_(env) {}
    void refresh() {
        const TimePoint now = env_.now();
        const auto second = std::chrono::time_point_cast<std::chrono::seconds>(now);
        if (valid_ && second == second_) return;
        valid_ = true;
        second_ = second;
        importStamp_ = FormatImportStamp(now);
        date_ = FormatRecordDate(now);
    }
    const std::string& importStamp() const { return importStamp_; }
    const std::string& date() const { return date_; }

private:
    const Environment& env_;
    bool valid_ = false;
    std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds> second_;
    std::string importStamp_, date_;
};

// `allRepeats`: an entry whose address an earlier entry had is a repeat even when the address was
// a subscriber's already (else it counts as present again, and may set the name again).
AddCounts Add(Lines& subscribers, const Lines& pending, const Environment& env, const ProgressFn& progress,
              const Lines* names, const EntryFields* fields, std::vector<EntryOutcome>* outcomes, bool allRepeats,
              const PendingIndex* indexed) {
    AddCounts counts;
    // The pending addresses, letter case aside; for each, the subscriber that holds it already.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    PendingIndex own;
    if (!indexed) own = IndexPending(pending);
    const StringIndex& addresses = indexed ? indexed->addresses : own.addresses;
    const std::vector<std::uint32_t>& idOf = indexed ? indexed->idOf : own.idOf;
    std::vector<std::size_t> holder(addresses.size(), kNone);
    std::size_t unmatched = addresses.size();
    // The first entry of each address, for the repeats.
    std::vector<std::size_t> firstEntry(outcomes || allRepeats ? addresses.size() : 0, kNone);
    if (outcomes) outcomes->assign(pending.size(), EntryOutcome{});

    // The subscribers that hold a pending address, looked for on every core; each part keeps what
    // it found, and the first holder of an address wins. The caller's part tells the progress.
    ProgressReporter report(progress, subscribers.size());
    const std::size_t parts = PartsFor(subscribers.size(), 1 << 16);
    std::vector<std::vector<std::pair<std::uint32_t, std::size_t>>> found(parts);
    InParts(subscribers.size(), 1 << 16, [&](std::size_t part, std::size_t from, std::size_t to) {
        std::vector<char> seen(addresses.size());
        std::size_t left = addresses.size();
        std::string scratch;
        for (std::size_t i = from; i < to && left > 0; ++i) {
            // Each line's bytes are elsewhere in memory: asked for a few lines ahead, they are at
            // hand when their address is read.
            if (i + kAhead < to) PrefetchText(subscribers[i + kAhead], 128);
            if (part == 0) report.at(std::min(subscribers.size() - 1, (i - from) * parts));
            const std::uint32_t id = addresses.find(PostUnitFieldValue(subscribers[i], kEmailField, scratch));
            if (id == StringIndex::kMissing || seen[id]) continue;
            seen[id] = 1;
            --left;
            found[part].emplace_back(id, i);
        }
    });
    for (const auto& part : found)
        for (const auto& [id, i] : part)
            if (holder[id] == kNone) {
                holder[id] = i;
                --unmatched;
            }
    report.at(subscribers.size());

    const std::size_t given = fields ? fields->fields.size() : 0;
    // Entry i's values as views, the name first: what a new record takes, and what updates one.
    PostUnitValues values;
    auto gather = [&](std::size_t i) {
        values.fill(std::string_view());
        if (names && i < names->size()) values[kNameField] = (*names)[i];
        for (std::size_t k = 0; k < given; ++k) {
            const std::size_t f = fields->fields[k];
            const std::string_view v = fields->values.at(i, k);
            // The ID, the address, the date and the status are the record's own.
            if (!v.empty() && f > kEmailField && f != kDateField && f < kStatusField) values[f] = v;
        }
    };

    Stamps stamps(env);
    RPostUnit record;
    std::string id;
    const std::size_t before = subscribers.size();
    subscribers.reserve(subscribers.size() + unmatched);
    for (std::size_t i = 0; i < pending.size(); ++i) {
        std::size_t& at = holder[idOf[i]];
        std::size_t first = i;
        if (!firstEntry.empty()) {
            std::size_t& seen = firstEntry[idOf[i]];
            if (seen == kNone) seen = i;
            first = seen;
            if (outcomes) (*outcomes)[i].first = first;
        }
        if ((at != kNone && at >= before) || (allRepeats && first != i)) {
            ++counts.repeated;  // the first entry of an address made its record
            if (outcomes) (*outcomes)[i].fate = EntryFate::Repeated;
            continue;
        }
        if (at != kNone) {
            ++counts.present;
            if (outcomes) (*outcomes)[i].fate = EntryFate::Present;
            const bool named = names && i < names->size() && !(*names)[i].empty();
            if (!named && given == 0) continue;
            gather(i);
            record = TextToPostUnit(subscribers[at]);
            bool changed = false;
            for (std::size_t f = 0; f < kPostUnitFieldCount; ++f) {
                if (values[f].empty() || record.field(f) == values[f]) continue;
                record.field(f).assign(values[f]);
                changed = true;
            }
            if (!changed) continue;
            counts.previous.emplace_back(at, std::move(subscribers[at]));
            subscribers[at] = PostUnitToText(record);
            ++counts.updated;
            if (outcomes) (*outcomes)[i].fate = EntryFate::Updated;
            continue;
        }
        stamps.refresh();
        gather(i);
        id = stamps.importStamp();
        id += env.letters(8);
        values[0] = id;
        values[kEmailField] = pending[i];
        values[kDateField] = stamps.date();
        values[kStatusField] = "old";
        at = subscribers.size();
        subscribers.emplace_back();
        AppendPostUnitText(subscribers.back(), values);
        ++counts.added;
    }
    return counts;
}

}  // namespace

PendingIndex IndexPending(const Lines& pending) {
    PendingIndex p;
    p.addresses = StringIndex(pending.size(), StringIndex::Case::IgnoreAscii);
    p.idOf.resize(pending.size());
    for (std::size_t i = 0; i < pending.size(); ++i) p.idOf[i] = p.addresses.insert(pending[i]).first;
    return p;
}

AddCounts AddToSubscribers(Lines& subscribers, const Lines& pending, const Environment& env, const ProgressFn& progress,
                           const Lines* names) {
    return Add(subscribers, pending, env, progress, names, nullptr, nullptr, false, nullptr);
}

AddCounts AddToSubscribers(Lines& subscribers, const Lines& pending, const Environment& env, const ProgressFn& progress,
                           const Lines* names, const EntryFields* fields, std::vector<EntryOutcome>* outcomes,
                           const PendingIndex* indexed) {
    return Add(subscribers, pending, env, progress, names, fields, outcomes, true, indexed);
}

}  // namespace listora
