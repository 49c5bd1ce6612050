// Merging what a check brought into the profile's lists, and the delete and remove actions on
// checked rows. Each keeps the exact result of comparing everything with everything, in linear
// time.
#pragma once

#include <cstddef>
#include <vector>

#include "core/text/strings.h"

namespace listora {

struct SubscriberMerge {
    std::size_t replaced = 0;  // existing subscribers whose line the server's record replaced
    std::size_t added = 0;     // new records put at the top
};

// Each subscriber in turn takes away every received record with its ID (exact) or its e-mail
// (letter case aside, as everywhere; empty equals empty); the earliest of them replaces the
// subscriber's line with status "old".
// The records left go to the top with status "new", the last received first.
SubscriberMerge MergeSubscriptions(Lines& subscribers, const Lines& received);

// Received addresses already listed (letter case ignored) are dropped; the rest go to the top,
// lower-cased, the last received first. Returns how many were added.
std::size_t MergeUnsubscriptions(Lines& unsubscribers, const Lines& received);

struct RemovalCounts {
    std::size_t subscribers = 0;
    std::size_t unsubscribers = 0;
};
// Deletes every subscriber whose e-mail, and every unsubscriber entry that, lower-cased, equals
// one of the addresses lower-cased.
RemovalCounts RemoveAddresses(Lines& subscribers, Lines& unsubscribers, const Lines& addresses);

}  // namespace listora
