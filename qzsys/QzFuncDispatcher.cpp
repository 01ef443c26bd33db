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

bool CQzFuncDispatcher::QueueQzFunction(QzFunction function) {
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_queue.size() < m_maxQueued) {
            m_queue.push_back(std::move(function));
            queued = true;
        }
    }
    if (!queued) {
        // Logged outside the lock, and only now and then: a stalled main thread refuses
        // every function after the first.
        const size_t refused = m_refused.fetch_add(1, std::memory_order_relaxed) + 1;
        if ((refused & (refused - 1)) == 0) {
            ClientLogger::BizError(L"Dispatcher", L"Main-thread queue full: function refused",
                                   std::to_wstring(refused) + L" refused so far, " +
                                       std::to_wstring(m_maxQueued) + L" queued");
        }
        return false;
    }
    Wake();
    return true;
}

void CQzFuncDispatcher::ProcessQzFuncDispatcherMessage() {
    for (;;) {
        QzFunction function;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_queue.empty()) {
                return;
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
            bool more;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                more = !m_queue.empty();
            }
            if (more) {
                Wake();
            }
            throw;
        }
    }
}

void CQzFuncDispatcher::TermDispatcher() {
    std::deque<QzFunction> discarded;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        discarded.swap(m_queue);
    }
    // The discarded functions are destroyed here, outside the lock, since
    // whatever they bind may queue or take other locks in its destructor.
}

}  // namespace qzsys::async
