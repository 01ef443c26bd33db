// Drawing helpers the drawn controls share. The layouts give sizes in points of a 1x screen;
// a point is one device-independent pixel here, so a "system font of 13" is 13 pixels high
// whatever the screen's dots per inch. Main thread (fonts and painters).
#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPixmap>
#include <QRectF>

class QPainter;
class QWidget;

namespace IMDrawing {

// The system font at that size in points (pixels), bold when asked.
QFont systemFont(int points, bool bold = false);

// A rounded rectangle; a radius of 0 or less is the plain rectangle.
QPainterPath roundedRect(const QRectF& rect, qreal radius);

// The rectangle an image of that size takes centred in the bounds, at its own size, with
// whole-point offsets (rounded down) and cut to the bounds when larger.
QRect centredImageRect(const QRect& bounds, const QSize& image);

// Keyboard focus as desktops show it: a control draws its ring only while it has the focus
// and the focus last moved in its window by the keyboard (Tab, Backtab, a shortcut), so a
// click never leaves rings behind. The state is the window's Qt::WA_KeyboardFocusChange, the
// one the platform style reads for the standard widgets too; followKeyboardFocus() (called by
// the drawn controls, idempotent) also clears it when the mouse moves the focus.
void followKeyboardFocus();
bool showsKeyboardFocus(const QWidget* widget);

// The focus ring: a 2-point rounded outline just inside the rectangle, in the palette's
// selection colour unless a colour is given (for faces of that colour).
void drawFocusRing(QPainter& painter, const QWidget* widget, const QRectF& rect, qreal radius,
                   const QColor& colour = QColor());

}  // namespace IMDrawing
