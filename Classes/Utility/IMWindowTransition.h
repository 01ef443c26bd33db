// What the window transitions share (the flip, the cube turn): the two windows and the delegate
// set before a run, the checks a start must pass, and the run itself, in which a borderless
// card draws the two windows' pictures while the current window is hidden, and at whose end
// the next window stands at its frame, in front with the keyboard focus.
//
// Contract: main thread; Qt's animation timer drives a run. A run keeps the windows and the
// delegate it started with, and neither window alive: either window closed or destroyed during
// the run cuts it short, and nothing of the card stays on the screen. The delegate is told
// once, unless the context it was given with is gone.
#pragma once

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>

class QVariantAnimation;

class IMWindowTransition : public QObject {
public:
    enum Direction { None = 0, Forward = 1, Back = 2 };

    void setCurrentWindow(QWidget* window) { m_current = window; }
    void setNextWindow(QWidget* window) { m_next = window; }
    QWidget* currentWindow() const { return m_current; }
    QWidget* nextWindow() const { return m_next; }

    bool isAnimating() const { return m_animating; }
    double animationDuration() const { return m_seconds; }
    // The window the pictures are drawn in, while a run goes.
    QWidget* animationWindow() const { return m_window; }

protected:
    IMWindowTransition() = default;
    // The delegate of the next run: told when it started (may be empty) and when it stopped.
    void setRunDelegate(QObject* context, std::function<void()> started,
                        std::function<void(bool finished)> ended);
    // The start checks: refused for no direction, a run already going, a duration of 0 or
    // less, a current window missing or hidden, a next window missing or shown. On success the
    // run takes the windows and the delegate, which are cleared for the next run.
    bool beginRun(int direction, double seconds);
    QWidget* runCurrent() const { return m_run.current; }
    QWidget* runNext() const { return m_run.next; }
    int runDirection() const { return m_direction; }
    // A window's picture as it would be drawn now.
    static QPixmap windowPicture(QWidget* window);
    // Shows the card over the windows, hides the current window and runs the progress from 0
    // to 1 over the run's seconds; the next window ends at `end`.
    void runCard(QWidget* card, const QRect& end, std::function<void(double)> progress);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void stop(bool finished);

    struct Run {
        QPointer<QWidget> current, next;
        QPointer<QObject> context;
        bool guarded = false;
        std::function<void()> started;
        std::function<void(bool)> ended;
    };
    QPointer<QWidget> m_current, m_next, m_window;
    QPointer<QObject> m_context;
    std::function<void()> m_started;
    std::function<void(bool)> m_ended;
    Run m_run;  // the running transition's own
    QPointer<QVariantAnimation> m_animation;
    QRect m_end;
    int m_direction = None;
    double m_seconds = 0;
    bool m_animating = false;
};
