#include "qzsys/ThreadLogger.h"

#include <vector>

#include "qzsys/Logger.h"

namespace qzsys {

CThreadLogger::CThreadLogger(const logimpl::CLoggerArgs& args) : m_pendingArgs(args) {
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
    std::vector<logimpl::ILoggerPtr> loggers;
    CLoggerCreator::CreateLoggers(args, loggers);

    unsigned generation = 0;
    std::deque<logimpl::CLoggingInfo> batch;
    bool tookAny = true;
    bool stop = false;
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
        }
        if (recreate) CLoggerCreator::CreateLoggers(args, loggers);
        tookAny = !batch.empty();
        for (const logimpl::CLoggingInfo& info : batch) {
            for (const logimpl::ILoggerPtr& logger : loggers) logger->Log(info);
        }
        batch.clear();
    }
    loggers.clear();
}

}  // namespace qzsys
