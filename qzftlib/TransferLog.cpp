/*
 * Carries log records from the calling threads to four text files through one background thread. A
 * writer formats its record, appends it to its kind's queue and raises m_queued; the log thread
 * sleeps until that count passes m_written, takes over each queue in turn, writes, then raises
 * m_written. Flush waits on the same two counts, so a record that enters a queue has to be counted
 * once on both sides. While the log thread runs, the file handles, sizes and full flags are its
 * own and need no lock.
 */
#include "qzftlib/TransferLog.h"

#include <cstring>
#include <ctime>

#include "qzftlib/FileTransferManager.h"
#include "qzftlib/SysHelper.h"

namespace {

constexpr std::size_t kMessageMax = 299;
constexpr std::size_t kRecordMax = 499;

// Indexed by ELogType: OpenFiles pairs entry i with m_kinds[i], so the order must follow the enum.
const char* const kFileNames[4] = {"/TransferV5_File.log", "/TransferV5_Socket.log",
                                   "/TransferV5_Package.log", "/TransferV5_General.log"};

}  // namespace

CTransferLog& CTransferLog::GetInstance() {
    // Never destroyed: engine threads may still write while the process ends.
    static CTransferLog* instance = new CTransferLog();
    return *instance;
}

std::string CTransferLog::MakeLogDirectory(const std::string& fileName) {
    std::string folder;
    {
        CTransferLog& log = GetInstance();
        std::lock_guard<std::mutex> lock(log.m_folderMutex);
        // Copied, so the lock is released before the transfer manager is asked for its path.
        folder = log.m_logFolder;
    }
    if (folder.empty()) {
        const std::wstring list = qzftlib::CFileTransferManager::GetInstance().GetTempPath();
        std::string utf8;
        qzftlib::CSysHelper::UnicodeToUTF_8(list, utf8);
        const std::size_t slash = utf8.rfind('/');
        // "/a/b/list" gives "/a/b"; "/list" gives an empty folder and so no log.
        if (slash != std::string::npos) folder = utf8.substr(0, slash);
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // No folder, or only "/": no log file rather than one at the root.
    if (folder.empty() || folder == "/") return std::string();
    return folder + fileName;
}

void CTransferLog::SetLogFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(m_folderMutex);
    m_logFolder = folder;
}

void CTransferLog::SetFileLimit(std::uint64_t bytes) { m_fileLimit = bytes; }

CTransferLog::CTransferLog() { m_thread = std::thread(&CTransferLog::WriteToFile, this); }

// On the log thread: (re)makes the four files where the logs now go.
void CTransferLog::OpenFiles() {
    const std::string where = MakeLogDirectory("");
    // Compared on each round of the log thread, so records still queued when the folder changes go
    // to the new files.
    if (m_opened && where == m_openedFolder) return;
    for (auto& kind : m_kinds) {
        if (kind.file) std::fclose(kind.file);
        kind.file = nullptr;
        kind.bytes = 0;
        kind.full = false;
    }
    // Noted before the opens: a file that fails to open is not tried again until the folder
    // changes.
    m_opened = true;
    m_openedFolder = where;
    if (where.empty()) return;
    for (int i = 0; i < 4; ++i) m_kinds[i].file = std::fopen((where + kFileNames[i]).c_str(), "w");
}

CTransferLog::~CTransferLog() {
    {
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_exit = true;
    }
    m_wake.notify_all();
    // The thread has to end before the files it writes are closed.
    if (m_thread.joinable()) m_thread.join();
    for (auto& kind : m_kinds)
        if (kind.file) std::fclose(kind.file);
}

std::string CTransferLog::FormatRecord(const std::tm& when, const char* format, va_list args) {
    char message[kMessageMax + 1];
    std::vsnprintf(message, sizeof message, format, args);
    char record[kRecordMax + 1];
    // tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 0 prints 2024-01.
    std::snprintf(record, sizeof record, "%04d-%02d-%02d %02d:%02d:%02d %s", when.tm_year + 1900,
                  when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec, message);
    return record;
}

void CTransferLog::Write(ELogType kind, const char* format, va_list args) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string record = FormatRecord(local, format, args);
    {
        std::lock_guard<std::mutex> lock(m_kinds[kind].mutex);
        // Leaves before the count is raised: a dropped record counted in m_queued would never be
        // matched by m_written.
        if (m_kinds[kind].queue.size() >= kMaxQueued) return;  // a flood: dropped, not held
        m_kinds[kind].queue.push_back(std::move(record));
        // Counted before the kind's lock is let go, so the log thread never writes a record
        // that is not counted yet (lock order: a kind's mutex, then the wait mutex).
        std::lock_guard<std::mutex> wait(m_waitMutex);
        ++m_queued;
    }
    m_wake.notify_one();
}

// Variadic arguments cannot be passed on directly, so each writer makes its own va_list for Write.
#define TRANSFER_LOG_WRITER(name, kind)                \
    void CTransferLog::name(const char* format, ...) { \
        va_list args;                                  \
        va_start(args, format);                        \
        Write(kind, format, args);                     \
        va_end(args);                                  \
    }
TRANSFER_LOG_WRITER(WriteFileLog, kFile)
TRANSFER_LOG_WRITER(WriteSocketLog, kSocket)
TRANSFER_LOG_WRITER(WritePackageLog, kPackage)
TRANSFER_LOG_WRITER(WriteGeneralLog, kGeneral)
#undef TRANSFER_LOG_WRITER

bool CTransferLog::isEmpty() {
    // Looks at the queues only: a batch the log thread has already taken may still be on its way
    // to the file.
    for (auto& kind : m_kinds) {
        std::lock_guard<std::mutex> lock(kind.mutex);
        if (!kind.queue.empty()) return false;
    }
    return true;
}

void CTransferLog::Flush() {
    std::unique_lock<std::mutex> lock(m_waitMutex);
    // Fixed on entry, so writers that keep logging do not push the goal further away.
    const std::uint64_t target = m_queued;
    m_drained.wait(lock, [&] { return m_written >= target || m_exit; });
}

void CTransferLog::WriteToFile() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_waitMutex);
            m_wake.wait(lock, [&] { return m_exit || m_written < m_queued; });
            if (m_exit) return;
        }
        OpenFiles();
        std::uint64_t written = 0;
        const std::uint64_t limit = m_fileLimit.load();
        for (auto& kind : m_kinds) {
            std::deque<std::string> batch;
            {
                std::lock_guard<std::mutex> lock(kind.mutex);
                // The swap empties the queue in one step, so writers wait for neither formatting
                // nor disk.
                batch.swap(kind.queue);
            }
            for (const std::string& record : batch) {
                if (kind.file && !kind.full) {
                    // The 1 is the newline: with limit 100 and 80 bytes written, a 19-byte record
                    // fits and a 20-byte one does not.
                    if (kind.bytes + record.size() + 1 > limit) {
                        std::fputs("log full: later records of this run are dropped\n", kind.file);
                        kind.full = true;
                    } else {
                        std::fputs(record.c_str(), kind.file);
                        std::fputc('\n', kind.file);
                        kind.bytes += record.size() + 1;
                    }
                    std::fflush(kind.file);
                }
                // Counted even when no file took it; otherwise the wait above would never block
                // again.
                ++written;
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_waitMutex);
            m_written += written;
        }
        m_drained.notify_all();
    }
}
