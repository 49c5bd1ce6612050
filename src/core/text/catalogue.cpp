/*
 * Builds the message catalogue: Catalogue::load reads key=text lines from a file and, when that
 * yields nothing, fills in the built-in English lines from a fixed table. Lookups through
 * Catalogue::text go to LookupValue, which takes the first line whose key matches with letter case
 * ignored, so the built-in texts are found by key and their order shows only through lines().
 * CatalogueFileName builds the per-language file name.
 */
#include "core/text/catalogue.h"

#include "core/text/text_file.h"

namespace listora {

namespace {

// Each entry is one catalogue line in the same key=text form a file holds, the key ending at the
// first '='. Adjacent string literals join into one line, so an entry broken over two source lines
// is still a single message. One text carries a printf-style %d for a count. The hint entries hold
// a single blank, which LookupValue returns as is, unlike the empty text it gives for a missing
// key.
constexpr const char* kDefaultMessages[] = {
    "msg-Mistake=OPERATION RESTRICTED",
    "msg-Info=OPERATION COMPLETED",
    "msg-Question=CONFIRMATION REQUIRED",
    "msg-Trial04=No last used profile was found. It is recommended that you choose the Add new "
    "profile option.",
    "msg-Trial05=You have not selected a profile from the list.",
    "msg-ProList01=You have not selected a profile from the list.",
    "msg-ProEdit01=You have not entered a Profile ID.",
    "msg-ProEdit02=You have not entered a Login for the server.",
    "msg-ProEdit03=You have not entered a Password for the server.",
    "msg-ProEdit04=You have not entered a script URL.",
    "msg-ProEdit05=A profile with the specified ID already exists. Please choose another ID.",
    "msg-ProEdit06=You cannot make changes to the Profile ID.",
    "msg-ProEdit07=The Profile ID contains characters that are not allowed (please use only "
    "letters and numbers, without any spaces).",
    "msg-ProEdit08=The Profile ID is too long: use at most 64 letters and numbers.",
    "msg-MainMode01=There is no profile to delete.",
    "msg-MainMode02=There is no profile to delete.",
    "msg-MainMode03=You are about to delete this profile and every e-mail address it contains. "
    "Do you want to continue?",
    "msg-MainMode04=The profile could not be deleted.",
    "msg-SMTP01=You have not entered the name of the SMTP server.",
    "msg-SMTP02=You have not entered the server host.",
    "msg-SMTP03=You have not entered the Login to access the server. Do you want to proceed "
    "anyway?",
    "msg-SMTP04=You have not entered the Password to access the server. Do you want to proceed "
    "anyway?",
    "msg-SMTP05=You have not chosen a SMTP server to edit.",
    "msg-SMTP06=You have not chosen a SMTP server to delete.",
    "msg-SMTP07=Are you sure you want to remove this SMTP server from the list?",
    "msg-SMTP08=You have not chosen a SMTP server to set as default.",
    "msg-Subscr01=There was an error connecting to the server. Please make sure you have made "
    "the correct settings for this profile.",
    "msg-Subscr02=There are no new subscribers.",
    "msg-Subscr03=Finished checking for new subscribers. Total submissions : %d.",
    "msg-Subscr04=You have not chosen a record to edit.",
    "msg-Subscr05=You have not selected any records to delete.",
    "msg-Subscr06=You are about to delete the selected records. Do you want to continue?",
    "msg-Subscr07=There are no records to delete.",
    "msg-Subscr08=There are no new unsubscription requests.",
    "msg-Subscr09=There are no records to remove.",
    "msg-Subscr10=You have not selected any e-mail addresses to be removed from the Subscribers "
    "list.",
    "msg-Subscr11=You are about to remove the selected e-mail addresses from the Subscribers "
    "list. Do you want to continue?",
    "msg-Subscr12=There are no records in the Subscribers list.",
    "msg-Subscr13=You have not selected any records to save.",
    "msg-Subscr15=That file is one of the program's own data files: choose another name or folder.",
    "msg-Subscr14=The selected records have been saved in the specified file successfully.",
    "msg-Letter01=You have not entered a Reply e-mail address.",
    "msg-Letter02=You have not entered a Subject for the message.",
    "msg-Letter03=You have not selected a tag.",
    "msg-Letter04=You have not specified any SMTP server through which the message could be "
    "sent.",
    "msg-Letter05=You have not prepared any text for the message to be sent.",
    "msg-Letter06=The message has been sent successfully.",
    "msg-Letter07=There was an error sending the message. Please try again.",
    "msg-Letter08=There are no records in the Subscribers list to which the message could be "
    "sent.",
    "msg-Letter09=You have not chosen any records to which the message should be sent.",
    "msg-Letter10=The message could not be sent to a number of e-mail addresses. A list of these "
    "e-mails could be found in the file entitled log.txt. Would you like to open this file?",
    "msg-Letter11=The message has been sent successfully.",
    "msg-Import01=There are no records to delete.",
    "msg-Import02=You have not selected any records to delete.",
    "msg-Import03=There are no records to save.",
    "msg-Import04=You have not selected any records to save.",
    "msg-Import05=The selected records have been saved in the specified file successfully.",
    "msg-Import06=There are no records in the Imported list to which the message could be sent.",
    "msg-Import07=You have not chosen any records to which the message should be sent.",
    "msg-Import08=There are no records to add to the Subscribers list.",
    "msg-Import09=You have not selected any records to add to the Subscribers list.",
    "msg-Import10=All duplicates have been removed.",
    "msg-Unsub01=This message is not spam.",
    "msg-Unsub02=If you do not wish to receive anymore e-mails like this, click here:",
    "hint1-01= ",
    "hint1-02= ",
    "hint2-01= ",
    "hint2-02= ",
    "hint3-01= ",
    "hint3-02= ",
};

}  // namespace

// Appends rather than replaces: anything already in the catalogue stays ahead of the built-in
// lines, and since lookups take the first matching key, those earlier lines win. Calling it twice
// duplicates every line without changing any lookup.
void FillDefaultMessages(Lines& catalogue) {
    for (const char* line : kDefaultMessages) catalogue.emplace_back(line);
}

void Catalogue::load(const std::string& path) {
    ReadLinesIfExists(path, lines_);
    // Defaults are added only when lines_ is empty after the read, so a file with even one line
    // takes the place of every built-in text, and any key it lacks then reads as empty through
    // text().
    if (lines_.empty()) FillDefaultMessages(lines_);
}

// The result carries no folder: for the code "de" it is "msgtextde.txt".
std::string CatalogueFileName(std::string_view language) {
    return "msgtext" + std::string(language) + ".txt";
}

}  // namespace listora
