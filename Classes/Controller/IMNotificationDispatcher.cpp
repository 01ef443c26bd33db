#include "Classes/Controller/IMNotificationDispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "Classes/Controller/IMNotificationCenter.h"

namespace {

void RunOnMain(std::function<void()> fn) {
    auto* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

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
    std::lock_guard<std::mutex> lock(m_processMutex);
    m_process = std::move(process);
}

void IMNotificationDispatcher::setTimerInterval(std::chrono::milliseconds interval) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_interval = interval;
}

void IMNotificationDispatcher::initializeNotificationDispatcher() {
    std::call_once(m_startOnce, [this] {
        if (m_disposed.load()) return;
        m_isThreadRun = true;
        m_timerRun = true;
        m_timerPause = true;
        m_notificationThread = std::thread([this] { notificationThreadMethod(); });
        m_isInit = true;
    });
}

void IMNotificationDispatcher::bizPostMessage(uint32_t msg, int32_t wParam, int32_t lParam) {
    if (m_disposed.load()) return;
    RunOnMain([this, msg, wParam, lParam] { bizNotificationHandle(msg, wParam, lParam); });
}

void IMNotificationDispatcher::bizNotificationHandle(uint32_t msg, int32_t wParam, int32_t lParam) {
    if (m_disposed.load()) return;
    ProcessMessage process;
    {
        std::lock_guard<std::mutex> lock(m_processMutex);
        process = m_process;
    }
    if (process) process(msg, wParam, lParam);
}

void IMNotificationDispatcher::pauseTimer() { m_timerPause = true; }
void IMNotificationDispatcher::restartTimer() { m_timerPause = false; }

void IMNotificationDispatcher::stopWork() {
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
    if (IMNotificationCenter::isMainThread()) {
        std::function<void()> copy = *function;
        copy();
        return;
    }
    auto* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [function] {
            std::function<void()> copy = *function;
            copy();
        },
        Qt::BlockingQueuedConnection);
}

void IMNotificationDispatcher::disposeNotificationDispatcher() {
    if (m_notificationThread.joinable()) {
        if (m_isThreadRun.load()) stopWork();
        m_notificationThread.join();
    }
    m_disposed = true;
}
