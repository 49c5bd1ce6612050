// The reports whose fields say what happened: a feedback report's complaint, and a delivery status
// notification's block per recipient.
#include "core/bounce/report_parts.h"

#include <algorithm>
#include <map>

#include "core/bounce/report.h"
#include "core/text/strings.h"

namespace listora::detail {

namespace {

std::string Field(const HeaderBlock& b, std::string_view name) {
    for (const auto& [n, v] : b)
        if (n == name) return v;
    return {};
}

}  // namespace

void ReadFeedback(std::string_view feedback, BounceReport& r) {
    const std::vector<HeaderBlock> blocks = ReadHeaderBlocks(feedback);
    const HeaderBlock none;
    const HeaderBlock& b = blocks.empty() ? none : blocks.front();
    r.feedbackType = Lower(Trim(Field(b, "feedback-type")));
    // A hidden address ("xxxxxxx@example.com") names nobody: the report is then tied to its
    // recipient by the returned Message-ID alone.
    std::vector<std::string> who;
    for (const auto& [name, value] : b)
        if (name == "original-rcpt-to" || name == "removal-recipient")
            if (std::string a = AddressOf(value); !a.empty() && !Redacted(a)) who.push_back(std::move(a));
    if (who.empty()) who = r.returnedTo;
    if (who.empty()) who.emplace_back();  // found by the returned Message-ID, if at all
    if (r.feedbackType == "abuse" || r.feedbackType == "fraud" || r.feedbackType == "opt-out") {
        r.kind = BounceKind::Complaint;
        for (std::string& a : who) {
            BouncedRecipient c;
            c.address = std::move(a);
            c.action = "complained";
            c.diagnostic = OneLine("Feedback-Type: " + r.feedbackType);
            c.cause = BounceCause::Complaint;
            r.recipients.push_back(std::move(c));
        }
        return;
    }
    if (r.feedbackType == "auth-failure" || r.feedbackType == "virus") {
        // About the sender: the receiving side could not trust the letter.
        r.kind = BounceKind::Bounce;
        const std::string words = OneLine(Field(b, "auth-failure") + " " + Field(b, "authentication-results"));
        for (std::string& a : who) {
            BouncedRecipient c;
            c.address = std::move(a);
            c.action = "failed";
            c.diagnostic = OneLine("Feedback-Type: " + r.feedbackType + (Trim(words).empty() ? "" : "; " + words));
            c.cause = BounceCause::Sender;
            c.problem = r.feedbackType == "virus" ? SenderProblem::Virus : SenderProblem::Authentication;
            r.recipients.push_back(std::move(c));
        }
    }
    // "not-spam", "other": nothing to act on
}

bool ReadDeliveryStatus(std::string_view deliveryStatus, std::string_view humanText, BounceReport& r) {
    const std::vector<HeaderBlock> blocks = ReadHeaderBlocks(deliveryStatus);
    std::string_view human = humanText;
    human = human.substr(0, std::min(human.size(), CopyStarts(human)));
    const std::string people = OneLine(human, 4000);
    // Recipients without words of their own are judged on the same text: once per status.
    std::map<std::string, BouncedRecipient> onPeople;
    bool anyRecipient = false;
    for (const HeaderBlock& b : blocks) {
        std::string address = AddressOf(Field(b, "final-recipient"));
        if (address.empty()) address = AddressOf(Field(b, "original-recipient"));
        if (address.empty()) continue;
        anyRecipient = true;
        const std::string action = Lower(Trim(Field(b, "action")));
        std::string status = StatusOf(Field(b, "status"));
        if (action == "delivered" || action == "relayed" || action == "expanded") continue;
        if (StatusClass(status) == '2') continue;
        std::string diagnostic = Field(b, "diagnostic-code");
        const std::size_t semi = diagnostic.find(';');
        if (semi != std::string::npos && semi < 12) diagnostic = diagnostic.substr(semi + 1);
        // Without the server's words, the report's own text for people says what happened.
        if (Trim(diagnostic).empty()) {
            auto [known, added] = onPeople.try_emplace(status + '\n' + action);
            if (added) known->second = Judged({}, status, action, people);
            BouncedRecipient one = known->second;
            one.address = address;
            one.diagnostic.clear();
            r.recipients.push_back(std::move(one));
        } else {
            r.recipients.push_back(Judged(address, status, action, OneLine(diagnostic)));
        }
    }
    if (!r.recipients.empty()) {
        r.kind = BounceKind::Bounce;
        return true;
    }
    return anyRecipient;  // delivered, relayed or expanded: no bounce
}

}  // namespace listora::detail
