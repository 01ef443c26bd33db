// A session's door to the process-wide function dispatcher.
//
// Contract:
// - Any thread may queue through the wrapper (QueueFunction, or the callable of
//   GetQueueFunction that the session's Pelq stack uses from its socket
//   thread). Queued functions run on the main thread, in dispatcher order.
// - The attachment is the only state shared between threads: an atomic
//   pointer, written on the main thread (Initialize, UnInitialize) and read by
//   queuing threads. Once detached, nothing queued for the wrapper runs: new
//   work is dropped at once, and work queued before is skipped on the main
//   thread, where the attachment is checked again. A detached wrapper is never
//   attached again.
// - A queued function holds a shared reference to the wrapper, so the wrapper
//   outlives everything queued through it even when its session is gone.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace qzbiz {

class CSession;

class CFuncDispatcherWrapper : public std::enable_shared_from_this<CFuncDispatcherWrapper> {
public:
    using Function = std::function<void()>;
    using QueueFunctionType = std::function<void(Function)>;

    CFuncDispatcherWrapper() = default;
    CFuncDispatcherWrapper(const CFuncDispatcherWrapper&) = delete;
    CFuncDispatcherWrapper& operator=(const CFuncDispatcherWrapper&) = delete;

    bool Initialize(CSession* session);
    void UnInitialize();
    bool IsAttached() const { return m_session.load(std::memory_order_acquire) != nullptr; }

    // Any thread.
    void QueueFunction(Function function);
    // For the slices of long main-thread work: queued during a drain, the function runs in the
    // next one, after the event loop's turn (CQzFuncDispatcher::QueueQzFunctionAfterDrain).
    void QueueFunctionAfterDrain(Function function);
    // Main thread: runs the function while still attached.
    void OnFunctionExecute(const Function& function);
    // A callable that queues through this wrapper and keeps it alive.
    QueueFunctionType GetQueueFunction();

private:
    std::atomic<CSession*> m_session{nullptr};
};

}  // namespace qzbiz
