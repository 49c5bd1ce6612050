// Fetching new subscribers or unsubscription requests from the script: the count, then batches
// of a read and a delete request, each retried once when it fails.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "server/script_client.h"
#include "text/strings.h"

namespace listora {

enum class ReceiveKind { Subscribers, Unsubscribers };

constexpr char kRecordEnd = '\x05';

// A count reply: a decimal integer, optionally after blanks and a sign, with nothing after its
// last digit; anything else counts as 0.
long ParseCount(std::string_view reply);

// Cuts a read reply into items at each character 5 (the text after the last one is dropped) and
// appends them; CR, LF and NUL inside an item become spaces.
void CutReplyItems(std::string_view data, Lines& items);
// The items of one check without their repeats: records by ID or e-mail, addresses by exact text.
Lines CollectReceived(ReceiveKind kind, const Lines& items);

struct CountOutcome {
    std::string refusal;  // "msg-Subscr01": the script could not be asked
    std::string nothing;  // "msg-Subscr02" or "msg-Subscr08": nothing waits
    long count = 0;       // otherwise the number to fetch (a negative one fetches nothing)
};
CountOutcome CountWaiting(ScriptClient& client, ReceiveKind kind);

// The progress display of a check: its text, the bar's position and maximum.
struct ReceiveProgress {
    std::string text;
    long position = 0;
    long maximum = 100;
};
using ReceiveProgressFn = std::function<void(const ReceiveProgress&)>;

struct ReceiveResult {
    Lines received;       // what the check brought, duplicates within it removed
    bool failed = false;  // a request failed twice or was refused: "msg-Subscr01"
    long records = 0;     // R: records or addresses read, duplicates included
};

// Runs the batches for `total` expected items. A cancel flag set during a batch ends the check
// after that batch. Every item that was read is kept, also when its delete request then failed.
// CR, LF and NUL inside an item become spaces.
ReceiveResult ReceiveBatches(ScriptClient& client, ReceiveKind kind, long total,
                             const ReceiveProgressFn& progress = {},
                             const std::atomic<bool>* cancel = nullptr);

}  // namespace listora
