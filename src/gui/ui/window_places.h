// Windows that come back where the user left them: size, place and the maximised state, per
// window, kept in the data folder's "windows.ini".
#pragma once

#include <QString>

class QWidget;

namespace listora::gui {

// From now on `window` takes its remembered place when it is first shown and keeps it whenever
// it is hidden. A place that lies off every screen is not taken.
void RememberPlace(QWidget* window, const QString& key, const QString& iniPath);

}  // namespace listora::gui
