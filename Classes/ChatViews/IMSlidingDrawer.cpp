/*
 * Slides a side panel by moving its minimum and maximum width together. open() and close() ignore
 * a repeated call and otherwise hand the target width to slideTo(), which animates it or,
 * unanimated, sets it at once. The window grows before the panel slides out and shrinks only after
 * the panel has reached 0.
 */
#include "Classes/ChatViews/IMSlidingDrawer.h"

namespace chatwnd {

IMSlidingDrawer::IMSlidingDrawer(int width, QWidget* parent) : QFrame(parent), m_width(width) {
    setMaximumWidth(0);
    setMinimumWidth(0);
    hide();
}

void IMSlidingDrawer::slideTo(int width) {
    if (m_animation) m_animation->stop();
    if (width > 0) show();
    // Closed, the window gives the drawer's width back.
    const auto closed = [this] {
        hide();
        if (QWidget* w = window(); w && w != this && w->width() > m_width)
            w->resize(w->width() - m_width, w->height());
    };
    if (!m_animated) {
        setMinimumWidth(width);
        setMaximumWidth(width);
        if (width == 0) closed();
        return;
    }
    auto* a = new QPropertyAnimation(this, "maximumWidth", this);
    a->setDuration(200);
    a->setStartValue(maximumWidth());
    a->setEndValue(width);
    // The animation drives only the maximum width; the minimum follows each step, so the layout
    // cannot squeeze the panel below the animated width.
    QObject::connect(a, &QPropertyAnimation::valueChanged, this,
                     [this](const QVariant& v) { setMinimumWidth(v.toInt()); });
    QObject::connect(a, &QPropertyAnimation::finished, this, [width, closed] {
        if (width == 0) closed();
    });
    m_animation = a;
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

void IMSlidingDrawer::open() {
    if (m_open) return;
    m_open = true;
    // The window grows by the drawer's width, so the conversation keeps its own.
    if (QWidget* w = window(); w && w != this) w->resize(w->width() + m_width, w->height());
    slideTo(m_width);
}

void IMSlidingDrawer::close() {
    if (!m_open) return;
    m_open = false;
    slideTo(0);
}

void IMSlidingDrawer::toggle() {
    if (m_open)
        close();
    else
        open();
}

}  // namespace chatwnd
