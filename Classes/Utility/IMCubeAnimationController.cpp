#include "Classes/Utility/IMCubeAnimationController.h"

#include <QEvent>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QTransform>
#include <cmath>

namespace {

// The eye's distance from the screen plane, in points: a perspective of 1/1000.
const double kEye = 1000.0;

// The turning cube's window: as large as the window's rectangle and a margin for the near
// edge that grows with the perspective; its shape follows the faces, so the desktop shows
// around them without a compositor.
class CubeCard : public QWidget {
public:
    CubeCard(const QPixmap& current, const QPixmap& next, const QRect& frame, int direction)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus),
          m_current(current),
          m_next(next),
          m_size(frame.size()),
          m_direction(direction) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setObjectName("cubeAnimationWindow");
        m_margin = std::max(frame.width(), frame.height()) / 4;
        setGeometry(frame.adjusted(-m_margin, -m_margin, m_margin, m_margin));
        setProgress(0);
    }

    void setProgress(double p) {
        m_faces = IMCubeAnimationController::facesAt(p, m_direction, QSizeF(m_size));
        QRegion shape;
        for (const QPolygonF* face : {&m_faces.current, &m_faces.next})
            if (!face->isEmpty())
                shape += QRegion(face->translated(m_margin, m_margin).toPolygon());
        if (shape.isEmpty()) shape = QRegion(width() / 2, height() / 2, 1, 1);
        setMask(shape);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        auto face = [&](const QPolygonF& quad, const QPixmap& picture, double mask) {
            if (quad.isEmpty()) return;
            const QRectF source(QPointF(0, 0), QSizeF(m_size));
            QTransform t;
            if (!QTransform::quadToQuad(QPolygonF(source), quad.translated(m_margin, m_margin), t))
                return;
            painter.save();
            painter.setTransform(t);
            if (picture.isNull())
                painter.fillRect(source, Qt::black);
            else
                painter.drawPixmap(source, picture, QRectF(picture.rect()));
            if (mask > 0) painter.fillRect(source, QColor(0, 0, 0, int(mask * 255)));
            painter.restore();
        };
        if (m_faces.nextInFront) {
            face(m_faces.current, m_current, m_faces.currentMask);
            face(m_faces.next, m_next, m_faces.nextMask);
        } else {
            face(m_faces.next, m_next, m_faces.nextMask);
            face(m_faces.current, m_current, m_faces.currentMask);
        }
    }

private:
    QPixmap m_current, m_next;
    QSize m_size;
    int m_direction;
    int m_margin = 0;
    IMCubeAnimationController::Faces m_faces;
};

// A face of the cube, projected: its two vertical edges at x offsets (from the cube's axis)
// and depths (towards the eye negative), the face's height h, the window's centre c.
QPolygonF Project(double x1, double z1, double x2, double z2, const QSizeF& size) {
    const double cx = size.width() / 2, cy = size.height() / 2, h = size.height() / 2;
    auto at = [&](double x, double z, double y) {
        // The front face stands in the screen plane: depth 0 there.
        const double s = kEye / (kEye + z);
        return QPointF(cx + x * s, cy + y * s);
    };
    return QPolygonF({at(x1, z1, -h), at(x2, z2, -h), at(x2, z2, h), at(x1, z1, h)});
}

// Whether the quad's corners run clockwise on the screen (the face looks at the eye).
bool FacesEye(const QPolygonF& q) {
    const QPointF a = q[1] - q[0], b = q[3] - q[0];
    return a.x() * b.y() - a.y() * b.x() > 0.5;
}

}  // namespace

IMCubeAnimationController* IMCubeAnimationController::cubeAnimationController() {
    // Never destroyed: it may hold a window, which must not outlive the application object.
    static IMCubeAnimationController* cube = new IMCubeAnimationController;
    return cube;
}

IMCubeAnimationController::Faces IMCubeAnimationController::facesAt(double progress, int direction,
                                                                    const QSizeF& size) {
    progress = std::clamp(progress, 0.0, 1.0);
    const double half = size.width() / 2;
    // The cube turns a quarter: by -90 degrees (the right face comes in) or +90 (the left).
    const double sign = direction == Back ? 1.0 : -1.0;
    const double turn = sign * M_PI / 2 * progress;
    // A point of the cube at (x, z) from its axis, the axis half a width behind the screen.
    auto turned = [&](double x, double z, double* tx, double* tz) {
        *tx = x * std::cos(turn) - z * std::sin(turn);
        *tz = x * std::sin(turn) + z * std::cos(turn) + half;
    };
    double ax, az, bx, bz;
    Faces f;
    // The front face: from (-half, -half) to (half, -half).
    turned(-half, -half, &ax, &az);
    turned(half, -half, &bx, &bz);
    f.current = Project(ax, az, bx, bz, size);
    // The side face: the right one (x = half, z from -half to half) or the left one.
    if (direction == Back) {
        turned(-half, half, &ax, &az);
        turned(-half, -half, &bx, &bz);
    } else {
        turned(half, -half, &ax, &az);
        turned(half, half, &bx, &bz);
    }
    f.next = Project(ax, az, bx, bz, size);
    if (!FacesEye(f.current)) f.current.clear();
    if (!FacesEye(f.next)) f.next.clear();
    f.nextInFront = progress >= 0.5;
    // The side face comes out of the dark over the first half (easing in); the front face
    // goes dark over the second.
    const double first = std::min(progress * 2, 1.0);
    f.nextMask = 1.0 - first * first;
    f.currentMask = progress <= 0.5 ? 0.0 : (progress - 0.5) * 2;
    return f;
}

void IMCubeAnimationController::setDelegate(QObject* context, Delegate delegate) {
    std::function<void()> started;
    std::function<void(bool)> ended;
    if (delegate.didStart) started = [this, f = std::move(delegate.didStart)] { f(this); };
    if (delegate.didEnd)
        ended = [this, f = std::move(delegate.didEnd)](bool finished) { f(this, finished); };
    setRunDelegate(context, std::move(started), std::move(ended));
}

bool IMCubeAnimationController::cubeTransitionWithDirection(int direction, double seconds) {
    if (!beginRun(direction, seconds)) return false;
    QWidget* current = runCurrent();
    QWidget* next = runNext();
    // The next window takes the current one's frame; its picture is taken at that size.
    m_layoutFrame = current->geometry();
    next->setGeometry(m_layoutFrame);
    const QPixmap currentPicture = windowPicture(current);
    const QPixmap nextPicture = windowPicture(next);
    auto* card = new CubeCard(currentPicture, nextPicture, m_layoutFrame, direction);
    runCard(card, m_layoutFrame, [card](double progress) { card->setProgress(progress); });
    return true;
}
