// The cube turn between two windows: the current window and the next one stand as two faces
// of a cube that turns a quarter about its vertical axis, the next face coming in from the
// right (direction 1) or the left (direction 2) as the current one turns away and darkens.
// Complete, though no window of the program starts it.
//
// Contract: one process-wide object, main thread; Qt's animation timer drives it. It keeps
// neither window alive: a window closed or destroyed during the turn cancels it, and nothing
// of it stays on the screen. The next window ends where the current one stood, with the
// current window's frame.
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QPolygonF>
#include <QRect>
#include <QWidget>
#include <functional>

#include "Classes/Utility/IMWindowTransition.h"

class IMCubeAnimationController : public IMWindowTransition {
public:
    struct Delegate {
        std::function<void(IMCubeAnimationController*)> didStart;
        // finished: the turn ran to its end; false: cut short.
        std::function<void(IMCubeAnimationController*, bool finished)> didEnd;
    };
    // Where the two faces are drawn at a moment of the turn, in the coordinates of the window's
    // own rectangle (0, 0, width, height): each face's corners (top left, top right, bottom
    // right, bottom left; empty when it faces away) and the opacity of its black mask.
    struct Faces {
        QPolygonF current, next;
        double currentMask = 0, nextMask = 1;
        bool nextInFront = false;  // drawn last
    };

    static IMCubeAnimationController* cubeAnimationController();
    static Faces facesAt(double progress, int direction, const QSizeF& size);

    // Set before a turn; a turn keeps the delegate it started with and clears it.
    void setDelegate(QObject* context, Delegate delegate);

    // Refused (false, nothing changes) for no direction, a turn already running, a duration of
    // 0 or less, a current window missing or hidden, a next window missing or shown.
    bool cubeTransitionWithDirection(int direction, double seconds);

    int transitionDirection() const { return runDirection(); }
    QRect layoutFrame() const { return m_layoutFrame; }

private:
    IMCubeAnimationController() = default;

    QRect m_layoutFrame;
};
