/*
 * Button states are shown by swapping image names: the enter and press handlers save the name they
 * replace, in m_old and m_oldPress, and the leave and release handlers put it back and empty the
 * slot. A press usually comes while the hover picture is up, so the two slots depend on each other
 * and leaving may correct what the press saved. Painting draws whatever icon results. The switch
 * button passes by the saving and restoring, the portrait has only its own painting, and two free
 * functions build the lower part of a chat window and a text format.
 */
#include "Classes/ChatViews/ImChatWndButtons.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextCharFormat>
#include <QVBoxLayout>

#include "Classes/CustomControl/IMDrawing.h"
#include "Classes/CustomControl/IMImages.h"

namespace chatwnd {

namespace {

// An unknown name gives a null image, so a missing picture skips the state change instead of
// blanking the button.
bool valid(const QString& name) { return !name.isEmpty() && !IMImages::image(name).isNull(); }

}  // namespace

ImFourStatusButton::ImFourStatusButton(const QString& imageName, QWidget* parent)
    : IMImageButton(imageName, parent) {}

void ImFourStatusButton::setHoverImage(const QString& name) {
    if (!valid(name)) return;
    m_hover = name;
    update();
}

void ImFourStatusButton::setPressImage(const QString& name) {
    if (!valid(name)) return;
    m_press = name;
    update();
}

void ImFourStatusButton::enterEvent(QEnterEvent* e) {
    // These checks keep m_old the resting picture: entering with the mouse down would save the
    // pressed one, a second enter without a leave the hover one.
    if (!m_mousePress && isEnabled() && valid(m_hover) && m_old.isEmpty()) {
        m_old = imageName();
        setImageName(m_hover);
    }
    IMImageButton::enterEvent(e);
}

void ImFourStatusButton::leaveEvent(QEvent* e) {
    if (!m_old.isEmpty()) {
        // A press meanwhile kept what it found, which was the hover picture: that goes too.
        if (m_oldPress == m_hover) m_oldPress = m_old;
        setImageName(m_old);
        m_old.clear();
    }
    IMImageButton::leaveEvent(e);
}

void ImFourStatusButton::mousePressEvent(QMouseEvent* e) {
    m_mousePress = true;
    if (valid(m_press)) {
        // With m_keepOldPress off nothing is saved, so the release finds m_oldPress empty and the
        // pressed picture stays.
        if (m_keepOldPress) m_oldPress = imageName();
        setImageName(m_press);
    }
    IMImageButton::mousePressEvent(e);
}

void ImFourStatusButton::mouseReleaseEvent(QMouseEvent* e) {
    // Put back first: the click may disable or reconfigure the button.
    if (!m_oldPress.isEmpty()) {
        if (m_keepOldPress) setImageName(m_oldPress);
        m_oldPress.clear();
    }
    m_mousePress = false;
    IMImageButton::mouseReleaseEvent(e);
}

void ImFourStatusButton::paintEvent(QPaintEvent*) {
    // The state is in the picture itself; disabled is the picture greyed.
    QPainter g(this);
    const QPixmap pm = icon().pixmap(iconSize(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
    // Centring needs the logical size: 48 by 48 pixels at a device pixel ratio of 2 count as 24 by
    // 24, so in a button 32 wide the picture starts at x = 4.
    const QSize s = pm.deviceIndependentSize().toSize();
    g.drawPixmap((width() - s.width()) / 2, (height() - s.height()) / 2, pm);
    if (IMDrawing::showsKeyboardFocus(this)) IMDrawing::drawFocusRing(g, this, rect(), 4);
}

void ImSwitchButton::mousePressEvent(QMouseEvent* e) {
    if (valid(pressImage())) setImageName(pressImage());
    IMImageButton::mousePressEvent(e);
}

// Goes straight to IMImageButton, as the press does, so no earlier picture is saved or put back
// and the pressed one stays.
void ImSwitchButton::mouseReleaseEvent(QMouseEvent* e) { IMImageButton::mouseReleaseEvent(e); }

void ImChatPortraitButton::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.setRenderHint(QPainter::Antialiasing);
    const QSize size = iconSize();
    const QRectF frame((width() - size.width()) / 2.0, (height() - size.height()) / 2.0,
                       size.width(), size.height());
    QPainterPath outer;
    outer.addRoundedRect(frame, 3, 3);
    g.fillPath(outer, QColor(164, 164, 164));
    // The border is what the inner picture leaves uncovered: a 40 by 40 icon size in a 48 by 48
    // button gives a frame at (4, 4) and a 38 by 38 picture at (5, 5).
    const QRectF inner = frame.adjusted(1, 1, -1, -1);
    QPainterPath clip;
    clip.addRoundedRect(inner, 3, 3);
    g.setClipPath(clip);
    const QPixmap pm = icon().pixmap(size, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    g.setRenderHint(QPainter::SmoothPixmapTransform);
    g.drawPixmap(inner, pm, QRectF(pm.rect()));
    if (IMDrawing::showsKeyboardFocus(this))
        IMDrawing::drawFocusRing(g, this, frame.adjusted(-2, -2, 2, 2), 4);
}

// The panel is returned without a parent, so the caller must place or own it; the layouts make it
// the parent of toolbar, input and send button. The button's click is not connected here.
InputPanel BuildInputPanel(QWidget* toolbar, QWidget* input) {
    auto* bottom = new QWidget;
    auto* bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->setSpacing(0);
    bottomLayout->addWidget(toolbar);
    bottomLayout->addWidget(input, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 4, 8, 6);
    auto* send = new QPushButton(QStringLiteral("发送"));
    send->setObjectName("sendButton");
    send->setToolTip(QStringLiteral("发送消息 (Enter)；Ctrl+Enter 换行"));
    send->setStyleSheet(
        "QPushButton{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #4fa3dc,stop:1 #2f84c3);"
        "color:white;border:1px solid #2a74ab;border-radius:4px;padding:4px 18px}"
        "QPushButton:hover{background:#3d95d3}QPushButton:pressed{background:#276fa6}");
    buttons->addStretch();
    buttons->addWidget(send);
    bottomLayout->addLayout(buttons);
    return {bottom, send};
}

QTextCharFormat TextAttr(int pixelSize, const QColor& colour) {
    QTextCharFormat f;
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(pixelSize);
    f.setFont(font);
    f.setForeground(colour);
    return f;
}

}  // namespace chatwnd
