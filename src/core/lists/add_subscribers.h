// Adding imported addresses to the subscribers.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/progress.h"
#include "core/text/clock.h"
#include "core/text/strings.h"

namespace listora {

struct AddCounts {
    std::size_t added = 0;     // new records
    std::size_t updated = 0;   // subscribers already there whose name the entry changed
    std::size_t present = 0;   // entries whose address was a subscriber's already (updated or not)
    std::size_t repeated = 0;  // entries whose address an earlier entry had
    // Each updated record's row and its text before, to put back when the change cannot be saved.
    std::vector<std::pair<std::size_t, std::string>> previous;
};

// One address, one subscriber: addresses compare without letter case, as everywhere else. An entry
// whose address came earlier among the pending adds nothing; one whose address is a subscriber's
// already adds nothing either, and when `names` gives it a name other than the record's, the record
// takes that name. Every other entry gets a new record appended to `subscribers`, in order: ID
// "yymmddhhnn" + eight random letters, the record's date, the entry as `email`, status "old".
// Linear time.
AddCounts AddToSubscribers(Lines& subscribers, const Lines& pending, const Environment& env,
                           const ProgressFn& progress = {}, const Lines* names = nullptr);

}  // namespace listora
