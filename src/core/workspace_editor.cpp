// The profile editor's form, checks and writes.
#include "core/store/field_structure.h"
#include "core/text/text_file.h"
#include "core/workspace.h"

namespace listora {

ProfileForm Workspace::newProfileForm() const {
    ProfileForm form;
    form.mode = EditorMode::New;
    form.id = env_.newShortId();
    form.windowsServer = true;
    form.scriptUrl = defaultScriptUrl(true);
    form.structure = LoadFieldStructure(folder_.file(StructureFileName(form.id)));
    return form;
}

bool Workspace::editProfileForm(std::string_view id, ProfileForm& form) const {
    RProfileUnit record;
    if (profileOpen_ && id == openId_) {
        record = openRecord_;
    } else {
        const std::ptrdiff_t at = FindProfileExact(profiles, id);
        if (at == kNotFound) return false;
        record = ProfileRecordOf(profiles[static_cast<std::size_t>(at)]);
    }
    form = ProfileForm{};
    form.mode = EditorMode::Edit;
    form.id = std::string(id);
    form.login = record.login;
    form.password = record.password;
    form.scriptUrl = record.scriptURL;
    form.comment = record.comment;
    form.windowsServer = record.serverKind == "windows";
    form.structure = LoadFieldStructure(folder_.file(StructureFileName(id)));
    return true;
}

std::string Workspace::defaultScriptUrl(bool windowsServer) const {
    return settings.value(windowsServer ? "scriptURLwin" : "scriptURLlinux");
}

EditorOutcome Workspace::saveProfile(const ProfileForm& form) {
    const std::string id = Trim(form.id);
    if (id.empty()) return {"msg-ProEdit01", ProfileField::Id};
    if (!IsAlphaNumeric(id)) return {"msg-ProEdit07", ProfileField::Id};
    // Its files are named after it: a longer ID would make names the file system refuses.
    if (id.size() > kMaxProfileIdLength) return {"msg-ProEdit08", ProfileField::Id};
    if (Trim(form.login).empty()) return {"msg-ProEdit02", ProfileField::Login};
    if (Trim(form.password).empty()) return {"msg-ProEdit03", ProfileField::Password};
    if (Trim(form.scriptUrl).empty()) return {"msg-ProEdit04", ProfileField::ScriptUrl};

    RProfileUnit record;
    record.login = form.login;
    record.password = Trim(form.password);
    record.scriptURL = Trim(form.scriptUrl);
    record.serverKind = form.windowsServer ? "windows" : "linux";
    record.comment = form.comment;
    const std::string line = ProfileLine(id, record);

    Lines nextProfiles = profiles;
    if (form.mode == EditorMode::New) {
        // Letter case is ignored here: two IDs that differ only in case would share their files.
        if (FindProfileAnyCase(profiles, id) != kNotFound) return {"msg-ProEdit05", ProfileField::Id};
        nextProfiles.push_back(line);
    } else {
        const std::ptrdiff_t at = FindFirstProfileExact(profiles, id);
        if (at == kNotFound) return {"msg-ProEdit06", ProfileField::Id};
        nextProfiles[static_cast<std::size_t>(at)] = line;
    }

    prepareFolder();
    // The profile's own file first: when it cannot be written, no profile is listed without it.
    WriteLines(folder_.file(StructureFileName(id)), form.structure);
    WriteLines(folder_.file(kProfilesFile), nextProfiles, FileAccess::Private);
    profiles = std::move(nextProfiles);

    GeneralSettings nextSettings = settings;
    nextSettings.setProfile(id);
    WriteLines(folder_.file(kGeneralSettingsFile), nextSettings.lines());
    settings = std::move(nextSettings);

    // The open profile's copy follows the saved settings at once, so that the next check or send
    // uses the new address and account.
    if (form.mode == EditorMode::Edit && profileOpen_ && id == openId_) {
        openRecord_ = record;
        structure = form.structure;
    }
    return {};
}

}  // namespace listora
