#include "core/lists/add_subscribers.h"

#include <string_view>

#include "core/store/post_unit.h"
#include "core/text/string_index.h"

namespace listora {

namespace {

constexpr std::size_t kEmailField = 1;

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

}  // namespace

AddCounts AddToSubscribers(Lines& subscribers, const Lines& pending, const Environment& env, const ProgressFn& progress,
                           const Lines* names) {
    AddCounts counts;
    // The pending addresses, letter case aside; for each, the subscriber that holds it already.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    StringIndex addresses(pending.size(), StringIndex::Case::IgnoreAscii);
    std::vector<std::uint32_t> idOf(pending.size());
    for (std::size_t i = 0; i < pending.size(); ++i) idOf[i] = addresses.insert(pending[i]).first;
    std::vector<std::size_t> holder(addresses.size(), kNone);
    std::size_t unmatched = addresses.size();

    ProgressReporter report(progress, subscribers.size());
    std::string scratch;
    for (std::size_t i = 0; i < subscribers.size() && unmatched > 0; ++i) {
        report.at(i);
        const std::uint32_t id = addresses.find(PostUnitFieldValue(subscribers[i], kEmailField, scratch));
        if (id == StringIndex::kMissing || holder[id] != kNone) continue;
        holder[id] = i;
        --unmatched;
    }
    report.at(subscribers.size());

    Stamps stamps(env);
    RPostUnit record;
    const std::size_t before = subscribers.size();
    subscribers.reserve(subscribers.size() + unmatched);
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const std::string* name = names && i < names->size() && !(*names)[i].empty() ? &(*names)[i] : nullptr;
        std::size_t& at = holder[idOf[i]];
        if (at != kNone && at >= before) {
            ++counts.repeated;  // the first entry of an address made its record
            continue;
        }
        if (at != kNone) {
            ++counts.present;
            if (!name) continue;
            record = TextToPostUnit(subscribers[at]);
            if (record.name == *name) continue;
            record.name = *name;
            counts.previous.emplace_back(at, std::move(subscribers[at]));
            subscribers[at] = PostUnitToText(record);
            ++counts.updated;
            continue;
        }
        stamps.refresh();
        record = RPostUnit{};
        record.ID = stamps.importStamp() + env.letters(8);
        record.email = pending[i];
        if (name) record.name = *name;
        record.date = stamps.date();
        record.status = "old";
        at = subscribers.size();
        subscribers.push_back(PostUnitToText(record));
        ++counts.added;
    }
    return counts;
}

}  // namespace listora
