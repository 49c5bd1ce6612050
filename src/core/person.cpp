/*
 * Gathers everything the profiles hold about one e-mail address, renders it as plain text or JSON,
 * and erases it. GatherPerson and ErasePerson both start from the address trimmed and lower-cased,
 * plus its percent-encoded form from FormsOf, and look for those forms with HoldsAny. GatherPerson
 * only reads. ErasePerson first takes the run lock of every journal and then the folder lock, and
 * only then rewrites lists, inboxes, consent, suppression, the send log and the journals.
 * PersonText and PersonJson only format the PersonData that GatherPerson returns.
 */
#include "core/person.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/send/journal.h"
#include "core/send/journal_index.h"
#include "core/store/folder_lock.h"
#include "core/store/inbox.h"
#include "core/store/post_lists.h"
#include "core/store/post_unit.h"
#include "core/store/record_items.h"
#include "core/text/json.h"
#include "core/text/tabbed.h"
#include "core/text/text_file.h"

namespace listora {

namespace {

std::string UtcText(std::int64_t seconds) {
    // Zero or negative seconds mean no time was recorded and give an empty text; any other value
    // is shown in UTC, so 86400 becomes "1970-01-02 00:00:00".
    if (seconds <= 0) return {};
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// The forms an address takes in the files: as written, and percent-encoded (in links).
std::vector<std::string> FormsOf(const std::string& address) {
    std::string encoded;
    for (char c : address) encoded += c == '@' ? std::string("%40") : std::string(1, c);
    return {address, encoded};
}

// Whether `text` holds one of the forms (each in lower case), letter case aside; no copy is made.
bool HoldsAny(std::string_view text, const std::vector<std::string>& forms) {
    // Only the text side is lowered, so each form must already be lower-case; for example, "To:
    // ANN%40EX.ORG" holds "ann%40ex.org".
    auto same = [](char a, char b) { return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b; };
    for (const std::string& f : forms)
        if (std::search(text.begin(), text.end(), f.begin(), f.end(), same) != text.end()) return true;
    return false;
}

// `text` with every form replaced by `mark`, letter case aside.
std::string Replaced(std::string_view text, const std::vector<std::string>& forms, const std::string& mark) {
    std::string out(text);
    for (const std::string& f : forms) {
        // A lower-case copy is searched and given the same replacements as out, so positions in
        // the two stay equal. The copy is rebuilt for each form because earlier replacements
        // change lengths. The search resumes past the inserted mark, so the mark itself is never
        // searched.
        std::string lower = ToLowerAscii(out);
        for (std::size_t at = lower.find(f); at != std::string::npos; at = lower.find(f, at + mark.size())) {
            out.replace(at, f.size(), mark);
            lower.replace(at, f.size(), mark);
        }
    }
    return out;
}

// How many items the profile keeps sealed for a key it lacks.
std::size_t SealedUnopenedCount(const DataFolder& folder, const std::string& id) {
    // Counts the non-blank lines; these items cannot be read here, so their number is all that can
    // be reported about them.
    Lines items;
    ReadLinesIfExists(folder.file(UnopenedFileName(id)), items);
    return static_cast<std::size_t>(
        std::count_if(items.begin(), items.end(), [](const std::string& item) { return !Trim(item).empty(); }));
}

bool IsThem(std::string_view record, const std::string& address, std::string& scratch) {
    // Compares the record's address field as a whole, so a subscriber record counts only when its
    // address is exactly this one, unlike the substring test of HoldsAny.
    return ToLowerAscii(PostUnitAddress(record, scratch)) == address;
}

std::string JournalName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

}  // namespace

bool PersonInProfile::empty() const {
    // A profile with sealed items is never empty, so it is always reported, even when nothing else
    // in it concerns the address.
    return subscriberRecords.empty() && unsubscriberLines.empty() && inboxItems.empty() && consent.empty() &&
           sends.empty() && bounces.empty() && !suppression && !erased && sealedUnopened == 0;
}

PersonData GatherPerson(const DataFolder& folder, const Lines& profileIds, std::string_view address) {
    PersonData data;
    data.address = ToLowerAscii(Trim(address));
    const std::vector<std::string> forms = FormsOf(data.address);
    std::string scratch;
    for (const std::string& id : profileIds) {
        PersonInProfile p;
        p.profileId = id;
        Lines list;
        // Subscriber records match on their address field, unsubscriber lines on the whole trimmed
        // line, and inbox items whenever they contain either form anywhere.
        LoadProfileList(folder.file(SubscribersFileName(id)), list);
        for (const std::string& r : list)
            if (IsThem(r, data.address, scratch)) p.subscriberRecords.push_back(r);
        LoadProfileList(folder.file(UnsubscribersFileName(id)), list);
        for (const std::string& u : list)
            if (ToLowerAscii(Trim(u)) == data.address) p.unsubscriberLines.push_back(u);
        for (ReceiveKind kind : {ReceiveKind::Subscribers, ReceiveKind::Unsubscribers})
            for (const std::string& item : ReadInbox(folder.file(InboxFileName(id, kind))))
                if (HoldsAny(item, forms)) p.inboxItems.push_back(item);
        p.sealedUnopened = SealedUnopenedCount(folder, id);
        p.consent = ReadConsent(folder, id, data.address);
        // The journals are read on every core: a long history is most of the work.
        const Lines journals = ListJournals(folder, id);
        // Each journal has its own slot in found, so the workers write without a lock. Merging the
        // slots afterwards keeps the journals' listed order, whichever thread read which journal.
        std::vector<PersonInProfile> found(journals.size());
        std::atomic<std::size_t> next{0};
        auto work = [&] {
            // The atomic counter hands out each index exactly once, and a worker stops when it
            // draws an index past the end.
            for (std::size_t n = next++; n < journals.size(); n = next++) {
                const std::string& path = journals[n];
                std::string bytes;
                // The try sits inside the loop because an exception escaping a std::thread
                // function would end the program with std::terminate; catching it per journal lets
                // the other journals still be read.
                try {
                    // Most journals never mailed the person: their bytes say so before any parse.
                    if (!ReadFileIfExists(path, bytes) || !HoldsAny(bytes, forms)) continue;
                    // The raw text served only the quick check; the parsed journal comes from
                    // JournalIndex by path.
                    bytes.clear();
                    const std::shared_ptr<const JournalContent> j = JournalIndex::shared().read(path);
                    if (!j->valid) continue;
                    for (std::size_t i = 0; i < j->recipients.size(); ++i) {
                        if (!HoldsAny(j->recipients[i], forms)) continue;
                        // A recipient with no recorded outcome, either past the end of last or an
                        // empty entry, is listed as "not tried" with no time or detail.
                        const std::optional<RecipientOutcome>& o = i < j->last.size() ? j->last[i] : std::nullopt;
                        found[n].sends.push_back({JournalName(path), j->letter.message.subject,
                                                  o ? std::string(OutcomeWord(o->kind)) : std::string("not tried"),
                                                  o ? UtcText(o->time) : std::string(), o ? o->text : std::string()});
                        // Bounces are tied to recipients by index, so only those for this
                        // recipient's position are taken.
                        for (const JournalBounce& b : j->bounces)
                            if (b.index == i)
                                found[n].bounces.push_back(
                                    {JournalName(path), b.kind, b.status, UtcText(b.time), b.text});
                    }
                } catch (const std::exception&) {
                    // a journal that cannot be read adds nothing, as for every other reader
                }
            }
        };
        std::vector<std::thread> threads;
        // hardware_concurrency may report 0, hence the floor of 1. There are at most 8 workers and
        // the calling thread is one of them, so 16 cores give 7 extra threads.
        const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
        for (unsigned t = 1; t < cores; ++t) threads.emplace_back(work);
        work();
        for (std::thread& t : threads) t.join();
        for (PersonInProfile& f : found) {
            for (PersonSend& s : f.sends) p.sends.push_back(std::move(s));
            for (PersonBounce& b : f.bounces) p.bounces.push_back(std::move(b));
        }
        SuppressionList suppressed;
        suppressed.load(folder.file(SuppressFileName(id)));
        // A suppression entry and an erasure are looked up separately, and either one makes the
        // profile non-empty.
        if (const SuppressedAddress* s = suppressed.entry(data.address)) p.suppression = *s;
        p.erased = suppressed.erased(data.address);
        if (!p.empty()) data.profiles.push_back(std::move(p));
    }
    Lines log;
    ReadLinesIfExists(folder.file(kSendLogFile), log);
    // The send log is not split by profile, so it is searched once after the loop and its lines
    // are kept apart from the profiles.
    for (const std::string& line : log)
        if (HoldsAny(line, forms)) data.sendLogLines.push_back(line);
    return data;
}

std::string PersonText(const PersonData& d) {
    std::string out = "What this program holds about " + d.address + "\n";
    // With no profile and no send log line, the report is the heading followed by "Nothing.".
    if (d.profiles.empty() && d.sendLogLines.empty()) return out + "\nNothing.\n";
    for (const PersonInProfile& p : d.profiles) {
        out += "\nProfile " + p.profileId + "\n";
        if (p.erased) out += "  Erased on request: only a keyed hash of the address is kept, so it is never mailed.\n";
        for (const std::string& r : p.subscriberRecords) {
            const RPostUnit u = TextToPostUnit(r);
            out += "  Subscriber record: e-mail " + u.email + ", name " + u.name + ", company " + u.company +
                   ", date " + u.date + ", ID " + u.ID + ", status " + u.status;
            // Record fields 7 to 16 are shown as userSect0 to userSect9, and only those that are
            // not empty.
            for (std::size_t i = 0; i < 10; ++i)
                if (!u.field(7 + i).empty()) out += ", userSect" + std::to_string(i) + " " + u.field(7 + i);
            out += "\n";
        }
        for (const std::string& u : p.unsubscriberLines) out += "  Unsubscribers list: " + u + "\n";
        for (const std::string& i : p.inboxItems) out += "  Waiting to be merged: " + i + "\n";
        for (const ConsentEvent& c : p.consent)
            out += "  Consent: " + c.event + " at " + c.when + " from " + c.from +
                   (c.page.empty() ? std::string() : " on " + c.page) +
                   (c.detail.empty() ? std::string() : " (" + c.detail + ")") + "\n";
        for (const PersonSend& s : p.sends)
            out += "  Send \"" + s.subject + "\" (" + s.journal + "): " + s.outcome +
                   (s.when.empty() ? std::string() : " at " + s.when) +
                   (s.detail.empty() ? std::string() : ", " + s.detail) + "\n";
        for (const PersonBounce& b : p.bounces)
            out += "  " + std::string(b.kind == "complaint" ? "Complaint" : "Bounce (" + b.kind + ")") + " of " +
                   b.journal + " at " + b.when + ": " + b.status + " " + b.text + "\n";
        if (p.suppression) out += "  Suppressed since " + p.suppression->date + ": " + p.suppression->reason + "\n";
        if (p.sealedUnopened > 0) {
            // One sealed item reads "1 item ... whose it is", while more read, for example, "3
            // items ... whose they are".
            const bool one = p.sealedUnopened == 1;
            out += "  Sealed for a key this profile lacks: " + std::to_string(p.sealedUnopened) +
                   (one ? " item" : " items") + " kept unopened in " + ToLowerAscii(UnopenedFileName(p.profileId)) +
                   (one ? "; whose it is" : "; whose they are") + " cannot be told here.\n";
        }
    }
    for (const std::string& l : d.sendLogLines) out += "\nSend log: " + l + "\n";
    return out;
}

std::string PersonJson(const PersonData& d) {
    std::vector<JsonObject> profiles;
    for (const PersonInProfile& p : d.profiles) {
        std::vector<JsonObject> records, consent, sends, bounces;
        for (const std::string& r : p.subscriberRecords) {
            const RPostUnit u = TextToPostUnit(r);
            JsonObject o;
            o.add("email", u.email).add("name", u.name).add("company", u.company).add("date", u.date);
            o.add("id", u.ID).add("status", u.status);
            for (std::size_t i = 0; i < 10; ++i)
                if (!u.field(7 + i).empty()) o.add("userSect" + std::to_string(i), u.field(7 + i));
            records.push_back(std::move(o));
        }
        for (const ConsentEvent& c : p.consent)
            consent.push_back(JsonObject()
                                  .add("event", c.event)
                                  .add("when", c.when)
                                  .add("from", c.from)
                                  .add("page", c.page)
                                  .add("detail", c.detail));
        for (const PersonSend& s : p.sends)
            sends.push_back(JsonObject()
                                .add("journal", s.journal)
                                .add("subject", s.subject)
                                .add("outcome", s.outcome)
                                .add("when", s.when)
                                .add("detail", s.detail));
        for (const PersonBounce& b : p.bounces)
            bounces.push_back(JsonObject()
                                  .add("journal", b.journal)
                                  .add("kind", b.kind)
                                  .add("status", b.status)
                                  .add("when", b.when)
                                  .add("text", b.text));
        JsonObject o;
        o.add("profile", p.profileId).add("subscriberRecords", records).add("unsubscribed", p.unsubscriberLines);
        o.add("waitingToBeMerged", p.inboxItems).add("consent", consent).add("sends", sends).add("bounces", bounces);
        // The suppression key is present in every profile object, either as an object with date
        // and reason or as JSON null.
        if (p.suppression)
            o.addRaw("suppression",
                     JsonObject().add("date", p.suppression->date).add("reason", p.suppression->reason).str());
        else
            o.addRaw("suppression", "null");
        o.add("erased", p.erased).add("sealedUnopened", p.sealedUnopened);
        profiles.push_back(std::move(o));
    }
    // The document ends with a newline, like the text report.
    return JsonObject().add("address", d.address).add("profiles", profiles).add("sendLog", d.sendLogLines).str() + "\n";
}

ErasureOutcome ErasePerson(const DataFolder& folder, const Lines& profileIds, std::string_view address, TimePoint now) {
    ErasureOutcome outcome;
    const std::string who = ToLowerAscii(Trim(address));
    const std::vector<std::string> forms = FormsOf(who);
    // No send of these profiles may run meanwhile: each journal's run lock is held throughout.
    std::vector<std::unique_ptr<FolderLock>> runs;
    Lines journals;
    for (const std::string& id : profileIds)
        for (const std::string& path : ListJournals(folder, id)) {
            // The locks are held in runs until the function returns. They are taken for every
            // journal of every profile before the folder lock and before any file is touched.
            runs.push_back(TakeRunLock(path));
            journals.push_back(path);
        }
    EnsureFolder(folder.dir());
    FolderLock lock(folder.dir());
    const std::string key = ErasureKey(folder.dir(), true);
    // The mark is computed once from the folder's erasure key and the address, and every
    // replacement below uses it.
    const std::string mark = ErasedMark(key, who);
    auto changed = [&](const std::string& name) { outcome.changedFiles.push_back(name); };
    std::string scratch;

    // A text file of lines rewritten without those holding the address (or with it replaced).
    auto rewrite = [&](const std::string& name, bool dropLines) {
        const std::string path = folder.file(name);
        Lines lines;
        // A missing file, or one with no line holding the address, is left untouched and not
        // reported as changed.
        if (!ReadLinesIfExists(path, lines)) return;
        Lines kept;
        bool any = false;
        for (std::string& line : lines) {
            if (!HoldsAny(line, forms)) {
                kept.push_back(std::move(line));
                continue;
            }
            any = true;
            // With dropLines false, the line is kept with each form of the address replaced by the
            // mark.
            if (!dropLines) kept.push_back(Replaced(line, forms, mark));
        }
        if (!any) return;
        WriteLines(path, kept, FileAccess::Private);
        changed(ToLowerAscii(name));  // as the folder names it
    };

    for (const std::string& id : profileIds) {
        Lines subscribers, unsubscribers;
        LoadProfileList(folder.file(SubscribersFileName(id)), subscribers);
        LoadProfileList(folder.file(UnsubscribersFileName(id)), unsubscribers);
        // Here any record or line that contains the address anywhere is removed, a wider test than
        // GatherPerson's exact match on the address field.
        const bool fromSubscribers =
            std::erase_if(subscribers, [&](const std::string& r) { return HoldsAny(r, forms); }) > 0;
        const bool fromUnsubscribers =
            std::erase_if(unsubscribers, [&](const std::string& u) { return HoldsAny(u, forms); }) > 0;
        if (fromSubscribers || fromUnsubscribers) {
            SaveProfileLists(folder, id, subscribers, unsubscribers);
            if (fromSubscribers) changed(ToLowerAscii(SubscribersFileName(id)));
            if (fromUnsubscribers) changed(ToLowerAscii(UnsubscribersFileName(id)));
        }
        for (ReceiveKind kind : {ReceiveKind::Subscribers, ReceiveKind::Unsubscribers})
            rewrite(InboxFileName(id, kind), true);
        rewrite(ConsentFileName(id), true);
        SuppressionList suppressed;
        suppressed.load(folder.file(SuppressFileName(id)));
        // The suppression list is saved and reported for every profile, whether or not the address
        // was in it, so the address is suppressed there from now on as an erased entry.
        suppressed.setErasureKey(key);
        suppressed.addErased(who, FormatRecordDate(now));
        suppressed.save(folder.file(SuppressFileName(id)));
        changed(ToLowerAscii(SuppressFileName(id)));
        // The site forgets its pending confirmation at the next check.
        AddForgetRequest(folder.dir(), id, who);
        // Sealed items cannot be searched, so their count for each profile is returned for the
        // caller to report.
        if (const std::size_t sealed = SealedUnopenedCount(folder, id))
            outcome.unopened.emplace_back(ToLowerAscii(UnopenedFileName(id)), sealed);
    }
    rewrite(std::string(kSendLogFile), true);

    // The journals keep every line and so their counts: a recipient becomes the mark.
    for (const std::string& path : journals) {
        std::string bytes;
        // Journals that do not hold the address are neither rewritten nor reported.
        if (!ReadFileIfExists(path, bytes) || !HoldsAny(bytes, forms)) continue;
        AtomicFile out(path, FileAccess::Private);
        std::size_t start = 0;
        while (start < bytes.size()) {
            std::size_t end = bytes.find('\n', start);
            // Each line keeps its own newline, and a last line without one stays without, so the
            // rewritten file has the same line layout.
            end = end == std::string::npos ? bytes.size() : end + 1;
            std::string line = bytes.substr(start, end - start);
            start = end;
            if (HoldsAny(line, forms)) {
                const std::string ending = line.back() == '\n' ? "\n" : "";
                std::vector<std::string> fields =
                    SplitTabbed(std::string_view(line).substr(0, line.size() - ending.size()));
                // A recipient line keeps its shape. A value containing kItemSeparator is a record
                // and becomes a record whose e-mail is the mark, with its other fields, such as
                // the name, dropped; a plain address becomes the mark.
                if (fields.size() == 2 && fields[0] == "recipient") {
                    RPostUnit only;
                    only.email = mark;
                    const bool record = fields[1].find(kItemSeparator) != std::string::npos;
                    line = JoinTabbed({"recipient", record ? PostUnitToText(only) : mark});
                    // JoinTabbed's result may end in a newline; it is removed when the original
                    // line had none, so the file's last line stays without one.
                    if (ending.empty() && !line.empty() && line.back() == '\n') line.pop_back();
                } else {
                    line = Replaced(line, forms, mark);
                }
            }
            out.write(line);
        }
        out.commit();
        // Journals are reported under sends/ with their file name.
        changed("sends/" + JournalName(path));
    }
    return outcome;
}

}  // namespace listora
