// The suppression list: addresses that no send of the profile may mail.
#include <ostream>

#include "commands.h"
#include "output.h"

namespace listora::cli {
namespace {

// The first positional is the profile ID. Every later one is an address; expectPositional(2, ...)
// guarantees there is at least one.
Lines Addresses(const Args& args) {
    return Lines(args.positional().begin() + 1, args.positional().end());
}

void ListSuppressed(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    OpenProfile(ctx.ws, args.positional()[0]);
    // The profile is opened first because suppressed() reads that profile's list. Each entry gives
    // one row of address, date and reason.
    TableWriter table(ctx.out, OutputFormat(args, true), {"address", "date", "reason"});
    for (const SuppressedAddress& e : ctx.ws.suppressed().entries()) table.row({e.address, e.date, e.reason});
}

void Suppress(Context& ctx, const Args& args) {
    args.expectPositional(2, SIZE_MAX);
    OpenProfile(ctx.ws, args.positional()[0]);
    Lines rejected;
    // Without --reason, each address is recorded with kReasonByHand. Strings that are not
    // addresses are collected in `rejected` instead of being added.
    const std::size_t added =
        ctx.ws.suppress(Addresses(args), args.value("reason").value_or(std::string(kReasonByHand)), &rejected);
    // The count is printed before the refusal below, so a run with bad addresses still reports how
    // many were added, then exits with status 1.
    ctx.out << "Suppressed " << Count(added, "address", "addresses") << ".\n";
    if (!rejected.empty()) {
        std::string text = "Not an address, left out:";
        for (const std::string& r : rejected) text += " '" + r + "'";
        throw Refusal(text);
    }
}

void Unsuppress(Context& ctx, const Args& args) {
    args.expectPositional(2, SIZE_MAX);
    OpenProfile(ctx.ws, args.positional()[0]);
    // Only the count of lifted suppressions is reported. Addresses that were not suppressed add
    // nothing to it.
    const std::size_t lifted = ctx.ws.unsuppress(Addresses(args));
    ctx.out << "Lifted the suppression of " << Count(lifted, "address", "addresses") << ".\n";
}

}  // namespace

std::vector<Command> SuppressionCommands() {
    return {
        {"suppressed",
         "ID [--json | --format tsv|csv]",
         "Lists the suppressed addresses of profile ID: the address, a tab, the date, a tab, the\n"
         "reason. No send mails them. Every address that unsubscribes is suppressed and stays so\n"
         "after 'remove-unsubscribed'; a new subscription through the site's form lifts it.\n",
         {{"format"}, {"json"}},
         ListSuppressed},
        {"suppress",
         "ID ADDRESS [ADDRESS ...] [--reason TEXT]",
         "Suppresses the addresses (letter case ignored): no send of profile ID mails them, and\n"
         "'add' leaves them out. Writes ID_suppress.txt.\n",
         {{"reason"}, {}},
         Suppress},
        {"unsuppress",
         "ID ADDRESS [ADDRESS ...]",
         "Lifts the suppression of the addresses (letter case ignored). An address that is on\n"
         "the unsubscriber list is still skipped by sends until it leaves that list.\n",
         {},
         Unsuppress},
    };
}

}  // namespace listora::cli
