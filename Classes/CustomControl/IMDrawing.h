// Drawing helpers the drawn controls share. The layouts give sizes in points of a 1x screen;
// a point is one device-independent pixel here, so a "system font of 13" is 13 pixels high
// whatever the screen's dots per inch. Main thread (fonts and painters).
#pragma once

#include <QFont>
#include <QPainterPath>
#include <QPixmap>
#include <QRectF>

namespace IMDrawing {

// The system font at that size in points (pixels), bold when asked.
QFont systemFont(int points, bool bold = false);

// A rounded rectangle; a radius of 0 or less is the plain rectangle.
QPainterPath roundedRect(const QRectF& rect, qreal radius);

// The rectangle an image of that size takes centred in the bounds, at its own size, with
// whole-point offsets (rounded down) and cut to the bounds when larger.
QRect centredImageRect(const QRect& bounds, const QSize& image);

}  // namespace IMDrawing
