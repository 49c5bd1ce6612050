// What the send commands share: the options that shape a send, running a prepared send with its
// progress line, and the end of a send for the user.
#pragma once

#include <cstdint>
#include <string>

#include "commands.h"
#include "core/send/send_service.h"
#include "core/text/address.h"
#include "output.h"

namespace listora::cli {

// The whole of a file the user named; refuses a folder or a file that cannot be read.
std::string ReadWholeFile(const std::string& path);
// "YYYY-MM-DD HH:MM:SS" in local time.
std::string LocalTime(std::int64_t seconds);
// The counts of a send, as every JSON outcome and listing of sends gives them.
JsonObject& AddCounts(JsonObject& o, const Counts& c);

// --ca-file.
TransportSettings Transport(const Args& args);
// LISTORA_SMTP_PASSWORD, when set, stands for the server's stored password (of a send over one
// server: the servers of a pool each keep their own).
void PasswordFromEnvironment(SendRequest& request);
// --servers A,B: the send goes through those servers (names or IDs), whatever is ticked.
void ChooseServers(const Workspace& ws, const Args& args, SendRequest& request);
// The pool as the send starts, and whenever a server of it is set aside.
void ShowPool(SendRequest& request);
// --retry-within.
void ApplyRetryOptions(const Args& args, SendRequest& request);

// Runs a prepared send to its end with a progress line: a cap reached within --wait is waited out
// and the send goes on; the outcome of the whole. Ctrl-C stops it.
SendOutcome RunPrepared(Context& ctx, PreparedSend& send);
// The end of a send for the user: the log, the counts as the last line, the exit status.
void ReportSend(Context& ctx, const Args& args, const SendOutcome& out, const std::string& journalPath);

// When --at means: "+30m", "+2h", "+1d" from now, or "YYYY-MM-DD HH:MM" in local time; a time
// already past is a usage error.
std::int64_t ParseWhen(const std::string& text, std::int64_t now);
// One address as an option gives it: "address" or "Name <address>"; anything else (no address,
// several, a stray "<") is a usage error, before any connection is made.
OneAddress GivenAddress(const std::string& option, const std::string& text);
// The message of --text FILE or --html FILE (with --text FILE beside it: its text alternative)
// with --from, --from-name, --subject and --no-list-unsubscribe; the list it goes to (the
// subscribers, or the lines of --to-list FILE).
SendList TakeMessage(Workspace& ws, const Args& args);
// Refuses a send the checks do not let go, saying what to do.
void RefuseUnlessSendable(const Workspace& ws, const SendCheck& check);

}  // namespace listora::cli
