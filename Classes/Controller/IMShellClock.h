// Deadlines of the shell (the 15-second initialisation watch, signing in again after the
// network returns): a delayed call on the main thread. The real clock is a QTimer single
// shot; tests inject a manual clock and advance it, so nothing waits for real time.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>

class IShellClock {
public:
    virtual ~IShellClock() = default;
    // Runs fn on the main thread once `delay` has passed.
    virtual void schedule(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
    virtual std::chrono::milliseconds now() const = 0;

    // The process's clock (QTimer on the Qt main thread).
    static IShellClock& qtClock();
};

// A clock that moves only when told: advance() runs, in time order, every call that falls due.
class CManualShellClock : public IShellClock {
public:
    void schedule(std::chrono::milliseconds delay, std::function<void()> fn) override {
        m_due.emplace(m_now + delay, std::move(fn));
    }
    std::chrono::milliseconds now() const override { return m_now; }
    void advance(std::chrono::milliseconds by) {
        const auto until = m_now + by;
        while (!m_due.empty() && m_due.begin()->first <= until) {
            auto it = m_due.begin();
            m_now = it->first;
            auto fn = std::move(it->second);
            m_due.erase(it);
            fn();
        }
        m_now = until;
    }
    size_t pending() const { return m_due.size(); }

private:
    std::chrono::milliseconds m_now{0};
    std::multimap<std::chrono::milliseconds, std::function<void()>> m_due;
};
