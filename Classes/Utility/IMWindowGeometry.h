// Window geometry in Qt's coordinates: the origin at the top left of the virtual desktop, y
// growing downwards. Every placement of the program's windows goes through here: where the
// login and main windows stand when one replaces the other, the drop-down list under a field,
// and keeping a whole window, its window-manager frame included, inside the screen's usable
// area.
//
// Contract: pure functions over rectangles, plus the few that read a widget's frame margins
// or its screen or bring it to the front (main thread). Client rectangles are QWidget::geometry()
// values; a frame is the client rectangle grown by the window manager's margins.
#pragma once

#include <QMargins>
#include <QRect>

class QWidget;

namespace IMWindowGeometry {

// The window that replaces another in place keeps its own size and lines its top up with the
// other's top (same left edge).
QRect replacingFrame(const QRect& current, const QSize& next);

// The frames of a flip from one window to another: the box centred on the current window that
// holds either window's size, and where each window stands centred in it. The next window ends
// at `next` (its centre where the current window's centre was).
struct FlipFrames {
    QRect box, current, next;
};
FlipFrames flipFrames(const QRect& current, const QSize& next);

// Moves the client rectangle so that it, grown by the margins, lies inside the area; a window
// larger than the area is shrunk to fit (its top-left kept on the area).
QRect keepInside(const QRect& client, const QMargins& frame, const QRect& area);

// The drop-down list under an anchor (both in global coordinates): 1 point in from each side of
// the anchor, its top at the anchor's bottom; above the anchor when it would reach below the
// area's bottom and there is more room above.
QRect dropDownFrame(const QRect& anchor, int height, const QRect& area);

// A menu dropped from a button (global coordinates): centred horizontally on the button, its
// top `gap` points below the button's bottom edge, then kept inside the area.
QRect popUpMenuFrame(const QRect& button, const QSize& size, int gap, const QRect& area);

// The window manager's margins around a shown top-level widget (none before it is framed).
QMargins frameMargins(const QWidget* window);

// The margins the window manager puts, or will put, around a top-level widget: none for a
// frameless one, its own once it is framed, else the last margins measured on any framed
// window of the program (the window manager frames them all alike).
QMargins decorationMargins(const QWidget* window);

// Once the window manager has framed the shown window, moves it whole inside the usable area
// if its frame reaches out (a window placed before its margins were known). Acts once, within
// two seconds of the call.
void keepWholeOnceFramed(QWidget* window);

// The usable area of the screen that holds the point (the primary screen when none does).
QRect availableArea(const QPoint& at);

// Shows the window in front of the program's others, with the keyboard focus (as far as the
// window manager grants it).
void bringToFront(QWidget* window);

}  // namespace IMWindowGeometry
