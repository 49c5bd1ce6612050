// Every file a profile has in the data folder, in one list: what each holds, whether it holds a
// secret, and whether deleting the profile keeps it. Deleting a profile, the guard that keeps an
// export off the program's own files, and the uninstaller's listing all read this list, so that a
// file added to a profile is added here or nowhere.
#pragma once

#include <string>
#include <string_view>

namespace listora {

struct ProfileFile {
    std::string_view suffix;  // the name is the profile's ID and this (the folder lower-cases it)
    std::string_view holds;   // what it holds, for people
    bool secret;              // a password or a key: readable by its owner alone, never exported
    bool keptOnDelete;        // "profile delete" leaves it
};

inline constexpr ProfileFile kProfileFiles[] = {
    {"_subscr.txt", "the subscribers", false, false},
    {"_unsubscr.txt", "the unsubscription requests", false, false},
    {"stucture.txt", "the form's field structure", false, false},
    {"_subscr.inbox", "subscribers a check fetched, before their merge", false, false},
    {"_unsubscr.inbox", "unsubscription requests a check fetched, before their merge", false, false},
    {"_unopened.txt", "items from the site that no key of the profile opens", false, false},
    {"_link.key", "the link secret shared with the site's script", true, false},
    {"_seal.key", "the key pair the site seals records for", true, false},
    {"_mailbox.txt", "the bounce mailbox and its password", true, false},
    {"_mailbox_seen.txt", "the reports a POP3 bounce check has read", false, false},
    {"_bounces.txt", "the soft bounces counted toward suppression", false, false},
    {"_segments.txt", "the saved segments of the subscribers", false, false},
    // Nobody who left or bounced is mailed again, should the ID be used again.
    {"_suppress.txt", "the suppression list", false, true},
    // Locks of a check under way: empty, and perhaps held at this moment.
    {"_subscr.checking", "the lock of a check for subscribers", false, true},
    {"_unsubscr.checking", "the lock of a check for unsubscription requests", false, true},
    {"_bounces.checking", "the lock of a bounce check", false, true},
};

// The file's name for a profile ID.
std::string ProfileFileName(std::string_view profileId, const ProfileFile& file);
// True when `name` (any letter case, without a folder) is a file of some profile.
bool IsProfileFileName(std::string_view name);

}  // namespace listora
