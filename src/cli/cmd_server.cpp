// The script on the web site: checks for new subscribers and unsubscription requests, the delete
// and remove actions, and the form codes.
#include <iostream>
#include <ostream>

#include "commands.h"
#include "core/server/receive_job.h"
#include "core/store/folder_lock.h"
#include "core/store/post_unit.h"
#include "core/store/site_keys.h"
#include "output.h"
#include "progress_line.h"

namespace listora::cli {
namespace {

// Uses the workspace text for `key`, or the key itself when it has no text, and puts the reason on
// a line of its own. It always throws.
[[noreturn]] void RefuseWithReason(const Workspace& ws, const std::string& key, const std::string& reason) {
    std::string text = ws.text(key);
    if (text.empty()) text = key;
    if (!reason.empty()) text += "\n" + reason;
    throw Refusal(text);
}

// Fetches waiting records from the profile's site script for one direction. It takes the lock,
// applies the limits, runs the site errands, counts what is waiting, then receives the batches
// into the inbox and merges them.
void Check(Context& ctx, const Args& args, ReceiveKind kind) {
    args.expectPositional(1, 1);
    OpenProfile(ctx.ws, args.positional()[0]);
    WarnIfInsecure(ctx.ws.scriptAccess().url);
    // One check of this profile and direction at a time on this data folder.
    EnsureFolder(ctx.ws.folder().dir());
    // The lock lives until the function returns, so it covers counting, fetching and merging. The
    // lock name includes the profile ID and the direction.
    const FolderLock checking(ctx.ws.folder().dir(), LockWait(), CheckLockName(ctx.ws.openId(), kind));
    // The same stop flag is given to the client and to ReceiveBatches, so Ctrl-C can cut either
    // one short.
    const std::atomic<bool>* stop = CatchStopSignals();
    ScriptAccess access = ctx.ws.scriptAccess();
    // `access` is a local copy, so a password from the environment applies to this run only.
    if (auto p = FromEnvironment("LISTORA_PROFILE_PASSWORD")) access.password = *p;
    ReceiveBudget budget = ReceiveBudgetOf(ctx.ws.settings.lines());
    if (auto n = args.value("max-records"))
        budget.maxRecords = static_cast<long>(ParseWholeNumber("--max-records", *n, 1'000'000'000));
    if (auto n = args.value("max-mib"))
        budget.maxBytes = static_cast<std::size_t>(ParseWholeNumber("--max-mib", *n, 1 << 20)) << 20;
    ScriptClient client(access);
    client.setCancel(stop);
    // The unopened count is taken before fetching, so the warning further down reports only the
    // items this check added.
    const std::size_t unopenedBefore = ctx.ws.unopenedCount();
    RunSiteErrands(client, ctx.ws.siteErrands());
    const CountOutcome count = CountWaiting(client, kind);
    // An interruption here comes before any batch was received, so there is nothing to merge.
    if (const int status = StopSignalStatus()) throw ExitWith(status, "Interrupted; nothing was fetched.");
    const bool json = OutputFormat(args) == Format::Json;
    if (!count.refusal.empty()) {
        // A script reading the JSON learns of the failure from it as well as from the status.
        if (json) ctx.out << JsonObject().add("failed", true).add("reason", count.reason).str() << '\n';
        RefuseWithReason(ctx.ws, count.refusal, count.reason);
    }
    if (!count.nothing.empty()) {
        // When nothing is waiting, the JSON keeps the same keys as a real result, with zeros, so a
        // reader can treat both cases alike.
        if (json) {
            JsonObject o;
            o.add("waiting", 0);
            if (kind == ReceiveKind::Subscribers)
                o.add("added", 0).add("updated", 0);
            else
                o.add("added", 0);
            ctx.out << o.str() << '\n';
        } else {
            ctx.out << ctx.ws.text(count.nothing) << '\n';
        }
        return;
    }
    // Each batch is in the profile's inbox on disk before the site deletes it; the merge below
    // (or, after a crash, the next opening of the profile) moves it into the lists.
    ReceiveResult result;
    {
        // The progress line lives only inside this block, so its lifetime ends before the results
        // are printed.
        ProgressLine progress("Retrieved", "records");
        result = ReceiveBatches(
            client, kind, count.count,
            [&](const ReceiveProgress& p) {
                // Progress is updated only once the maximum and a position are both known.
                if (p.maximum > 0 && p.position > 0)
                    progress.update(static_cast<std::size_t>(p.position), static_cast<std::size_t>(p.maximum));
            },
            stop, ctx.ws.inboxSink(kind), budget);
    }
    // What arrived before a failure or an interruption is merged and saved all the same.
    const Workspace::InboxMerge m = ctx.ws.mergeInboxes();
    if (json) {
        JsonObject o;
        o.add("waiting", count.count);
        if (kind == ReceiveKind::Subscribers)
            o.add("added", m.subscribers.added).add("updated", m.subscribers.replaced);
        else
            o.add("added", m.unsubscribers);
        o.add("failed", result.failed);
        // "reason" is added only when the fetch failed or stopped at the budget.
        if (result.failed || result.budgetReached) o.add("reason", result.reason);
        ctx.out << o.str() << '\n';
    } else if (kind == ReceiveKind::Subscribers) {
        ctx.out << "New subscribers: " << m.subscribers.added << ", updated: " << m.subscribers.replaced << ".\n";
    } else {
        ctx.out << "New unsubscription requests: " << m.unsubscribers << ".\n";
    }
    // The difference counts only the new items; when it is zero, no warning is printed.
    if (const std::size_t unopened = ctx.ws.unopenedCount() - unopenedBefore)
        std::cerr << "listora-cli: warning: " << unopened << (unopened == 1 ? " item" : " items")
                  << " from the site could not be opened with this profile's sealing key; they are kept in "
                  << ctx.ws.folder().file(UnopenedFileName(ctx.ws.openId())) << ".\n";
    // Interruption is reported only after the merge, so its exit status comes with everything
    // already saved.
    if (const int status = StopSignalStatus())
        throw ExitWith(status, "Interrupted; everything fetched so far is saved.");
    if (result.budgetReached) std::cerr << "listora-cli: warning: " << result.reason << '\n';
    // A failure refuses only after the counts have been printed; the JSON has already told of it
    // through "failed".
    if (result.failed) RefuseWithReason(ctx.ws, "msg-Subscr01", result.reason);
}

void CheckSubscribers(Context& ctx, const Args& args) {
    Check(ctx, args, ReceiveKind::Subscribers);
}
void CheckUnsubscribers(Context& ctx, const Args& args) {
    Check(ctx, args, ReceiveKind::Unsubscribers);
}

// The rows whose e-mail (a record's, or an unsubscriber entry itself) equals one of `addresses`.
std::vector<std::size_t> RowsWith(const Lines& list, const std::vector<std::string>& addresses, bool records) {
    std::vector<std::size_t> rows;
    std::string scratch;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string_view email = records ? PostUnitFieldValue(list[i], 1, scratch) : std::string_view(list[i]);
        for (const std::string& a : addresses) {
            if (email == a) {
                rows.push_back(i);
                break;
            }
        }
    }
    return rows;
}

void RemoveUnsubscribed(Context& ctx, const Args& args) {
    // Only the profile ID is required; any further arguments are addresses.
    args.expectPositional(1, SIZE_MAX);
    OpenProfile(ctx.ws, args.positional()[0]);
    const std::vector<std::string> given(args.positional().begin() + 1, args.positional().end());
    std::vector<std::size_t> rows;
    // With no addresses given, every unsubscriber row is selected.
    if (given.empty()) {
        for (std::size_t i = 0; i < ctx.ws.unsubscribers.size(); ++i) rows.push_back(i);
    } else {
        rows = RowsWith(ctx.ws.unsubscribers, given, false);
    }
    // Nothing to remove is no failure: a cron script that runs this after each check goes on.
    if (ctx.ws.unsubscribers.empty() && given.empty()) {
        if (OutputFormat(args) == Format::Json)
            ctx.out << JsonObject().add("removed", 0).str() << '\n';
        else
            ctx.out << "No unsubscription requests: nothing to remove.\n";
        return;
    }
    // When addresses were given but the list is empty, `rows` is empty and this call decides the
    // refusal.
    const ListOutcome outcome = ctx.ws.removeUnsubscribed(rows);
    if (!outcome.refusal.empty()) {
        // This one refusal key gets a message naming the given addresses; any other refusal goes
        // through Refuse.
        if (outcome.refusal == "msg-Subscr10")
            throw Refusal("None of the addresses given is an unsubscription request; nothing was removed.");
        Refuse(ctx.ws, outcome.refusal);
    }
    if (OutputFormat(args) == Format::Json)
        ctx.out << JsonObject().add("removed", outcome.count).str() << '\n';
    else
        ctx.out << "Removed " << Count(outcome.count, "subscriber", "subscribers") << ".\n";
}

void Delete(Context& ctx, const Args& args) {
    // At least one address must follow the profile ID.
    args.expectPositional(2, SIZE_MAX);
    const bool subs = args.flag("subscribers"), unsubs = args.flag("unsubscribers");
    // Passing both flags or neither fails the same check.
    if (subs == unsubs) throw UsageError("give one of --subscribers and --unsubscribers");
    OpenProfile(ctx.ws, args.positional()[0]);
    const std::vector<std::string> given(args.positional().begin() + 1, args.positional().end());
    // Subscribers are matched on field 1 of their record; unsubscriber entries are matched as
    // whole lines.
    const ListOutcome outcome = subs ? ctx.ws.deleteSelectedSubscribers(RowsWith(ctx.ws.subscribers, given, true))
                                     : ctx.ws.deleteSelectedUnsubscribers(RowsWith(ctx.ws.unsubscribers, given, false));
    if (outcome.refusal == "msg-Subscr05")
        throw Refusal("None of the addresses given is on the list; nothing was deleted.");
    if (!outcome.refusal.empty()) Refuse(ctx.ws, outcome.refusal);
    // Success prints a count only; there is no JSON output here.
    ctx.out << "Deleted " << Count(outcome.count, "entry", "entries") << ".\n";
}

void Forms(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    ProfileForm form;
    // editProfileForm fills `form` and returns false for an unknown profile ID.
    if (!ctx.ws.editProfileForm(args.positional()[0], form)) NoSuchProfile(args.positional()[0]);
    // --config is checked first, so it takes precedence when --unsubscribe is given as well.
    if (args.flag("config")) {
        ctx.out << ConfigFile(ctx.ws.folder(), form.id, form.scriptUrl);
        return;
    }
    const FormSource source = ctx.ws.formSource(form);
    ctx.out << (args.flag("unsubscribe") ? CreateUnsubscriptionCode(source) : CreateSubscriptionCode(source));
}

void Seal(Context& ctx, const Args& args) {
    args.expectPositional(2, 2);
    const std::string& state = args.positional()[1];
    // The state word is checked before the profile is opened, so a typo never touches the profile.
    if (state != "on" && state != "off") throw UsageError("say 'on' or 'off'");
    OpenProfile(ctx.ws, args.positional()[0]);
    ctx.ws.setSealing(state == "on");
    ctx.out << "Sealing is " << state << " for " << ctx.ws.openId()
            << ". Put this configuration (listora.config.php) beside the script:\n"
            << ctx.ws.siteConfigLines();
}

}  // namespace

// "seal" takes no options or flags; every other entry lists the ones it accepts.
std::vector<Command> ServerExchangeCommands() {
    return {
        {"check",
         "ID [--json] [--max-records N] [--max-mib N]",
         "Fetches the new subscribers of profile ID from its script, in batches of ten, each\n"
         "deleted on the server once read; prints the progress, merges them into the\n"
         "subscribers and saves. Exit status 1 when the script cannot be reached or refuses;\n"
         "what arrived before a failure is kept. --json prints the outcome as one object, a\n"
         "failure included. One check takes at most what the site announced at its start, and\n"
         "at most 1,000,000 records and 256 MiB (the general settings' checkMaxRecords and\n"
         "checkMaxMiB, or --max-records and --max-mib); it says so when it stops there.\n",
         {{"max-records", "max-mib"}, {"json"}},
         CheckSubscribers},
        {"check-unsubscribers",
         "ID [--json] [--max-records N] [--max-mib N]",
         "Fetches the unsubscription requests of profile ID into its unsubscriber list, as\n"
         "'check' does for subscribers.\n",
         {{"max-records", "max-mib"}, {"json"}},
         CheckUnsubscribers},
        {"remove-unsubscribed",
         "ID [ADDRESS ...] [--json]",
         "Removes from the subscribers every record whose e-mail (letter case ignored) is on the\n"
         "unsubscriber list, or only the listed ADDRESSes of it, and those entries from the\n"
         "unsubscriber list. Saves the lists.\n",
         {{}, {"json"}},
         RemoveUnsubscribed},
        {"delete",
         "ID --subscribers|--unsubscribers ADDRESS [ADDRESS ...]",
         "Deletes the subscribers whose e-mail, or the unsubscriber entries that, equal one of\n"
         "the addresses (letter case counts). Saves the lists.\n",
         {{}, {"subscribers", "unsubscribers"}},
         Delete},
        {"forms",
         "ID [--unsubscribe|--config]",
         "Prints the HTML of the profile's subscription form, or with --unsubscribe of its\n"
         "unsubscription form, or with --config the lines for the site script's configuration:\n"
         "its own address (public_url, the profile's script address), the link secret that\n"
         "seals the unsubscribe links of messages (made on first use) and, when sealing is on,\n"
         "the public key the script seals what it stores with.\n",
         {{}, {"unsubscribe", "config"}},
         Forms},
        {"seal",
         "ID on|off",
         "Turns sealing on or off for profile ID: with it on, the script stores every\n"
         "subscription and unsubscription sealed with the profile's public key, which only this\n"
         "program can open. Makes the key pair on first use (kept in ID_seal.key, 0600) and\n"
         "prints the configuration lines to paste into the script.\n",
         {},
         Seal},
    };
}

}  // namespace listora::cli
