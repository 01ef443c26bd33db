#include "qzsys/QzFuncDispatcher.h"

#include <string>
#include <utility>

#include "qzsys/ClientLogger.h"

namespace qzsys::async {

CQzFuncDispatcher& CQzFuncDispatcher::Instance() {
    // Never destroyed: worker threads that outlive main() may still queue their last results,
    // and must find a live queue rather than one torn down by the exit handlers.
    static CQzFuncDispatcher* const instance = new CQzFuncDispatcher();
    return *instance;
}

CQzFuncDispatcher::CQzFuncDispatcher(size_t maxQueued)
    : m_maxQueued(maxQueued == 0 ? 1 : maxQueued) {}

void CQzFuncDispatcher::InitializeDispatcher(QzWakeCallback wake) {
    m_wake.store(wake, std::memory_order_release);
}

void CQzFuncDispatcher::Wake() const {
    if (QzWakeCallback wake = m_wake.load(std::memory_order_acquire)) {
        wake();
    }
}

namespace {

void LogRefusal(size_t refused, size_t maxQueued) {
    // Only now and then: a stalled main thread refuses every function after the first.
    if ((refused & (refused - 1)) == 0) {
        ClientLogger::BizError(L"Dispatcher", L"Main-thread queue full: function refused",
                               std::to_wstring(refused) + L" refused so far, " +
                                   std::to_wstring(maxQueued) + L" queued");
    }
}

}  // namespace

bool CQzFuncDispatcher::QueueQzFunction(QzFunction function) {
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_queue.size() + m_afterDrain.size() < m_maxQueued) {
            m_queue.push_back(std::move(function));
            queued = true;
        }
    }
    if (!queued) {
        // Logged outside the lock.
        LogRefusal(m_refused.fetch_add(1, std::memory_order_relaxed) + 1, m_maxQueued);
        return false;
    }
    Wake();
    return true;
}

bool CQzFuncDispatcher::QueueQzFunctionAfterDrain(QzFunction function) {
    bool queued = false, waits = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_queue.size() + m_afterDrain.size() < m_maxQueued) {
            waits = m_draining > 0;
            (waits ? m_afterDrain : m_queue).push_back(std::move(function));
            queued = true;
        }
    }
    if (!queued) {
        LogRefusal(m_refused.fetch_add(1, std::memory_order_relaxed) + 1, m_maxQueued);
        return false;
    }
    // One that waits is woken for when its drain ends.
    if (!waits) Wake();
    return true;
}

bool CQzFuncDispatcher::EndDrain() {
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_draining;
    if (m_afterDrain.empty()) return false;
    for (auto& function : m_afterDrain) m_queue.push_back(std::move(function));
    m_afterDrain.clear();
    return true;
}

void CQzFuncDispatcher::ProcessQzFuncDispatcherMessage() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_draining;
    }
    for (;;) {
        QzFunction function;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_queue.empty()) {
                break;
            }
            function = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (!function) {
            continue;
        }
        try {
            function();
        } catch (...) {
            bool more = EndDrain();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                more = more || !m_queue.empty();
            }
            if (more) {
                Wake();
            }
            throw;
        }
    }
    // What waited for this drain is the next one's.
    if (EndDrain()) {
        Wake();
    }
}

void CQzFuncDispatcher::TermDispatcher() {
    std::deque<QzFunction> discarded, afterDrain;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        discarded.swap(m_queue);
        afterDrain.swap(m_afterDrain);
    }
    // The discarded functions are destroyed here, outside the lock, since
    // whatever they bind may queue or take other locks in its destructor.
}

}  // namespace qzsys::async
