/*
 * Animates windows in two ways, each behind one shared object. A flip takes pictures of the
 * current and the next window, turns them in a separate borderless card window and works out
 * beforehand where the next window is to land; the progress callback given to runCard drives the
 * card. A frame morph animates the geometry of the real window and calls didEnd when it completes,
 * but not when it is stopped or replaced by another morph.
 */
#include "Classes/Utility/IMWindowAnimation.h"

#include <QEvent>
#include <QPainter>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QRegion>
#include <QTransform>
#include <QVariantAnimation>

#include "Classes/Utility/IMWindowGeometry.h"

namespace {

// The borderless window the two pictures turn in. It is larger than the box the windows fit in,
// since the near edge of a turning picture grows with the perspective; its shape follows the
// picture, so the desktop stays visible around it without a compositor.
class FlipCard : public QWidget {
public:
    FlipCard(const QPixmap& current, const QPixmap& next, const QRect& box, const QSize& from,
             const QSize& to, int direction)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus),
          m_current(current),
          m_next(next),
          m_from(from),
          m_to(to),
          m_sign(direction == IMFlipAnimation::Back ? 1 : -1) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setObjectName("flipAnimationWindow");
        // A quarter of the longer side is added all round: a 400 by 300 box gets a margin of 100
        // and a card window of 600 by 500.
        const int margin = std::max(box.width(), box.height()) / 4;
        setGeometry(box.adjusted(-margin, -margin, margin, margin));
        // Must follow setGeometry, since the transform and mask are computed from the window's
        // width and height.
        setProgress(0);
    }

    // Expects p from 0 to 1. With m_sign 1 the angle climbs from 0 towards 90, jumps to -90 at p =
    // 0.5 and climbs back to 0. Both sides of the jump are edge on, so it does not show, and the
    // next picture is not seen mirrored. showsNext must switch at the same 0.5.
    void setProgress(double p) {
        m_progress = p;
        const QSizeF size(m_from.width() + (m_to.width() - m_from.width()) * p,
                          m_from.height() + (m_to.height() - m_from.height()) * p);
        // The current picture turns away over the first half; the next one, turned half a turn
        // beforehand, comes face on over the second.
        const double angle = m_sign * 180.0 * p + (p < 0.5 ? 0.0 : -m_sign * 180.0);
        m_transform = QTransform();
        m_transform.translate(width() / 2.0, height() / 2.0);
        // Qt applies the last operation first: the card, centred on the origin, turns about its
        // own vertical middle and is then moved to the window's centre.
        m_transform.rotate(angle, Qt::YAxis);
        m_card = QRectF(QPointF(-size.width() / 2, -size.height() / 2), size);
        QRegion shape(m_transform.map(QPolygonF(m_card)).toPolygon());
        // Edge on, the picture is a line: keep a dot so the shape is never the whole window.
        if (shape.isEmpty()) shape = QRegion(width() / 2, height() / 2, 1, 1);
        setMask(shape);
        update();
    }
    bool showsNext() const { return m_progress >= 0.5; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setTransform(m_transform);
        const QPixmap& picture = showsNext() ? m_next : m_current;
        // A null picture turns as a black card; any other is stretched whole to the size for this
        // moment.
        if (picture.isNull())
            painter.fillRect(m_card, Qt::black);
        else
            painter.drawPixmap(m_card, picture, QRectF(picture.rect()));
    }

private:
    QPixmap m_current, m_next;
    QSize m_from, m_to;
    int m_sign;
    double m_progress = 0;
    QTransform m_transform;
    QRectF m_card;
};

}  // namespace

IMFlipAnimation* IMFlipAnimation::flipAnimation() {
    // Never destroyed: it may hold a window, which must not outlive the application object.
    static IMFlipAnimation* flip = new IMFlipAnimation;
    return flip;
}

void IMFlipAnimation::setDelegate(QObject* context, Delegate delegate) {
    // An empty delegate is passed on as an empty function; wrapped in the lambda it would look
    // callable and throw when called.
    setRunDelegate(
        context, nullptr,
        delegate ? std::function<void(bool)>([this, delegate = std::move(delegate)](bool finished) {
            delegate(this, finished);
        })
                 : std::function<void(bool)>());
}

bool IMFlipAnimation::flipWithDirection(int direction, double seconds) {
    if (!beginRun(direction, seconds)) return false;
    QWidget* current = runCurrent();
    QWidget* next = runNext();
    const QPixmap currentPicture = windowPicture(current);
    const QPixmap nextPicture = windowPicture(next);
    const IMWindowGeometry::FlipFrames frames =
        IMWindowGeometry::flipFrames(current->geometry(), next->size());
    m_target = IMWindowGeometry::keepInside(frames.next, IMWindowGeometry::decorationMargins(next),
                                            IMWindowGeometry::availableArea(frames.box.center()));
    auto* card = new FlipCard(currentPicture, nextPicture, frames.box, current->size(),
                              next->size(), direction);
    runCard(card, m_target, [card](double progress) { card->setProgress(progress); });
    return true;
}

bool IMFlipAnimation::flip(QWidget* from, QWidget* to, int direction, QObject* context,
                           Delegate delegate) {
    if (!from || !to) return false;
    IMFlipAnimation* f = flipAnimation();
    f->setDelegate(context, std::move(delegate));
    f->setCurrentWindow(from);
    f->setNextWindow(to);
    const bool started = f->flipWithDirection(direction, 0.5);
    // A refused start drops the delegate just set, so a later run does not call it.
    if (!started) f->setDelegate(nullptr, nullptr);
    return started;
}

IMFrameAnimationController* IMFrameAnimationController::frameAnimationController() {
    static IMFrameAnimationController* controller = new IMFrameAnimationController;
    return controller;
}

bool IMFrameAnimationController::frameWindowFromFrame(const QRect& from, const QRect& to,
                                                      double seconds, bool keepWhole) {
    if (!m_window || seconds < 0) return false;
    stopAnimation();
    m_seconds = seconds;
    QWidget* window = m_window;
    auto whole = [window, to, keepWhole] {
        return keepWhole
                   ? IMWindowGeometry::keepInside(to, IMWindowGeometry::decorationMargins(window),
                                                  IMWindowGeometry::availableArea(to.center()))
                   : to;
    };
    // With no time to animate, the window jumps to the end, from is ignored and didEnd runs before
    // this returns.
    if (seconds == 0) {
        m_window->setGeometry(whole());
        didEnd();
        return true;
    }
    // Owned by the window, so a window destroyed during the morph takes it along.
    auto* animation = new QPropertyAnimation(m_window, "geometry", m_window);
    m_animation = animation;
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(static_cast<int>(seconds * 1000));
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    if (keepWhole)
        connect(animation, &QVariantAnimation::valueChanged, animation, [animation, whole] {
            // Worked out anew at each step, so the end follows a change in decoration margins or
            // available area. Setting the end can emit valueChanged again; the comparison stops
            // that from repeating.
            const QRect end = whole();
            if (end != animation->endValue().toRect()) animation->setEndValue(end);
        });
    connect(animation, &QPropertyAnimation::finished, this, [this, animation] {
        if (m_animation != animation) return;
        animation->deleteLater();
        // Cleared before didEnd, so a callback that starts the next morph does not lose its
        // pointer.
        m_animation = nullptr;
        didEnd();
    });
    animation->start();
    return true;
}

void IMFrameAnimationController::stopAnimation() {
    if (!m_animation) return;
    QPropertyAnimation* animation = m_animation;
    // Cleared before stop, so a finished signal sent from there fails the check in its handler and
    // didEnd is not called.
    m_animation = nullptr;
    animation->stop();
    animation->deleteLater();
}

void IMFrameAnimationController::didEnd() {
    if (m_didEnd) {
        // A copy is called, since the callback may replace m_didEnd while it runs.
        auto didEnd = m_didEnd;
        didEnd();
    }
}
