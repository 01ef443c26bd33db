#include "Classes/Utility/IMWindowGeometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace IMWindowGeometry {

QRect replacingFrame(const QRect& current, const QSize& next) {
    return QRect(current.topLeft(), next);
}

FlipFrames flipFrames(const QRect& current, const QSize& next) {
    const QSize big = current.size().expandedTo(next);
    FlipFrames f;
    f.box = QRect(current.x() - (big.width() - current.width()) / 2,
                  current.y() - (big.height() - current.height()) / 2, big.width(), big.height());
    auto centred = [&](const QSize& s) {
        return QRect(f.box.topLeft() +
                         QPoint((big.width() - s.width()) / 2, (big.height() - s.height()) / 2),
                     s);
    };
    f.current = centred(current.size());
    f.next = centred(next);
    return f;
}

QRect keepInside(const QRect& client, const QMargins& frame, const QRect& area) {
    if (area.isEmpty()) return client;
    QRect outer = client.marginsAdded(frame);
    outer.setWidth(std::min(outer.width(), area.width()));
    outer.setHeight(std::min(outer.height(), area.height()));
    // Right and bottom first, so that a window still too large keeps its top-left on the area.
    if (outer.right() > area.right()) outer.moveRight(area.right());
    if (outer.bottom() > area.bottom()) outer.moveBottom(area.bottom());
    if (outer.left() < area.left()) outer.moveLeft(area.left());
    if (outer.top() < area.top()) outer.moveTop(area.top());
    return outer.marginsRemoved(frame);
}

QRect dropDownFrame(const QRect& anchor, int height, const QRect& area) {
    QRect list(anchor.left() + 1, anchor.bottom() + 1, std::max(anchor.width() - 2, 1), height);
    if (!area.isEmpty() && list.bottom() > area.bottom() &&
        anchor.top() - area.top() > area.bottom() - anchor.bottom())
        list.moveBottom(anchor.top() - 1);
    return list;
}

QMargins frameMargins(const QWidget* window) {
    if (!window || !window->isVisible()) return {};
    const QRect g = window->geometry();
    const QRect f = window->frameGeometry();
    return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(),
                    f.bottom() - g.bottom());
}

QRect availableArea(const QPoint& at) {
    QScreen* screen = QGuiApplication::screenAt(at);
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

}  // namespace IMWindowGeometry
