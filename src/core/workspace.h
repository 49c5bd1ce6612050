// The state the main window owns for a whole run (settings, profiles, the open profile and its
// lists, the SMTP servers, the catalogue) and the operations on it. Nothing here shows a window:
// each operation returns its outcome (a catalogue key, a state) for the caller to present.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <vector>

#include "core/bounce/bounce_check.h"
#include "core/bounce/preflight.h"
#include "core/lists/export.h"
#include "core/lists/record_editor.h"
#include "core/lists/table_import.h"
#include "core/progress.h"
#include "core/segments.h"
#include "core/send/send_job.h"
#include "core/send/send_service.h"
#include "core/server/form_codes.h"
#include "core/server/merge.h"
#include "core/server/receive_job.h"
#include "core/server/script_client.h"
#include "core/smtp/smtp_list.h"
#include "core/store/bounce_mailbox.h"
#include "core/store/consent.h"
#include "core/store/data_folder.h"
#include "core/store/folder_lock.h"
#include "core/store/general_settings.h"
#include "core/store/inbox.h"
#include "core/store/post_lists.h"
#include "core/store/profile_unit.h"
#include "core/store/site_keys.h"
#include "core/store/suppression.h"
#include "core/text/catalogue.h"
#include "core/text/clock.h"
#include "core/text/strings.h"

namespace listora {

// What the table and the menus show after actStartProfile.
enum class ProfileState {
    Opened,        // the profile was found and its lists loaded
    NotFound,      // an ID was set but no profile line has it (exact case)
    NoneSelected,  // no ID, profiles exist
    NoProfiles,    // no ID and no profile at all: "Open existing profile" is switched off
    Unchanged,     // an ID but an empty profile list: nothing changes
};

struct StartUpResult {
    bool openedAtOnce = false;  // "welcome=no" with a valid last used profile
    std::string lastUsedId;     // empty when none or no longer listed
};

// The profile editor's content.
enum class EditorMode { New, Edit };
enum class ProfileField { None, Id, Login, Password, ScriptUrl };

inline constexpr std::size_t kMaxProfileIdLength = 64;

// Which list the table shows (the design's list mode texts "submission", "unsubscribe",
// "imported", or none while no profile is open).
enum class ListMode { None, Subscribers, Unsubscribers, Imported };

struct ProfileForm {
    EditorMode mode = EditorMode::New;
    std::string id, login, password, scriptUrl, comment;
    bool windowsServer = true;
    Lines structure;  // the field structure being edited
};

// The outcome of a list tool: a refusal for a "mistake" box, or the work done with the key of the
// "info" box that ends it (if any) and how many entries it concerned.
struct ListOutcome {
    std::string refusal;
    std::string done;
    std::size_t count = 0;
};

// Adding a list: besides the outcome, the entries that are not one address (their row numbers
// from 1, and their text), and how many were left out because the address asked to leave or is
// suppressed.
struct AddOutcome : ListOutcome {
    std::vector<std::size_t> rejectedRows;
    Lines rejected;
    std::size_t suppressed = 0;
    std::size_t present = 0;   // subscribers already, letter case aside (count is the new ones)
    std::size_t updated = 0;   // of those, the ones whose name the entry changed
    std::size_t repeated = 0;  // entries whose address an earlier entry had
};

struct EditorOutcome {
    std::string key;  // empty on success, else the refusal's catalogue key
    ProfileField focus = ProfileField::None;
    bool ok() const { return key.empty(); }
};

class Workspace {
public:
    explicit Workspace(DataFolder folder, Environment env = {});

    // Start-up: loadFiles(), then opens the last used profile at once when the start dialog is
    // to be skipped.
    StartUpResult startUp();
    // Reads the settings, the profiles, the catalogue and the servers and empties the lists; no
    // profile is open afterwards. Returns the last used ID when it is still listed.
    std::string loadFiles();
    // Opens the profile whose ID is in openId(); see ProfileState.
    ProfileState startProfile();
    // Saves the open profile's lists under the folder lock; does nothing when no profile is open.
    // Every operation below that changes a list saves it itself, as one read-change-save under
    // the lock: a list file that another program changed since it was read is read again first.
    void saveLists();
    // Saves the lists only when memory holds a change that is not on disk (a save that failed).
    void saveListsIfChanged();
    // Reads again a list file that another program changed since it was read, and merges what a
    // check left in the inboxes. True when a list in memory changed.
    bool reloadChangedLists();
    // What another program (the command line, cron) changed in the data folder since this one
    // last read or wrote it, read again: the open profile's lists and suppression list (merged as
    // reloadChangedLists() does) and the SMTP servers. A file that cannot be read again leaves what
    // memory holds, and says why in `problem`.
    struct DiskChange {
        bool lists = false, servers = false;
        std::string problem;
    };
    DiskChange followDisk();
    // The close sequence: "profile=" + open ID, then the settings, the profiles, the open
    // profile's lists and the letter are written. Every write is tried; the first failure is
    // rethrown at the end.
    void close();

    // The profile editor: a form for a new profile (generated ID, default structure) or for an
    // existing one (exact-case ID), and the checks and writes of its OK.
    ProfileForm newProfileForm() const;
    bool editProfileForm(std::string_view id, ProfileForm& form) const;
    std::string defaultScriptUrl(bool windowsServer) const;
    EditorOutcome saveProfile(const ProfileForm& form);

    // Deleting the open profile: the refusal before the question ("msg-MainMode01", "02"), then
    // the deletion itself ("msg-MainMode04" when no line matches, letter case ignored).
    [[nodiscard]] std::string checkDeleteOpenProfile() const;
    [[nodiscard]] std::string deleteOpenProfile();

    // The imported list and the list tools (workspace_lists.cpp). `rows` are checked row indexes
    // in row order.
    bool importList(const std::string& path);  // list mode Imported when the file exists
    ListOutcome deleteSelectedImported(const std::vector<std::size_t>& rows);
    ListOutcome removeImportedDuplicates(const ProgressFn& progress = {});
    // Adds the checked entries that hold exactly one address ("Name <address>" gives the name
    // too) and are neither suppressed nor unsubscribed, saves the lists and returns to the
    // subscribers; the outcome names what was left out.
    AddOutcome addImportedToSubscribers(const std::vector<std::size_t>& rows, const ProgressFn& progress = {});
    // A table from another list service (CSV or TSV with a header line; lists/table_import.h) into
    // the subscribers (workspace_import.cpp): the columns of `map`, else the common header names;
    // one subscriber an address, as adding does; unsubscribed, suppressed, invalid and repeated
    // addresses left out (the notes say which, with their lines); the consent columns' events
    // appended to the consent file. A dry run changes nothing. Throws FileError.
    TableImportOutcome importTable(const std::string& path, const std::vector<ColumnUse>* map, bool dryRun,
                                   const ProgressFn& reading = {}, const ProgressFn& checking = {});
    // Both write nothing and report nothing (empty outcome) when the chosen folder does not exist,
    // and refuse a file that exists unless `overwrite` (the window's file dialog asked).
    ListOutcome saveSelectedImported(const std::vector<std::size_t>& rows, std::string_view chosen,
                                     bool overwrite = false);
    // True when `path` names one of the program's own files in the data folder (a list, a
    // profile's settings or keys): an export or a saved list must not overwrite it.
    bool isDataFile(const std::string& path) const;
    ListOutcome exportSubscribers(const std::vector<std::size_t>& rows, ExportKind kind, char separator,
                                  std::string_view chosen, bool overwrite = false);
    // The record editor on subscriber `row`: its table, and OK writing the rows back.
    std::string checkEditRecord(std::ptrdiff_t currentRow) const;  // "msg-Subscr04" or empty
    std::vector<FieldRow> recordFieldRows(std::size_t row) const;
    void applyRecordEdit(std::size_t row, const std::vector<FieldRow>& rows);

    // The script on the web site (workspace_server.cpp). Each merge saves the lists when it
    // changed something.
    ScriptAccess scriptAccess() const;
    FormSource formSource(const ProfileForm& form) const;
    SubscriberMerge mergeReceivedSubscribers();  // merges `received`
    std::size_t mergeReceivedUnsubscribers();    // merges `received`
    // A check hands each batch to this sink, which appends it to the profile's inbox on disk
    // before the batch is deleted on the site. Safe to call from a worker thread.
    BatchSink inboxSink(ReceiveKind kind) const;
    // The open profile's errands at the site before a check: persons erased on request to forget.
    SiteErrands siteErrands() const;
    // Items of the site sealed for a key this profile lacks, kept in UnopenedFileName.
    std::size_t unopenedCount() const;
    // The open profile's listora.config.php for the site script, "<?php" first (the link secret is
    // made when missing), and the switch for sealing. Throw FileError.
    std::string siteConfigLines() const;
    SealKeys setSealing(bool on);
    // Merges what the inboxes hold into the lists, saves them and clears the inboxes.
    struct InboxMerge {
        SubscriberMerge subscribers;
        std::size_t unsubscribers = 0;
    };
    InboxMerge mergeInboxes();

    // The suppression list: addresses given by hand are suppressed or lifted; returns how many
    // changed. Invalid addresses are left out and returned in `rejected` when given.
    std::size_t suppress(const Lines& addresses, std::string_view reason, Lines* rejected = nullptr);
    std::size_t unsuppress(const Lines& addresses);
    // Entries with their own dates and reasons (the bounce check); returns how many were new.
    std::size_t suppress(const std::vector<SuppressedAddress>& entries);

    // The bounce mailbox of the open profile (workspace_bounces.cpp); throw FileError or
    // ConversionError.
    BounceMailbox mailbox() const;
    // `id`: of that profile instead of the open one (the profile editor saves a new profile's).
    void setMailbox(const BounceMailbox& mailbox, std::string_view id = {}) const;
    BounceMailbox mailboxOf(std::string_view id) const;
    // What a bounce check of the open profile reads with: its mailbox, subscribers and
    // suppressions as they are now (the desktop program runs the check off its thread).
    BounceInputs bounceInputs(const MailboxLimits& limits) const;
    // Reads the bounce mailbox: hard bounces and soft ones over the limit are suppressed, each
    // bounce is noted in its send's journal, the reports that cannot be tied to a letter of ours
    // are listed for review, and the reports are marked handled. A dry run reads and judges only.
    // Throws MailboxError.
    struct BounceRun {
        BounceCounts counts;
        std::vector<BounceDetail> details;
        std::vector<ReportSummary> reports;         // every report read, attributed or not
        std::vector<SenderRefusal> senderRefusals;  // the sender's own problems, to be shown
        std::string senderVerdict;                  // several domains at once: the sender's fault
    };
    BounceRun checkBounces(const MailboxLimits& limits, bool dryRun,
                           const std::function<void(std::size_t, std::size_t)>& progress = {},
                           const std::atomic<bool>* cancel = nullptr);
    // The reports of the open profile that wait for the user's judgement.
    std::vector<ReviewEntry> reviewedReports() const;
    // The user confirmed these reports (places as reviewedReports() gives them): their addresses
    // go on the suppression list, and the reports off the review list. Returns how many addresses
    // were newly suppressed. Throws FileError.
    std::size_t acceptReports(const std::vector<std::size_t>& places);
    // The user judged these reports not worth acting on: off the review list, nobody suppressed.
    void dismissReports(const std::vector<std::size_t>& places);
    // What the deliverability check of `list`'s message needs (see RunPreflight): the test send,
    // the sample subscriber and the bounce mailbox.
    PreflightInputs preparePreflight(SendList list, TransportSettings transport, MailboxLimits limits) const;
    // The letter the first ticked row (else the list's first entry) would get, as its bytes, with
    // a link that changes nothing; throws MailError when it cannot be built.
    // `letter`, when given, stands for the current message (the editor's letter before its OK).
    std::string sampleLetter(SendList list, const std::vector<std::size_t>& rows,
                             const CurrentMessage* letter = nullptr) const;
    const SuppressionList& suppressed() const { return suppressed_; }
    // Deleting checked rows of the subscriber or unsubscriber list, and removing the checked
    // unsubscriber addresses from the subscribers: the refusal before the question, then the work.
    [[nodiscard]] static std::string checkDeleteRows(const Lines& list, const std::vector<std::size_t>& rows);
    ListOutcome deleteSelectedSubscribers(const std::vector<std::size_t>& rows);
    ListOutcome deleteSelectedUnsubscribers(const std::vector<std::size_t>& rows);
    std::string checkRemoveUnsubscribed(const std::vector<std::size_t>& rows) const;
    ListOutcome removeUnsubscribed(const std::vector<std::size_t>& rows);

    // The rows of the subscriber list a segment takes (reading the profile's journals only when
    // it asks for the send history).
    std::vector<std::size_t> segmentRows(const Segment& segment) const;
    // How many of those rows a send may mail: not unsubscribed, not suppressed.
    std::size_t mailableRows(const std::vector<std::size_t>& rows) const;

    // Sending the current message (workspace_mail.cpp).
    // `needServer` false: the letter is only judged on this machine.
    SendCheck checkSend(SendList list, bool test, const std::vector<std::size_t>& rows, bool needServer = true) const;
    // The job of a send: the checked lines, the message, the profile and the chosen server, and
    // the addresses it must skip (the unsubscribers and the suppression list, as on disk now).
    SendRequest prepareSend(SendList list, const std::vector<std::size_t>& rows,
                            TransportSettings transport = {}) const;
    // Every address a send must skip: the unsubscribers and the suppressed, in memory and on disk.
    Lines skipAddresses() const;
    // What the open profile gives a send that goes on with a journal: its servers, its skip list
    // and its subscriber records (which live as long as the workspace).
    ProfileForSend profileForSend() const { return {&smtp, skipAddresses(), &subscribers}; }
    // The test address, set to the reply address when it is empty (that change stays).
    std::string takeTestRecipient();
    // The record a test message is personalised with: the first entry of the list (for a text
    // list, what its first line stands for), or one made of the reply address and name.
    RPostUnit testSample(SendList list = SendList::Subscribers) const;
    // The test message of a send to `to`; the error text, empty when it was sent.
    std::string sendTest(SendList list, const std::string& to, TransportSettings transport = {}) const;
    void writeSendLog(const Lines& failures) const;  // "log.txt", replaced
    Lines readSendLog() const;                       // empty when there is none

    // Writes of single files, for the callers that change one list.
    void writeProfiles() const;
    // The letter being prepared ("letter.txt"), read again at the next start-up.
    void saveLetter() const;
    void writeGeneralSettings() const;
    void writeSmtpServers();

    const DataFolder& folder() const { return folder_; }
    const Environment& environment() const { return env_; }
    std::string text(std::string_view key) const { return catalogue.text(key); }

    const std::string& openId() const { return openId_; }
    void setOpenId(std::string id) { openId_ = std::move(id); }
    bool profileOpen() const { return profileOpen_; }
    const RProfileUnit& openRecord() const { return openRecord_; }
    ListMode listMode() const { return listMode_; }
    void setListMode(ListMode mode) { listMode_ = mode; }

    GeneralSettings settings;
    Lines profiles;
    Catalogue catalogue;
    SmtpServerList smtp;
    Lines subscribers, unsubscribers, imported, structure, received;
    CurrentMessage message;

private:
    // Makes sure the data folder exists and clears what interrupted saves left in it.
    void prepareFolder() const;
    ListOutcome deleteRowsAndSave(Lines& list, const std::vector<std::size_t>& rows);
    // One read-change-save of the lists under the folder lock. `change` gets whether a list was
    // read again (row numbers the caller holds may then point elsewhere).
    void changeLists(const std::function<void(bool reloaded)>& change);
    // With the lock held: reads again the files that changed, takes in the inboxes (counting into
    // `counts` when given). True when a list in memory changed.
    bool refreshLocked(InboxMerge* counts);
    void saveLocked();
    void loadList(ReceiveKind kind);
    // Under the folder lock, with a change of the lists not yet written: carries in what another
    // program wrote to the list files since they were last read or written here.
    void mergeChangedLists();
    // Reads the suppression file again when it changed (merging it into a change not written
    // yet); true when it gained a person erased on request.
    bool refreshSuppression();
    // Takes out of the lists in memory every person erased on request.
    void dropErased();
    void applyReceived(ReceiveKind kind, const Lines& items, InboxMerge& counts);

    DataFolder folder_;
    Environment env_;
    SuppressionList suppressed_;
    FileStamp subscribersStamp_, unsubscribersStamp_, smtpStamp_;
    SavedLines subscribersSaved_;  // what the last load or save of the subscribers told of them
    // The fingerprints of the unsubscriber lines, and the suppressed addresses, as last read or
    // written: what a change a failed save left unwritten stands on.
    std::vector<std::uint64_t> unsubscribersBase_;
    std::vector<std::string> suppressedBase_;
    FileStamp suppressedStamp_;  // of the suppression file as last read or written
    bool listsDirty_ = false;    // memory holds a change of the lists that is not on disk
    bool suppressionDirty_ = false;
    bool inboxesTaken_ = false;                 // the inboxes were merged; remove them after the save
    std::vector<ConsentEvent> pendingConsent_;  // of what was merged, written before the inboxes go
    std::string openId_;
    bool profileOpen_ = false;
    RProfileUnit openRecord_;
    ListMode listMode_ = ListMode::None;
};

}  // namespace listora
