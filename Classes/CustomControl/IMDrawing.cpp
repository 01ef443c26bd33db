/*
 * Gives the drawn controls their common fonts, shapes, image placement and focus ring. The ring
 * works in two steps: an application-wide event filter records on each window whether keyboard or
 * mouse last moved its focus, and showsKeyboardFocus() reads that mark when a control paints. A
 * control therefore calls followKeyboardFocus() before it relies on the mark being cleared by
 * clicks.
 */
#include "Classes/CustomControl/IMDrawing.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>
#include <algorithm>

namespace IMDrawing {

QFont systemFont(int points, bool bold) {
    QFont f = QApplication::font();
    f.setPixelSize(points);
    f.setBold(bold);
    return f;
}

QPainterPath roundedRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    if (radius > 0)
        path.addRoundedRect(rect, radius, radius);
    else
        path.addRect(rect);
    return path;
}

QRect centredImageRect(const QRect& bounds, const QSize& image) {
    const int w = std::min(image.width(), bounds.width());
    const int h = std::min(image.height(), bounds.height());
    // A 20 by 20 image in 33 by 28 gets the offsets 6 and 4. One 40 wide in 32 would get -4, which
    // is raised to 0, with its width limited to 32.
    return QRect(bounds.x() + std::max(0, (bounds.width() - image.width()) / 2),
                 bounds.y() + std::max(0, (bounds.height() - image.height()) / 2), w, h);
}

namespace {

// Qt marks a window when Tab or a shortcut moves its focus and never unmarks it; a focus the
// mouse gives unmarks it here, so the ring goes with the click.
class CFocusFollower : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The application's filter sees events of every kind of object, so the widget check must
        // come before the cast below. Returning false lets the event through.
        if (event->type() != QEvent::FocusIn || !watched->isWidgetType()) return false;
        QWidget* window = static_cast<QWidget*>(watched)->window();
        switch (static_cast<QFocusEvent*>(event)->reason()) {
            case Qt::TabFocusReason:
            case Qt::BacktabFocusReason:
            case Qt::ShortcutFocusReason:
                window->setAttribute(Qt::WA_KeyboardFocusChange, true);
                break;
            case Qt::MouseFocusReason:
                window->setAttribute(Qt::WA_KeyboardFocusChange, false);
                break;
            default:
                // A window coming back, a menu closing, the program's own move: as it was.
                break;
        }
        return false;
    }
};

}  // namespace

void followKeyboardFocus() {
    // The follower belongs to qApp, and the QPointer turns null when it is deleted, so a later
    // application object gets a new one. Called before any application exists, this does nothing
    // and a later call can still install it.
    static QPointer<CFocusFollower> follower;
    if (follower || !qApp) return;
    follower = new CFocusFollower(qApp);
    qApp->installEventFilter(follower);
}

bool showsKeyboardFocus(const QWidget* widget) {
    return widget && widget->hasFocus() &&
           widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void drawFocusRing(QPainter& painter, const QWidget* widget, const QRectF& rect, qreal radius,
                   const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The ring must show in full whatever opacity or clip the caller has set; the restore gives
    // the caller's settings back.
    painter.setOpacity(1);
    painter.setClipping(false);
    painter.setPen(
        QPen(colour.isValid() ? colour : widget->palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    // Half the 2-point pen lies outside its path, so moving in by 1 keeps the stroke within the
    // rectangle. The radius shrinks along with it, 4 to 3, so the curve follows the corner.
    painter.drawPath(roundedRect(rect.adjusted(1, 1, -1, -1), std::max<qreal>(0, radius - 1)));
    painter.restore();
}

}  // namespace IMDrawing
