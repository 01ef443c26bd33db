// The process's logging thread.
//
// Contract:
// - Any thread may call `Log`: it copies the record into the queue under the queue mutex and
//   wakes the logging thread; it never waits for a write. The record's time is taken when it is
//   written.
// - The queue is bounded (`kDefaultMaxQueued` records unless the constructor says otherwise): a
//   record that finds it full is dropped and counted, and once the thread has caught up it
//   writes one Warning record "N log records dropped: the queue was full" where the drops were.
//   A flood of records costs bounded memory and never blocks the thread that logs.
// - A logger that throws loses that record only; an exception never leaves the logging thread.
// - One logging thread owns the loggers (Logger.h) and does every write. It holds the queue
//   mutex only to wait and to take the whole queue, never while writing, and writes the records
//   in the order they were queued.
// - A type change (`ChangeLoggerType`) or new settings (`Reconfigure`) wake the thread, which
//   re-creates its loggers before the next records it takes (a new file logger makes a new run
//   folder). Records queued before the change and not yet taken are written by the new loggers.
// - Destroying the logger writes every record queued before, stops the thread and closes the
//   files. No record queued before the destructor starts is lost.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "qzsys/Layout.h"
#include "qzsys/LoggerArgs.h"

namespace qzsys {

class CThreadLogger {
public:
    static constexpr size_t kDefaultMaxQueued = 65536;

    explicit CThreadLogger(const logimpl::CLoggerArgs& args, size_t maxQueued = kDefaultMaxQueued);
    ~CThreadLogger();
    CThreadLogger(const CThreadLogger&) = delete;
    CThreadLogger& operator=(const CThreadLogger&) = delete;

    void Log(logimpl::CLoggingInfo info);
    // The callback type (2) comes with a callback; the facade refuses it otherwise. The loggers
    // are re-created only when the type differs from the running one.
    void ChangeLoggerType(unsigned logType, QzLogApiCallback callback);
    // Re-creates the loggers from new settings (a new file logger prunes and makes a new run
    // folder), with the same thread and queue, so callers logging meanwhile lose nothing.
    void Reconfigure(const logimpl::CLoggerArgs& args);

private:
    void ThreadLog(logimpl::CLoggerArgs args);
    void ThreadLoop(logimpl::CLoggerArgs args);

    std::mutex m_queueMutex;
    std::condition_variable m_wake;
    std::deque<logimpl::CLoggingInfo> m_queue;  // guarded by m_queueMutex
    const size_t m_maxQueued;
    size_t m_dropped = 0;                // guarded by m_queueMutex; since the last take
    bool m_stop = false;                 // guarded by m_queueMutex
    logimpl::CLoggerArgs m_pendingArgs;  // guarded by m_queueMutex
    unsigned m_generation = 0;           // guarded by m_queueMutex; bumped by Reconfigure
    std::thread m_thread;
};

}  // namespace qzsys
