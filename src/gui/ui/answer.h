// How the user closed a modal window: with its OK (or Yes) button, or by cancelling it.
#pragma once

namespace listora::gui {

enum class Answer { Ok, Cancel };

}  // namespace listora::gui
