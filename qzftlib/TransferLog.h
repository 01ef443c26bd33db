// The engine's four plain-text logs (file, socket, package, general), in the application's log
// folder (SetLogFolder), or, until one is given, beside the engine's list of unfinished receives;
// with neither, no file is written at all (never at the file-system root).
//
// Contract: writers on any engine thread format a record on their own thread into bounded
// buffers (message cut to 299 bytes, record to 499) and append it under their kind's mutex;
// only the log thread touches the files, so a slow disk never holds up a writer. A record
// queued while the log thread writes is picked up without a further wake-up. The files are
// re-created empty when the logger is first used in a run; a file that cannot be opened takes
// no records and nothing else is affected. Nothing is reported to a writer. Callers keep
// credentials and keys out of what they log.
// Bounded, whatever a peer makes the engine log: at most kMaxQueued records wait per kind, and a
// file takes at most its limit (kMaxFileBytes unless a test sets another); past it one line says
// so and later records of the run are dropped.
#pragma once

#include <atomic>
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

    static constexpr std::size_t kMaxQueued = 10000;
    static constexpr std::uint64_t kMaxFileBytes = 8u << 20;

    // The log folder followed by `fileName` (which begins with "/"): the folder given to
    // SetLogFolder, else the engine's temp list folder; empty when there is neither.
    static std::string MakeLogDirectory(const std::string& fileName);
    // Where the logs go from the next record on (the files are made anew there); "" returns to
    // the temp list folder.
    void SetLogFolder(const std::string& folder);
    void SetFileLimit(std::uint64_t bytes);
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

    void OpenFiles();

    struct TKind {
        std::FILE* file = nullptr;
        std::uint64_t bytes = 0;  // written to the file
        bool full = false;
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
    std::mutex m_folderMutex;
    std::string m_logFolder;     // given by the application
    std::string m_openedFolder;  // the files in use lie here
    bool m_opened = false;
    std::atomic<std::uint64_t> m_fileLimit{kMaxFileBytes};
    std::thread m_thread;
};
