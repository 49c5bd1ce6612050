// Enter anywhere in a dialog confirms it, before the focused field sees the key.
#pragma once

#include <functional>

class QDialog;
class QObject;

namespace listora::gui {

// `confirm` runs on Enter in any child of `dialog` (made so far); it returns whether the key is
// used up, or should go on to the field (for example after a refused confirmation).
void ConfirmOnEnter(QDialog* dialog, std::function<bool()> confirm);
// The same, told which widget the Enter was pressed in.
void ConfirmOnEnter(QDialog* dialog, std::function<bool(QObject* target)> confirm);

}  // namespace listora::gui
