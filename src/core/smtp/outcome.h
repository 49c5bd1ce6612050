// What became of a recipient of a send, in one vocabulary from the SMTP client's result to the
// journal's lines, the command line's JSON and the windows; and the counts of a send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace listora {

// The letters are the journal's own: they are written in its outcome lines.
enum class Outcome : char {
    Attempt = 'A',  // the message is about to go to the server (journal only)
    Sent = 'S',
    Temporary = 'T',      // refused with 4xx, or the connection broke before the message went
    Permanent = 'P',      // refused with 5xx, or the message cannot go to this server at all
    NotOneAddress = 'N',  // an entry with no address or several: never sent
    Skipped = 'K',        // unsubscribed, suppressed or repeated
    Unknown = 'U',        // the final dot went out and no reply came: the server may have it
    NotTried = 'X',       // never handed to the server (it could not be used, or the send stopped)
};

// What became of one recipient, as the journal records it. An attempt is written just before a
// message is handed to the server: an attempt without an outcome after it is unknown.
struct RecipientOutcome {
    Outcome kind = Outcome::Attempt;
    int code = 0;           // the server's reply code, 0 when none came
    std::string enhanced;   // "5.1.1" when the server gave one
    std::string text;       // the server's words, or the reason
    std::int64_t time = 0;  // seconds since the epoch
};

// The outcome for people and for JSON: "sent", "refused for now", "refused", "not one address",
// "skipped", "unknown" (an attempt with no outcome after it too), "not tried".
std::string_view OutcomeWord(Outcome outcome);

// The counts of a send; they add up to the recipients.
struct Counts {
    std::size_t sent = 0, temporary = 0, permanent = 0, notOneAddress = 0, skipped = 0, unknown = 0, notTried = 0;

    // One more recipient with this outcome (an attempt counts as unknown).
    void add(Outcome outcome);
    Counts& operator+=(const Counts& other);
    // Refused for now, refused, or not one address: the recipients a send lists as failed.
    std::size_t failed() const { return temporary + permanent + notOneAddress; }
    std::size_t recipients() const { return sent + failed() + skipped + unknown + notTried; }
    // "Sent 3, refused 1 (1 for now), not one address 0, skipped 2, unknown 0, not tried 0 of 6."
    std::string summary() const;
    // The counts that are not 0, for a line with little room: "Sent 7, not tried 3 of 10."
    std::string brief() const;
};

}  // namespace listora
