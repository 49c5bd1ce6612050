// The open profile and the script on the web site: merges of what a check brought, and the
// delete and remove actions.
#include "lists/rows.h"
#include "workspace.h"

namespace listora {

ScriptAccess Workspace::scriptAccess() const {
    return {openRecord_.scriptURL, openRecord_.login, openRecord_.password, openId_};
}

FormSource Workspace::formSource(const ProfileForm& form) const {
    return {form.scriptUrl, form.login, form.id, form.structure};
}

SubscriberMerge Workspace::mergeReceivedSubscribers() {
    if (received.empty()) return {};
    const SubscriberMerge counts = MergeSubscriptions(subscribers, received);
    saveLists();
    return counts;
}

std::size_t Workspace::mergeReceivedUnsubscribers() {
    if (received.empty()) return 0;
    const std::size_t added = MergeUnsubscriptions(unsubscribers, received);
    saveLists();
    return added;
}

std::string Workspace::checkDeleteRows(const Lines& list, const std::vector<std::size_t>& rows) {
    if (list.empty()) return "msg-Subscr07";
    for (std::size_t row : rows)
        if (row < list.size()) return {};
    return "msg-Subscr05";
}

ListOutcome Workspace::deleteRowsAndSave(Lines& list, const std::vector<std::size_t>& rows) {
    if (std::string refusal = checkDeleteRows(list, rows); !refusal.empty()) return {refusal, {}, 0};
    const std::size_t count = DeleteRows(list, rows);
    saveLists();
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
    if (std::string refusal = checkRemoveUnsubscribed(rows); !refusal.empty())
        return {refusal, {}, 0};
    std::vector<std::size_t> valid;
    for (std::size_t row : rows)
        if (row < unsubscribers.size()) valid.push_back(row);
    const Lines addresses = SelectedEntries(unsubscribers, valid);
    const RemovalCounts counts = RemoveAddresses(subscribers, unsubscribers, addresses);
    saveLists();
    return {{}, {}, counts.subscribers};
}

}  // namespace listora
