/*
 * Prepares and runs a mailing: it checks that a send can start, settles which recipients get a
 * letter, builds each recipient's personalised message on demand, and hands the rest to a SendFeed
 * driven by RunSmtpPool over one server or a pool. RunSend's order matters: the audience is
 * settled, then entries are settled before the rest is queued, then the pool runs, and only after
 * it returns are waiting retries given up and the outcome read from the feed. TestLetter feeds
 * both RunTestSend and SampleLetterBytes, so a test shows what the real letters carry.
 */
#include "core/send/send_job.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>

#include "core/letter/message_tags.h"
#include "core/letter/personalise.h"
#include "core/send/send_feed.h"
#include "core/smtp/smtp_client.h"
#include "core/store/post_unit.h"
#include "core/store/site_keys.h"
#include "core/text/address.h"
#include "core/text/string_index.h"

namespace listora {

namespace {

std::string TokenFor(const SendRequest& r, std::string_view email) {
    // With no link secret the token is empty, so every token tag in the letter is replaced by
    // nothing.
    return r.linkSecret.empty() ? std::string() : UnsubscribeToken(r.linkSecret, r.profileId, email);
}

// The recipient's token and whole unsubscribe link in place of their tags.
std::string ReplaceLinkTags(std::string body, std::string_view token, std::string_view link, bool html) {
    // The token tag is replaced before the link goes in, so text inside the link is never itself
    // taken for a token tag; only the link is HTML-escaped, and only in an HTML body.
    body = ReplaceAll(std::move(body), kUnsubscribeTokenTag, token);
    return ReplaceAll(std::move(body), kUnsubscribeUrlTag, html ? EscapeHtml(std::string(link)) : std::string(link));
}

TMailUnit BaseUnit(const SendRequest& r, const MessageTemplate& t) {
    // Every message shares these fields; per-recipient parts are added later by the build step in
    // RunSend.
    TMailUnit u;
    u.FromAddress = r.message.replyEmail;
    // A letter without a reply name shows the reply address as the sender's name.
    u.FromName = r.message.replyName.empty() ? r.message.replyEmail : r.message.replyName;
    u.Subject = r.message.subject;
    u.Body = t.body;
    u.ContentType = t.contentType;
    u.TextBody = t.text;
    u.Pictures = t.pictures;
    u.ListId = ListIdOf(r.profileId, u.FromAddress);
    return u;
}

// One recipient's letter: the body (and an HTML letter's text) with the record's fields and the
// link in place of their tags.
struct PersonalBodies {
    std::string body, text;
};
PersonalBodies Personalised(const MessageTemplate& t, const SendRequest& r, const RPostUnit& record,
                            std::string_view token, std::string_view link) {
    // Only the exact content type "text/html" counts as HTML; the text part is always personalised
    // as plain text, so it is never escaped.
    const bool html = t.contentType == "text/html";
    PersonalBodies p;
    p.body = ReplaceLinkTags(Personalise(t.body, r.structure, record, html), token, link, html);
    // An empty text part stays empty rather than being personalised.
    if (!t.text.empty()) p.text = ReplaceLinkTags(Personalise(t.text, r.structure, record, false), token, link, false);
    return p;
}

// Each picture as the page names it, with why it cannot go ("gone.png (not there)").
std::string MissingPicturesText(const std::vector<std::string>& missing) {
    // For {"gone.png (not there)"} this gives "the HTML page names a picture the letter cannot
    // carry: gone.png (not there). Mend it, or take it out of the page"; it starts lower case and
    // ends without a full stop, which MissingPicturesProblem adds.
    std::string names;
    for (const std::string& m : missing) names += (names.empty() ? "" : ", ") + m;
    const bool one = missing.size() == 1;
    return "the HTML page names " + std::string(one ? "a picture" : "pictures") + " the letter cannot carry: " + names +
           ". Mend " + (one ? "it" : "them") + ", or take " + (one ? "it" : "them") + " out of the page";
}

}  // namespace

SendCheck CheckSend(SendList list, bool test, std::size_t listSize, std::size_t checkedRows,
                    const SmtpServerList& servers, const CurrentMessage& m, bool needServer) {
    // The checks run in order and the first that fails gives its message key; a test send skips
    // the list checks, and the server check applies only when `needServer` is set.
    const bool subs = list == SendList::Subscribers;
    if (!test) {
        if (listSize == 0) return {subs ? "msg-Letter08" : "msg-Import06"};
        if (checkedRows == 0) return {subs ? "msg-Letter09" : "msg-Import07"};
    }
    if (needServer && servers.empty()) return {"msg-Letter04", SendFollowUp::ServerList};
    if (m.mode.empty()) return {"msg-Letter05", SendFollowUp::PrepareMessage};
    if (m.replyEmail.empty()) return {"msg-Letter01", SendFollowUp::LetterSettings};
    if (m.subject.empty()) return {"msg-Letter02", SendFollowUp::LetterSettings};
    return {};
}

std::vector<RSMTPHost> ServersOf(const SendRequest& r) {
    // An empty pool means a single send through `r.server`, so the result never has zero servers.
    return r.pool.empty() ? std::vector<RSMTPHost>{r.server} : r.pool;
}

std::vector<RSMTPHost> SendPool(const SmtpServerList& servers) {
    std::vector<RSMTPHost> pool;
    for (std::size_t i = 0; i < servers.size(); ++i)
        if (RSMTPHost h = servers.at(i); h.useInSends) pool.push_back(std::move(h));
    if (pool.empty()) pool.push_back(ChooseServer(servers));
    return pool;
}

std::string PoolText(const std::vector<RSMTPHost>& pool) {
    int weights = 0;
    // A weight below 1 counts as 1 for the share, though the text shows the weight as set. Shares
    // use integer division: weights 2 and 1 give 66 % and 33 %, which can sum below 100.
    for (const RSMTPHost& h : pool) weights += std::max(1, h.weight);
    std::string text;
    for (const RSMTPHost& h : pool) {
        if (!text.empty()) text += ", ";
        text += ServerName(h);
        // A lone server is named without a weight or share.
        if (pool.size() > 1)
            text += " (weight " + std::to_string(h.weight) + ", " +
                    std::to_string(std::max(1, h.weight) * 100 / weights) + " %)";
    }
    return text;
}

RSMTPHost ChooseServer(const SmtpServerList& servers) {
    if (servers.empty()) return {};  // a letter is built before any server is set up (its preview)
    const std::ptrdiff_t def = servers.defaultIndex();
    // A negative default index means none is marked, so the first server is used.
    return servers.at(def >= 0 ? static_cast<std::size_t>(def) : 0);
}

SendAudience SettleAudience(const SendRequest& r) {
    const std::size_t total = r.recipients.size();
    SendAudience a;
    a.settled.assign(total, Outcome::NotTried);
    a.reasons.resize(total);
    a.addresses.resize(total);
    // Matching is case-insensitive for ASCII, and skip lines are trimmed before they are indexed.
    // As with subscriberEmails below, the index holds views, so every trimmed copy is stored
    // before the first insert and no later growth moves strings under it.
    StringIndex skip(r.skip.size(), StringIndex::Case::IgnoreAscii);
    Lines skipTrimmed;
    skipTrimmed.reserve(r.skip.size());
    for (const std::string& s : r.skip) skipTrimmed.push_back(Trim(s));
    for (const std::string& s : skipTrimmed) skip.insert(s);
    StringIndex seen(total, StringIndex::Case::IgnoreAscii);
    std::string scratch;
    // First pass: an entry that does not parse as exactly one address is settled at once and takes
    // no part in the skip or repeat checks.
    for (std::size_t k = 0; k < total; ++k) {
        // A subscriber record carries its address in field 1; a text list line is parsed whole.
        const std::string_view entry = r.list == SendList::Subscribers ? PostUnitFieldValue(r.recipients[k], 1, scratch)
                                                                       : std::string_view(r.recipients[k]);
        OneAddress one = ParseOneAddress(entry);
        if (!one.ok) {
            a.settled[k] = Outcome::NotOneAddress;
            a.reasons[k] = kNotOneAddress;
            ++a.notOneAddress;
            continue;
        }
        a.addresses[k] = std::move(one.address);
    }
    // The skip list first: an address that left is skipped as such however often it stands.
    for (std::size_t k = 0; k < total; ++k) {
        if (a.settled[k] != Outcome::NotTried) continue;
        if (skip.find(a.addresses[k]) != StringIndex::kMissing) {
            a.settled[k] = Outcome::Skipped;
            a.reasons[k] = "unsubscribed or suppressed";
            ++a.left;
        } else if (!seen.insert(a.addresses[k]).second) {
            a.settled[k] = Outcome::Skipped;
            a.reasons[k] = "repeated address";
            ++a.repeated;
        } else {
            ++a.toSend;
        }
    }
    return a;
}

SendOutcome RunSend(const SendRequest& r, const SendProgressFn& progress, const std::atomic<bool>* stop) {
    const MessageTemplate tmpl = BuildTemplate(r.message, r.login, r.profileId);
    const std::size_t total = r.recipients.size();
    // `places` maps an entry to the recipient's place in the list; entries beyond it use their own
    // index.
    auto placeOf = [&](std::size_t k) { return k < r.places.size() ? r.places[k] : k; };
    // Who gets a message is settled before the first one goes.
    const SendAudience audience = SettleAudience(r);
    const std::vector<std::string>& addresses = audience.addresses;

    // What every message shares is prepared once (the pictures encoded once); entry k adds its
    // address, name, bodies and link.
    const TMailUnit base = BaseUnit(r, tmpl);
    const std::vector<RSMTPHost> servers = ServersOf(r);
    // All servers share the first server's agent name, because the factory is built once for the
    // whole send.
    MimeInput shared{
        base.FromAddress, base.FromName, {}, base.Subject, {}, base.ContentType, servers.front().agentName, {}, {}};
    shared.pictures = base.Pictures;
    shared.listId = base.ListId;
    const MessageFactory factory(std::move(shared));
    // A text list's lines are personalised too: with the subscriber's record where the address is
    // a subscriber's, else with the line's name.
    StringIndex subscriberIndex(0, StringIndex::Case::IgnoreAscii);
    // Filled in full before any insert, so the index's views stay valid.
    Lines subscriberEmails;                // the index holds views of these
    std::vector<std::size_t> firstRecord;  // by the index's id: the first record with the address
    if (r.list != SendList::Subscribers && r.subscriberRecords) {
        subscriberEmails.reserve(r.subscriberRecords->size());
        std::string scratch;
        for (const std::string& line : *r.subscriberRecords)
            subscriberEmails.emplace_back(Trim(PostUnitFieldValue(line, 1, scratch)));
        for (std::size_t i = 0; i < subscriberEmails.size(); ++i)
            if (subscriberIndex.insert(subscriberEmails[i]).second) firstRecord.push_back(i);
    }
    auto listRecord = [&](std::size_t k) {
        // A text line whose address matches a subscriber uses that subscriber's whole record;
        // otherwise the name comes from the line itself.
        const std::uint32_t id = subscriberIndex.find(addresses[k]);
        if (id != StringIndex::kMissing) return TextToPostUnit((*r.subscriberRecords)[firstRecord[id]]);
        return RecordOfListLine(r.recipients[k], nullptr);
    };
    const bool tagsInSubject = SubjectHasTags(r.message.subject);
    auto build = [&](std::size_t k, std::size_t relay) {
        const std::size_t place = placeOf(k);
        // Without an id tag there is no message-id local part and no VERP sender; VERP also
        // depends on the setting of the server the letter goes through.
        const std::string idLocal =
            r.idTag.empty() ? std::string() : MessageIdLocal(r.idTag, place, addresses[k], r.reportKey);
        const std::string envelope = servers[relay].verp && !r.idTag.empty()
                                         ? VerpSender(base.FromAddress, r.idTag, place, addresses[k], r.reportKey)
                                         : std::string();
        const RPostUnit record = r.list == SendList::Subscribers ? TextToPostUnit(r.recipients[k]) : listRecord(k);
        // For subscribers the token is made from the record's email field as stored; for text
        // lists from the parsed address.
        const std::string token = TokenFor(r, r.list == SendList::Subscribers ? record.email : addresses[k]);
        const std::string link = UnsubscribeUrl(r.scriptUrl, r.login, r.profileId, addresses[k], token);
        const PersonalBodies bodies = Personalised(tmpl, r, record, token, link);
        const std::string unsubscribe = r.message.listUnsubscribe ? link : "";
        // The subject is personalised only when it has tags; otherwise this stays empty and the
        // shared subject applies.
        const std::string subject =
            tagsInSubject ? PersonaliseSubject(r.message.subject, r.login, r.profileId, r.structure, record) : "";
        const std::string name = WithoutControlCharacters(Trim(record.name));
        return PrepareMessage(factory, base.FromAddress,
                              {addresses[k], name, bodies.body, bodies.text, unsubscribe, idLocal, subject}, k,
                              envelope);
    };

    SendFeedSettings settings;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const RSMTPHost& h = servers[i];
        RelaySettings relay;
        relay.name = ServerName(h);
        relay.weight = h.weight;
        relay.rate = h.rate;
        relay.maxPerHour = h.maxPerHour;
        relay.maxPerDay = h.maxPerDay;
        // A single server uses the send's own earlier sends for its caps; pool servers use theirs
        // by index, and a server without an entry starts with none.
        relay.earlierSends = r.pool.empty()                  ? r.earlierSends
                             : i < r.poolEarlierSends.size() ? r.poolEarlierSends[i]
                                                             : std::vector<std::int64_t>{};
        settings.relays.push_back(std::move(relay));
    }
    settings.retryWaits = r.retryWaits;
    settings.retryWithin = r.retryWithin;
    SendFeed feed(total, std::move(settings), build, r.time ? *r.time : SystemTime());
    // Callbacks receive the list place, not the feed's entry index.
    if (r.onOutcome) feed.onReport([&](std::size_t k, const RecipientOutcome& o) { r.onOutcome(placeOf(k), o); });
    if (r.onAttempt) feed.onAttempt([&](std::size_t k, std::size_t relay) { r.onAttempt(placeOf(k), relay); });
    feed.onRelays(r.onRelays);
    feed.onConnections(r.onConnections);
    feed.onRetryWait(r.onRetryWait);
    feed.onProgress(progress);
    feed.stopWith(stop);

    for (std::size_t k = 0; k < total; ++k)
        if (audience.settled[k] != Outcome::NotTried) feed.settleBefore(k, audience.settled[k], audience.reasons[k]);
    feed.queueTheRest();
    // A letter with a hole where a picture should be goes to nobody (the checks say so before).
    if (!tmpl.missingPictures.empty()) feed.refuseAll(MissingPicturesText(tmpl.missingPictures));

    ClientStats stats;
    int limit = 0;
    if (feed.toSend() > 0 && tmpl.missingPictures.empty()) {
        // A server with a blank host refuses every entry rather than starting the pool.
        const bool hosts =
            std::all_of(servers.begin(), servers.end(), [](const RSMTPHost& h) { return !Trim(h.host).empty(); });
        if (!hosts) {
            feed.refuseAll("the SMTP server has no host");
        } else {
            std::vector<PoolServer> pool;
            for (std::size_t i = 0; i < servers.size(); ++i) {
                // Each server gets between 1 and 8 connections, and never more than there are
                // letters to send; `limit` sums them for the outcome.
                const int connections = std::max(1, std::min<int>(servers[i].connections, 8));
                const int n = static_cast<int>(std::min<std::size_t>(connections, feed.toSend()));
                limit += n;
                pool.push_back({servers[i], n, &feed.relay(i)});
            }
            stats = RunSmtpPool(pool, r.transport);
        }
    }
    // Runs after the pool returns, so retries still waiting when the send ended are counted and
    // left refused.
    const std::size_t gaveUp = feed.giveUpRetries();

    SendOutcome out;
    out.counts = feed.counts();
    // With several servers the feed's count of open connections across the pool is used; with one,
    // the client's own.
    out.peakConnections = servers.size() > 1 ? feed.peakConnections() : stats.peakOpen;
    out.connectionLimit = limit;
    if (servers.size() > 1) {
        out.relays = feed.relayStates();
        if (r.onRelays) r.onRelays(out.relays);  // how each ended
    }
    out.stoppedBecause = feed.stoppedBecause();
    out.pausedUntil = feed.pausedUntil();
    out.retried = feed.retried();
    // A stop counts only when it left something unsent: addresses still waiting to be retried, or
    // entries never tried.
    out.stopped = stop && stop->load() && (gaveUp > 0 || out.counts.notTried > 0);
    std::string scratch;
    for (std::size_t k = 0; k < total; ++k) {
        const Outcome o = feed.outcomes()[k];
        // Failures list unparsable, temporarily refused and permanently refused entries, each with
        // its address field or whole line as given.
        if (o != Outcome::NotOneAddress && o != Outcome::Temporary && o != Outcome::Permanent) continue;
        const std::string& line = r.recipients[k];
        out.failures.emplace_back(r.list == SendList::Subscribers ? PostUnitFieldValue(line, 1, scratch)
                                                                  : std::string_view(line));
    }
    return out;
}

RPostUnit RecordOfListLine(std::string_view line, const Lines* subscribers) {
    const OneAddress one = ParseOneAddress(line);
    // The subscriber list is searched in order and the first record whose trimmed address matches,
    // ignoring case, wins.
    if (subscribers && one.ok) {
        std::string scratch;
        for (const std::string& record : *subscribers)
            if (EqualsIgnoreCase(Trim(PostUnitFieldValue(record, 1, scratch)), one.address))
                return TextToPostUnit(record);
    }
    RPostUnit record;
    // A line that does not parse keeps its trimmed text as the address and an empty name.
    record.email = one.ok ? one.address : Trim(line);
    record.name = one.name;
    return record;
}

TMailUnit TestLetter(const SendRequest& r, const std::string& to, const RPostUnit& sample) {
    const MessageTemplate tmpl = BuildTemplate(r.message, r.login, r.profileId);
    // A test letter with missing pictures is refused outright; RunTestSend returns this text as
    // its answer.
    if (!tmpl.missingPictures.empty()) throw MailError(MissingPicturesText(tmpl.missingPictures));
    TMailUnit unit = BaseUnit(r, tmpl);
    unit.ToAddress = to;
    unit.Subject = PersonaliseSubject(r.message.subject, r.login, r.profileId, r.structure, sample);
    // The tags show the sample's fields, but the link must unsubscribe nobody when the tester (or
    // the tester's mail program) follows it: its token names no address, and the script answers it
    // with a page that says it is a test. Without a link secret it names the tester's own address.
    const OneAddress tester = ParseOneAddress(to);
    const std::string token = r.linkSecret.empty() ? std::string() : TestUnsubscribeToken(r.linkSecret, r.profileId);
    const std::string link =
        UnsubscribeUrl(r.scriptUrl, r.login, r.profileId, tester.ok ? tester.address : Trim(to), token);
    PersonalBodies bodies = Personalised(tmpl, r, sample, token, link);
    unit.Body = std::move(bodies.body);
    unit.TextBody = std::move(bodies.text);
    // The test message carries the header the real ones carry, so that it shows what they do.
    if (r.message.listUnsubscribe) unit.ListUnsubscribe = link;
    return unit;
}

std::string RunTestSend(const SendRequest& r, const std::string& to, const RPostUnit& sample, std::string* messageId) {
    try {
        // SendMail returning false is reported as a missing host; any MailError's text is returned
        // instead, and an empty string means the letter went.
        if (!SendMail(r.server, TestLetter(r, to, sample), r.transport, messageId))
            return "the SMTP server has no host";
    } catch (const MailError& e) {
        return e.what();
    }
    return {};
}

std::string SampleLetterBytes(const SendRequest& r, const std::string& to, const RPostUnit& sample) {
    TMailUnit unit = TestLetter(r, to, sample);
    // Addressed as the subscriber's own letter is, when it goes to the subscriber's address.
    const OneAddress one = ParseOneAddress(to);
    // Otherwise the sample letter carries no recipient name.
    if (one.ok && EqualsIgnoreCase(one.address, Trim(sample.email)))
        unit.ToName = WithoutControlCharacters(Trim(sample.name));
    // The message itself, as a mail program stores it (not yet in the SMTP DATA form).
    MimeInput shared{
        unit.FromAddress, unit.FromName, {}, unit.Subject, {}, unit.ContentType, r.server.agentName, {}, {}};
    shared.pictures = unit.Pictures;
    shared.listId = unit.ListId;
    return MessageFactory(std::move(shared))
        .build({unit.ToAddress, unit.ToName, unit.Body, unit.TextBody, unit.ListUnsubscribe, {}, {}})
        .data;
}

std::string ListIdOf(std::string_view profileId, std::string_view fromAddress) {
    std::string label;
    for (char c : profileId)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') label += static_cast<char>(std::tolower(c));
    const std::size_t at = fromAddress.rfind('@');
    std::string domain;
    for (char c : at == std::string_view::npos ? std::string_view() : fromAddress.substr(at + 1))
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')
            domain += static_cast<char>(std::tolower(c));
    // A profile id with no usable character gives no List-Id at all.
    if (label.empty()) return {};
    if (domain.empty()) domain = "listora.invalid";
    // The shown part is the raw profile id, cut to its first 64 bytes.
    return std::string(profileId.substr(0, 64)) + " <" + label + "." + domain + ">";
}

bool LetterHasUnsubscribeLink(const CurrentMessage& m) {
    // An HTML letter is judged by its page, any other by its text body.
    return HasUnsubscribeLink(m.mode == "html" ? HtmlPageOf(m) : m.textBody);
}

std::string MissingPicturesProblem(const CurrentMessage& m) {
    if (m.mode != "html") return {};
    const MessageTemplate t = BuildTemplate(m, "", "");
    // An HTML letter with an empty body is taken as a page that cannot be read.
    if (t.body.empty())
        return "The HTML page " + m.htmlPath + " cannot be read, or is empty: choose it again in the message editor.";
    if (t.missingPictures.empty()) return {};
    std::string text = MissingPicturesText(t.missingPictures) + ".";
    // The shared text starts lower case; here it begins with a capital and ends with a full stop.
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace listora
