// A person's data, on request: everything the data folder holds of one address (its records in
// the lists and inboxes, its consent, every send that mailed it, its bounces and complaints, its
// suppression, the send log's lines), as one document; and its erasure, after which nothing of
// the address is left but a keyed hash in the suppression list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/consent.h"
#include "core/store/data_folder.h"
#include "core/store/suppression.h"
#include "core/text/clock.h"
#include "core/text/strings.h"

namespace listora {

struct PersonSend {
    std::string journal;  // its file name in "sends"
    std::string subject;
    std::string outcome;  // as `listora-cli sends` words it: "sent", "refused", "not tried", ...
    std::string when;     // of the outcome, "YYYY-MM-DD HH:MM:SS" UTC; empty when not tried
    std::string detail;   // the server's words
};

struct PersonBounce {
    std::string journal, kind, status, when, text;  // kind: "hard", "soft" or "complaint"
};

struct PersonInProfile {
    std::string profileId;
    Lines subscriberRecords;  // as stored
    Lines unsubscriberLines;
    Lines inboxItems;  // waiting to be merged (sealed items cannot be told apart and are not shown)
    std::vector<ConsentEvent> consent;
    std::vector<PersonSend> sends;
    std::vector<PersonBounce> bounces;
    std::optional<SuppressedAddress> suppression;
    bool erased = false;  // the address is that of a person erased on request
    // Items the site sealed for a key the profile lacks, kept in ID + "_unopened.txt": whose they
    // are cannot be told here, so neither an export nor an erasure reaches into them.
    std::size_t sealedUnopened = 0;
    bool empty() const;
};

struct PersonData {
    std::string address;                    // lower case
    std::vector<PersonInProfile> profiles;  // those that hold anything of it
    Lines sendLogLines;                     // of "log.txt"
};

// What the data folder holds of `address` in the given profiles. Throws FileError.
PersonData GatherPerson(const DataFolder& folder, const Lines& profileIds, std::string_view address);
// The document, as text for people and as JSON.
std::string PersonText(const PersonData& data);
std::string PersonJson(const PersonData& data);

struct ErasureOutcome {
    Lines changedFiles;  // names within the data folder
    // Files of sealed items the erasure could not look into (ID + "_unopened.txt"), with the
    // number of items each keeps.
    std::vector<std::pair<std::string, std::size_t>> unopened;
};
// Removes the address from the given profiles' lists, inboxes and consent files, from the send
// log, and from every journal (a recipient becomes the keyed hash: the counts stay), and keeps
// it in each profile's suppression list as a keyed hash only; the next check of each profile asks
// the site to forget it too. Under the folder lock. Throws
// SendRunning when a send of these profiles runs (nothing is changed), FileError.
ErasureOutcome ErasePerson(const DataFolder& folder, const Lines& profileIds, std::string_view address, TimePoint now);

}  // namespace listora
