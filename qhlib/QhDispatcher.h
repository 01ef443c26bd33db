// The history library's result queue: how outcomes get from the agents'
// worker threads to the client's thread.
//
// Contract:
// - Any thread queues; the client's thread drains (ProcessQzFuncDispatcherMessage),
//   running the functions one at a time, oldest first, with the mutex released,
//   so a function may queue more (they run in the same drain).
// - After each queuing the notify hook is called on the queuing thread, with
//   the mutex released. It must only arrange a drain on the client's thread.
// - Results queued while no hook is set are kept; installing the hook then
//   calls it once so they are not stranded. Renotify calls it again while
//   results wait (the agents' idle workers do, now and then).
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

namespace qhistroy::async {

class CQzFuncDispatcher {
public:
    using Function = std::function<void()>;
    using NotifyHook = void (*)();

    static CQzFuncDispatcher& Instance();

    void InitializeDispatcher(NotifyHook hook);
    void QueueQzFunction(Function function);
    void ProcessQzFuncDispatcherMessage();
    // Whether functions wait for a drain, and a second call of the hook for
    // them (any thread): for a hook that could not arrange the drain at once.
    bool HasQueued();
    void Renotify();
    // Discards every queued function without running it.
    void TermDispatcher();

private:
    std::mutex m_mutex;
    std::deque<Function> m_queue;
    std::atomic<NotifyHook> m_hook{nullptr};
};

}  // namespace qhistroy::async
