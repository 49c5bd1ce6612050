// A send with its journal: starting one, going on with one (resume, retry the failed), and what
// the journals say about a server's recent messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mail/journal.h"
#include "mail/send_job.h"
#include "store/data_folder.h"

namespace listora {

// The letter of a request as the journal keeps it (the HTML page read in).
JournalLetter LetterOf(const SendRequest& request);

// Wires the request's callbacks to the journal; the journal must outlive the send.
void AttachJournal(SendRequest& request, SendJournal& journal);

// Writes the end of a send: "finished", "stopped", "paused" or "failed", with the counts.
void CloseJournal(SendJournal& journal, const SendOutcome& outcome, bool stoppedByUser);

enum class GoOn {
    Resume,          // the recipients not tried yet
    RetryTemporary,  // the recipients refused with 4xx
    RetryFailed,     // those and the ones refused with 5xx
};

// The request that goes on with a journal's send, for the same letter and people: the chosen
// recipients with their places in the journal. Unknown ones are never taken.
SendRequest GoOnRequest(const JournalContent& journal, GoOn how);

// The profile's link secret on the request, so that the letters that go on carry signed
// unsubscribe links (and VERP senders) as the first ones did; without one the links still work.
void SignLinks(SendRequest& request, const DataFolder& folder);

// When messages went through the server `serverId` since `since` (seconds since the epoch), from
// every journal of the data folder.
std::vector<std::int64_t> RecentSends(const DataFolder& folder, const std::string& serverId,
                                      std::int64_t since);

}  // namespace listora
