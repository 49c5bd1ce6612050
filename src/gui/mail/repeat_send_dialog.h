// The question before a send of a letter that some of its people already had: send only to those
// who have not had it (the default: Enter chooses it), or to all of them again.
#pragma once

#include <cstddef>
#include <cstdint>

class QWidget;

namespace listora::gui {

enum class RepeatChoice { OnlyNew, AllAgain, Cancel };

// `had` of `all` people already had the letter, the newest copy at `newest` (seconds since the
// epoch). The dialog's choices are "rbOnlyNew" and "rbAllAgain".
RepeatChoice AskRepeatedSend(QWidget* parent, std::size_t had, std::size_t all, std::int64_t newest);

}  // namespace listora::gui
