#include "qzsys/ThreadLogger.h"

#include <vector>

#include "qzsys/Logger.h"

namespace qzsys {

namespace {

// Every write goes through here: whatever a logger throws (a full disk's bad_alloc, a host
// callback's exception) costs that record, never the thread.
void WriteRecord(const std::vector<logimpl::ILoggerPtr>& loggers,
                 const logimpl::CLoggingInfo& info) {
    for (const logimpl::ILoggerPtr& logger : loggers) {
        try {
            logger->Log(info);
        } catch (...) {
        }
    }
}

void CreateLoggers(const logimpl::CLoggerArgs& args, std::vector<logimpl::ILoggerPtr>& loggers) {
    try {
        CLoggerCreator::CreateLoggers(args, loggers);
    } catch (...) {
        loggers.clear();  // records are then lost until the next change of settings
    }
}

}  // namespace

CThreadLogger::CThreadLogger(const logimpl::CLoggerArgs& args, size_t maxQueued)
    : m_maxQueued(maxQueued == 0 ? 1 : maxQueued), m_pendingArgs(args) {
    m_thread = std::thread(&CThreadLogger::ThreadLog, this, args);
}

CThreadLogger::~CThreadLogger() {
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void CThreadLogger::Log(logimpl::CLoggingInfo info) {
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (m_queue.size() >= m_maxQueued) {
            ++m_dropped;
            return;
        }
        wasEmpty = m_queue.empty();
        m_queue.push_back(std::move(info));
    }
    // The thread waits only on an empty queue, so only the first record of a batch must wake it.
    if (wasEmpty) m_wake.notify_one();
}

void CThreadLogger::ChangeLoggerType(unsigned logType, QzLogApiCallback callback) {
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_pendingArgs.m_logType = logType;
        m_pendingArgs.m_callback = callback;
    }
    m_wake.notify_one();
}

void CThreadLogger::Reconfigure(const logimpl::CLoggerArgs& args) {
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_pendingArgs = args;
        ++m_generation;
    }
    m_wake.notify_one();
}

void CThreadLogger::ThreadLog(logimpl::CLoggerArgs args) {
    try {
        ThreadLoop(std::move(args));
    } catch (...) {
        // Only the bookkeeping of the loop itself could get here (an allocation failure
        // while swapping queues); the thread ends rather than take the process down, and
        // the destructor's join still returns.
    }
}

void CThreadLogger::ThreadLoop(logimpl::CLoggerArgs args) {
    std::vector<logimpl::ILoggerPtr> loggers;
    CreateLoggers(args, loggers);

    unsigned generation = 0;
    std::deque<logimpl::CLoggingInfo> batch;
    bool tookAny = true;
    bool stop = false;
    size_t dropped = 0;
    while (!stop || tookAny) {
        bool recreate = false;
        {
            std::unique_lock<std::mutex> lock(m_queueMutex);
            auto changed = [&] {
                return generation != m_generation || m_pendingArgs.m_logType != args.m_logType;
            };
            // A predicate, so that records queued while the last batch was written are taken
            // at once rather than waiting for the next record to wake the thread.
            m_wake.wait(lock, [&] { return m_stop || !m_queue.empty() || changed(); });
            if (changed()) {
                recreate = true;
                generation = m_generation;
                args = m_pendingArgs;
            }
            stop = m_stop;
            batch.swap(m_queue);
            dropped = m_dropped;
            m_dropped = 0;
        }
        if (recreate) CreateLoggers(args, loggers);
        tookAny = !batch.empty();
        for (const logimpl::CLoggingInfo& info : batch) WriteRecord(loggers, info);
        batch.clear();
        // The drops happened while this batch filled the queue, so the notice follows it.
        if (dropped > 0) {
            WriteRecord(
                loggers,
                logimpl::CLoggingInfo(
                    logimpl::eCategoryBiz, L"Logger", logimpl::eLevelWarning,
                    std::to_wstring(dropped) + L" log records dropped: the queue was full", L""));
        }
    }
    loggers.clear();
}

}  // namespace qzsys
