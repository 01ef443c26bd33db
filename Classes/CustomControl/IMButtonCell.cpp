/*
 * Paints a button from named images according to its state. Setters and mouse events change the
 * stored names and flags and ask for a repaint; paintEvent() then takes the image from
 * drawnImageName() and lays face or image, focus ring and title over one another in that order.
 * The subclass keeps this painting and changes it through drawsTitle(), drawsFace() and
 * imageRect().
 */
#include "Classes/CustomControl/IMButtonCell.h"

#include <QEvent>
#include <QPainter>
#include <QStyleOptionButton>

#include "Classes/CustomControl/IMDrawing.h"
#include "Classes/CustomControl/IMImages.h"

IMButtonCell::IMButtonCell(QWidget* parent) : QToolButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    IMDrawing::followKeyboardFocus();
}

void IMButtonCell::setNormalImage(const QString& name) {
    m_normal = name;
    update();
}
void IMButtonCell::setHighlightedImage(const QString& name) {
    m_highlighted = name;
    update();
}
void IMButtonCell::setHoverImage(const QString& name) {
    m_hoverImage = name;
    update();
}
void IMButtonCell::setDisableImage(const QString& name) {
    m_disabled = name;
    update();
}
void IMButtonCell::setTitleColor(const QColor& color) {
    m_titleColor = color;
    update();
}
void IMButtonCell::setWordSpacing(qreal points) {
    m_wordSpacing = points;
    // The spacing widens the title and so sizeHint(), which the layout has to ask for again.
    updateGeometry();
    update();
}
void IMButtonCell::setCornerRadius(qreal radius) {
    // A radius of 0 or less turns the clipping off, and the focus ring falls back to a radius of
    // 4.
    m_hasCornerRadius = radius > 0;
    m_cornerRadius = radius;
    update();
}
void IMButtonCell::setEnableUserInteract(bool on) {
    m_interact = on;
    // With interaction off enterEvent() records nothing, so an old hover is dropped here. Turned
    // on again under a resting pointer, the button shows no hover until the pointer next enters.
    if (!on) m_isHover = false;
    update();
}

// The first matching state wins: disabled, interaction off, pressed, hover, normal. A state
// without an image falls through, so a pressed button lacking a highlighted image may show its
// hover image.
QString IMButtonCell::drawnImageName() const {
    if (!isEnabled()) return m_disabled.isEmpty() ? m_normal : m_disabled;
    if (!m_interact) return m_normal;
    if (isDown() && !m_highlighted.isEmpty()) return m_highlighted;
    if (m_isHover && !m_hoverImage.isEmpty()) return m_hoverImage;
    return m_normal;
}

QRect IMButtonCell::imageRect(const QPixmap&) const { return rect(); }

QSize IMButtonCell::sizeHint() const {
    QFont f = font();
    if (m_wordSpacing > 0) f.setLetterSpacing(QFont::AbsoluteSpacing, m_wordSpacing);
    const QFontMetrics fm(f);
    // A title 40 wide gets the minimum of 72, since 40 + 28 is 68; one 60 wide gets 88.
    return QSize(std::max(72, fm.horizontalAdvance(text()) + 28), std::max(28, fm.height() + 10));
}

void IMButtonCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Keeps the corner clip and the fading to the image or face; the ring and title below are
    // drawn after the restore.
    p.save();
    if (m_hasCornerRadius) p.setClipPath(IMDrawing::roundedRect(QRectF(rect()), m_cornerRadius));
    const QString name = drawnImageName();
    if (!name.isEmpty()) {
        // Disabled without an image of its own: the normal image, faded.
        if (!isEnabled() && m_disabled.isEmpty()) p.setOpacity(0.5);
        const QPixmap image = IMImages::image(name);
        // Scales the image to the rectangle, so with the base imageRect() it is stretched over the
        // whole button.
        p.drawPixmap(imageRect(image), image);
    } else if (drawsFace()) {
        // No image of its own: the platform's button face.
        QStyleOptionButton option;
        option.initFrom(this);
        if (isDown()) option.state |= QStyle::State_Sunken;
        option.state |= m_isHover ? QStyle::State_MouseOver : QStyle::State_None;
        style()->drawControl(QStyle::CE_PushButtonBevel, &option, &p, this);
    }
    p.restore();
    // The keyboard's place, drawn since the button paints its own face.
    if (IMDrawing::showsKeyboardFocus(this))
        IMDrawing::drawFocusRing(p, this, rect(), m_hasCornerRadius ? m_cornerRadius : 4);
    if (!drawsTitle() || text().isEmpty()) return;
    QFont f = font();
    // The same spacing as in sizeHint(), so the title is drawn as wide as it was measured.
    if (m_wordSpacing > 0) f.setLetterSpacing(QFont::AbsoluteSpacing, m_wordSpacing);
    p.setFont(f);
    QColor colour = m_titleColor.isValid() ? m_titleColor : palette().color(QPalette::ButtonText);
    // The restore has reset the painter's opacity, so a disabled title is faded through its own
    // colour.
    if (!isEnabled()) colour.setAlphaF(0.5);
    p.setPen(colour);
    // Spacing follows every letter, the last one too: centre what is seen.
    p.drawText(rect().adjusted(m_wordSpacing > 0 ? int(m_wordSpacing) : 0, 0, 0, 0),
               Qt::AlignCenter, text());
}

void IMButtonCell::enterEvent(QEnterEvent* e) {
    if (m_interact) {
        m_isHover = true;
        update();
    }
    QToolButton::enterEvent(e);
}

void IMButtonCell::leaveEvent(QEvent* e) {
    if (m_isHover) {
        m_isHover = false;
        update();
    }
    QToolButton::leaveEvent(e);
}

void IMButtonCell::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) update();
    QToolButton::changeEvent(e);
}

IMMainButtonCell::IMMainButtonCell(QWidget* parent) : IMButtonCell(parent) {}

// Sized by the normal image, whatever state is shown: a 20 by 20 image gives 32 by 28.
QSize IMMainButtonCell::sizeHint() const {
    const QPixmap image = IMImages::image(normalImage());
    return QSize(std::max(32, image.width() + 12), std::max(28, image.height() + 8));
}

QRect IMMainButtonCell::imageRect(const QPixmap& image) const {
    // Device-independent size, so an image with a pixel ratio of 2 is not laid out at double size.
    return IMDrawing::centredImageRect(rect(), image.deviceIndependentSize().toSize());
}
