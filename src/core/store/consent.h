// The proof of each person's consent, kept apart from the list records so that the lists keep
// their format: per profile ID + "_consent.txt", one event a line, tab-separated (text/tabbed),
// appended and synced, mode 0600. An event names the address, what happened, when and from where
// (as the site saw it), and the form's page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/data_folder.h"

namespace listora {

// What an event's time, source or page says when the site did not tell it (an older script): no
// guess is made.
inline constexpr std::string_view kNoRecord = "no record";

struct ConsentEvent {
    std::string address;  // lower case
    std::string event;    // "subscribed", "confirmed", "unsubscribed", "imported", ...
    std::string when;     // "YYYY-MM-DD HH:MM:SS" UTC, or kNoRecord
    std::string from;     // the visitor's network address, or kNoRecord
    std::string page;     // the form's page (the Referer), empty when none was given
    std::string detail;   // more in words ("imported from FILE: opted in at ...")
    bool operator==(const ConsentEvent&) const = default;
};

std::string ConsentFileName(std::string_view profileId);  // ID + "_consent.txt"

// One event's line, without its end; and back (nothing for a line that is not one).
std::string ConsentLine(const ConsentEvent& event);
std::optional<ConsentEvent> ParseConsentLine(std::string_view line);

// Appends the events durably (the folder lock is taken). Throws FileError.
void AppendConsent(const DataFolder& folder, std::string_view profileId, const std::vector<ConsentEvent>& events);
// The profile's events, oldest first; with `address`, only that address's (letter case aside).
std::vector<ConsentEvent> ReadConsent(const DataFolder& folder, std::string_view profileId,
                                      std::string_view address = {});

// The items a site script adds to a record it hands over (consentPostAt, consentPostFrom,
// consentConfirmAt, consentConfirmFrom, consentPage): the events they tell, for `address`. A
// record without them (an older script) gives one "subscribed" event of "no record".
std::vector<ConsentEvent> ConsentOfRecord(std::string_view recordText, std::string_view address);
// The same for an unsubscription item: the address, then, after the character 3, the items
// consentAt, consentFrom and consentPage. Returns the address alone in `address`.
std::vector<ConsentEvent> ConsentOfUnsubscription(std::string_view item, std::string& address);

}  // namespace listora
