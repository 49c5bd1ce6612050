// Progress of long work, reported as (position, maximum) and thinned out so that a caller that
// repaints on every call is not flooded: at most about a thousand calls per run, plus the last.
#pragma once

#include <cstddef>
#include <functional>

namespace listora {

using ProgressFn = std::function<void(std::size_t position, std::size_t maximum)>;

class ProgressReporter {
public:
    ProgressReporter(const ProgressFn& fn, std::size_t maximum)
        : fn_(fn), maximum_(maximum), step_(maximum / 1000 + 1) {}
    void at(std::size_t position) {
        if (!fn_ || (position < next_ && position != maximum_)) return;
        next_ = position + step_;
        fn_(position, maximum_);
    }

private:
    const ProgressFn& fn_;
    std::size_t maximum_;
    std::size_t step_;
    std::size_t next_ = 0;
};

}  // namespace listora
