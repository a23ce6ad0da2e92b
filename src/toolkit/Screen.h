#pragma once
// Windows kept within the part of their screen that windows may use: a window that would
// reach past an edge moves in, and one larger than that part shrinks to it (never below
// the least size it is given).

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace toolkit {

// The room a top-level window's client area may take on its screen, its frame counted:
// the frame the window manager drew, or, before it has drawn one, a title bar's and a
// border's worth (none on a platform without frames).
QRect ClientRoom(const QWidget* window);
QMargins FrameMargins(const QWidget* window);

// Shrinks `window`'s client area to the room on its screen, not below `least`.
void FitToScreen(QWidget* window, QSize least = {});
// Moves `window` so that its frame lies within the room on its screen, as far as it fits.
void KeepOnScreen(QWidget* window);

}  // namespace toolkit
