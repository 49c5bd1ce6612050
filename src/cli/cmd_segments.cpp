// Segments: named rules over a profile's subscribers, the rows they take, and what they look like.
#include <iostream>

#include "commands.h"
#include "core/report.h"
#include "core/segments.h"
#include "core/send/journal.h"
#include "core/store/post_unit.h"
#include "core/text/text_file.h"
#include "output.h"
#include "progress_line.h"

namespace listora::cli {

namespace {

// Each --where is parsed in the order given; the first one that fails throws with the parser's own
// error text, so no partial list is returned.
std::vector<SegmentCondition> Conditions(const Args& args) {
    std::vector<SegmentCondition> out;
    for (const std::string& text : args.values("where")) {
        std::string error;
        std::optional<SegmentCondition> c = ParseCondition(text, error);
        if (!c) throw UsageError("--where '" + text + "': " + error);
        out.push_back(std::move(*c));
    }
    return out;
}

// Reads the segments of the open profile, so OpenProfile must run first.
std::vector<Segment> Load(const Workspace& ws) {
    return LoadSegments(ws.folder(), ws.openId());
}

// Matches names exactly, letter case included, and returns end() when none matches.
std::vector<Segment>::iterator Find(std::vector<Segment>& segments, const std::string& name) {
    return std::find_if(segments.begin(), segments.end(), [&](const Segment& s) { return s.name == name; });
}

void ListSegments(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    OpenProfile(ctx.ws, args.positional()[0]);
    const std::vector<Segment> segments = Load(ctx.ws);
    TableWriter table(ctx.out, OutputFormat(args, true), {"name", "subscribers", "rule"});
    // The count is of mailable rows only: suppressed or unsubscribed subscribers the rule takes
    // are not included.
    for (const Segment& s : segments)
        table.row({s.name, std::to_string(ctx.ws.mailableRows(ctx.ws.segmentRows(s))), SegmentText(s)});
}

// "(2 subscribers now)", "(1 subscriber now; 1 more is suppressed or unsubscribed)": those a send
// to the segment would mail.
std::string CountNow(const Workspace& ws, const Segment& s) {
    const std::vector<std::size_t> rows = ws.segmentRows(s);
    // For example, if the rule takes 3 rows and 2 are mailable, left is 1 and the text is "(2
    // subscribers now; 1 more is suppressed or unsubscribed)".
    const std::size_t mailable = ws.mailableRows(rows), left = rows.size() - mailable;
    std::string text = "(" + Count(mailable, "subscriber", "subscribers") + " now";
    if (left > 0)
        text += "; " + std::to_string(left) + " more " + (left == 1 ? "is" : "are") + " suppressed or unsubscribed";
    return text + ")";
}

void AddSegment(Context& ctx, const Args& args) {
    args.expectPositional(2, 2);
    OpenProfile(ctx.ws, args.positional()[0]);
    const std::string& name = args.positional()[1];
    if (const std::string problem = SegmentNameProblem(name); !problem.empty()) throw UsageError(problem);
    // Without --any, every condition must hold.
    Segment s{name, args.flag("any"), Conditions(args)};
    if (s.conditions.empty()) throw UsageError("give the segment's conditions with --where 'FIELD OPERATOR VALUE'");
    std::vector<Segment> segments = Load(ctx.ws);
    // Names are checked for duplicates exactly, letter case included; a new segment is appended
    // after the existing ones.
    if (Find(segments, name) != segments.end())
        throw Refusal("The profile has a segment \"" + name + "\" already: change it with 'segment edit'.");
    segments.push_back(s);
    SaveSegments(ctx.ws.folder(), ctx.ws.openId(), segments);
    ctx.out << "Segment \"" << name << "\": " << SegmentText(s) << " " << CountNow(ctx.ws, s) << ".\n";
}

void EditSegment(Context& ctx, const Args& args) {
    args.expectPositional(2, 2);
    OpenProfile(ctx.ws, args.positional()[0]);
    std::vector<Segment> segments = Load(ctx.ws);
    const auto it = Find(segments, args.positional()[1]);
    if (it == segments.end()) throw Refusal("The profile has no segment \"" + args.positional()[1] + "\".");
    // The two flags are checked only after the segment is found, so an unknown segment is reported
    // first; given neither flag, the segment keeps its match.
    if (args.flag("any") && args.flag("all")) throw UsageError("give one of --any and --all");
    if (args.flag("any")) it->any = true;
    if (args.flag("all")) it->any = false;
    // Any --where replaces every condition rather than adding to them.
    if (!args.values("where").empty()) it->conditions = Conditions(args);
    if (auto rename = args.value("rename")) {
        if (const std::string problem = SegmentNameProblem(*rename); !problem.empty()) throw UsageError(problem);
        // Renaming a segment to its own name passes this check.
        if (*rename != it->name && Find(segments, *rename) != segments.end())
            throw Refusal("The profile has a segment \"" + *rename + "\" already.");
        it->name = *rename;
    }
    // Every check above runs before this single save, so a refused change writes nothing. The
    // iterator stays valid because the vector is not resized.
    SaveSegments(ctx.ws.folder(), ctx.ws.openId(), segments);
    ctx.out << "Segment \"" << it->name << "\": " << SegmentText(*it) << " " << CountNow(ctx.ws, *it) << ".\n";
}

void DeleteSegment(Context& ctx, const Args& args) {
    args.expectPositional(2, 2);
    OpenProfile(ctx.ws, args.positional()[0]);
    std::vector<Segment> segments = Load(ctx.ws);
    const auto it = Find(segments, args.positional()[1]);
    if (it == segments.end()) throw Refusal("The profile has no segment \"" + args.positional()[1] + "\".");
    segments.erase(it);
    SaveSegments(ctx.ws.folder(), ctx.ws.openId(), segments);
    // Deleting a segment removes only the rule; the subscriber lists are not touched.
    ctx.out << "Deleted the segment \"" << args.positional()[1] << "\"; no subscriber was changed.\n";
}

void ShowSegment(Context& ctx, const Args& args) {
    args.expectPositional(2, 2);
    OpenProfile(ctx.ws, args.positional()[0]);
    const Segment s = SegmentOf(ctx.ws, args.positional()[1]);
    const std::vector<std::size_t> rows = ctx.ws.segmentRows(s);
    if (OutputFormat(args) == Format::Json) {
        std::vector<std::string> conditions;
        for (const SegmentCondition& c : s.conditions) conditions.push_back(ConditionText(c));
        ctx.out << JsonObject()
                       .add("name", s.name)
                       .add("match", s.any ? "any" : "all")
                       .add("conditions", conditions)
                       .add("subscribers", ctx.ws.mailableRows(rows))
                       .add("suppressedOrUnsubscribed", rows.size() - ctx.ws.mailableRows(rows))
                       .str()
                << '\n';
        return;
    }
    // The text line compares the mailable rows the rule takes with every subscriber of the
    // profile, suppressed ones included.
    ctx.out << s.name << '\t' << SegmentText(s) << '\t' << ctx.ws.mailableRows(rows) << " of "
            << ctx.ws.subscribers.size() << " subscribers\n";
}

}  // namespace

Segment SegmentOf(const Workspace& ws, const std::string& name) {
    const std::vector<Segment> segments = LoadSegments(ws.folder(), ws.openId());
    for (const Segment& s : segments)
        if (s.name == name) return s;
    std::string known;
    // Builds a comma-separated list of the segment names that exist, for example "a, b", so the
    // refusal shows which names would work.
    for (const Segment& s : segments) known += (known.empty() ? "" : ", ") + s.name;
    throw Refusal("The profile has no segment \"" + name + "\"" +
                  (known.empty() ? std::string(".") : " (it has: " + known + ").") +
                  " Add one with 'listora-cli segment add'.");
}

std::optional<Segment> ChosenSegment(const Workspace& ws, const Args& args) {
    const auto name = args.value("segment");
    const std::vector<std::string> where = args.values("where");
    // A named segment and ad hoc conditions are mutually exclusive.
    if (name && !where.empty()) throw UsageError("give one of --segment NAME and --where");
    if (name) return SegmentOf(ws, *name);
    if (where.empty()) return std::nullopt;
    // The ad hoc segment is never saved; its name is a label only, and --any applies as it does
    // for 'segment add'.
    return Segment{"(--where)", args.flag("any"), Conditions(args)};
}

std::vector<Command> SegmentCommands() {
    // The condition syntax is appended to the help of 'segment add', which the subscribers help
    // points to for how conditions are written.
    const std::string conditions =
        "A condition is 'FIELD OPERATOR VALUE': FIELD a tag of the profile's form (userEmail,\n"
        "userName, userCompany, userSect0 ...), 'domain' (of the address) or 'date' (the record's);\n"
        "OPERATOR is, contains, starts-with, ends-with, is-empty, is-one-of (VALUE: a,b,c), and for\n"
        "the date before and after (VALUE: YYYY-MM-DD) or within-days (VALUE: N). The send history:\n"
        "'received JOURNAL' (the letter of that send, as 'sends' names it), 'mailed-since YYYY-MM-DD'\n"
        "(any letter since that day), 'soft-bounced'. 'not' before a condition turns it round.\n"
        "Letter case is ignored. All conditions must hold, or with --any one of them.\n";
    return {
        {"segments",
         "ID [--json | --format tsv|csv]",
         "Lists the segments of a profile: the name, how many subscribers it takes now, its rule.\n",
         {{"format"}, {"json"}},
         ListSegments},
        {"segment add",
         "ID NAME --where CONDITION [--where CONDITION ...] [--any]",
         "Adds a segment: a named rule over the profile's subscribers, kept in the profile's\n"
         "_segments.txt; 'subscribers ID --segment NAME' and 'send ID --segment NAME' use it.\n" +
             conditions,
         {{"where"}, {"any"}},
         AddSegment},
        {"segment edit",
         "ID NAME [--where CONDITION ...] [--any | --all] [--rename NEW]",
         "Changes a segment: new conditions (all of them given again), the match, the name.\n",
         {{"where", "rename"}, {"any", "all"}},
         EditSegment},
        {"segment delete", "ID NAME", "Deletes a segment; no subscriber is changed.\n", {{}, {}}, DeleteSegment},
        {"segment show",
         "ID NAME [--json]",
         "Shows a segment's rule and how many of the subscribers it takes now.\n",
         {{}, {"json"}},
         ShowSegment},
    };
}

}  // namespace listora::cli
