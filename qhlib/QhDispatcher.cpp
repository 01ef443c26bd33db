/*
 * Holds a mutex-guarded queue and an atomic hook pointer; queuing pushes first and calls the hook
 * after, and a drain pops from the front until nothing is left.
 */
#include "qhlib/QhDispatcher.h"

namespace qhistroy::async {

CQzFuncDispatcher& CQzFuncDispatcher::Instance() {
    static CQzFuncDispatcher instance;
    return instance;
}

void CQzFuncDispatcher::InitializeDispatcher(NotifyHook hook) {
    // The hook is stored before the queue is looked at, so a function pushed meanwhile leads to
    // two calls at worst, never to none.
    m_hook.store(hook);
    bool waiting;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        waiting = !m_queue.empty();
    }
    if (hook && waiting) hook();
}

void CQzFuncDispatcher::QueueQzFunction(Function function) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(function));
    }
    if (NotifyHook hook = m_hook.load()) hook();
}

bool CQzFuncDispatcher::HasQueued() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_queue.empty();
}

void CQzFuncDispatcher::Renotify() {
    NotifyHook hook = m_hook.load();
    if (hook && HasQueued()) hook();
}

void CQzFuncDispatcher::ProcessQzFuncDispatcherMessage() {
    for (;;) {
        Function next;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_queue.empty()) return;
            next = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (next) next();
    }
}

void CQzFuncDispatcher::TermDispatcher() {
    // The swap lets the functions, and whatever they captured, be destroyed after the mutex is
    // released.
    std::deque<Function> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped.swap(m_queue);
    }
}

}  // namespace qhistroy::async
