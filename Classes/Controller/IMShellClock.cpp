/*
 * Implements the real clock: schedule hands the call to Qt's event loop and now reads the steady
 * clock, whose epoch is arbitrary, so only the difference between two readings means anything.
 */
#include "Classes/Controller/IMShellClock.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

class CQtShellClock : public IShellClock {
public:
    void schedule(std::chrono::milliseconds delay, std::function<void()> fn) override {
        QTimer::singleShot(delay, QCoreApplication::instance(), std::move(fn));
    }
    std::chrono::milliseconds now() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
};

}  // namespace

IShellClock& IShellClock::qtClock() {
    static CQtShellClock clock;
    return clock;
}
