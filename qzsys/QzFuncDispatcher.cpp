#include "qzsys/QzFuncDispatcher.h"

#include <utility>

namespace qzsys::async {

CQzFuncDispatcher& CQzFuncDispatcher::Instance() {
    // Never destroyed: worker threads that outlive main() may still queue their last results,
    // and must find a live queue rather than one torn down by the exit handlers.
    static CQzFuncDispatcher* const instance = new CQzFuncDispatcher();
    return *instance;
}

void CQzFuncDispatcher::InitializeDispatcher(QzWakeCallback wake) {
    m_wake.store(wake, std::memory_order_release);
}

void CQzFuncDispatcher::Wake() const {
    if (QzWakeCallback wake = m_wake.load(std::memory_order_acquire)) {
        wake();
    }
}

void CQzFuncDispatcher::QueueQzFunction(QzFunction function) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(function));
    }
    Wake();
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
