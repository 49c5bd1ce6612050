// Adding imported addresses to the subscribers.
#pragma once

#include <vector>

#include "core/progress.h"
#include "core/text/clock.h"
#include "core/text/strings.h"

namespace listora {

// Every subscriber, in list order, takes away at most one pending entry equal to its `email`
// (the last such entry still pending); the walk ends once nothing is pending. Each entry left gets
// a new record appended to `subscribers`: ID "yymmddhhnn" + eight random letters, the record's date,
// the entry as `email`, status "old". Returns the number of records added. Linear time.
// `names`, when given, holds a name for each pending entry, written into the new record.
std::size_t AddToSubscribers(Lines& subscribers, const Lines& pending, const Environment& env,
                             const ProgressFn& progress = {}, const Lines* names = nullptr);

}  // namespace listora
