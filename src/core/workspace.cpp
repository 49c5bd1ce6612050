#include "workspace.h"

#include <exception>

#include "store/field_structure.h"
#include "store/post_lists.h"
#include "text/text_file.h"

namespace listora {

Workspace::Workspace(DataFolder folder, Environment env)
    : folder_(std::move(folder)), env_(std::move(env)) {
    smtp.setPath(folder_.file(kSmtpServersFile));
}

StartUpResult Workspace::startUp() {
    StartUpResult result;
    result.lastUsedId = loadFiles();
    if (settings.skipStartDialog() && !result.lastUsedId.empty()) {
        startProfile();
        result.openedAtOnce = true;
    }
    return result;
}

std::string Workspace::loadFiles() {
    listMode_ = "submission";
    openId_.clear();
    profileOpen_ = false;

    ReadLinesIfExists(folder_.file(kGeneralSettingsFile), settings.lines());
    ReadLinesIfExists(folder_.file(kProfilesFile), profiles);

    std::string lastUsed = settings.value("profile");
    if (FindProfileExact(profiles, lastUsed) == kNotFound) lastUsed.clear();
    openId_ = lastUsed;

    catalogue.load(folder_.file(CatalogueFileName(settings.language())));
    smtp.load(folder_.file(kSmtpServersFile));

    for (Lines* list : {&subscribers, &unsubscribers, &imported, &structure, &received})
        list->clear();
    return lastUsed;
}

ProfileState Workspace::startProfile() {
    if (!openId_.empty() && !profiles.empty()) {
        const std::ptrdiff_t at = FindProfileExact(profiles, openId_);
        if (at == kNotFound) {
            profileOpen_ = false;
            listMode_.clear();
            return ProfileState::NotFound;
        }
        // Read everything first so that a file that cannot be read leaves the state as it was.
        Lines subs, unsubs, fields;
        LoadProfileList(folder_.file(SubscribersFileName(openId_)), subs);
        LoadProfileList(folder_.file(UnsubscribersFileName(openId_)), unsubs);
        LoadProfileList(folder_.file(StructureFileName(openId_)), fields);
        openRecord_ = ProfileRecordOf(profiles[static_cast<std::size_t>(at)]);
        subscribers = std::move(subs);
        unsubscribers = std::move(unsubs);
        structure = std::move(fields);
        listMode_ = "submission";
        profileOpen_ = true;
        return ProfileState::Opened;
    }
    if (openId_.empty()) {
        profileOpen_ = false;
        listMode_.clear();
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
    SaveProfileLists(folder_, openId_, subscribers, unsubscribers);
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
    attempt([&] { saveLists(); });
    // Nothing in memory is dropped while something could not be written.
    if (first) std::rethrow_exception(first);
    for (Lines* list : {&subscribers, &unsubscribers, &imported, &structure, &received})
        list->clear();
    catalogue.clear();
}

void Workspace::writeProfiles() const {
    prepareFolder();
    WriteLines(folder_.file(kProfilesFile), profiles, FileAccess::Private);
}

void Workspace::writeSmtpServers() const {
    prepareFolder();
    smtp.save();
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
    for (const std::string& name : {SubscribersFileName(openId_), UnsubscribersFileName(openId_),
                                    StructureFileName(openId_)})
        RemoveFileIfExists(folder_.file(name));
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
