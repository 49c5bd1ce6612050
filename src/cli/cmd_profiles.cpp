// Profiles and their lists.
#include <iostream>
#include <ostream>

#include "commands.h"
#include "core/store/data_folder.h"
#include "core/store/field_structure.h"
#include "core/store/inbox.h"
#include "core/store/post_lists.h"
#include "core/store/post_unit.h"
#include "core/store/suppression.h"
#include "output.h"
#include "subscriber_table.h"

namespace listora::cli {

// Looks up the message text for a workspace text key and throws it as a Refusal; when the
// workspace has no text for the key, the key itself becomes the message, so an unknown key such as
// "err-X" still reaches the user as "err-X".
void Refuse(const Workspace& ws, const std::string& key) {
    const std::string text = ws.text(key);
    throw Refusal(text.empty() ? key : text);
}

void NoSuchProfile(const std::string& id) {
    throw Refusal("There is no profile with the ID " + id + ".");
}

// Sets the open ID first because startProfile works on whatever ID is open; any result other than
// ProfileState::Opened is reported as a missing profile, whatever the actual cause was.
void OpenProfile(Workspace& ws, const std::string& id) {
    ws.setOpenId(id);
    if (ws.startProfile() != ProfileState::Opened) NoSuchProfile(id);
}

namespace {

// The first set lists the options that take a value and the second the flags; password-stdin is a
// flag because the password itself arrives on standard input.
const OptionSpec kProfileOptions{{"login", "password", "password-file", "url", "server-kind", "comment"},
                                 {"password-stdin"}};

// The editor's fields from the options; absent options keep what the form holds.
void ApplyProfileOptions(const Workspace& ws, const Args& args, ProfileForm& form) {
    // Server kind is applied before --url, so an explicit --url always wins. For example, a new
    // Linux profile given --server-kind windows first takes the Windows default address, and a
    // later --url then replaces it.
    if (auto kind = args.value("server-kind")) {
        if (*kind != "windows" && *kind != "linux") throw UsageError("--server-kind is 'windows' or 'linux'");
        const bool windows = *kind == "windows";
        // A new profile takes the default address of its server kind, as the editor's radio
        // buttons fill it in; an existing one keeps its own address.
        if (form.mode == EditorMode::New && windows != form.windowsServer)
            form.scriptUrl = ws.defaultScriptUrl(windows);
        // Set only after the comparison above, which needs the form's previous kind to tell
        // whether the kind changed.
        form.windowsServer = windows;
    }
    // The character 3 separates the fields of a profile line: a value holding it would shift them.
    for (const char* name : {"login", "password", "url", "comment"})
        if (auto v = args.value(name); v && v->find('\x03') != std::string::npos)
            throw UsageError(std::string("--") + name + " holds the control character 3");
    if (auto v = args.value("login")) form.login = *v;
    // The password is checked on its own because it may come from standard input or a file rather
    // than from an option value, so the loop above does not see it.
    if (auto v = PasswordFromOptions(args, true)) {
        if (v->find('\x03') != std::string::npos) throw UsageError("the password holds the control character 3");
        form.password = *v;
    }
    // Options that are absent leave the form's existing value, which lets 'profile edit' change
    // one setting at a time.
    if (auto v = args.value("url")) form.scriptUrl = *v;
    if (auto v = args.value("comment")) form.comment = *v;
}

// A failed save throws with the editor's refusal text, so the insecure-address warning is only
// given for a profile that was actually written.
void Save(Workspace& ws, const ProfileForm& form) {
    const EditorOutcome outcome = ws.saveProfile(form);
    if (!outcome.ok()) Refuse(ws, outcome.key);
    WarnIfInsecure(form.scriptUrl);
}

// editProfileForm fills the form and returns false when the ID is unknown, which becomes the
// no-such-profile refusal.
ProfileForm ExistingProfile(const Workspace& ws, const std::string& id) {
    ProfileForm form;
    if (!ws.editProfileForm(id, form)) NoSuchProfile(id);
    return form;
}

// FindProfileExact requires the exact letter case of the ID, unlike deletion, which accepts any
// case.
void RequireProfile(const Workspace& ws, const std::string& id) {
    if (FindProfileExact(ws.profiles, id) == kNotFound) NoSuchProfile(id);
}

// Every line of the workspace's profile list yields one row: its ID and only the first line of its
// comment, so a multi-line comment cannot break the table.
void ListProfiles(Context& ctx, const Args& args) {
    args.expectPositional(0, 0);
    TableWriter table(ctx.out, OutputFormat(args), {"id", "comment"});
    for (const std::string& line : ctx.ws.profiles)
        table.row({ProfileIdOf(line), FirstCommentLine(ProfileRecordOf(line).comment)});
}

void ShowProfile(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    const ProfileForm form = ExistingProfile(ctx.ws, args.positional()[0]);
    // The first six entries are the profile's settings and every entry after them is one form
    // field; the JSON branch relies on this order.
    std::vector<std::pair<std::string, std::string>> settings = {
        {"id", form.id},
        {"login", form.login},
        {"password", form.password.empty() ? "(none)" : "(set)"},
        {"url", form.scriptUrl},
        {"server-kind", form.windowsServer ? "windows" : "linux"},
        {"comment", form.comment},
    };
    // In the text table, the form fields follow the settings as rows named "field TAG".
    for (const std::string& line : form.structure)
        settings.emplace_back("field " + std::string(KeyOf(line)), std::string(ValueOf(line)));
    const Format format = OutputFormat(args);
    if (format == Format::Json) {
        JsonObject fields;
        // JSON places the field names in a nested "fields" object instead of among the settings,
        // so only the first six entries of settings become top-level keys.
        for (const std::string& line : form.structure) fields.add(KeyOf(line), ValueOf(line));
        JsonObject o;
        for (std::size_t i = 0; i < 6; ++i) o.add(settings[i].first, settings[i].second);
        ctx.out << o.addRaw("fields", fields.str()).str() << '\n';
        return;
    }
    TableWriter table(ctx.out, Format::Text, {"setting", "value"});
    for (const auto& [name, value] : settings) table.row({name, value});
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
    // Needs the ID plus at least one TAG=NAME pair, with no upper limit.
    args.expectPositional(2, SIZE_MAX);
    ProfileForm form = ExistingProfile(ctx.ws, args.positional()[0]);
    // Every pair is checked before Save runs, so a single bad pair throws and nothing is written.
    // A later pair for the same tag overwrites an earlier one.
    for (std::size_t i = 1; i < args.positional().size(); ++i) {
        const std::string& pair = args.positional()[i];
        // The split is at the first '=', so the name may itself contain '=': "userSect0=Region=EU"
        // gives tag userSect0 and name "Region=EU". An empty name after '=' is allowed.
        const std::size_t eq = pair.find('=');
        if (eq == std::string::npos) throw UsageError("'" + pair + "' is not TAG=NAME");
        const std::string tag = pair.substr(0, eq);
        // The whole pair is scanned, so the tag is checked as well as the name; a line break would
        // split the structure file's line, and character 3 would shift its fields.
        if (pair.find_first_of("\r\n\x03") != std::string::npos)
            throw UsageError("the name of '" + tag + "' holds a line break or a control character");
        const std::ptrdiff_t at = FindKey(form.structure, tag);
        if (at < 0) throw UsageError("the profile has no field tag '" + tag + "'");
        const std::size_t row = static_cast<std::size_t>(at);
        // The key passed is the one stored in the structure row, not the tag as typed.
        SetGivenName(form.structure, row, KeyOf(form.structure[row]), pair.substr(eq + 1));
    }
    Save(ctx.ws, form);
}

void DeleteProfile(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    ctx.ws.setOpenId(args.positional()[0]);
    // The workspace's own checks run before the --yes test, so a deletion that would be refused is
    // reported as refused even when --yes is missing.
    if (const std::string refusal = ctx.ws.checkDeleteOpenProfile(); !refusal.empty()) Refuse(ctx.ws, refusal);
    if (!args.flag("yes")) throw Refusal(ctx.ws.text("msg-MainMode03") + "\nAdd --yes to delete the profile.");
    // The ID is read from the workspace before the deletion; both the message and the kept
    // suppression file name use it.
    const std::string id = ctx.ws.openId();
    if (const std::string refusal = ctx.ws.deleteOpenProfile(); !refusal.empty()) Refuse(ctx.ws, refusal);
    // deleteOpenProfile changes the profile list in memory, and this write puts the change into
    // profiles.txt.
    ctx.ws.writeProfiles();
    // The file as the data folder names it (in lower case).
    const std::string kept = ctx.ws.folder().file(SuppressFileName(id));
    // This prints only the file's base name. If the path holds no '/', rfind returns npos and npos
    // + 1 wraps to 0, so the whole string is printed.
    ctx.out << "Deleted profile " << id << ". Its suppression list (" << kept.substr(kept.rfind('/') + 1)
            << ") stays, so that nobody who left or bounced is mailed if the ID is used again.\n";
}

// A listing reads only: what an interrupted check left in the inbox is not in the list yet, so
// the listing says that it waits and how it joins.
void NoteInbox(const Context& ctx, const std::string& id, ReceiveKind kind) {
    // The count is of records the inbox file holds; an empty or missing inbox prints nothing.
    const std::size_t waiting = ReadInbox(ctx.ws.folder().file(InboxFileName(id, kind))).size();
    if (waiting == 0) return;
    // The note goes to standard error so that the listing on standard output stays parseable;
    // every verb and noun in it agrees with the count.
    std::cerr << "listora-cli: " << waiting
              << (kind == ReceiveKind::Subscribers ? (waiting == 1 ? " record" : " records")
                                                   : (waiting == 1 ? " request" : " requests"))
              << " fetched by a check that did not finish " << (waiting == 1 ? "waits" : "wait") << " in the inbox and "
              << (waiting == 1 ? "is" : "are") << " not listed above; " << (waiting == 1 ? "it joins" : "they join")
              << " the list at the next command that changes it, such as '"
              << (kind == ReceiveKind::Subscribers ? "check " : "check-unsubscribers ") << id << "'.\n";
}

void ListSubscribers(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    const std::string& id = args.positional()[0];
    // Only the existence of the profile is checked here. The plain listing then reads the
    // profile's files directly, without opening the profile.
    RequireProfile(ctx.ws, id);
    Lines loaded;
    const Lines* lines = &loaded;  // the open profile's own list is read where it is, not copied
    std::vector<std::size_t> rows;
    // Either option is enough to take this path; ChosenSegment throws when both are given, so here
    // it always returns a segment and the dereference has a value.
    if (args.value("segment") || !args.values("where").empty()) {
        // The rows a segment takes, from the profile as the desktop program opens it.
        OpenProfile(ctx.ws, id);
        // Opening the profile loads ws.subscribers, and segmentRows gives row numbers into that
        // list, which is why lines is pointed at it.
        rows = ctx.ws.segmentRows(*ChosenSegment(ctx.ws, args));
        lines = &ctx.ws.subscribers;
    } else {
        LoadProfileList(ctx.ws.folder().file(SubscribersFileName(id)), loaded);
        // Without a segment, every row of the loaded file is listed in file order.
        rows = AllRows(loaded.size());
    }
    SuppressionList suppressed;
    // The suppression list is loaded on both paths; suppressed addresses are marked in the table,
    // or left out with --exclude-suppressed.
    suppressed.load(ctx.ws.folder().file(SuppressFileName(id)));
    WriteSubscriberTable(ctx.out, OutputFormat(args, true), *lines, rows,
                         LoadFieldStructure(ctx.ws.folder().file(StructureFileName(id))), suppressed,
                         args.flag("exclude-suppressed"));
    NoteInbox(ctx, id, ReceiveKind::Subscribers);
}

void ListUnsubscribers(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    const std::string& id = args.positional()[0];
    RequireProfile(ctx.ws, id);
    Lines lines;
    // The entries are printed exactly as stored, with no parsing of them as records.
    LoadProfileList(ctx.ws.folder().file(UnsubscribersFileName(id)), lines);
    TableWriter table(ctx.out, OutputFormat(args, true), {"email"});
    for (const std::string& line : lines) table.row({line});
    NoteInbox(ctx, id, ReceiveKind::Unsubscribers);
}

}  // namespace

// Each entry gives the command words, the usage line, the help text, its value options and flags,
// and the handler that runs it.
std::vector<Command> ProfileCommands() {
    return {
        {"profiles",
         "[--json]",
         "Lists the profiles: one line each, the ID, a tab, the first line of its comment.\n",
         {{}, {"json"}},
         ListProfiles},
        {"profile show",
         "ID [--json]",
         "Shows a profile's settings (the password only as \"(set)\" or \"(none)\") and the\n"
         "given names of its form fields.\n",
         {{}, {"json"}},
         ShowProfile},
        {"profile add",
         "ID --login L (--password-stdin | --password-file FILE | --password P) --url U\n"
         "     [--server-kind windows|linux] [--comment TEXT]",
         "Adds a profile with the checks of the profile editor, in their order. Writes\n"
         "profiles.txt, generalset.txt (the new profile becomes the last used one) and the\n"
         "profile's field structure file with its fourteen default lines. Without --url the\n"
         "default script address of the server kind is taken from generalset.txt\n"
         "(scriptURLwin, scriptURLlinux). The password of the script is read from the first line\n"
         "of standard input (--password-stdin) or of FILE; --password P works too, but ps and the\n"
         "shell's history show it. LISTORA_PROFILE_PASSWORD, when set, is used by the checks\n"
         "instead of the stored password.\n",
         kProfileOptions, AddProfile},
        {"profile edit",
         "ID [--login L] [--password-stdin | --password-file FILE | --password P] [--url U]\n"
         "     [--server-kind K] [--comment T]",
         "Changes the settings of an existing profile (the ID with its exact letter case), with\n"
         "the editor's checks and writes. Options that are not given keep their values.\n",
         kProfileOptions, EditProfile},
        {"profile fields",
         "ID TAG=NAME [TAG=NAME ...]",
         "Sets the given names of form fields (tags userEmail, userName, userCompany,\n"
         "userPassword, userSect0 ... userSect9); an empty NAME marks the field unused. Saves\n"
         "as the profile editor does.\n",
         {},
         SetFields},
        {"profile delete",
         "ID --yes",
         "Deletes a profile (its ID in any letter case) with its subscriber, unsubscriber and\n"
         "field structure files, and rewrites profiles.txt. Refused without --yes.\n",
         {{}, {"yes"}},
         DeleteProfile},
        {"subscribers",
         "ID [--segment NAME | --where CONDITION ... [--any]] [--exclude-suppressed]\n"
         "     [--json | --format tsv|csv]",
         "Lists the subscribers of a profile: one line per record, its e-mail, a tab, its name,\n"
         "a tab, its status (a tab, line break or backslash inside a value written as \\t, \\n,\n"
         "\\r or \\\\), and for an address on the suppression list a tab and \"suppressed: REASON\".\n"
         "--format tsv and csv (RFC 4180) give every field the profile's form has, the date, the\n"
         "ID, the status and a last column \"suppressed\" with the reason (empty when the address\n"
         "may be mailed), under a header line; --json an array of objects with the same fields and\n"
         "\"suppressed\": true or false (with \"suppressedReason\"). --exclude-suppressed leaves\n"
         "the suppressed out. --segment NAME lists those the segment takes, --where those a\n"
         "condition takes ('segment add --help' says how conditions are written).\n",
         {{"format", "segment", "where"}, {"json", "any", "exclude-suppressed"}},
         ListSubscribers},
        {"unsubscribers",
         "ID [--json | --format tsv|csv]",
         "Lists the unsubscription requests of a profile, one address per line as stored.\n",
         {{"format"}, {"json"}},
         ListUnsubscribers},
    };
}

}  // namespace listora::cli
