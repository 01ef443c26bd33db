// The engine's four plain-text logs (file, socket, package, general), beside the engine's list
// of unfinished receives.
//
// Contract: writers on any engine thread format a record on their own thread into bounded
// buffers (message cut to 299 bytes, record to 499) and append it under their kind's mutex;
// only the log thread touches the files, so a slow disk never holds up a writer. A record
// queued while the log thread writes is picked up without a further wake-up. The files are
// re-created empty when the logger is first used in a run; a file that cannot be opened takes
// no records and nothing else is affected. Nothing is reported to a writer. Callers keep
// credentials and keys out of what they log.
#pragma once

#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class CTransferLog {
public:
    enum ELogType { kFile = 0, kSocket = 1, kPackage = 2, kGeneral = 3 };

    static CTransferLog& GetInstance();

    void WriteFileLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void WriteSocketLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void WritePackageLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void WriteGeneralLog(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The engine's temp list folder followed by `fileName` (which begins with "/").
    static std::string MakeLogDirectory(const std::string& fileName);
    void* GetTransferLogger(ELogType) { return nullptr; }
    bool isEmpty();
    // Blocks until every record queued so far is in its file (tests and shutdown).
    void Flush();

    // "YYYY-MM-DD hh:mm:ss " + message, cut as the logger cuts it; `when` is local time.
    static std::string FormatRecord(const std::tm& when, const char* format, va_list args);

    ~CTransferLog();

private:
    CTransferLog();
    void Write(ELogType kind, const char* format, va_list args);
    void WriteToFile();

    struct TKind {
        std::FILE* file = nullptr;
        std::deque<std::string> queue;
        std::mutex mutex;
    };
    TKind m_kinds[4];
    bool m_exit = false;
    std::mutex m_waitMutex;
    std::condition_variable m_wake;
    std::condition_variable m_drained;
    std::uint64_t m_queued = 0;
    std::uint64_t m_written = 0;
    std::thread m_thread;
};
