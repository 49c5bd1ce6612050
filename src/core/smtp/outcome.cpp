/*
 * Gives each recipient outcome its words for people and JSON, and tallies outcomes into Counts
 * that can be added across sends and shown as a full or short line. An attempt with no outcome
 * after it reads and counts as unknown, so a journal's counts still add up to its recipients.
 * summary names every count, zeros too, while brief leaves out the zeros and keeps only the total.
 */
#include "core/smtp/outcome.h"

#include <cctype>

namespace listora {

std::string_view OutcomeWord(Outcome outcome) {
    switch (outcome) {
        case Outcome::Sent:
            return "sent";
        case Outcome::Temporary:
            return "refused for now";
        case Outcome::Permanent:
            return "refused";
        case Outcome::NotOneAddress:
            return "not one address";
        case Outcome::Skipped:
            return "skipped";
        case Outcome::Attempt:
        case Outcome::Unknown:
            return "unknown";
        case Outcome::NotTried:
            return "not tried";
    }
    // Reached only when the value is none of the named letters, as with an Outcome made from some
    // other char; it then reads as unknown.
    return "unknown";
}

void Counts::add(Outcome outcome) {
    switch (outcome) {
        case Outcome::Sent:
            ++sent;
            break;
        case Outcome::Temporary:
            ++temporary;
            break;
        case Outcome::Permanent:
            ++permanent;
            break;
        case Outcome::NotOneAddress:
            ++notOneAddress;
            break;
        case Outcome::Skipped:
            ++skipped;
            break;
        case Outcome::Attempt:
        case Outcome::Unknown:
            ++unknown;
            break;
        case Outcome::NotTried:
            ++notTried;
            break;
    }
}

Counts& Counts::operator+=(const Counts& o) {
    sent += o.sent;
    temporary += o.temporary;
    permanent += o.permanent;
    notOneAddress += o.notOneAddress;
    skipped += o.skipped;
    unknown += o.unknown;
    notTried += o.notTried;
    return *this;
}

std::string Counts::summary() const {
    // Temporary and permanent are shown together as refused, with the temporary share in brackets:
    // temporary 1 and permanent 2 give "refused 3 (1 for now)".
    return "Sent " + std::to_string(sent) + ", refused " + std::to_string(temporary + permanent) + " (" +
           std::to_string(temporary) + " for now), not one address " + std::to_string(notOneAddress) + ", skipped " +
           std::to_string(skipped) + ", unknown " + std::to_string(unknown) + ", not tried " +
           std::to_string(notTried) + " of " + std::to_string(recipients()) + ".";
}

std::string Counts::brief() const {
    std::string s;
    auto part = [&](std::size_t n, const char* words) {
        if (n == 0) return;
        // The comma goes only between parts, so the first part that is not zero opens the line.
        s += s.empty() ? "" : ", ";
        s += words + std::string(" ") + std::to_string(n);
    };
    part(sent, "sent");
    part(temporary + permanent, "refused");
    part(notOneAddress, "not one address");
    part(skipped, "skipped");
    part(unknown, "unknown");
    part(notTried, "not tried");
    // With every count 0 the line reads "Nobody of 0.", so s is never empty when its first letter
    // is raised.
    if (s.empty()) s = "nobody";
    // Sent 0, unknown 1 and not tried 3 give "unknown 1, not tried 3", which becomes "Unknown 1,
    // not tried 3 of 4."
    s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s + " of " + std::to_string(recipients()) + ".";
}

}  // namespace listora
