// A session's timers: functions that run after a number of seconds, once or
// repeatedly, checked whenever the client's timer message (every 0.5 s)
// reaches the core.
//
// Contract:
// - Main thread only, serialised with all other business work; no lock.
// - The clock counts whole seconds. By default it is the steady clock, so that
//   setting the system clock neither stalls timers nor fires them early; tests
//   inject their own.
// - A timer of N whole seconds comes due at the first check at which the clock
//   reads at least N + 1 seconds after its start (elapsed must exceed the
//   duration); a repeating timer then restarts from that check's time. A timer
//   runs at most once per check, due timers run in queuing order after the
//   scan, a due function runs even when an earlier one removed its timer, and a
//   timer queued by a due function is first checked at the next check.
// - An exception from a timer function leaves ProcessTimerMessage; the other
//   due functions of that check do not run, and fired one-shot timers are
//   removed at the next check.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qzbiz {

class CBizTimerAdapter {
public:
    using Function = std::function<void()>;
    // Whole seconds since some fixed point.
    using Clock = std::function<std::int64_t()>;

    CBizTimerAdapter();
    explicit CBizTimerAdapter(Clock clock);
    CBizTimerAdapter(const CBizTimerAdapter&) = delete;
    CBizTimerAdapter& operator=(const CBizTimerAdapter&) = delete;

    // Returns the new timer's id; the first is 1.
    std::uint32_t QueueTimerFunc(Function function, std::chrono::microseconds duration,
                                 bool repeat);
    // Removes every timer with the id; an unknown id changes nothing.
    void RemoveTimerFunc(std::uint32_t id);
    // One check of every timer.
    void ProcessTimerMessage();

    std::size_t GetTimerCount() const { return m_timers.size(); }
    // Tests: the clock from now on (set it before queuing timers).
    void SetClock(Clock clock) { m_clock = std::move(clock); }

    // The steady clock in whole seconds.
    static std::int64_t SteadySeconds();

private:
    struct InnerTimerFuncItem {
        bool done = false;
        bool repeat = false;
        std::chrono::microseconds duration{0};
        std::int64_t start = 0;
        Function function;
        std::uint32_t id = 0;
    };

    Clock m_clock;
    std::vector<std::shared_ptr<InnerTimerFuncItem>> m_timers;
    std::uint32_t m_lastId = 0;
};

}  // namespace qzbiz
