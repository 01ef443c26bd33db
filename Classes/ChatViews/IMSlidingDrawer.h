// A side panel on a window's right edge that slides out and in: opening grows the window by
// the panel's width, so what stands beside it keeps its own; closing gives the width back.
//
// Contract: main thread only; a child of the window's frame, owned by it.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QPropertyAnimation>

namespace chatwnd {

class IMSlidingDrawer : public QFrame {
public:
    IMSlidingDrawer(int width, QWidget* parent = nullptr);

    void open();
    void close();
    void toggle();
    // Open or opening.
    bool isOpen() const { return m_open; }
    // Opens and closes at once (tests and grabs).
    void setAnimated(bool animated) { m_animated = animated; }

private:
    void slideTo(int width);
    int m_width;
    QPointer<QPropertyAnimation> m_animation;
    bool m_open = false;
    bool m_animated = true;
};

}  // namespace chatwnd
