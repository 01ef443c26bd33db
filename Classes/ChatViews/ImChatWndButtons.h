// The buttons of the chat windows (one-to-one and group): the toolbar buttons with their
// hover and pressed pictures, the two ends of the message-mode switch, whose pressed picture
// stays, and the portrait drawn with rounded corners inside a thin grey border. The pictures
// are named images (IMImages), so a state is the image's name with its suffix. Main thread.
#pragma once

#include <QToolButton>

class QColor;
class QPushButton;
class QTextCharFormat;

#include "Classes/CustomControl/IMImageButton.h"

namespace chatwnd {

// What lies below a chat window's divider: the toolbar, the input view under it, and the send
// button at the bottom right. The one-to-one and the group chat windows share it, so they
// look alike.
struct InputPanel {
    QWidget* panel;
    QPushButton* send;
};
InputPanel BuildInputPanel(QWidget* toolbar, QWidget* input);

// A received view's text attribute: Helvetica at a pixel size in one colour.
QTextCharFormat TextAttr(int pixelSize, const QColor& colour);

// A toolbar button in four states: normal, hover (entering while enabled and not pressed),
// pressed (while the mouse is down) and disabled (the normal picture greyed). Releasing puts
// back the picture shown before the press unless told to keep the pressed one.
class ImFourStatusButton : public IMImageButton {
public:
    explicit ImFourStatusButton(const QString& imageName, QWidget* parent = nullptr);
    // An empty or unknown name changes nothing.
    void setHoverImage(const QString& name);
    void setPressImage(const QString& name);
    void setKeepOldPressImage(bool keep) { m_keepOldPress = keep; }
    bool getKeepOldPressImage() const { return m_keepOldPress; }
    const QString& hoverImage() const { return m_hover; }
    const QString& pressImage() const { return m_press; }

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent*) override;

private:
    QString m_hover, m_press;
    QString m_old;       // shown before the hover picture; empty when none is saved
    QString m_oldPress;  // shown before the pressed picture; empty when none is saved
    bool m_mousePress = false;
    bool m_keepOldPress = true;
};

// One end of the message-mode switch: pressing shows its pressed picture, which stays after
// the mouse goes up; the window then sets both ends by the mode that results.
class ImSwitchButton : public ImFourStatusButton {
public:
    using ImFourStatusButton::ImFourStatusButton;

protected:
    void enterEvent(QEnterEvent*) override {}
    void leaveEvent(QEvent*) override {}
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
};

// The contact's portrait: the picture with corners of radius 3 inside a 1-pixel grey border.
class ImChatPortraitButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace chatwnd
