// Windows that come back where the user left them: size, place and the maximised state, per
// window, kept in the data folder's "windows.ini".
#pragma once

#include <QMargins>
#include <QRect>
#include <QString>

class QWidget;

namespace listora::gui {

// From now on `window` takes its remembered place when it is first shown and keeps it whenever
// it is hidden. The place is fitted into the screen it opens on (a size remembered on a larger
// screen shrinks to it); a place that lies off every screen is not taken.
void RememberPlace(QWidget* window, const QString& key, const QString& iniPath);

// `frame` moved, and shrunk where it must be, so that it lies wholly within `available`.
QRect FitInto(QRect frame, const QRect& available);
// A window's own area (`inner`) placed so that it and its frame (title bar and borders) lie
// wholly within `available`.
QRect FitWindow(const QRect& inner, const QMargins& frame, const QRect& available);
// Makes `window` at least wide enough for its whole title beside the title bar's buttons.
void RoomForTitle(QWidget* window);
// The frame reckoned with for a window whose frame is not known yet: a title bar and thin borders.
inline const QMargins kUnknownFrame{4, 32, 4, 4};

}  // namespace listora::gui
