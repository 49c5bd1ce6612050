// Profiles and their lists.
#include <ostream>

#include "commands.h"
#include "store/data_folder.h"
#include "store/field_structure.h"
#include "store/post_lists.h"
#include "store/post_unit.h"

namespace listora::cli {

void Refuse(const Workspace& ws, const std::string& key) {
    const std::string text = ws.text(key);
    throw Refusal(text.empty() ? key : text);
}

void NoSuchProfile(const std::string& id) {
    throw Refusal("There is no profile with the ID " + id + ".");
}

void OpenProfile(Workspace& ws, const std::string& id) {
    ws.setOpenId(id);
    if (ws.startProfile() != ProfileState::Opened) NoSuchProfile(id);
}

namespace {

const OptionSpec kProfileOptions{{"login", "password", "url", "server-kind", "comment"}, {}};

// The editor's fields from the options; absent options keep what the form holds.
void ApplyProfileOptions(const Workspace& ws, const Args& args, ProfileForm& form) {
    if (auto kind = args.value("server-kind")) {
        if (*kind != "windows" && *kind != "linux")
            throw UsageError("--server-kind is 'windows' or 'linux'");
        const bool windows = *kind == "windows";
        // A new profile takes the default address of its server kind, as the editor's radio
        // buttons fill it in; an existing one keeps its own address.
        if (form.mode == EditorMode::New && windows != form.windowsServer)
            form.scriptUrl = ws.defaultScriptUrl(windows);
        form.windowsServer = windows;
    }
    // The character 3 separates the fields of a profile line: a value holding it would shift them.
    for (const char* name : {"login", "password", "url", "comment"})
        if (auto v = args.value(name); v && v->find('\x03') != std::string::npos)
            throw UsageError(std::string("--") + name + " holds the control character 3");
    if (auto v = args.value("login")) form.login = *v;
    if (auto v = args.value("password")) form.password = *v;
    if (auto v = args.value("url")) form.scriptUrl = *v;
    if (auto v = args.value("comment")) form.comment = *v;
}

void Save(Workspace& ws, const ProfileForm& form) {
    const EditorOutcome outcome = ws.saveProfile(form);
    if (!outcome.ok()) Refuse(ws, outcome.key);
    WarnIfInsecure(form.scriptUrl);
}

ProfileForm ExistingProfile(const Workspace& ws, const std::string& id) {
    ProfileForm form;
    if (!ws.editProfileForm(id, form)) NoSuchProfile(id);
    return form;
}

void RequireProfile(const Workspace& ws, const std::string& id) {
    if (FindProfileExact(ws.profiles, id) == kNotFound) NoSuchProfile(id);
}

void ListProfiles(Context& ctx, const Args& args) {
    args.expectPositional(0, 0);
    for (const std::string& line : ctx.ws.profiles)
        ctx.out << ProfileIdOf(line) << '\t' << FirstCommentLine(ProfileRecordOf(line).comment)
                << '\n';
}

void AddProfile(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    ProfileForm form = ctx.ws.newProfileForm();
    form.id = args.positional()[0];
    // The structure of a new profile is the default one, whatever file an earlier profile of
    // the same ID left behind.
    form.structure = DefaultFieldStructure();
    ApplyProfileOptions(ctx.ws, args, form);
    Save(ctx.ws, form);
}

void EditProfile(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    ProfileForm form = ExistingProfile(ctx.ws, args.positional()[0]);
    ApplyProfileOptions(ctx.ws, args, form);
    Save(ctx.ws, form);
}

void SetFields(Context& ctx, const Args& args) {
    args.expectPositional(2, SIZE_MAX);
    ProfileForm form = ExistingProfile(ctx.ws, args.positional()[0]);
    for (std::size_t i = 1; i < args.positional().size(); ++i) {
        const std::string& pair = args.positional()[i];
        const std::size_t eq = pair.find('=');
        if (eq == std::string::npos) throw UsageError("'" + pair + "' is not TAG=NAME");
        const std::string tag = pair.substr(0, eq);
        const std::ptrdiff_t at = FindKey(form.structure, tag);
        if (at < 0) throw UsageError("the profile has no field tag '" + tag + "'");
        const std::size_t row = static_cast<std::size_t>(at);
        SetGivenName(form.structure, row, KeyOf(form.structure[row]), pair.substr(eq + 1));
    }
    Save(ctx.ws, form);
}

void DeleteProfile(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    ctx.ws.setOpenId(args.positional()[0]);
    if (const std::string refusal = ctx.ws.checkDeleteOpenProfile(); !refusal.empty())
        Refuse(ctx.ws, refusal);
    if (!args.flag("yes"))
        throw Refusal(ctx.ws.text("msg-MainMode03") + "\nAdd --yes to delete the profile.");
    if (const std::string refusal = ctx.ws.deleteOpenProfile(); !refusal.empty())
        Refuse(ctx.ws, refusal);
    ctx.ws.writeProfiles();
}

void ListSubscribers(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    const std::string& id = args.positional()[0];
    RequireProfile(ctx.ws, id);
    Lines lines;
    LoadProfileList(ctx.ws.folder().file(SubscribersFileName(id)), lines);
    PostUnitValues values;
    std::string scratch;
    std::string out;
    for (const std::string& line : lines) {
        ParsePostUnit(line, values, scratch);
        out.assign(values[1]).append("\t").append(values[2]).append("\t").append(values[17]) += '\n';
        ctx.out << out;
    }
}

void ListUnsubscribers(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    const std::string& id = args.positional()[0];
    RequireProfile(ctx.ws, id);
    Lines lines;
    LoadProfileList(ctx.ws.folder().file(UnsubscribersFileName(id)), lines);
    for (const std::string& line : lines) ctx.out << line << '\n';
}

}  // namespace

std::vector<Command> ProfileCommands() {
    return {
        {"profiles", "",
         "Lists the profiles: one line each, the ID, a tab, the first line of its comment.\n", {},
         ListProfiles},
        {"profile add",
         "ID --login L --password P --url U [--server-kind windows|linux] [--comment TEXT]",
         "Adds a profile with the checks of the profile editor, in their order. Writes\n"
         "profiles.txt, generalset.txt (the new profile becomes the last used one) and the\n"
         "profile's field structure file with its fourteen default lines. Without --url the\n"
         "default script address of the server kind is taken from generalset.txt\n"
         "(scriptURLwin, scriptURLlinux).\n",
         kProfileOptions, AddProfile},
        {"profile edit", "ID [--login L] [--password P] [--url U] [--server-kind K] [--comment T]",
         "Changes the settings of an existing profile (the ID with its exact letter case), with\n"
         "the editor's checks and writes. Options that are not given keep their values.\n",
         kProfileOptions, EditProfile},
        {"profile fields", "ID TAG=NAME [TAG=NAME ...]",
         "Sets the given names of form fields (tags userEmail, userName, userCompany,\n"
         "userPassword, userSect0 ... userSect9); an empty NAME marks the field unused. Saves\n"
         "as the profile editor does.\n",
         {}, SetFields},
        {"profile delete", "ID --yes",
         "Deletes a profile (its ID in any letter case) with its subscriber, unsubscriber and\n"
         "field structure files, and rewrites profiles.txt. Refused without --yes.\n",
         {{}, {"yes"}}, DeleteProfile},
        {"subscribers", "ID",
         "Lists the subscribers of a profile: one line per record, its e-mail, a tab, its name,\n"
         "a tab, its status.\n",
         {}, ListSubscribers},
        {"unsubscribers", "ID",
         "Lists the unsubscription requests of a profile, one address per line as stored.\n", {},
         ListUnsubscribers},
    };
}

}  // namespace listora::cli
