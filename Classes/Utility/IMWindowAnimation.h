// The transitions between the program's windows: the flip that turns one window into another
// like a card (a window and its profile), and the frame morph that carries a window from one
// rectangle to another (the login window into the main window and back).
//
// Contract: one process-wide object of each, on the main thread; Qt's animation timers drive
// them. Neither keeps the windows alive: a window destroyed or closed while it is animated
// ends the animation with nothing of it left on the screen. Every frame they place comes from
// IMWindowGeometry.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>

#include "Classes/Utility/IMWindowTransition.h"

class QPropertyAnimation;

class IMFlipAnimation : public IMWindowTransition {
    Q_OBJECT
public:
    // Told once when a flip stops: finished, or cut short (a window closed during it). The
    // context, when given, guards the call: a destroyed context is not called.
    using Delegate = std::function<void(IMFlipAnimation*, bool finished)>;

    static IMFlipAnimation* flipAnimation();

    // Set before each flip; a flip keeps the windows and the delegate it started with, so
    // setting them while one runs prepares the next flip only. The delegate is cleared when
    // its flip starts.
    void setDelegate(QObject* context, Delegate delegate);

    // Starts the flip; refused (false, nothing changes) for no direction, a flip already
    // running, a duration of 0 or less, a current window missing or hidden, a next window
    // missing or shown. The current window is hidden at once; at the end the next window stands
    // centred where the current one was, shown in front with the keyboard focus.
    bool flipWithDirection(int direction, double seconds);
    // The whole of one use: the windows, the delegate (cleared again when refused) and the
    // half second every window of the program flips in.
    static bool flip(QWidget* from, QWidget* to, int direction, QObject* context = nullptr,
                     Delegate delegate = nullptr);

    int flipDirection() const { return runDirection(); }
    // Where the next window will stand (valid from the start of a flip).
    QRect targetFrame() const { return m_target; }

private:
    IMFlipAnimation() = default;
    QRect m_target;
};

class IMFrameAnimationController : public QObject {
    Q_OBJECT
public:
    static IMFrameAnimationController* frameAnimationController();

    void setDelegate(std::function<void()> didEnd) { m_didEnd = std::move(didEnd); }
    void setFrameWindow(QWidget* window) { m_window = window; }
    QWidget* frameWindow() const { return m_window; }

    // Morphs the frame window from one client rectangle to the other with an ease-in-out curve;
    // refused without a frame window or for a negative duration. A running morph is stopped
    // first (without its delegate). A duration of 0 places the window and ends at once.
    // keepWhole: the end frame stays whole on the screen with the window manager's frame the
    // window turns out to have (a window shown for the morph is framed only while it runs).
    bool frameWindowFromFrame(const QRect& from, const QRect& to, double seconds,
                              bool keepWhole = false);
    // Stops a running morph where it stands, without telling the delegate.
    void stopAnimation();
    bool isRun() const { return !m_animation.isNull(); }
    double animationDuration() const { return m_seconds; }

private:
    IMFrameAnimationController() = default;
    void didEnd();

    std::function<void()> m_didEnd;
    QPointer<QWidget> m_window;
    QPointer<QPropertyAnimation> m_animation;
    double m_seconds = 0;
};
