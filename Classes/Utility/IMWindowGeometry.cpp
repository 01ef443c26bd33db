/*
 * Works out where windows, lists and menus stand, mostly by plain rectangle arithmetic, and reads
 * the window manager's margins from live widgets. The placement functions that take an area treat
 * an empty one as no limit, which is what availableArea answers without a screen. The last margins
 * measured are shared through one variable: decorationMargins and the timed look write it, and
 * decorationMargins falls back on it for a window not framed yet. Until some window has been
 * measured that fallback is zero margins.
 */
#include "Classes/Utility/IMWindowGeometry.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace IMWindowGeometry {

namespace {

// The name marks a window that already has a look running; keepWholeOnceFramed searches the
// window's children for it.
const QString kOnceFramedName = QStringLiteral("keepWholeOnceFramed");

// The window manager's margins as last measured on a framed window; main thread only.
QMargins g_lastDecoration;

bool isFrameless(const QWidget* window) {
    return window->windowFlags().testFlag(Qt::FramelessWindowHint);
}

// The window manager frames a window some time after it is shown, and tells Qt without
// moving the client, so no event says so: look again on a short timer for a while.
class COnceFramed : public QObject {
public:
    // The window is the parent, so a window destroyed early takes the look and its timer with it.
    explicit COnceFramed(QWidget* window) : QObject(window), m_window(window) {
        m_timer.setInterval(kLookEveryMs);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { look(); });
        m_timer.start();
    }

private:
    static constexpr int kLookEveryMs = 40;
    // 50 looks 40 ms apart give up after about two seconds. Looks at a hidden window count too,
    // since the counter rises before the visibility test.
    static constexpr int kLooks = 50;

    void look() {
        if (!m_window || ++m_looks > kLooks) return done();
        if (!m_window->isVisible()) return;
        const QMargins m = frameMargins(m_window);
        // Zero margins mean the window is not framed yet, so the timer goes on.
        if (m.isNull()) return;
        g_lastDecoration = m;
        const QRect fitted =
            keepInside(m_window->geometry(), m, availableArea(m_window->geometry().center()));
        if (fitted != m_window->geometry()) m_window->setGeometry(fitted);
        done();
    }
    void done() {
        // deleteLater acts only back in the event loop; the timer is stopped first so that no
        // further look comes before that.
        m_timer.stop();
        deleteLater();
    }

    QPointer<QWidget> m_window;
    QTimer m_timer;
    int m_looks = 0;
};

}  // namespace

QRect replacingFrame(const QRect& current, const QSize& next) {
    return QRect(current.topLeft(), next);
}

FlipFrames flipFrames(const QRect& current, const QSize& next) {
    // A current window of 300x500 at (100,100) and a next one of 500x400 give a box of 500x500 at
    // (0,100). The current window then stands at (100,100), just where it was, and the next at
    // (0,150).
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

// With margins of 1 left, right and bottom and 30 on top, a 400x300 client at (1700,20) has its
// frame at (1699,-10), 402x331. On an area of 1920x1080 at the origin the frame moves to (1518,0),
// and the client comes back as 400x300 at (1519,30).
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

// QRect's bottom() is the last row inside, so one more is the first row below. For an anchor at
// top 900, 30 high, on an area ending at row 1079, a list of 200 would reach 1129; there are 900
// rows above against 150 below, so it takes rows 700 to 899. The height is never reduced.
QRect dropDownFrame(const QRect& anchor, int height, const QRect& area) {
    QRect list(anchor.left() + 1, anchor.bottom() + 1, std::max(anchor.width() - 2, 1), height);
    if (!area.isEmpty() && list.bottom() > area.bottom() &&
        anchor.top() - area.top() > area.bottom() - anchor.bottom())
        list.moveBottom(anchor.top() - 1);
    return list;
}

// A menu wider than its button gets a negative offset and starts left of it; keepInside, with no
// margins, then pushes it back from the area's edges.
QRect popUpMenuFrame(const QRect& button, const QSize& size, int gap, const QRect& area) {
    const QRect menu(button.x() + (button.width() - size.width()) / 2,
                     button.y() + button.height() + gap, size.width(), size.height());
    return area.isEmpty() ? menu : keepInside(menu, QMargins(), area);
}

QMargins frameMargins(const QWidget* window) {
    if (!window || !window->isVisible()) return {};
    const QRect g = window->geometry();
    const QRect f = window->frameGeometry();
    return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(),
                    f.bottom() - g.bottom());
}

// A frameless window returns before the shared margins are touched, so its zeros never replace a
// real measurement.
QMargins decorationMargins(const QWidget* window) {
    if (!window || isFrameless(window)) return {};
    const QMargins own = frameMargins(window);
    if (!own.isNull()) g_lastDecoration = own;
    return own.isNull() ? g_lastDecoration : own;
}

void keepWholeOnceFramed(QWidget* window) {
    if (!window || isFrameless(window)) return;
    // A second call while a look is pending adds nothing; once that look has deleted itself, a new
    // call starts another.
    if (window->findChild<QObject*>(kOnceFramedName, Qt::FindDirectChildrenOnly)) return;
    auto* look = new COnceFramed(window);
    look->setObjectName(kOnceFramedName);
}

QRect availableArea(const QPoint& at) {
    QScreen* screen = QGuiApplication::screenAt(at);
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void bringToFront(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace IMWindowGeometry
