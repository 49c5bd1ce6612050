/*
 * Judges the messages in a profile's bounce mailbox and turns them into suppressions, journal
 * notes, sender refusals and review entries, all held in memory until record(). read() first
 * builds a BounceCheckState from the send journals, the soft-bounce file and, for POP3, the
 * seen-mail file. It then fetches each new message, parses it, ties it to a signed recipient of
 * one send, and picks a cause. record() writes the soft-bounce file, the journal lines and the
 * review list, and only then marks the mailbox. A repeated run finds its earlier work by report
 * key, so it counts nothing twice.
 */
#include "core/bounce/bounce_check.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/letter/message_tags.h"
#include "core/send/journal_index.h"
#include "core/store/post_unit.h"
#include "core/store/site_keys.h"
#include "core/text/address.h"
#include "core/text/clock.h"
#include "core/text/text_file.h"

namespace listora {

std::string SoftBounceFileName(std::string_view profileId) {
    return std::string(profileId) + "_bounces.txt";
}
std::string SeenMailFileName(std::string_view profileId) {
    return std::string(profileId) + "_mailbox_seen.txt";
}

namespace {

// A report without a Message-ID is keyed by its bytes.
std::string KeyOf(const BounceReport& r, std::string_view bytes) {
    // The same message read again yields the same key, which is what lets the noted set recognise
    // a report already written to a journal.
    if (!r.messageId.empty()) return r.messageId;
    // A 64-bit xor-and-multiply hash over every byte, printed as "#" and 16 hex digits, which fits
    // the 24-byte buffer.
    std::uint64_t h = 1469598103934665603ull;
    for (char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    char buf[24];
    std::snprintf(buf, sizeof buf, "#%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// A field of a line of the soft-bounce file: no tab or line end inside.
std::string Clean(std::string_view s) {
    std::string out;
    // Keeps each soft-bounce entry on one line of exactly four tab-separated fields.
    for (char c : s) out += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
    return out;
}

// One line of the soft-bounce file; entries added by this check carry the key "send:" plus the
// journal's file name.
struct SoftEntry {
    std::string address;
    std::int64_t time = 0;
    std::string status, key;
};

}  // namespace

// Built afresh by each read() and dropped when it returns; only the member vectors of BounceCheck
// outlive it.
struct BounceCheckState {
    // Holds the bounces the journals already record and grows with those noted in this run, so a
    // report re-read after a crash is noted once.
    std::set<std::tuple<std::string, std::size_t, std::string>> noted;  // journal, index, key
    std::vector<SoftEntry> soft;
    // Lower-cased, so the comparison with the lower-cased signed address ignores case.
    std::unordered_set<std::string> suppressed;
    // The sends whose letters carry a tag: tag -> journal, its recipients' addresses, its sender.
    struct Tagged {
        std::string path;
        std::vector<std::string> addresses;
        std::string senderDomain;
    };
    // Keyed by the letter's tag; a later journal with the same tag overwrites the earlier entry.
    std::unordered_map<std::string, Tagged> tagged;
    std::unordered_map<std::string, std::string> senderOfJournal;  // journal -> sending domain
};

namespace {

std::string DomainOf(std::string_view address) {
    const std::size_t at = address.rfind('@');
    return at == std::string_view::npos ? std::string() : ToLowerAscii(address.substr(at + 1));
}

// A feedback provider that hides whom it is about writes a stand-in: "redacted@...", "xxxxx@...".
bool LooksRedacted(std::string_view address) {
    // Without an '@', rfind gives npos and the whole string is taken as the local part.
    const std::string local = ToLowerAscii(address.substr(0, address.rfind('@')));
    if (local.empty() || local.find("redacted") != std::string::npos) return true;
    // True when the local part uses only these characters: "xxxxx" and "***" qualify, "xavier"
    // does not.
    return local.find_first_not_of("x*#.-_") == std::string::npos;
}

std::string JournalName(const std::string& path) {
    // When there is no '/', npos + 1 wraps to 0 and the whole path is returned.
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

std::string SenderRefusal::text() const {
    // With status "" and one letter this gives "a.org refused 1 letter: " followed by the advice,
    // with no stray space.
    const std::string code = status.empty() ? std::string() : status + " ";
    return domain + " refused " + std::to_string(letters) + (letters == 1 ? " letter: " : " letters: ") + code +
           SenderAdvice(problem, status, senderDomain) + "; no address was suppressed.";
}

std::string BounceCheck::senderVerdict() const {
    std::set<std::string> domains;
    for (const SenderRefusal& r : refusals_)
        if (r.problem == SenderProblem::Reputation || r.problem == SenderProblem::Authentication)
            domains.insert(r.domain);
    // Counts distinct receiving domains, so two refusals from one domain under different codes
    // still give an empty verdict.
    if (domains.size() < 2) return {};
    return std::to_string(domains.size()) +
           " receiving domains refused letters for the sender's reputation or authentication: the problem is "
           "the sending domain or server, not the subscribers.";
}

std::string BounceDetail::line() const {
    // An empty status prints as "-", and the server's words are added only when present.
    return cause + " " + address + " " + (status.empty() ? "-" : status) + (text.empty() ? "" : " " + text);
}

// in_ is declared before client_, so it is already initialised when the client is built from
// in_.mailbox.
BounceCheck::BounceCheck(BounceInputs inputs, const std::atomic<bool>* cancel)
    : in_(std::move(inputs)), client_(std::make_unique<MailboxClient>(in_.mailbox, in_.limits, cancel)) {}

BounceCheck::~BounceCheck() = default;

void BounceCheck::read(const std::function<void(std::size_t, std::size_t)>& progress) {
    // Thrown before any journal or file is read.
    if (!in_.mailbox.isSet()) throw MailboxError("the profile has no bounce mailbox; set one first");
    BounceCheckState st;
    std::string scratch;
    for (const std::string& a : in_.suppressed) st.suppressed.insert(ToLowerAscii(a));
    // Who each send reached: the newest send of an address wins.
    ForEachJournal(in_.folder, in_.profileId, [&](const std::string& path, const JournalContent& j) {
        BounceCheckState::Tagged* tagged = nullptr;
        const std::string senderDomain = DomainOf(j.letter.message.replyEmail);
        // Recorded even when the letter has no tag.
        st.senderOfJournal[path] = senderDomain;
        if (!j.letter.idTag.empty()) {
            tagged = &st.tagged[j.letter.idTag];
            *tagged = {path, std::vector<std::string>(j.recipients.size()), senderDomain};
        }
        for (std::size_t k = 0; k < j.recipients.size(); ++k) {
            const auto& last = j.last[k];
            const OneAddress one = ParseOneAddress(JournalEntry(j, k, scratch));
            if (!one.ok) continue;
            if (tagged && last &&
                (last->kind == Outcome::Sent || last->kind == Outcome::Unknown || last->kind == Outcome::Attempt))
                tagged->addresses[k] = ToLowerAscii(one.address);
        }
        // Bounces the journal already holds, so they are not noted again.
        for (const JournalBounce& b : j.bounces) st.noted.insert({path, b.index, b.key});
    });
    // The soft bounces still within the window.
    Lines lines;
    ReadLinesIfExists(in_.folder.file(SoftBounceFileName(in_.profileId)), lines);
    // Days to seconds: 30 days is 2,592,000 s. An entry exactly that old fails the strict test and
    // is dropped.
    const std::int64_t window = static_cast<std::int64_t>(in_.mailbox.softDays) * 86400;
    for (const std::string& line : lines) {
        Lines f;
        SplitByDelimiter(line + "\t", '\t', f);
        // Lines with fewer than four fields are skipped.
        if (f.size() < 4) continue;
        SoftEntry e{f[0], std::atoll(f[1].c_str()), f[2], f[3]};
        if (e.time > in_.now - window) st.soft.push_back(std::move(e));
    }
    std::set<std::string> seen;
    // Only POP3 needs this file; IMAP messages are marked on the server in record().
    if (in_.mailbox.protocol == "pop3") {
        Lines seenLines;
        ReadLinesIfExists(in_.folder.file(SeenMailFileName(in_.profileId)), seenLines);
        seen.insert(seenLines.begin(), seenLines.end());
    }
    std::string reportKey;
    try {
        reportKey = ReportKeyOf(in_.folder, in_.profileId);
    } catch (const FileError&) {
        // Without the key no report can be tied to a letter: every one is listed for review.
    }

    // POP3 lists what was read before too: those are passed over, and do not count against the
    // run's bound.
    std::vector<std::string> ids = client_->list(in_.mostMessages + seen.size());
    ids.erase(std::remove_if(ids.begin(), ids.end(), [&](const std::string& id) { return seen.count(id) > 0; }),
              ids.end());
    // For example, 130 new ids with a bound of 100 leave 30 for the next run. Exactly 100 sets
    // left to 1, because the mailbox may hold more.
    if (ids.size() > in_.mostMessages) {
        counts_.left = ids.size() - in_.mostMessages;
        ids.resize(in_.mostMessages);
    } else if (ids.size() == in_.mostMessages && in_.mostMessages > 0) {
        counts_.left = 1;  // there may be more: the next run reads them
    }
    const std::string date = FormatRecordDate(TimePoint(std::chrono::seconds(in_.now)));
    // Each address enters toSuppress_ once per run, however many reports name it.
    std::unordered_set<std::string> suppressing;
    // Sender refusals are grouped by receiving domain, status and problem overall, and by journal,
    // domain and status per send.
    std::map<std::tuple<std::string, std::string, SenderProblem>, SenderRefusal> refusals;
    std::map<std::tuple<std::string, std::string, std::string>, SenderRefusal> perJournal;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        std::string bytes;
        try {
            bytes = client_->fetch(ids[i]);
        } catch (const MailboxError& e) {
            // Only an oversized message is set aside. Any other mailbox error ends read(), and
            // nothing is written because record() is not reached.
            if (std::string(e.what()).find("larger than") == std::string::npos) throw;
            ++counts_.failed;  // set aside, out of the way of the next check
            setAside_.push_back(ids[i]);
            continue;
        }
        // Counts every fetched message, including those that then fail to parse.
        ++counts_.messages;
        BounceReport r;
        try {
            r = ReadBounce(bytes);
        } catch (const std::exception&) {
            // Whatever one report does, the others are read.
            ++counts_.failed;
            setAside_.push_back(ids[i]);
            continue;
        }
        // Called only for parsed messages, so the progress count can skip numbers.
        if (progress) progress(i + 1, ids.size());
        if (r.kind == BounceKind::NotABounce) {
            // Somebody's own mail (a reply, a question): not ours to touch.
            ++counts_.other;
            leftAlone_.push_back(ids[i]);
            // Reading it marked it read; it goes back to the state it had, at once, so that
            // neither a dry run nor a check that stops half-way leaves it looking read.
            client_->leaveUnread({ids[i]});
            continue;
        }
        // Auto replies and every report, attributed or not, are marked handled in record().
        handled_.push_back(ids[i]);
        if (r.kind == BounceKind::AutoReply) {
            ++counts_.autoReplies;
            continue;
        }
        const std::string key = KeyOf(r, bytes);
        // The letter this report proves it is about: a Message-ID or VERP sender of ours, signed
        // for the recipient at its place in the send. A report that names addresses must name
        // that recipient among them, so that a genuine report replayed for another address
        // moves nobody.
        std::vector<std::string> named;
        // Empty, sender-side and redacted addresses cannot contradict the signed recipient, so
        // they are left out.
        for (const BouncedRecipient& rc : r.recipients)
            if (!rc.address.empty() && rc.cause != BounceCause::Sender && !LooksRedacted(rc.address))
                named.push_back(rc.address);
        const BounceCheckState::Tagged* letterOf = nullptr;
        std::size_t place = 0;
        std::string why = reportKey.empty() ? "no key to check our signature" : "it carries no signature of ours";
        // The Message-ID tag is tried before the VERP tag, and the first that passes every test
        // wins. Each failure overwrites why, so the last reason is the one shown.
        for (const MessageTag& t : {TagOfMessageId(r.returnedMessageId), TagOfVerp(r.reportedTo)}) {
            if (!t.ok) continue;
            auto it = st.tagged.find(t.tag);
            if (it == st.tagged.end() || t.place >= it->second.addresses.size()) {
                why = "it names no send of this profile";
                continue;
            }
            // Empty for a place whose letter was not recorded as sent.
            const std::string& to = it->second.addresses[t.place];
            if (!TagSignedFor(t, to, reportKey)) {
                why = "its signature does not hold (altered, or a letter sent before letters were signed)";
                continue;
            }
            if (!named.empty() && std::find(named.begin(), named.end(), to) == named.end()) {
                why = "it names another address than the letter it returns";
                continue;
            }
            letterOf = &it->second;
            place = t.place;
            break;
        }
        const std::string signedTo = letterOf ? letterOf->addresses[place] : std::string();
        bool anyDead = false, anyComplaint = false, anySoft = false, anySender = false, anyDelayed = false;
        const BouncedRecipient* failure = nullptr;  // the failed recipient this report is about
        for (const BouncedRecipient& rc : r.recipients) {
            if (rc.cause == BounceCause::Sender) {
                // The sender's problem: shown to the sender, counted against nobody.
                anySender = true;
                // Prefers the signed recipient's domain, then the address the report gives.
                const std::string& named1 = !signedTo.empty() ? signedTo : rc.address;
                const std::string domain = named1.empty() ? std::string("(unknown)") : DomainOf(named1);
                const std::string code = !rc.status.empty() ? rc.status : "";
                const std::string journal = letterOf ? letterOf->path : "";
                std::string senderDomain = letterOf ? letterOf->senderDomain : "";
                // Falls back to the domain of the returned letter's From when the send is not
                // known.
                if (senderDomain.empty()) senderDomain = DomainOf(r.returnedFrom);
                SenderRefusal& g = refusals[{domain, code, rc.problem}];
                // The first refusal of a group fixes its fields and example; later ones only add
                // to letters.
                if (g.letters == 0) g = {domain, code, rc.problem, 0, senderDomain, rc.diagnostic};
                ++g.letters;
                if (!journal.empty()) {
                    // Only attributed refusals are written to a journal.
                    SenderRefusal& pj = perJournal[{journal, domain, code}];
                    if (pj.letters == 0) pj = {domain, code, rc.problem, 0, senderDomain, rc.diagnostic};
                    ++pj.letters;
                }
                details_.push_back({"sender", named1.empty() ? std::string("-") : named1, code,
                                    SmtpCodeIn(rc.diagnostic), rc.diagnostic});
                continue;
            }
            if (rc.cause == BounceCause::Delayed) {
                anyDelayed = true;
                continue;
            }
            // Takes the first failed recipient, then switches to the signed one if listed: with
            // [b@x dead, a@x mailbox] and a@x signed, a@x is the failure.
            if (!failure || (!signedTo.empty() && rc.address == signedTo)) failure = &rc;
        }
        // A sender refusal outweighs a delay; a report with neither adds to no counter except
        // messages.
        if (!failure) {
            if (anySender)
                ++counts_.senderSide;
            else if (anyDelayed)
                ++counts_.delayed;
            continue;
        }
        const BouncedRecipient& rc = *failure;
        ReportSummary summary{r.kind == BounceKind::Complaint ? "complaint" : "bounce",
                              std::string(CauseWord(rc.cause)),
                              {},
                              letterOf != nullptr,
                              letterOf ? std::string() : why};
        // Names are deduplicated in report order, and the review entry takes the same list.
        if (!letterOf) {
            // Shown, never acted on: the user decides.
            ++counts_.unattributed;
            std::vector<std::string> addresses;
            for (const std::string& a : named)
                if (std::find(addresses.begin(), addresses.end(), a) == addresses.end()) addresses.push_back(a);
            summary.addresses = addresses;
            reports_.push_back(std::move(summary));
            review_.push_back(
                {key, in_.now, std::string(CauseWord(rc.cause)), rc.status, std::move(addresses), why, rc.diagnostic});
            continue;
        }
        const std::string& address = signedTo;
        summary.addresses = {address};
        reports_.push_back(std::move(summary));
        details_.push_back(
            {std::string(CauseWord(rc.cause)), address, rc.status, SmtpCodeIn(rc.diagnostic), rc.diagnostic});
        const std::string& journal = letterOf->path;
        const std::size_t index = place;
        const bool suppress = SuppressesAtOnce(rc.cause);
        // The (journal, index, key) triple makes a re-read report add no second journal line.
        if (st.noted.insert({journal, index, key}).second) {
            // Mailbox, Transient and Other causes are all noted as "soft".
            const std::string kind = rc.cause == BounceCause::Complaint ? "complaint" : suppress ? "hard" : "soft";
            notes_.push_back({journal, JournalBounce{index, in_.now, rc.status, suppress, kind, rc.diagnostic, key}});
        }
        std::string reason;
        if (rc.cause == BounceCause::Complaint) {
            anyComplaint = true;
            reason = "complained (marked as spam)";
        } else if (rc.cause == BounceCause::DeadAddress) {
            anyDead = true;
            reason = "bounced: " + (rc.status.empty() ? std::string() : rc.status + " ") + rc.diagnostic;
        } else {
            anySoft = true;
            // Soft bounces count once per send: several reports about one letter, or about
            // letters of one send, are one.
            const std::string softKey = "send:" + JournalName(journal);
            // A second report about the same send for this address adds no new entry.
            const bool known = std::any_of(st.soft.begin(), st.soft.end(), [&](const SoftEntry& e) {
                return e.address == address && e.key == Clean(softKey);
            });
            if (!known) st.soft.push_back({address, in_.now, rc.status, Clean(softKey)});
            // Counts distinct sends in the window. With a softLimit of 3 and earlier entries for
            // send:a and send:b, a bounce from send:c reaches 3 and sets a reason.
            std::set<std::string> sends;
            for (const SoftEntry& e : st.soft)
                if (e.address == address) sends.insert(e.key);
            const auto n = static_cast<long>(sends.size());
            if (n >= in_.mailbox.softLimit)
                reason = std::to_string(n) + " soft bounces in " + std::to_string(in_.mailbox.softDays) +
                         " days, the last: " + rc.status + (rc.diagnostic.empty() ? "" : " " + rc.diagnostic);
        }
        // Skipped when there is no reason, when the address is already suppressed, or when it was
        // queued earlier in this run.
        if (!reason.empty() && !st.suppressed.count(address) && suppressing.insert(address).second)
            toSuppress_.push_back({address, date, Clean(Trim(reason))});
        // Only one of these flags can be set, because a single failure is judged per report.
        if (anyComplaint) {
            ++counts_.complaints;
        } else if (anyDead) {
            ++counts_.hard;
        } else if (anySoft) {
            ++counts_.soft;
        }
    }
    counts_.suppressed = toSuppress_.size();
    // Old entries still in the window plus new ones; entries older than the window vanish when the
    // file is rewritten.
    for (const SoftEntry& e : st.soft)
        softLines_.push_back(e.address + "\t" + std::to_string(e.time) + "\t" + Clean(e.status) + "\t" + e.key);
    for (auto& [k, g] : refusals) refusals_.push_back(std::move(g));
    // stable_sort keeps map order (domain, status, problem) among groups with equal letters.
    std::stable_sort(refusals_.begin(), refusals_.end(),
                     [](const SenderRefusal& a, const SenderRefusal& b) { return a.letters > b.letters; });
    for (auto& [k, g] : perJournal) journalRefusals_.push_back({std::get<0>(k), std::move(g)});
}

void BounceCheck::record() {
    const DataFolder& f = in_.folder;
    // Replaces the whole file with the pruned list.
    WriteLines(f.file(SoftBounceFileName(in_.profileId)), softLines_, FileAccess::Private);
    std::map<std::string, std::vector<JournalBounce>> byJournal;
    for (const auto& [path, b] : notes_) byJournal[path].push_back(b);
    std::map<std::string, std::vector<SenderRefusal>> refusedByJournal;
    for (const auto& [path, g] : journalRefusals_) refusedByJournal[path].push_back(g);
    std::set<std::string> paths;
    for (const auto& [path, b] : byJournal) paths.insert(path);
    for (const auto& [path, g] : refusedByJournal) paths.insert(path);
    // Each journal is opened once, for both its bounce notes and its sender refusals.
    for (const std::string& path : paths) {
        SendJournal journal(path);
        for (const JournalBounce& b : byJournal[path]) journal.bounce(b);
        for (const SenderRefusal& g : refusedByJournal[path])
            journal.senderRefusal(g.domain, g.status, g.letters, g.text());
    }
    AddToReview(f, in_.profileId, review_);
    // The mailbox is touched last, so a failure in the writes above leaves the messages to be read
    // again, and report keys stop double counting.
    if (in_.mailbox.protocol == "pop3") {
        Lines seen;
        ReadLinesIfExists(f.file(SeenMailFileName(in_.profileId)), seen);
        seen.insert(seen.end(), handled_.begin(), handled_.end());
        // People's own mail stays on the server as it is; remembered so that it is read once.
        seen.insert(seen.end(), leftAlone_.begin(), leftAlone_.end());
        // A message that could not be read is remembered too: it is counted and named once.
        seen.insert(seen.end(), setAside_.begin(), setAside_.end());
        WriteLines(f.file(SeenMailFileName(in_.profileId)), seen, FileAccess::Private);
    } else {
        // Left-alone mail is not passed here; read() already restored it to unread.
        client_->markHandled(handled_);
        client_->setAside(setAside_);
    }
}

}  // namespace listora
