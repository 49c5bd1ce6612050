// The words of a diagnostic that name a cause, in the languages mail systems answer in: what
// cause.cpp reads a server's lower-cased text for.
#pragma once

#include <initializer_list>
#include <string_view>

namespace listora {

// From cause.h, not included here: cause.cpp includes this header, and no two units include each
// other.
enum class SenderProblem;

namespace detail {

bool IsAlnum(char c);
// A word or phrase in lower-cased text, starting at a word's start. Linear in the text.
bool Has(std::string_view text, std::string_view phrase);
bool HasAny(std::string_view text, std::initializer_list<std::string_view> phrases);

// The sender's problem the words name precisely, or SenderProblem::None (cause_sender_words.cpp).
SenderProblem SpecificSenderProblem(std::string_view t);

// That the mailbox itself does not exist.
bool SaysDeadUser(std::string_view t);
// That the recipient's domain or host does not exist.
bool SaysDeadHost(std::string_view t);
// Anything else that says the address is gone.
bool SaysDeadOther(std::string_view t);
// A full, disabled, inactive or suspended mailbox.
bool SaysMailbox(std::string_view t);
bool SaysPolicy(std::string_view t);
bool SaysTransient(std::string_view t);

}  // namespace detail

}  // namespace listora
