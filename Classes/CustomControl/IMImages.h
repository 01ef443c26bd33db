// The named images of the windows (presence icons, default portraits, drop-down and button
// looks), drawn in code at first use and cached by name. The names are those the window
// logic uses, so tests can check which image a control shows by its name. Main thread.
#pragma once

#include <QPixmap>
#include <QString>

namespace IMImages {

// The image of that name (a ".png" suffix is ignored); a small neutral square for a name
// nobody drew, never a null pixmap.
QPixmap image(const QString& name);

// A portrait for someone who has none: the first letter of the name on a colour chosen by the
// seed (a user id, else the name), so that different people look different. 40 × 40.
QPixmap generatedPortrait(const QString& seed, const QString& name);

// The name an image was made under, for the tests and the accessible descriptions; empty for
// a pixmap that did not come from image().
QString nameOf(const QPixmap& pixmap);

}  // namespace IMImages
