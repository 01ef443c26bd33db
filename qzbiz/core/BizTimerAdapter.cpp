/*
 * Keeps a list of timers and runs those whose time has passed. ProcessTimerMessage first collects
 * the due items and updates their state, then calls their functions, and lastly drops the finished
 * ones. Items are shared pointers, so one that is removed while functions run stays alive in the
 * due list.
 */
#include "qzbiz/core/BizTimerAdapter.h"

#include <algorithm>
#include <utility>

namespace qzbiz {

std::int64_t CBizTimerAdapter::SteadySeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CBizTimerAdapter::CBizTimerAdapter() : CBizTimerAdapter(&CBizTimerAdapter::SteadySeconds) {}

CBizTimerAdapter::CBizTimerAdapter(Clock clock) : m_clock(std::move(clock)) {}

std::uint32_t CBizTimerAdapter::QueueTimerFunc(Function function,
                                               std::chrono::microseconds duration, bool repeat) {
    auto item = std::make_shared<InnerTimerFuncItem>();
    item->repeat = repeat;
    item->duration = duration;
    item->start = m_clock();
    item->function = std::move(function);
    item->id = ++m_lastId;
    m_timers.push_back(std::move(item));
    return m_lastId;
}

void CBizTimerAdapter::RemoveTimerFunc(std::uint32_t id) {
    m_timers.erase(std::remove_if(m_timers.begin(), m_timers.end(),
                                  [id](const auto& item) { return item->id == id; }),
                   m_timers.end());
}

void CBizTimerAdapter::ProcessTimerMessage() {
    const std::int64_t now = m_clock();
    // Functions run after the scan: they may queue and remove timers freely.
    std::vector<std::shared_ptr<InnerTimerFuncItem>> due;
    for (const auto& item : m_timers) {
        // A finished one-shot is still listed here if an exception cut an earlier check short; it
        // must not run again.
        if (item->done) continue;
        // With a duration of 5 s and a start at 100, a check at 105 finds 5 > 5 false, and one at
        // 106 fires.
        if (std::chrono::seconds(now - item->start) > item->duration) {
            due.push_back(item);
            if (item->repeat) {
                item->start = now;
            } else {
                // Marked before its function runs, so a nested check from inside that function
                // skips it.
                item->done = true;
            }
        }
    }
    for (const auto& item : due) {
        if (item->function) item->function();
    }
    m_timers.erase(std::remove_if(m_timers.begin(), m_timers.end(),
                                  [](const auto& item) { return item->done; }),
                   m_timers.end());
}

}  // namespace qzbiz
