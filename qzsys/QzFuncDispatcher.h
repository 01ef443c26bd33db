// The hand-over point between the core's worker threads and the main thread.
//
// Contract:
// - Any thread (socket, web request and history threads, and the main thread
//   itself) may call QueueQzFunction. Only the main thread calls
//   ProcessQzFuncDispatcherMessage, so every queued function runs there, one
//   after another, strictly first-in first-out across all threads.
// - The queue owns a copy of each function; whatever it binds stays alive
//   until the function has been taken from the queue and has run (or until
//   TermDispatcher discards it).
// - The mutex guards the queue and nothing else. It is never held while a
//   queued function or the wake callback runs: a function may queue further
//   functions (they run in the same drain, after everything queued before
//   them), and the wake callback may run on the draining thread.
// - The wake callback is called once per queued function on the queuing
//   thread. It must return promptly, never wait for the main thread and never
//   drain; it only arranges for the main thread to drain later. Surplus wakes
//   are harmless: a drain that finds the queue empty returns at once.
// - A function that throws ends the drain at that point; the exception leaves
//   ProcessQzFuncDispatcherMessage. The functions behind it stay queued, and
//   the dispatcher wakes the main thread again so they are not stranded until
//   some unrelated queuing.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

namespace qzsys::async {

using QzFunction = std::function<void()>;
using QzWakeCallback = void (*)();

class CQzFuncDispatcher {
public:
    // The process-wide dispatcher, created on first use.
    static CQzFuncDispatcher& Instance();

    // Separate instances exist only for tests and benchmarks; the core uses Instance().
    CQzFuncDispatcher() = default;
    CQzFuncDispatcher(const CQzFuncDispatcher&) = delete;
    CQzFuncDispatcher& operator=(const CQzFuncDispatcher&) = delete;

    // Stores the wake callback; until then queued functions wait for the next drain.
    void InitializeDispatcher(QzWakeCallback wake);

    // Appends the function (an empty one too) and then calls the wake callback.
    void QueueQzFunction(QzFunction function);

    // Runs queued functions on the calling thread until the queue is empty.
    void ProcessQzFuncDispatcherMessage();

    // Discards every queued function without running it.
    void TermDispatcher();

private:
    void Wake() const;

    std::mutex m_mutex;
    std::deque<QzFunction> m_queue;
    std::atomic<QzWakeCallback> m_wake{nullptr};
};

}  // namespace qzsys::async
