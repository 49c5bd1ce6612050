// The sends of a profile as their journals tell them, and the log of the last send.
#include <optional>

#include "commands.h"
#include "core/send/send_session.h"
#include "core/store/post_unit.h"
#include "output.h"
#include "send_support.h"

namespace listora::cli {
namespace {

// With --show, this lists every recipient of one journal; otherwise it prints one line or JSON
// object for each journal of the profile.
void ListSends(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    const Format format = OutputFormat(args);
    const std::string& id = args.positional()[0];
    OpenProfile(ctx.ws, id);
    if (auto show = args.value("show")) {
        const std::string path = FindJournal(ctx.ws.folder(), id, *show);
        if (path.empty()) throw Refusal("There is no send journal " + *show + ".");
        const JournalContent j = ReadJournal(path);
        // A journal that reads but is not marked valid is refused rather than shown partly.
        if (!j.valid) throw Refusal(path + ": not a complete send journal.");
        // PostUnitFieldValue may return a view into `scratch`, so `who` copies the result into a
        // std::string at once, before the next call overwrites the buffer.
        std::string scratch;
        auto who = [&](std::size_t i) {
            // For an imported list the recipient line is itself the address; for subscribers it is
            // field 1 of the record.
            return std::string(j.letter.imported ? std::string_view(j.recipients[i])
                                                 : PostUnitFieldValue(j.recipients[i], 1, scratch));
        };
        // The name of a server the journal names by its ID.
        auto serverName = [&](const std::string& id) {
            // Pool IDs and names are matched by position, only as far as both vectors reach.
            // Failing that, the single-server ID is tried, and an unknown ID is shown as it
            // stands.
            for (std::size_t k = 0; k < j.letter.poolIds.size() && k < j.letter.poolNames.size(); ++k)
                if (j.letter.poolIds[k] == id) return j.letter.poolNames[k];
            return id == j.letter.serverId ? j.letter.serverName : id;
        };
        // The bounces the checks noted, by recipient.
        std::vector<std::vector<const JournalBounce*>> bounced(j.recipients.size());
        // A bounce whose index falls outside the recipient list is dropped instead of indexing
        // past `bounced`.
        for (const JournalBounce& b : j.bounces)
            if (b.index < bounced.size()) bounced[b.index].push_back(&b);
        if (format == Format::Json) {
            JsonArray array(ctx.out);
            for (std::size_t i = 0; i < j.recipients.size(); ++i) {
                // An empty last outcome means the recipient was never tried; it is reported as
                // Outcome::NotTried with zero code and time.
                const std::optional<RecipientOutcome>& o = j.last[i];
                std::vector<JsonObject> bounces;
                for (const JournalBounce* b : bounced[i])
                    bounces.push_back(JsonObject()
                                          .add("kind", b->kind)
                                          .add("status", b->status)
                                          .add("text", b->text)
                                          .add("time", b->time));
                // Skipped and not-one-address recipients never reached a server, so their server
                // field is left empty.
                array.add(JsonObject()
                              .add("recipient", who(i))
                              .add("outcome", std::string(OutcomeWord(o ? o->kind : Outcome::NotTried)))
                              .add("code", o ? o->code : 0)
                              .add("status", o ? o->enhanced : std::string())
                              .add("text", o ? o->text : std::string())
                              .add("time", o ? o->time : 0)
                              .add("bounces", bounces)
                              .add("server", o && o->kind != Outcome::Skipped && o->kind != Outcome::NotOneAddress
                                                 ? serverName(JournalServerOf(j, i))
                                                 : std::string()));
            }
            // Refusals caused by the sender follow the recipients in the same array; they can be
            // told apart by their "domain" key.
            for (const JournalContent::SenderRefused& r : j.senderRefusals)
                array.add(JsonObject()
                              .add("domain", r.domain)
                              .add("outcome", "refused because of the sender")
                              .add("status", r.status)
                              .add("letters", r.letters)
                              .add("text", r.text));
            return;
        }
        TableWriter table(ctx.out, format, {"recipient", "outcome"});
        for (std::size_t i = 0; i < j.recipients.size(); ++i) {
            // Each bounce becomes an extra row under its recipient. For example, kind "hard" with
            // status "5.1.1" reads "bounced (hard) 5.1.1".
            table.row({who(i), DescribeOutcome(j.last[i])});
            for (const JournalBounce* b : bounced[i])
                table.row({who(i), "bounced (" + b->kind + ")" + (b->status.empty() ? "" : " " + b->status) +
                                       (b->text.empty() ? "" : " " + b->text)});
        }
        // What the bounce checks found the receiving domains refused because of the sender.
        for (const JournalContent::SenderRefused& r : j.senderRefusals) table.row({r.domain, r.text});
        return;
    }
    // One line a send, or one object of a JSON array.
    std::optional<JsonArray> array;
    // The array exists only for JSON output, so the loop can test `array` instead of the format.
    if (format == Format::Json) array.emplace(ctx.out);
    for (const std::string& path : ListJournals(ctx.ws.folder(), id)) {
        JournalContent j;
        // A journal that cannot be read is skipped so the rest still list. Exceptions other than
        // FileError still end the command.
        try {
            j = ReadJournal(path);
        } catch (const FileError&) {
            continue;
        }
        const Counts c = j.counts();
        const std::string name = path.substr(path.rfind('/') + 1);
        const std::string ended = SendStateWord(path, j);
        if (array) {
            JsonObject o;
            o.add("journal", name).add("ended", ended).add("subject", j.letter.message.subject);
            AddCounts(o, c);
            array->add(o.add("peakConnections", j.peakConnections).add("connectionLimit", j.connectionLimit));
        } else {
            // The counts in the words the desktop program uses for the same send.
            ctx.out << name << '\t' << ended << '\t' << j.letter.message.subject << '\t' << c.summary();
            // The connection note appears only when the journal recorded a peak above zero.
            if (j.peakConnections > 0)
                ctx.out << "; at most " << j.peakConnections << " of " << j.connectionLimit << " connections open";
            ctx.out << '\n';
        }
    }
}

// The failed addresses of the last send, each with what its server said, from that send's journal.
void ShowLog(Context& ctx, const Args& args) {
    // The last journal listed is taken as the last send, and FailureReasons pairs each line of
    // log.txt with a reason from it.
    args.expectPositional(0, 0);
    const Lines journals = ListJournals(ctx.ws.folder(), {});
    const Lines log = ctx.ws.readSendLog();
    const Lines reasons = FailureReasons(journals.empty() ? std::string() : journals.back(), log);
    TableWriter table(ctx.out, OutputFormat(args), {"address", "reason"});
    // `reasons` is indexed in step with `log`, so it must hold at least one entry for each log
    // line.
    for (std::size_t i = 0; i < log.size(); ++i) table.row({log[i], reasons[i]});
}

}  // namespace

// Both commands only read journals and the send log; neither changes them.
std::vector<Command> SendsCommands() {
    return {
        {"sends",
         "ID [--show JOURNAL] [--json]",
         "Lists the sends of profile ID, oldest first: the journal, how it ended, the subject and\n"
         "the counts. --show lists each recipient of one send with its outcome and the server's\n"
         "reason.\n",
         {{"show"}, {"json"}},
         ListSends},
        {"log",
         "[--json]",
         "Prints log.txt: the addresses whose message failed in the last send.\n",
         {{}, {"json"}},
         ShowLog},
    };
}

}  // namespace listora::cli
