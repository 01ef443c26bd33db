/*
 * Carries core messages from any thread to a handler on the main thread, and runs a thread that
 * adds a periodic timer message to the same path. The handler and the disposed flag live in a
 * shared block that queued messages hold, so they can outlive the dispatcher. The timer starts
 * paused: initializeNotificationDispatcher() starts the thread, restartTimer() lets its messages
 * through, and disposal stops and joins it.
 */
#include "Classes/Controller/IMNotificationDispatcher.h"

#include "Classes/Utility/IMMainThreadQueue.h"
#include "Classes/Utility/IMNotificationCenter.h"

namespace {
void RunOnMain(std::function<void()> fn) { IMMainThreadQueue::post(std::move(fn)); }
}  // namespace

IMNotificationDispatcher* IMNotificationDispatcher::notificationDispatcher() {
    // Never destroyed: core threads may still post while the process ends.
    static IMNotificationDispatcher* instance = new IMNotificationDispatcher;
    return instance;
}

std::unique_ptr<IMNotificationDispatcher> IMNotificationDispatcher::createForTest() {
    return std::unique_ptr<IMNotificationDispatcher>(new IMNotificationDispatcher);
}

IMNotificationDispatcher::~IMNotificationDispatcher() { disposeNotificationDispatcher(); }

void IMNotificationDispatcher::setProcessMessage(ProcessMessage process) {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->process = std::move(process);
}

void IMNotificationDispatcher::setTimerInterval(std::chrono::milliseconds interval) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A wait already under way keeps its old deadline; the new interval counts from the next
    // firing.
    m_interval = interval;
}

void IMNotificationDispatcher::initializeNotificationDispatcher() {
    std::call_once(m_startOnce, [this] {
        if (m_shared->disposed.load()) return;
        // Set before the thread starts, because its loop tests the flag at once.
        m_isThreadRun = true;
        m_timerRun = true;
        m_timerPause = true;
        m_notificationThread = std::thread([this] { notificationThreadMethod(); });
        m_isInit = true;
    });
}

void IMNotificationDispatcher::bizPostMessage(uint32_t msg, int32_t wParam, int32_t lParam) {
    if (m_shared->disposed.load()) return;
    RunOnMain([shared = m_shared, msg, wParam, lParam] {
        bizNotificationHandle(shared, msg, wParam, lParam);
    });
}

void IMNotificationDispatcher::bizNotificationHandle(const std::shared_ptr<TShared>& shared,
                                                     uint32_t msg, int32_t wParam, int32_t lParam) {
    // Checked again here, since disposal may have come between the post and this run.
    if (shared->disposed.load()) return;
    ProcessMessage process;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        // Copied under the lock but called outside it, so the handler may itself call
        // setProcessMessage() without deadlock.
        process = shared->process;
    }
    if (process) process(msg, wParam, lParam);
}

void IMNotificationDispatcher::pauseTimer() { m_timerPause = true; }
void IMNotificationDispatcher::restartTimer() { m_timerPause = false; }

void IMNotificationDispatcher::stopWork() {
    // Cleared before the wake-up: a thread woken earlier would still see the timer running and
    // sleep for another interval.
    m_timerRun = false;
    m_timerPause = true;
    // The next firing ends the timer; it need not wait for the rest of the interval.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wakeRequested = true;
    }
    m_wake.notify_all();
}

void IMNotificationDispatcher::notificationThreadMethod() {
    auto next = std::chrono::steady_clock::now();  // first firing now
    while (m_isThreadRun.load()) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait_until(lock, next, [this] { return m_wakeRequested; });
            m_wakeRequested = false;
            const auto now = std::chrono::steady_clock::now();
            next += m_interval;
            // Firings keep a fixed rhythm, but missed ones are skipped: with a 100 ms interval, a
            // firing due at 200 that runs at 350 gives 300, already past, so the next is at 450.
            if (next < now) next = now + m_interval;
        }
        bizTimerMethod();
    }
    RunOnMain([] { IMNotificationCenter::defaultCenter().postNotification("biz thread exit"); });
}

void IMNotificationDispatcher::bizTimerMethod() {
    if (!m_timerRun.load()) {
        RunOnMain([] { IMNotificationCenter::defaultCenter().postNotification("biz timer exit"); });
        m_isThreadRun = false;  // the loop ends after this pass
        return;
    }
    if (!m_timerPause.load()) bizPostMessage(kBizTimerMessage, 0, 0);
}

void IMNotificationDispatcher::postFunctionEvent(const std::function<void()>* function) {
    IMMainThreadQueue::postAndWait([function] {
        // The caller's function is reached through a pointer, so it must stay alive until the wait
        // ends.
        std::function<void()> copy = *function;
        copy();
    });
}

void IMNotificationDispatcher::disposeNotificationDispatcher() {
    // Not joinable when never started or already joined, so the destructor may repeat an explicit
    // disposal.
    if (m_notificationThread.joinable()) {
        if (m_isThreadRun.load()) stopWork();
        m_notificationThread.join();
    }
    m_shared->disposed = true;
}
