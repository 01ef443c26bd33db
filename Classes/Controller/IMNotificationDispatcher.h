// The bridge between the core's threads and the Qt main thread.
//
// Contract:
//   - bizPostMessage may be called on any thread; it never waits: it queues one call of the
//     core's message entry (QzProcessMessage) with the three values on the main thread.
//     Messages reach the entry in posting order (per posting thread, and overall as queued).
//   - The dispatcher thread is started once, by the first initializeNotificationDispatcher,
//     also when several threads post their first messages at the same time. Its repeating
//     timer (0.5 s; the interval can be changed before the start, for tests) hands message
//     0x8002 to the main thread the same way; the tick starts paused. The dispatcher thread
//     never calls the core itself.
//   - pauseTimer / restartTimer / stopWork are called on the main thread. After stopWork the
//     timer fires at most once more: that firing posts "biz timer exit" and no tick, and the
//     thread ends and posts "biz thread exit"; both notifications arrive on the main thread,
//     the timer's first. stopWork before the thread was ever started posts nothing.
//   - postFunctionEvent runs a function on the main thread and waits for it; on the main
//     thread it runs it at once. A caller on the main thread must never wait for a thread that
//     is inside postFunctionEvent.
//   - disposeNotificationDispatcher joins the thread when it has ended (or ends it first);
//     messages posted after it are dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class IMNotificationDispatcher {
public:
    // The core's message-processing entry; the real one is QzProcessMessage.
    using ProcessMessage = std::function<void(uint32_t, int32_t, int32_t)>;

    static IMNotificationDispatcher* notificationDispatcher();
    IMNotificationDispatcher(const IMNotificationDispatcher&) = delete;
    IMNotificationDispatcher& operator=(const IMNotificationDispatcher&) = delete;
    ~IMNotificationDispatcher();

    void setProcessMessage(ProcessMessage process);
    void setTimerInterval(std::chrono::milliseconds interval);

    void initializeNotificationDispatcher();
    void bizPostMessage(uint32_t msg, int32_t wParam, int32_t lParam);
    void pauseTimer();
    void restartTimer();
    void stopWork();
    void postFunctionEvent(const std::function<void()>* function);
    void disposeNotificationDispatcher();
    void userInfoChangedSignal() {}

    bool isInit() const { return m_isInit.load(); }
    bool isTimerPaused() const { return m_timerPause.load(); }

    // A fresh dispatcher for tests that need one of their own (the shared one stays).
    static std::unique_ptr<IMNotificationDispatcher> createForTest();

    static constexpr uint32_t kBizTimerMessage = 0x8002;

private:
    // What queued calls reach: it outlives the dispatcher, so a call still queued when a
    // dispatcher goes away finds it disposed instead of a freed object.
    struct TShared {
        std::atomic<bool> disposed{false};
        std::mutex mutex;
        ProcessMessage process;
    };
    std::shared_ptr<TShared> m_shared = std::make_shared<TShared>();
    IMNotificationDispatcher() = default;
    void notificationThreadMethod();
    void bizTimerMethod();
    static void bizNotificationHandle(const std::shared_ptr<TShared>& shared, uint32_t msg,
                                      int32_t wParam, int32_t lParam);

    std::once_flag m_startOnce;
    std::atomic<bool> m_isInit{false};
    std::atomic<bool> m_isThreadRun{false};
    std::atomic<bool> m_timerRun{false};
    std::atomic<bool> m_timerPause{true};
    std::thread m_notificationThread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_wakeRequested = false;
    std::chrono::milliseconds m_interval{500};
};
