// The open profile and the script on the web site: merges of what a check brought, the delete
// and remove actions, and the suppression list.
#include "core/store/consent.h"
#include "core/store/post_unit.h"
#include "core/store/record_items.h"
#include "core/store/rows.h"
#include "core/store/site_keys.h"
#include "core/store/suppression.h"
#include "core/text/address.h"
#include "core/text/text_file.h"
#include "core/workspace.h"

namespace listora {

ScriptAccess Workspace::scriptAccess() const {
    return {openRecord_.scriptURL, openRecord_.login, openRecord_.password, openId_};
}

FormSource Workspace::formSource(const ProfileForm& form) const {
    return {form.scriptUrl, form.login, form.id, form.structure};
}

void Workspace::applyReceived(ReceiveKind kind, const Lines& items, InboxMerge& counts) {
    // What the site tells of each person's consent goes to the consent file, never into the lists.
    Lines plain;
    plain.reserve(items.size());
    for (const std::string& item : items) {
        if (kind == ReceiveKind::Subscribers) {
            RPostUnit r = TextToPostUnit(item);
            if (suppressed_.erased(r.email)) continue;  // a person erased on request comes back never
            std::vector<ConsentEvent> events = ConsentOfRecord(item, r.email);
            const bool told = events.front().when != kNoRecord || events.size() > 1;
            for (ConsentEvent& e : events) pendingConsent_.push_back(std::move(e));
            plain.push_back(told ? PostUnitToText(r) : item);
        } else {
            std::string address;
            std::vector<ConsentEvent> events = ConsentOfUnsubscription(item, address);
            if (suppressed_.erased(address)) continue;
            for (ConsentEvent& e : events) pendingConsent_.push_back(std::move(e));
            plain.push_back(item.substr(0, item.find(kItemSeparator)));
        }
    }
    const Lines fresh = CollectReceived(kind, plain);
    const std::string date = FormatRecordDate(env_.now());
    if (kind == ReceiveKind::Subscribers) {
        const SubscriberMerge m = MergeSubscriptions(subscribers, fresh);
        counts.subscribers.added += m.added;
        counts.subscribers.replaced += m.replaced;
        // A subscription through the site's form is a new opt-in by the person: it lifts a
        // suppression of the address, when it was made after the suppression. Both dates are
        // written "yyyy/mm/dd/hh:mm:ss", so their texts compare as the times do.
        auto isDate = [](std::string_view d) {
            return d.size() == 19 && d[4] == '/' && d[7] == '/' && d[10] == '/' && d[13] == ':' && d[16] == ':';
        };
        for (const std::string& record : fresh) {
            const RPostUnit r = TextToPostUnit(record);
            const SuppressedAddress* s = suppressed_.entry(r.email);
            if (!s || !isDate(r.date) || !isDate(s->date) || r.date <= s->date) continue;
            if (suppressed_.remove(r.email)) suppressionDirty_ = true;
        }
    } else {
        counts.unsubscribers += MergeUnsubscriptions(unsubscribers, fresh);
        // Whoever asked to leave stays suppressed after the entry is handled.
        for (const std::string& address : fresh)
            if (suppressed_.add(ToLowerAscii(address), date, kReasonUnsubscribed)) suppressionDirty_ = true;
    }
}

SubscriberMerge Workspace::mergeReceivedSubscribers() {
    if (received.empty()) return {};
    InboxMerge counts;
    changeLists([&](bool) { applyReceived(ReceiveKind::Subscribers, received, counts); });
    return counts.subscribers;
}

std::size_t Workspace::mergeReceivedUnsubscribers() {
    if (received.empty()) return 0;
    InboxMerge counts;
    changeLists([&](bool) { applyReceived(ReceiveKind::Unsubscribers, received, counts); });
    return counts.unsubscribers;
}

BatchSink Workspace::inboxSink(ReceiveKind kind) const {
    // Items the site sealed are opened on their way into the inbox; one sealed for a key this
    // profile lacks is kept aside, never dropped.
    SealKeys keys = LoadSealKeys(folder_, openId_);
    return [folder = folder_, id = openId_, kind, keys = std::move(keys)](const Lines& items) {
        Lines opened, unopened;
        opened.reserve(items.size());
        // An item may be sealed in parts joined by the character 3 (a subscription, then its
        // confirmation): each part is opened, and the texts joined the same way.
        auto open = [&keys](std::string_view item) -> std::optional<std::string> {
            std::string text;
            for (std::size_t start = 0;;) {
                const std::size_t end = item.find(kItemSeparator, start);
                const std::string_view part = item.substr(start, end == std::string_view::npos ? end : end - start);
                if (!LooksSealed(part)) return std::nullopt;
                std::optional<std::string> plain = OpenSealed(part, keys);
                if (!plain) return std::nullopt;
                if (!text.empty()) text += kItemSeparator;
                text += *plain;
                if (end == std::string_view::npos) break;
                start = end + 1;
            }
            for (char& c : text)
                if (c == '\r' || c == '\n' || c == '\0') c = ' ';
            return text;
        };
        for (const std::string& item : items) {
            if (!LooksSealed(item.substr(0, item.find(kItemSeparator)))) {
                opened.push_back(item);
            } else if (std::optional<std::string> text = open(item)) {
                opened.push_back(std::move(*text));
            } else {
                unopened.push_back(item);
            }
        }
        AppendDurably(folder, UnopenedFileName(id), unopened);
        AppendToInbox(folder, id, kind, opened);
    };
}

SiteErrands Workspace::siteErrands() const {
    SiteErrands errands;
    if (!profileOpen_) return errands;
    Lines read;
    errands.forget = ForgetRequests(folder_.dir(), openId_, &read);
    if (!errands.forget.empty()) {
        errands.told = [folder = folder_.dir(), id = openId_, read = std::move(read)] {
            // The site forgets twice without harm: what could not be taken out is told again.
            try {
                RemoveForgetRequests(folder, id, read);
            } catch (const FileError&) {
            }
        };
    }
    return errands;
}

std::size_t Workspace::unopenedCount() const {
    if (!profileOpen_) return 0;
    Lines lines;
    try {
        ReadLinesIfExists(folder_.file(UnopenedFileName(openId_)), lines);
    } catch (const FileError&) {
        return 0;  // only a count for a warning; the file itself is never touched here
    }
    return lines.size();
}

std::string Workspace::siteConfigLines() const {
    return ConfigFile(folder_, openId_, openRecord_.scriptURL);
}

SealKeys Workspace::setSealing(bool on) {
    return SetSealing(folder_, openId_, on);
}

Workspace::InboxMerge Workspace::mergeInboxes() {
    InboxMerge counts;
    if (!profileOpen_) return counts;
    prepareFolder();
    FolderLock lock(folder_.dir());
    refreshLocked(&counts);
    if (inboxesTaken_ || listsDirty_) saveLocked();
    return counts;
}

std::string Workspace::checkDeleteRows(const Lines& list, const std::vector<std::size_t>& rows) {
    if (list.empty()) return "msg-Subscr07";
    for (std::size_t row : rows)
        if (row < list.size()) return {};
    return "msg-Subscr05";
}

ListOutcome Workspace::deleteRowsAndSave(Lines& list, const std::vector<std::size_t>& rows) {
    if (std::string refusal = checkDeleteRows(list, rows); !refusal.empty()) return {refusal, {}, 0};
    std::vector<std::size_t> valid;
    for (std::size_t row : rows)
        if (row < list.size()) valid.push_back(row);
    const Lines picked = SelectedEntries(list, valid);
    std::size_t count = 0;
    changeLists([&](bool reloaded) { count = DeleteRows(list, reloaded ? RemapRows(picked, list) : valid); });
    return {{}, {}, count};
}

ListOutcome Workspace::deleteSelectedSubscribers(const std::vector<std::size_t>& rows) {
    return deleteRowsAndSave(subscribers, rows);
}

ListOutcome Workspace::deleteSelectedUnsubscribers(const std::vector<std::size_t>& rows) {
    return deleteRowsAndSave(unsubscribers, rows);
}

std::string Workspace::checkRemoveUnsubscribed(const std::vector<std::size_t>& rows) const {
    if (unsubscribers.empty()) return "msg-Subscr09";
    for (std::size_t row : rows)
        if (row < unsubscribers.size()) return {};
    return "msg-Subscr10";
}

ListOutcome Workspace::removeUnsubscribed(const std::vector<std::size_t>& rows) {
    if (std::string refusal = checkRemoveUnsubscribed(rows); !refusal.empty()) return {refusal, {}, 0};
    std::vector<std::size_t> valid;
    for (std::size_t row : rows)
        if (row < unsubscribers.size()) valid.push_back(row);
    const Lines picked = SelectedEntries(unsubscribers, valid);
    RemovalCounts counts;
    changeLists([&](bool reloaded) {
        const Lines addresses = reloaded ? SelectedEntries(unsubscribers, RemapRows(picked, unsubscribers)) : picked;
        counts = RemoveAddresses(subscribers, unsubscribers, addresses);
        // The entries go from the unsubscriber list; the addresses stay suppressed.
        const std::string date = FormatRecordDate(env_.now());
        for (const std::string& a : addresses)
            if (suppressed_.add(ToLowerAscii(Trim(a)), date, kReasonUnsubscribed)) suppressionDirty_ = true;
    });
    return {{}, {}, counts.subscribers};
}

std::size_t Workspace::suppress(const Lines& addresses, std::string_view reason, Lines* rejected) {
    std::size_t changed = 0;
    changeLists([&](bool) {
        const std::string date = FormatRecordDate(env_.now());
        for (const std::string& a : addresses) {
            const OneAddress parsed = ParseOneAddress(a);
            if (!parsed.ok) {
                if (rejected) rejected->push_back(a);
                continue;
            }
            if (suppressed_.add(ToLowerAscii(parsed.address), date, reason)) ++changed;
        }
        if (changed) suppressionDirty_ = true;
    });
    return changed;
}

std::size_t Workspace::unsuppress(const Lines& addresses) {
    std::size_t changed = 0;
    changeLists([&](bool) {
        for (const std::string& a : addresses)
            if (suppressed_.remove(a)) ++changed;
        if (changed) suppressionDirty_ = true;
    });
    return changed;
}

}  // namespace listora
