// What a letter's own bytes say before a send, with no server involved: a spam filter's verdict
// (SpamAssassin's stock rules, local tests only) and what the program judges itself.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/bounce/preflight.h"

namespace listora {

struct SpamRule {
    double points = 0;
    std::string name, description;
};

struct SpamVerdict {
    bool ran = false;
    std::string failure;  // why the filter gave no verdict (not installed, failed, too slow)
    double score = 0, required = 5;
    std::vector<SpamRule> rules;  // as the report lists them, the heaviest first
};

// The verdict in SpamAssassin's report ("Content analysis details: (2.8 points, 5.0 required)"
// and its table of rules); `ran` is false when the report has none.
SpamVerdict ParseSpamReport(std::string_view report);

// Runs `program` (SpamAssassin's command) in test mode on the message: local tests only (no DNS,
// no network lists), no Bayes, nothing learnt; stopped after `limit`.
SpamVerdict RunSpamFilter(std::string_view message, std::chrono::seconds limit = std::chrono::seconds(90),
                          const std::string& program = "spamassassin");

// The findings of a verdict: the score with its rules in plain words; a problem at 5 points or
// more, a warning above 2.
std::vector<PreflightFinding> SpamFindings(const SpamVerdict& verdict);

// What the program judges of a letter itself: its size against the 102 KB at which the largest
// webmail provider clips a letter, pictures without alt text, a letter that is mostly one
// picture, http links in a letter whose other links are https, and link texts that show another
// domain than the link goes to.
std::vector<PreflightFinding> JudgeLetterItself(std::string_view message);

// The check of a letter before a send, with no server: the spam filter's findings, then the
// program's own. `spamProgram` is SpamAssassin's command.
struct LetterCheck {
    SpamVerdict spam;
    std::vector<PreflightFinding> findings;
};
LetterCheck CheckLetter(std::string_view message, const std::string& spamProgram = "spamassassin");

}  // namespace listora
