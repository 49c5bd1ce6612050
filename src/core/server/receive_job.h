// Fetching new subscribers or unsubscription requests from the script: the count, then batches
// of a read and a delete request, each retried once when it fails.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "core/server/script_client.h"
#include "core/store/inbox.h"
#include "core/text/strings.h"

namespace listora {

constexpr char kRecordEnd = '\x05';

// A count reply: a decimal integer, optionally after blanks and a sign, with nothing after its
// last digit; anything else counts as 0.
long ParseCount(std::string_view reply);
// True when the reply has that form (whatever its size).
bool IsCountText(std::string_view reply);

// Cuts a read reply into items at each character 5 (the text after the last one is dropped) and
// appends the non-empty ones; CR, LF and NUL inside an item become spaces. Returns how many
// items there were, empty ones included (they count toward the records received).
std::size_t CutReplyItems(std::string_view data, Lines& items);
// The items of one check without their repeats: records by ID or e-mail, addresses by exact text.
Lines CollectReceived(ReceiveKind kind, const Lines& items);

struct CountOutcome {
    std::string refusal;  // "msg-Subscr01": the script could not be asked
    std::string reason;   // with a refusal: what went wrong, in a sentence
    std::string nothing;  // "msg-Subscr02" or "msg-Subscr08": nothing waits
    long count = 0;       // otherwise the number to fetch (a negative one fetches nothing)
};
CountOutcome CountWaiting(ScriptClient& client, ReceiveKind kind);

// What a check tells the site before it counts: the addresses of persons erased on request, for
// the script to drop their pending confirmations (the queue is emptied by the check itself, and
// what it brings of them is dropped at the merge). `told` runs once the script has taken them.
struct SiteErrands {
    Lines forget;
    std::function<void()> told;
};
// Tells them; a script that does not know the step (an older one) or a failure leaves them for
// the next check. True when they were taken.
bool RunSiteErrands(ScriptClient& client, const SiteErrands& errands);

// The progress display of a check: its text, the bar's position and maximum.
struct ReceiveProgress {
    std::string text;
    long position = 0;
    long maximum = 100;
};
using ReceiveProgressFn = std::function<void(const ReceiveProgress&)>;

// What one check may take at most, whatever the site announces or sends: a hostile or broken
// site must not fill the disk or the memory. Settable in the general settings ("checkMaxRecords",
// "checkMaxMiB") and for one check on the command line.
struct ReceiveBudget {
    long maxRecords = 1'000'000;
    std::size_t maxBytes = std::size_t{256} << 20;
};
// The budget of the general settings' lines; a missing or unreadable value keeps its default.
ReceiveBudget ReceiveBudgetOf(const Lines& generalSettings);

struct [[nodiscard]] ReceiveResult {
    Lines received;       // without a sink: what the check brought, duplicates within it removed
    bool failed = false;  // a request failed twice or was refused: "msg-Subscr01"
    bool cancelled = false;
    bool budgetReached = false;  // stopped at the budget; the rest waits on the site
    std::string reason;          // when failed, or at the budget: what happened, in a sentence
    long records = 0;            // R: records or addresses read, duplicates included
    std::size_t bytes = 0;       // the size of what was taken
};

// Takes each batch's items before the request that deletes them on the site goes out, and must
// have them on disk when it returns; a FileError it throws stops the check (the batch stays on
// the site).
using BatchSink = std::function<void(const Lines& items)>;

// Runs the batches for `total` expected items (the count the site announced): no batch is asked
// for once that many were taken, and a batch that would take the check past the budget is left on
// the site, so that nothing beyond it is ever written. A cancel flag aborts the request under way
// within about a second and ends the check; whatever a completed read handed over has reached the
// sink (or `received`) by then. CR, LF and NUL inside an item become spaces. A batch that brings
// only items this check already had ends it as failed: the script is not deleting what it hands
// over. The items seen are remembered as keyed 64-bit hashes, not as copies.
ReceiveResult ReceiveBatches(ScriptClient& client, ReceiveKind kind, long total, const ReceiveProgressFn& progress = {},
                             const std::atomic<bool>* cancel = nullptr, const BatchSink& sink = {},
                             const ReceiveBudget& budget = {});

}  // namespace listora
