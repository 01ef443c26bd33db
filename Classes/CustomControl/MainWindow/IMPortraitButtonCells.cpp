/*
 * Paints three controls by hand instead of leaving them to the style. Setters and the enter and
 * leave handlers only change a member and call update(); the paint handlers then read that state,
 * along with isDown(), isEnabled() and the keyboard focus, and draw from back to front. Portraits
 * are scaled on each paint, clipped to their shape between save() and restore(), and outlined
 * afterwards so that the line covers the clipped edge. The focus ring comes last, over everything
 * else.
 */
#include "Classes/CustomControl/MainWindow/IMPortraitButtonCells.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionComboBox>

#include "Classes/CustomControl/IMDrawing.h"

namespace {
// The aspect ratio is ignored: a 200 by 100 picture drawn into a square is squeezed, not cropped.
// toSize() rounds a fractional target to whole pixels.
QPixmap Scaled(const QPixmap& image, const QSizeF& size) {
    return image.scaled(size.toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
}  // namespace

IMPortraitButtonCell::IMPortraitButtonCell(QWidget* parent) : QToolButton(parent) {
    setCursor(Qt::PointingHandCursor);
    IMDrawing::followKeyboardFocus();
}

void IMPortraitButtonCell::setImage(const QPixmap& image) {
    m_image = image;
    update();
}

// The 8 leaves 4 points on each side of the ring, just enough for the widest shadow stroke. For
// 100 by 60 the side is 52 and the square starts at (24, 4); a size below 8 gives a side of 0
// rather than a negative one.
QRectF IMPortraitButtonCell::ringSquare(const QSizeF& size) {
    const qreal side = std::max<qreal>(0, std::min(size.width(), size.height()) - 8);
    return QRectF((size.width() - side) / 2, (size.height() - side) / 2, side, side);
}

void IMPortraitButtonCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF ring = ringSquare(size());
    const QRectF picture = imageSquare(size());
    // The ring's shadow: dark grey, blur 4, no offset.
    for (int i = 4; i >= 1; --i) {
        // The wide, faint strokes go first: i = 4 is 8 wide with alpha 18, i = 1 is 5 wide with
        // alpha 72. Laid over each other they darken towards the ring.
        p.setPen(QPen(QColor(60, 60, 60, 18 * (5 - i)), 4 + i));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(ring);
    }
    QPainterPath circle;
    circle.addEllipse(picture);
    p.save();
    p.setClipPath(circle);
    // An empty source rectangle stands for the whole pixmap.
    if (!m_image.isNull()) p.drawPixmap(picture, Scaled(m_image, picture.size()), QRectF());
    if (isDown()) p.fillRect(picture, QColor(0, 0, 0, 77));
    p.restore();
    // Half of the 4-point pen reaches inwards, exactly to the picture's edge, so no gap shows
    // between them.
    p.setPen(QPen(Qt::white, 4));
    p.drawEllipse(ring);
    // Round as the portrait: just outside the white ring, over its shadow.
    if (IMDrawing::showsKeyboardFocus(this)) {
        const QRectF around = ring.adjusted(-4, -4, 4, 4);
        IMDrawing::drawFocusRing(p, this, around, around.width() / 2);
    }
}

IMRoundRectPortraitButtonCell::IMRoundRectPortraitButtonCell(QWidget* parent)
    : QToolButton(parent) {
    setCursor(Qt::PointingHandCursor);
    IMDrawing::followKeyboardFocus();
}

void IMRoundRectPortraitButtonCell::setImage(const QPixmap& image) {
    m_image = image;
    update();
}

void IMRoundRectPortraitButtonCell::paintEvent(QPaintEvent* e) {
    // Without a picture the ordinary tool button is drawn.
    if (m_image.isNull()) {
        QToolButton::paintEvent(e);
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The half-pixel inset centres the 1-point outline on pixel centres, so it stays sharp and
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath clip = IMDrawing::roundedRect(box, 5);
    p.save();
    p.setClipPath(clip);
    p.drawPixmap(rect(), Scaled(m_image, size()));
    if (isDown()) p.fillRect(rect(), QColor(0, 0, 0, 60));
    p.restore();
    p.setPen(QPen(QColor(160, 160, 160), 1));
    p.drawPath(clip);
    if (IMDrawing::showsKeyboardFocus(this)) IMDrawing::drawFocusRing(p, this, rect(), 5);
}

const QColor IMProfilePopUpButtonCell::kHoverColor(223, 211, 190);
const QColor IMProfilePopUpButtonCell::kTitleColor(96, 94, 79);

IMProfilePopUpButtonCell::IMProfilePopUpButtonCell(QWidget* parent) : QComboBox(parent) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    IMDrawing::followKeyboardFocus();
}

void IMProfilePopUpButtonCell::enterEvent(QEnterEvent* e) {
    m_isHover = true;
    update();
    QComboBox::enterEvent(e);
}

void IMProfilePopUpButtonCell::leaveEvent(QEvent* e) {
    m_isHover = false;
    update();
    QComboBox::leaveEvent(e);
}

// The base class's paint handler is not called, so the combo box's own frame and arrow do not
// appear.
void IMProfilePopUpButtonCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_isHover && isEnabled()) {
        const QRectF frame(rect());
        p.fillPath(IMDrawing::roundedRect(frame, frame.height() / 2), kHoverColor);
    }
    // The image rectangle for the bounds: the current item's icon, at the left.
    QRect imageRect(0, 0, 0, height());
    const QIcon icon = itemIcon(currentIndex());
    if (!icon.isNull()) {
        imageRect =
            QRect(6, (height() - iconSize().height()) / 2, iconSize().width(), iconSize().height());
        icon.paint(&p, imageRect);
    }
    QColor colour = kTitleColor;
    if (!isEnabled()) colour.setAlphaF(0.5);
    p.setPen(colour);
    p.setFont(font());
    const QFontMetrics fm(font());
    const QString title = currentText();
    // right() is the last column inside the rectangle, hence the + 1. A 16-point-wide icon ends at
    // 21 and the title starts at 30; without an icon right() is -1 and the title starts at 8.
    const int x = imageRect.right() + 1 + 8;
    p.drawText(QRect(x, (height() - fm.height()) / 2, fm.horizontalAdvance(title), fm.height()),
               Qt::AlignLeft | Qt::AlignVCenter, title);
    if (m_isHover && isEnabled()) {
        // The sign that it drops a list.
        const qreal cx = std::min<qreal>(width() - 10, x + fm.horizontalAdvance(title) + 8);
        const qreal cy = height() / 2.0;
        const QPointF tri[3] = {{cx - 3.5, cy - 1.5}, {cx + 3.5, cy - 1.5}, {cx, cy + 2.5}};
        p.setPen(Qt::NoPen);
        p.setBrush(kTitleColor);
        p.drawPolygon(tri, 3);
    }
    if (IMDrawing::showsKeyboardFocus(this)) {
        const QRectF frame(rect());
        IMDrawing::drawFocusRing(p, this, frame, frame.height() / 2);
    }
}
