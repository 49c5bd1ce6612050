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

std::size_t AddToSubscribers(Lines& subscribers, const Lines& pending, const Environment& env,
                             const ProgressFn& progress, const Lines* names) {
    // For each distinct pending text the last entry still pending, and for each entry the one
    // before it with the same text: a subscriber takes the last one left.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    StringIndex texts(pending.size());
    std::vector<std::size_t> lastOf;
    std::vector<std::size_t> previousSame(pending.size(), kNone);
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const auto [id, added] = texts.insert(pending[i]);
        if (added) lastOf.push_back(kNone);
        previousSame[i] = lastOf[id];
        lastOf[id] = i;
    }
    std::vector<bool> taken(pending.size());
    std::size_t left = pending.size();

    ProgressReporter report(progress, subscribers.size());
    std::string scratch;
    for (std::size_t i = 0; i < subscribers.size() && left > 0; ++i) {
        report.at(i);
        const std::uint32_t id = texts.find(PostUnitFieldValue(subscribers[i], kEmailField, scratch));
        if (id == StringIndex::kMissing || lastOf[id] == kNone) continue;
        taken[lastOf[id]] = true;
        lastOf[id] = previousSame[lastOf[id]];
        --left;
    }
    report.at(subscribers.size());

    Stamps stamps(env);
    RPostUnit record;
    subscribers.reserve(subscribers.size() + left);
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (taken[i]) continue;
        stamps.refresh();
        record = RPostUnit{};
        record.ID = stamps.importStamp() + env.letters(8);
        record.email = pending[i];
        if (names && i < names->size()) record.name = (*names)[i];
        record.date = stamps.date();
        record.status = "old";
        subscribers.push_back(PostUnitToText(record));
    }
    return left;
}

}  // namespace listora
