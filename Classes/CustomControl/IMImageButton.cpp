/*
 * Draws a flat tool button: an optional plate, then the icon, then the keyboard focus ring. The
 * plate and the icon's shift come from the button's live state at each paint, so no hover or
 * pressed flag is stored.
 */
#include "Classes/CustomControl/IMImageButton.h"

#include <QPainter>
#include <QStyleOptionToolButton>

#include "Classes/CustomControl/IMDrawing.h"
#include "Classes/CustomControl/IMImages.h"

IMImageButton::IMImageButton(const QString& imageName, QWidget* parent) : QToolButton(parent) {
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(20, 20));
    IMDrawing::followKeyboardFocus();
    setImageName(imageName);
}

void IMImageButton::setImageName(const QString& name) {
    m_name = name;
    setIcon(IMImages::image(name));
    setAccessibleDescription(name);
    update();
}

void IMImageButton::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.setRenderHint(QPainter::Antialiasing);
    // A checked button looks the same as a pressed one, including the shifted icon.
    const bool down = isDown() || isChecked();
    if (isEnabled() && (down || underMouse())) {
        g.setPen(QColor(150, 185, 210));
        g.setBrush(down ? QColor(190, 215, 235) : QColor(225, 238, 248));
        g.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
    // The Disabled mode lets QIcon derive the greyed image, so no second image is needed.
    const QPixmap pm = icon().pixmap(iconSize(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
    const QSize s = pm.deviceIndependentSize().toSize();
    // Centred, then moved by 1 both ways while down: a 20-point image in 28 by 26 sits at (4, 3),
    // or (5, 4) when pressed.
    g.drawPixmap((width() - s.width()) / 2 + (down ? 1 : 0),
                 (height() - s.height()) / 2 + (down ? 1 : 0), pm);
    if (IMDrawing::showsKeyboardFocus(this)) IMDrawing::drawFocusRing(g, this, rect(), 4);
}
