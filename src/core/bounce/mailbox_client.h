// Reading the bounce mailbox with libcurl: IMAP (messages by UID, a handled one moved to another
// folder) or POP3 (messages by UIDL, never deleted). Certificates and host names are verified.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/store/bounce_mailbox.h"

namespace listora {

class MailboxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MailboxLimits {
    std::string caFile;  // trust this CA bundle instead of the system's (tests)
    long connectSeconds = 30;
    long stallSeconds = 60;
    std::size_t maxMessage = 32u << 20;  // a message larger than this is skipped, not read
    long checkSeconds = 600;             // the whole check ends with an error past this
    std::string password;                // used instead of the stored one when not empty (from the environment)
};

class MailboxClient {
public:
    MailboxClient(BounceMailbox mailbox, MailboxLimits limits = {}, const std::atomic<bool>* cancel = nullptr);
    ~MailboxClient();
    MailboxClient(const MailboxClient&) = delete;
    MailboxClient& operator=(const MailboxClient&) = delete;

    // The messages in the folder (IMAP UIDs) or the mailbox (POP3 UIDLs), oldest first, at most
    // `most` of them (a server that announces billions is read in bounded slices; the rest waits
    // for the next run).
    std::vector<std::string> list(std::size_t most = 100000);
    // One message's bytes. Throws MailboxError.
    std::string fetch(const std::string& id);
    // IMAP: moves the messages to the handled folder (made when missing). POP3: nothing (the
    // caller remembers the UIDLs).
    void markHandled(const std::vector<std::string>& ids);
    // IMAP: moves messages that could not be read to the folder "Unreadable bounces" (made when
    // missing), out of the way of the next check. POP3: nothing.
    void setAside(const std::vector<std::string>& ids);
    // IMAP: takes the read mark off these messages again where they had none before this check
    // read them (people's own mail is left as it was found). POP3: nothing.
    void leaveUnread(const std::vector<std::string>& ids);
    // IMAP: the UIDs of messages whose header `name` holds `value` (the deliverability check).
    std::vector<std::string> searchHeader(const std::string& name, const std::string& value);

private:
    std::string perform(const std::string& url, const std::string& command, bool allowFailure = false);
    std::string base() const;
    void moveTo(const std::vector<std::string>& ids, const std::string& folder);

    BounceMailbox mailbox_;
    MailboxLimits limits_;
    const std::atomic<bool>* cancel_;
    void* curl_ = nullptr;
    std::vector<std::string> popNumbers_;  // POP3: the message number of each UIDL listed
    std::vector<std::string> popIds_;
    std::vector<std::string> seenBefore_;  // IMAP: UIDs that were read before this check, sorted
    std::chrono::steady_clock::time_point deadline_;
};

}  // namespace listora
