#include "core/workspace.h"

#include "core/store/folder_lock.h"

#include <algorithm>
#include <exception>

#include "core/letter/letter_file.h"
#include "core/store/field_structure.h"
#include "core/store/post_unit.h"
#include "core/store/profile_files.h"
#include "core/store/site_keys.h"
#include "core/text/text_file.h"

namespace listora {

Workspace::Workspace(DataFolder folder, Environment env) : folder_(std::move(folder)), env_(std::move(env)) {
    smtp.setPath(folder_.file(kSmtpServersFile));
}

StartUpResult Workspace::startUp() {
    StartUpResult result;
    result.lastUsedId = loadFiles();
    // The letter prepared in an earlier run; one that cannot be read stays on disk for a later try.
    try {
        message = LoadLetter(folder_);
    } catch (const FileError&) {
    }
    if (settings.skipStartDialog() && !result.lastUsedId.empty()) {
        startProfile();
        result.openedAtOnce = true;
    }
    return result;
}

std::string Workspace::loadFiles() {
    listMode_ = ListMode::Subscribers;
    openId_.clear();
    profileOpen_ = false;

    ReadLinesIfExists(folder_.file(kGeneralSettingsFile), settings.lines());
    ReadLinesIfExists(folder_.file(kProfilesFile), profiles);

    std::string lastUsed = settings.value("profile");
    if (FindProfileExact(profiles, lastUsed) == kNotFound) lastUsed.clear();
    openId_ = lastUsed;

    catalogue.load(folder_.file(CatalogueFileName(settings.language())));
    smtpStamp_ = StampOf(folder_.file(kSmtpServersFile));
    smtp.load(folder_.file(kSmtpServersFile));

    for (Lines* list : {&subscribers, &unsubscribers, &imported, &structure, &received}) list->clear();
    return lastUsed;
}

ProfileState Workspace::startProfile() {
    if (!openId_.empty() && !profiles.empty()) {
        const std::ptrdiff_t at = FindProfileExact(profiles, openId_);
        if (at == kNotFound) {
            profileOpen_ = false;
            listMode_ = ListMode::None;
            return ProfileState::NotFound;
        }
        // Read everything first so that a file that cannot be read leaves the state as it was.
        // Each stamp is taken before its file is read: a save by another program in between
        // then shows as a change, never the other way round.
        Lines subs, unsubs, fields;
        SavedLines subsSaved;
        const std::string subsPath = folder_.file(SubscribersFileName(openId_));
        const std::string unsubsPath = folder_.file(UnsubscribersFileName(openId_));
        const FileStamp subsStamp = StampOf(subsPath), unsubsStamp = StampOf(unsubsPath);
        LoadProfileList(subsPath, subs, &subsSaved);
        LoadProfileList(unsubsPath, unsubs);
        LoadProfileList(folder_.file(StructureFileName(openId_)), fields);
        SuppressionList suppressed;
        const FileStamp suppressedStamp = StampOf(folder_.file(SuppressFileName(openId_)));
        suppressed.load(folder_.file(SuppressFileName(openId_)));
        openRecord_ = ProfileRecordOf(profiles[static_cast<std::size_t>(at)]);
        subscribers = std::move(subs);
        subscribersSaved_ = std::move(subsSaved);
        unsubscribersBase_ = FingerprintsOf(unsubs);
        unsubscribers = std::move(unsubs);
        structure = std::move(fields);
        suppressedBase_ = suppressed.entryKeys();
        suppressedStamp_ = suppressedStamp;
        suppressed_ = std::move(suppressed);
        subscribersStamp_ = subsStamp;
        unsubscribersStamp_ = unsubsStamp;
        listsDirty_ = suppressionDirty_ = inboxesTaken_ = false;
        listMode_ = ListMode::Subscribers;
        profileOpen_ = true;
        // What an interrupted check left on disk joins the lists now; when that cannot be done
        // (another program holds the folder, a write fails) the inbox stays for the next change.
        if (FileExists(folder_.file(InboxFileName(openId_, ReceiveKind::Subscribers))) ||
            FileExists(folder_.file(InboxFileName(openId_, ReceiveKind::Unsubscribers)))) {
            try {
                mergeInboxes();
            } catch (const FileError&) {
            }
        }
        return ProfileState::Opened;
    }
    if (openId_.empty()) {
        profileOpen_ = false;
        listMode_ = ListMode::None;
        return profiles.empty() ? ProfileState::NoProfiles : ProfileState::NoneSelected;
    }
    return ProfileState::Unchanged;
}

void Workspace::prepareFolder() const {
    EnsureFolder(folder_.dir());
    RemoveStaleSaveFiles(folder_.dir());
}

void Workspace::saveLists() {
    if (!profileOpen_) return;
    prepareFolder();
    FolderLock lock(folder_.dir());
    // A change a failed save left unwritten takes in first what another program wrote meanwhile.
    if (listsDirty_ || suppressionDirty_) refreshLocked(nullptr);
    listsDirty_ = true;
    saveLocked();
}

void Workspace::saveListsIfChanged() {
    if (!profileOpen_ || (!listsDirty_ && !suppressionDirty_)) return;
    saveLists();
}

bool Workspace::reloadChangedLists() {
    if (!profileOpen_) return false;
    prepareFolder();
    FolderLock lock(folder_.dir());
    const bool changed = refreshLocked(nullptr);
    if (inboxesTaken_) saveLocked();
    return changed;
}

Workspace::DiskChange Workspace::followDisk() {
    DiskChange change;
    try {
        change.lists = reloadChangedLists();
    } catch (const std::exception& error) {
        change.problem = error.what();
    }
    const std::string path = folder_.file(kSmtpServersFile);
    if (const FileStamp stamp = StampOf(path); stamp != smtpStamp_) {
        SmtpServerList fresh;
        try {
            fresh.load(path);
            smtp = std::move(fresh);
            smtpStamp_ = stamp;
            change.servers = true;
        } catch (const std::exception& error) {
            if (change.problem.empty()) change.problem = error.what();
        }
    }
    return change;
}

void Workspace::loadList(ReceiveKind kind) {
    const bool subs = kind == ReceiveKind::Subscribers;
    const std::string path = folder_.file(subs ? SubscribersFileName(openId_) : UnsubscribersFileName(openId_));
    const FileStamp stamp = StampOf(path);
    Lines lines;
    SavedLines saved;
    LoadProfileList(path, lines, subs ? &saved : nullptr);
    if (subs)
        subscribersSaved_ = std::move(saved);
    else
        unsubscribersBase_ = FingerprintsOf(lines);
    (subs ? subscribers : unsubscribers) = std::move(lines);
    (subs ? subscribersStamp_ : unsubscribersStamp_) = stamp;
}

void Workspace::mergeChangedLists() {
    const std::string subsPath = folder_.file(SubscribersFileName(openId_));
    const std::string unsubsPath = folder_.file(UnsubscribersFileName(openId_));
    const FileStamp subsStamp = StampOf(subsPath), unsubsStamp = StampOf(unsubsPath);
    Lines fileSubscribers, fileUnsubscribers;
    SavedLines saved;
    LoadProfileList(subsPath, fileSubscribers, &saved);
    LoadProfileList(unsubsPath, fileUnsubscribers);
    MergeListsFromFiles(subscribers, unsubscribers, fileSubscribers, fileUnsubscribers, subscribersSaved_.fingerprints,
                        unsubscribersBase_);
    // The files as read now are what the change still unwritten here stands on.
    subscribersSaved_ = std::move(saved);
    unsubscribersBase_ = FingerprintsOf(fileUnsubscribers);
    subscribersStamp_ = subsStamp;
    unsubscribersStamp_ = unsubsStamp;
}

bool Workspace::refreshSuppression() {
    const std::string path = folder_.file(SuppressFileName(openId_));
    const FileStamp stamp = StampOf(path);
    if (stamp == suppressedStamp_) return false;
    SuppressionList file;
    file.load(path);
    bool newlyErased = false;
    for (const SuppressedAddress& e : file.entries())
        if (e.reason == kReasonErased &&
            !std::binary_search(suppressedBase_.begin(), suppressedBase_.end(), SuppressedEntryKey(e)))
            newlyErased = true;
    std::vector<std::string> base = file.entryKeys();
    if (suppressionDirty_)
        suppressed_.takeIn(file, suppressedBase_);  // a change not written yet keeps what came meanwhile
    else
        suppressed_ = std::move(file);
    suppressedBase_ = std::move(base);
    suppressedStamp_ = stamp;
    return newlyErased;
}

void Workspace::dropErased() {
    std::string scratch;
    std::erase_if(subscribers,
                  [&](const std::string& record) { return suppressed_.erased(PostUnitAddress(record, scratch)); });
    std::erase_if(unsubscribers, [&](const std::string& line) { return suppressed_.erased(Trim(line)); });
}

bool Workspace::refreshLocked(InboxMerge* counts) {
    bool changed = false;
    // The suppression list first: it tells who was erased meanwhile.
    const bool newlyErased = refreshSuppression();
    const bool subscribersMoved = StampOf(folder_.file(SubscribersFileName(openId_))) != subscribersStamp_;
    const bool unsubscribersMoved = StampOf(folder_.file(UnsubscribersFileName(openId_))) != unsubscribersStamp_;
    if (!listsDirty_) {
        if (subscribersMoved) {
            loadList(ReceiveKind::Subscribers);
            changed = true;
        }
        if (unsubscribersMoved) {
            loadList(ReceiveKind::Unsubscribers);
            changed = true;
        }
    } else {
        if (subscribersMoved || unsubscribersMoved) {
            // A change here that a failed save left unwritten meets what another program wrote
            // meanwhile: both are kept, and the next save writes them together.
            mergeChangedLists();
            changed = true;
        }
        // Nor does it name a person erased meanwhile, whose records the erasure could not reach
        // here (an edit, an inbox taken in, an unsubscription not written yet).
        if (newlyErased) {
            dropErased();
            changed = true;
        }
    }
    InboxMerge ignored;
    for (ReceiveKind kind : {ReceiveKind::Subscribers, ReceiveKind::Unsubscribers}) {
        const Lines items = ReadInbox(folder_.file(InboxFileName(openId_, kind)));
        if (!FileExists(folder_.file(InboxFileName(openId_, kind)))) continue;
        inboxesTaken_ = true;
        if (items.empty()) continue;
        applyReceived(kind, items, counts ? *counts : ignored);
        listsDirty_ = true;
        changed = true;
    }
    return changed;
}

void Workspace::saveLocked() {
    SaveProfileLists(folder_, openId_, subscribers, unsubscribers, &subscribersSaved_);
    unsubscribersBase_ = FingerprintsOf(unsubscribers);
    subscribersStamp_ = StampOf(folder_.file(SubscribersFileName(openId_)));
    unsubscribersStamp_ = StampOf(folder_.file(UnsubscribersFileName(openId_)));
    listsDirty_ = false;
    if (suppressionDirty_) {
        suppressed_.save(folder_.file(SuppressFileName(openId_)));
        suppressedBase_ = suppressed_.entryKeys();
        suppressedStamp_ = StampOf(folder_.file(SuppressFileName(openId_)));
        suppressionDirty_ = false;
    }
    // The consent the merged items told, before the inboxes that hold it go (a crash between
    // the two writes it again; readers pass over repeated lines).
    // Nobody erased meanwhile is named in it.
    std::erase_if(pendingConsent_, [this](const ConsentEvent& e) { return suppressed_.erased(e.address); });
    if (!pendingConsent_.empty()) {
        AppendConsent(folder_, openId_, pendingConsent_);
        pendingConsent_.clear();
    }
    // Only now that what they held is in the lists may the inboxes go.
    if (inboxesTaken_) {
        for (ReceiveKind kind : {ReceiveKind::Subscribers, ReceiveKind::Unsubscribers})
            RemoveFileIfExists(folder_.file(InboxFileName(openId_, kind)));
        inboxesTaken_ = false;
    }
}

void Workspace::changeLists(const std::function<void(bool)>& change) {
    prepareFolder();
    FolderLock lock(folder_.dir());
    const bool reloaded = refreshLocked(nullptr);
    change(reloaded);
    listsDirty_ = true;
    saveLocked();
}

void Workspace::close() {
    settings.setProfile(openId_);
    std::exception_ptr first;
    auto attempt = [&](auto&& write) {
        try {
            write();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    };
    attempt([&] { writeGeneralSettings(); });
    attempt([&] { writeProfiles(); });
    attempt([&] { saveListsIfChanged(); });
    attempt([&] { saveLetter(); });
    // Nothing in memory is dropped while something could not be written.
    if (first) std::rethrow_exception(first);
    for (Lines* list : {&subscribers, &unsubscribers, &imported, &structure, &received}) list->clear();
    catalogue.clear();
}

void Workspace::saveLetter() const {
    // Nothing to keep and nothing kept: no file.
    if (message == CurrentMessage{} && !FileExists(folder_.file(kLetterFile))) return;
    prepareFolder();
    SaveLetter(folder_, message);
}

void Workspace::writeProfiles() const {
    prepareFolder();
    WriteLines(folder_.file(kProfilesFile), profiles, FileAccess::Private);
}

void Workspace::writeSmtpServers() {
    prepareFolder();
    smtp.save();
    smtpStamp_ = StampOf(smtp.path());
}

void Workspace::writeGeneralSettings() const {
    prepareFolder();
    WriteLines(folder_.file(kGeneralSettingsFile), settings.lines());
}

std::string Workspace::checkDeleteOpenProfile() const {
    if (openId_.empty()) return "msg-MainMode01";
    if (profiles.empty()) return "msg-MainMode02";
    return {};
}

std::string Workspace::deleteOpenProfile() {
    if (std::string refusal = checkDeleteOpenProfile(); !refusal.empty()) return refusal;
    const std::ptrdiff_t at = FindProfileAnyCase(profiles, openId_);
    if (at == kNotFound) return "msg-MainMode04";
    // Every file of the profile but the suppression list (a new profile of the same ID, or an old
    // list imported into it, must never mail the people who left or bounced) and the locks.
    for (const ProfileFile& f : kProfileFiles)
        if (!f.keptOnDelete) RemoveFileIfExists(folder_.file(ProfileFileName(openId_, f)));
    // A check's lock goes too when no check holds it (taken first, so none starts meanwhile).
    for (const ProfileFile& f : kProfileFiles) {
        const std::string name = ProfileFileName(openId_, f);
        if (!f.suffix.ends_with(".checking") || !FileExists(folder_.file(name))) continue;
        try {
            const FolderLock free(folder_.dir(), std::chrono::milliseconds(0), ToLowerAscii(name), true);
            RemoveFileIfExists(folder_.file(name));
        } catch (const FileError&) {
            // A check runs: its lock stays, and goes with the next delete.
        }
    }
    profiles.erase(profiles.begin() + at);
    openId_.clear();
    profileOpen_ = false;
    subscribers.clear();
    unsubscribers.clear();
    structure.clear();
    startProfile();
    return {};
}

}  // namespace listora
