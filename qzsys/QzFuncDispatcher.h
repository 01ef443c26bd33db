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
// - The queue holds at most `kDefaultMaxQueued` functions (a million: minutes of the heaviest
//   traffic the core makes while the main thread does nothing). It never blocks a queuing
//   thread: the main thread queues too, and socket threads that waited for the main thread
//   would deadlock against a main thread that is joining them. At the bound the function is
//   refused, not silently dropped: QueueQzFunction returns false, the refusal is counted and
//   logged as a Biz error, and the caller can fail its operation. Below the bound nothing is
//   ever lost.
// - QueueQzFunctionAfterDrain is for long main-thread work cut in slices: a function queued
//   with it while a drain runs waits until that drain has ended (the main thread's event loop
//   gets its turn first) and is then queued, with a wake, for the next one. Outside a drain it
//   queues like QueueQzFunction.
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
    static constexpr size_t kDefaultMaxQueued = size_t(1) << 20;
    explicit CQzFuncDispatcher(size_t maxQueued = kDefaultMaxQueued);
    CQzFuncDispatcher(const CQzFuncDispatcher&) = delete;
    CQzFuncDispatcher& operator=(const CQzFuncDispatcher&) = delete;

    // Stores the wake callback; until then queued functions wait for the next drain.
    void InitializeDispatcher(QzWakeCallback wake);

    // Appends the function (an empty one too) and then calls the wake callback; false, with
    // nothing queued and no wake, when the queue is full.
    bool QueueQzFunction(QzFunction function);
    // The same, but a function queued while a drain runs waits for the next drain.
    bool QueueQzFunctionAfterDrain(QzFunction function);

    // How many functions the full queue has refused so far.
    size_t GetRefusedCount() const { return m_refused.load(std::memory_order_relaxed); }

    // Runs queued functions on the calling thread until the queue is empty.
    void ProcessQzFuncDispatcherMessage();

    // Discards every queued function without running it.
    void TermDispatcher();

private:
    void Wake() const;
    // A drain's end: what waited for it joins the queue; true when something did.
    bool EndDrain();

    std::mutex m_mutex;
    std::deque<QzFunction> m_queue;
    // Queued during a drain for the next one.
    std::deque<QzFunction> m_afterDrain;
    // Drains running (a function may run a nested event loop that drains too).
    int m_draining = 0;
    const size_t m_maxQueued;
    std::atomic<size_t> m_refused{0};
    std::atomic<QzWakeCallback> m_wake{nullptr};
};

}  // namespace qzsys::async
