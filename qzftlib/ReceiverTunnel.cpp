#include "qzftlib/ReceiverTunnel.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "qzftlib/EngineClock.h"
#include "qzftlib/FolderReader.h"
#include "qzftlib/PoolDataVector.h"
#include "qzftlib/SingalManager.h"
#include "qzftlib/SysHelper.h"
#include "qzftlib/TransferLog.h"

namespace qzftlib {

namespace {

// Progress reports at most once a second (sixtieths of a second).
constexpr std::uint32_t kProgressTicks = 60;
// The running byte count reaches the disk at most this often (engine clock
// milliseconds): rewriting the unfinished list after every unit capped a
// transfer at a few per cent of the link, while a crash now costs at most the
// data of the last interval.
constexpr std::int32_t kCheckpointMs = 1000;
// Answers waiting in the send pool beyond this many times its capacity are
// dropped: the sender repeats every request it needs answered.
constexpr int kAnswerBacklog = 4;
constexpr int kMaxTunnelId = 127;
// Dropped data units logged per receive.
constexpr std::uint64_t kDroppedLogged = 10;

std::string Utf8(const std::wstring& text) {
    std::string out;
    CSysHelper::UnicodeToUTF_8(text, out);
    return out;
}

void LogFileError(const std::wstring& path, int error) {
    CTransferLog::GetInstance().WriteFileLog("接收文件 %s 时出错，错误代码为 %d",
                                             Utf8(path).c_str(), error);
}

// An inner path of a folder entry: "/" followed by plain names. Anything that
// could climb out of the target or name something odd is refused.
bool IsPlainInnerPath(const std::wstring& inner) {
    if (inner.size() < 2 || inner[0] != L'/') return false;
    std::size_t start = 1;
    while (start <= inner.size()) {
        std::size_t end = inner.find(L'/', start);
        if (end == std::wstring::npos) end = inner.size();
        const std::wstring part = inner.substr(start, end - start);
        if (part.empty() || part == L"." || part == L"..") return false;
        for (wchar_t c : part)
            if (c < 0x20 || c == 0x7f) return false;
        start = end + 1;
    }
    return true;
}

// No folder between `base` and the file `full` (which lies below it) is a
// symbolic link or anything but a folder, so nothing written there can land
// elsewhere.
bool NoLinkBelow(const std::string& base, const std::string& full) {
    for (std::size_t i = base.size() + 1; i < full.size(); ++i) {
        if (full[i] != '/') continue;
        struct stat st {};
        if (::lstat(full.substr(0, i).c_str(), &st) != 0) {
            if (errno == ENOENT) return true;  // the rest is created by us
            return false;
        }
        if (!S_ISDIR(st.st_mode)) return false;
    }
    return true;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    iovec part{const_cast<std::uint8_t*>(data), size};
    return CSysHelper::TransferAt(true, fd, &part, 1, size, offset) >= 0;
}

// Moves `from` to `to`, or to a free variant of it when `to` is taken; never
// replaces anything, also when another file appears between the choice of a
// name and the move. Returns the name taken, empty (errno set) on failure.
std::string MoveWithoutReplacing(const std::string& from, const std::string& to) {
    std::string target = to;
    for (int attempt = 0; attempt < 100 && !target.empty(); ++attempt) {
        int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the flag: a hard link also refuses a taken name.
            rc = ::link(from.c_str(), target.c_str());
            if (rc == 0) ::unlink(from.c_str());
        }
        if (rc == 0) return target;
        if (errno != EEXIST) return std::string();
        target = CSysHelper::MakeNewName(to);
    }
    errno = EEXIST;
    return std::string();
}

std::wstring WithoutTrailingSlash(std::wstring path) {
    while (path.size() > 1 && path.back() == L'/') path.pop_back();
    return path;
}

std::wstring FolderOf(const std::wstring& path) {
    const std::size_t slash = path.rfind(L'/');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// The whole file's blocks, taken before the first byte arrives: a disk without room for the
// file says so now, once, rather than as a failed write part way through, and the writes
// that follow fill blocks already mapped instead of reserving them page by page. File
// systems that cannot preallocate are written as they are.
bool ReserveBlocks(int fd, std::uint64_t size) {
    if (size == 0) return true;
    int r;
    do {
        r = ::fallocate(fd, 0, 0, static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    return r == 0 || errno == EOPNOTSUPP || errno == ENOSYS;
}

}  // namespace

CReceiverTunnel::CReceiverTunnel(std::wstring tempFolder) : m_unfinished(std::move(tempFolder)) {}

CReceiverTunnel::~CReceiverTunnel() {
    // Ending without a cancel (the session went away) keeps what arrived resumable.
    if (m_fd >= 0) {
        CFileIndexHelper::SaveTempIndexFile(TempPath(), m_index.GetIndexList());
        if (m_itemInfoReported) UpdateUnfinished(m_doneTotal + m_index.GetProcessRange());
        CloseTemp();
    }
}

void CReceiverTunnel::InitReceiveTunnel(CPoolDataVector* sendPool, const std::wstring& peer,
                                        const std::wstring& transferId,
                                        const TInnerTransferQueryInfo& info) {
    if (m_stage.load() != RecvStageActive) return;
    m_sendPool = sendPool;
    m_peer = peer;
    m_transferId = transferId;
    m_info = info;
    m_info.path = WithoutTrailingSlash(info.path);
    m_info.uri = peer;
    m_folder = info.kind == kQueryFolder;
    if (!m_info.resume) {
        // A new receive starts under a name that is free, its temporary and resume
        // files included: what the user has there is never reused, cut or listed.
        m_info.currentRecv = 0;
        const std::string free = CSysHelper::FreeReceiveName(Utf8(m_info.path));
        if (free.empty()) {
            FileError(m_info.path, EEXIST, true);
            return;
        }
        CSysHelper::UTF_8ToUnicode(free, m_info.path);
    }
    UpdateUnfinished(m_info.currentRecv);
}

void CReceiverTunnel::SetCurrentStage(std::uint32_t stage) {
    if (m_stage.load() == RecvStageCancel)
        m_tunnel.store(0);
    else
        m_stage.store(stage);
}

bool CReceiverTunnel::ExtendRule(std::uint32_t extend) {
    if (extend < m_generation) return false;
    m_generation = extend;
    return true;
}

TPoolData* CReceiverTunnel::TakeAnswerSlot() {
    if (!m_sendPool) return nullptr;
    if (m_sendPool->InUse() >= kAnswerBacklog * m_sendPool->Capacity()) return nullptr;
    return m_sendPool->ForceGetBufferSlot();
}

void CReceiverTunnel::Queue(TPoolData* unit) { m_sendPool->SetValueableBuffer(unit); }

void CReceiverTunnel::CloseTemp() {
    m_pendingSync.reset();  // its file is given up: what it synced is saved otherwise or not at all
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_writePos = 0;
}

void CReceiverTunnel::FileError(const std::wstring& path, int error, bool cancel) {
    LogFileError(path, error);
    InvokeReceiverStatusError(m_peer, m_transferId, kErrorFileIo, path, error);
    if (cancel) SetCurrentStage(RecvStageCancel);
}

void CReceiverTunnel::UpdateUnfinished(std::uint64_t received) const {
    TInnerTransferQueryInfo entry = m_info;
    entry.currentRecv = received;
    m_unfinished.AddIndexFromTransferTempFile(entry);
}

// The sync of one checkpoint, run on a thread of its own with its own
// descriptor of the file. It touches nothing of the tunnel: the tunnel saves
// what the sync covered once it has ended.
struct CReceiverTunnel::PendingSync {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool synced = false;
    TIndexList index;
    std::uint64_t received = 0;
};

void CReceiverTunnel::Checkpoint(std::uint64_t received) {
    // The ranges saved as received must be on the disk before the index says
    // so. Waiting here for a gigabyte to reach the disk held up receiving for
    // half a second, so each checkpoint saves what the previous one synced
    // and starts the sync of what has arrived since: a crash costs at most
    // two intervals. A sync still running after a whole interval is waited
    // for, so a slow disk slows the receive instead of piling up syncs; a
    // failed one leaves the checkpoint before it standing.
    if (m_pendingSync) {
        PendingSync& last = *m_pendingSync;
        std::unique_lock<std::mutex> lock(last.mutex);
        last.ended.wait(lock, [&] { return last.done; });
        if (last.synced) {
            CFileIndexHelper::SaveTempIndexFile(TempPath(), last.index);
            UpdateUnfinished(last.received);
        }
        lock.unlock();
        m_pendingSync.reset();
    }
    const int fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) {
        auto next = std::make_shared<PendingSync>();
        next->index = m_index.GetIndexList();
        next->received = received;
        try {
            std::thread([next, fd] {
                const bool synced = ::fdatasync(fd) == 0;
                ::close(fd);
                std::lock_guard<std::mutex> lock(next->mutex);
                next->synced = synced;
                next->done = true;
                next->ended.notify_all();
            }).detach();
            m_pendingSync = std::move(next);
        } catch (const std::system_error&) {
            ::close(fd);  // no thread: this checkpoint is skipped
        }
    }
    // Counted from the end, so a slow disk still gets a second of receiving
    // between two syncs.
    m_lastCheckpoint = GetMyTickCount();
}

void CReceiverTunnel::ReportProgress(std::uint64_t value, bool force) {
    const std::uint32_t now = TickCount();
    if (!force && now - m_lastProgress <= kProgressTicks) return;
    m_lastProgress = now;
    InvokeReceiverTransferStatusChanged(m_peer, m_transferId, kTransferProgress, m_info.path,
                                        value);
}

bool CReceiverTunnel::SafeTarget(const std::wstring& inner, std::wstring& target) const {
    if (!m_folder) {
        if (!inner.empty()) return false;  // a single file has no inner path
        target = m_info.path;
        return true;
    }
    if (!IsPlainInnerPath(inner)) return false;
    target = m_info.path + inner;
    return NoLinkBelow(Utf8(m_info.path), Utf8(target));
}

bool CReceiverTunnel::IsComplete() const {
    if (m_fd >= 0) return false;
    if (!m_folder) return m_fileFinished;
    return std::none_of(m_group.begin(), m_group.end(),
                        [](const TSmallFileInfo& e) { return !e.done; });
}

void CReceiverTunnel::ReceiveFileInfo(const TStartTransferInfo& entry, std::uint32_t extend) {
    if (entry.transferId != m_transferId || m_stage.load() != RecvStageActive) return;
    if (entry.tunnel == 0 || entry.tunnel > kMaxTunnelId) return;
    if (!ExtendRule(extend)) return;
    std::wstring target;
    if (!SafeTarget(entry.innerFilePath, target)) {
        // Written nowhere: the peer named a place outside the accepted target.
        const std::wstring shown = m_info.path + entry.innerFilePath;
        LogFileError(shown, EACCES);
        InvokeReceiverStatusError(m_peer, m_transferId, kErrorStartPath, shown, EACCES);
        SetCurrentStage(RecvStageCancel);
        return;
    }
    // A single file is the size the user accepted; a file of a folder is the
    // size its start message gives, and all of them together never more than
    // the whole offer.
    std::uint64_t size = m_info.size;
    if (m_folder) {
        if (entry.fileSize < 0 ||
            static_cast<std::uint64_t>(entry.fileSize) > m_info.size - m_allotted) {
            FileError(target, EFBIG, true);
            return;
        }
        size = static_cast<std::uint64_t>(entry.fileSize);
    }
    m_tunnel.store(entry.tunnel);

    if (m_fileFinished && target == m_requestedTarget) {
        // A late repeat of the start message of a file already in place: it
        // must not start the file again (and make a second copy of it).
        SendIndex();
        return;
    }
    if (m_fd >= 0) {
        if (target == m_requestedTarget) {
            // The start message was repeated: the index as it stands is the answer.
            m_writePos = 0;
            SendIndex();
            return;
        }
        // A new file while the previous one is unfinished: keep that one resumable.
        CFileIndexHelper::SaveTempIndexFile(TempPath(), m_index.GetIndexList());
        CloseTemp();
    }
    if (m_folder) m_allotted += size;
    m_requestedTarget = target;
    m_currentTarget = target;
    m_haveFile = true;
    m_fileFinished = false;

    if (!m_itemInfoReported) {
        m_itemInfoReported = true;
        InvokeReceiverTransferStatusChanged(m_peer, m_transferId, kTransferItemInfo, m_info.path,
                                            m_doneTotal);
    }
    CFolderReader::CreateDirectory(FolderOf(m_currentTarget));

    // An existing temporary file is taken up only when resuming, and for a file
    // of a folder only with its resume file: a file the peer sent earlier under
    // that name (or anything else there) is never opened for writing.
    const std::string requested = Utf8(target);
    const bool ownTemp = m_info.resume && !m_finished.count(requested + ".tmp") &&
                         CSysHelper::IsFileExist(requested + ".tmp");
    TIndexList saved;
    if (ownTemp) saved = CFileIndexHelper::LoadTempIndexFile(TempPath());
    const bool savedFits = !saved.empty() && IsWellFormed(saved, size);
    std::int64_t existing = -1;
    if (ownTemp && (savedFits || !m_folder)) {
        if (savedFits)
            m_index.SetIndex(saved, size);
        else
            m_index.MakeNewIndex(size);
    } else if (m_info.resume && !ownTemp && CSysHelper::GetFileSize(requested, existing) &&
               existing >= 0 && static_cast<std::uint64_t>(existing) == size &&
               CSysHelper::IsFileExist(requested)) {
        m_index.SetIndex({}, size);
        m_writePos = 0;
        m_doneTotal += size;
        m_fileFinished = true;
        ReportProgress(m_doneTotal, true);
        SendIndex();
        return;
    } else {
        m_index.MakeNewIndex(size);
        const std::string free = CSysHelper::FreeReceiveName(requested);
        if (free.empty()) {
            FileError(m_currentTarget, EEXIST, true);
            return;
        }
        CSysHelper::UTF_8ToUnicode(free, m_currentTarget);
    }
    const bool reuse = ownTemp && (savedFits || !m_folder);

    const std::string temp = Utf8(TempPath());
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A new temporary file is made here or not at all: never an existing one cut.
    const int create = reuse ? 0 : O_CREAT | O_EXCL;
    m_fd = ::open(temp.c_str(), O_RDWR | create | O_NOFOLLOW | O_CLOEXEC, 0666 & ~mask);
    bool statFailed = false;
    bool ok =
        m_fd >= 0 && ::ftruncate(m_fd, static_cast<off_t>(size)) == 0 && ReserveBlocks(m_fd, size);
    if (ok) {
        struct stat st {};
        statFailed = ::fstat(m_fd, &st) != 0;
        ok = !statFailed && ::lseek(m_fd, 0, SEEK_SET) == 0;
    }
    if (!ok) {
        const int error = errno;
        // What this receive made goes again: a refused size leaves nothing behind.
        if (m_fd >= 0 && !reuse) ::unlink(temp.c_str());
        CloseTemp();
        if (m_folder) m_allotted -= size;  // a repeated start message tries again
        FileError(m_currentTarget, error, statFailed || error == EFBIG || error == EINVAL);
        return;
    }
    m_writePos = 0;
    m_lastCheckpoint = GetMyTickCount();
    SendIndex();
}

bool CReceiverTunnel::SendIndex() {
    if (!m_haveFile) return false;  // no file set up: no index may say "complete"
    if (m_index.IsEmpty() && m_fd >= 0 && !WriteCurrentFileToDisk()) return false;
    TPoolData* unit = TakeAnswerSlot();
    if (!unit) return false;
    CFileSessionHelper::MakeIndex(*unit, m_tunnel.load(), m_generation, m_index.GetIndexList());
    Queue(unit);
    if (m_index.IsEmpty() && m_folder) SetCurrentStage(RecvStageActive);
    return true;
}

bool CReceiverTunnel::WriteCurrentFileToDisk() {
    if (m_fd < 0) return true;
    m_pendingSync.reset();
    ::close(m_fd);
    m_fd = -1;
    m_doneTotal += m_index.GetProcessRange();
    m_index.Reset();
    m_writePos = 0;
    CFileIndexHelper::DeleteIndexFile(TempPath());
    const std::string taken = MoveWithoutReplacing(Utf8(TempPath()), Utf8(m_currentTarget));
    if (taken.empty()) {
        FileError(m_currentTarget, errno, true);
        return false;
    }
    CSysHelper::UTF_8ToUnicode(taken, m_currentTarget);
    m_finished.insert(taken);
    m_fileFinished = true;
    return true;
}

void CReceiverTunnel::ReceiveAskIndex(std::uint32_t extend) {
    if (m_stage.load() != RecvStageActive || !ExtendRule(extend)) return;
    SendIndex();
}

void CReceiverTunnel::ReceiveData(const TPoolData& unit, std::uint32_t extend) {
    if (m_fd < 0 || m_stage.load() != RecvStageActive || !ExtendRule(extend)) return;
    const auto offset = static_cast<std::uint64_t>(unit.command);
    const std::uint64_t length = unit.length;
    if (!m_index.IsMissing(offset, length)) {
        // Outside the file, or bytes that are already here: never written.
        // A peer can send any number of these: the first few are logged, then
        // one line says the rest are not.
        ++m_droppedUnits;
        if (m_droppedUnits <= kDroppedLogged)
            CTransferLog::GetInstance().WriteFileLog(
                "dropped data outside the missing ranges of %s: offset %lld, length %llu",
                Utf8(m_currentTarget).c_str(), static_cast<long long>(unit.command),
                static_cast<unsigned long long>(length));
        else if (m_droppedUnits == kDroppedLogged + 1)
            CTransferLog::GetInstance().WriteFileLog("further dropped data of %s is not logged",
                                                     Utf8(m_currentTarget).c_str());
        return;
    }
    // A descriptor that can no longer be used fails the write itself, with the error a status
    // read would have given. No status is read per unit: reading it makes the kernel keep the
    // file's change time exact, so every write after it dirtied the inode (a tenth of the
    // writing thread's time).
    const TPoolData* one = &unit;
    WriteUnits(&one, 1);
}

void CReceiverTunnel::WriteUnits(const TPoolData* const* units, std::size_t count) {
    iovec parts[kMostRunUnits];
    std::size_t size = 0;
    for (std::size_t i = 0; i < count; ++i) {
        parts[i] = {const_cast<std::uint8_t*>(units[i]->payload), units[i]->length};
        size += units[i]->length;
    }
    const auto first = static_cast<std::uint64_t>(units[0]->command);
    if (CSysHelper::TransferAt(true, m_fd, parts, count, size, first) < 0) {
        const int error = errno;
        CFileIndexHelper::SaveTempIndexFile(TempPath(), m_index.GetIndexList());
        CloseTemp();
        FileError(m_currentTarget, error, true);
        return;
    }
    m_writePos = first + size;
    for (std::size_t i = 0; i < count; ++i)
        m_index.IndexChange(static_cast<std::uint64_t>(units[i]->command), units[i]->length);
    const std::uint64_t received = m_doneTotal + m_index.GetProcessRange();
    ReportProgress(received, false);
    if (EngineElapsed(GetMyTickCount(), m_lastCheckpoint) >= kCheckpointMs) Checkpoint(received);
}

void CReceiverTunnel::ReceiveDataRun(const TPoolData* const* units, std::size_t count,
                                     std::uint32_t extend) {
    bool whole = count > 1 && count <= kMostRunUnits;
    for (std::size_t i = 0; whole && i < count; ++i) {
        const auto offset = static_cast<std::uint64_t>(units[i]->command);
        whole = units[i]->command >= 0 && m_index.IsMissing(offset, units[i]->length) &&
                (i == 0 || units[i - 1]->command + units[i - 1]->length == units[i]->command);
    }
    if (!whole) {
        for (std::size_t i = 0; i < count; ++i) ReceiveData(*units[i], extend);
        return;
    }
    if (m_fd < 0 || m_stage.load() != RecvStageActive || !ExtendRule(extend)) return;
    // One write for the run: the pages two units share are written once, and a quarter of a
    // megabyte costs one call instead of eight.
    WriteUnits(units, count);
}

void CReceiverTunnel::ReceiveAskFolder(const std::wstring& transferId, std::int32_t tunnelId,
                                       std::uint32_t extend) {
    if (transferId != m_transferId || m_stage.load() != RecvStageActive) return;
    if (tunnelId <= 0 || tunnelId > kMaxTunnelId) return;
    if (!m_folder && (m_info.kind != kQueryNone || m_haveFile)) {
        // Accepted as one file: it never becomes a folder that holds the peer's files.
        InvokeReceiverStatusError(m_peer, m_transferId, kErrorStartPath, m_info.path, EISDIR);
        SetCurrentStage(RecvStageCancel);
        return;
    }
    m_folder = true;
    m_tunnel.store(static_cast<std::uint8_t>(tunnelId));
    if (!ExtendRule(extend)) return;
    // A listing goes whole or not at all; the sender asks again if it is lost.
    if (!m_sendPool || m_sendPool->InUse() >= kAnswerBacklog * m_sendPool->Capacity()) return;
    CFolderReader reader;
    reader.GetFolderSize(m_info.path);
    m_doneTotal = m_info.currentRecv;
    std::vector<TFolderFileInfo> files;
    files.reserve(reader.GetFileCount());
    TFolderReadResult file;
    while (reader.ForceGetFileFullPath(file))
        files.push_back({reader.GetRelativePath(file.path), file.size});
    CFileSessionHelper::MakeFolderInfo(
        [this](const TPoolData& chunk) {
            TPoolData* unit = m_sendPool->ForceGetBufferSlot();
            std::memcpy(static_cast<void*>(unit), &chunk, chunk.WireSize());
            Queue(unit);
        },
        m_tunnel.load(), m_generation, files);
}

void CReceiverTunnel::ReveiveRequestSmallFile(const TPoolData& unit, std::uint32_t extend) {
    if (m_stage.load() != RecvStageActive || !ExtendRule(extend)) return;
    CSmallFileGroup group;
    std::int64_t sent = 0;
    if (!CFileSessionHelper::ParseSmallFileList(unit, group, sent)) return;
    m_group.swap(group);
    m_doneTotal = sent > 0 ? static_cast<std::uint64_t>(sent) : 0;
    if (!m_itemInfoReported) {
        m_itemInfoReported = true;
        InvokeReceiverTransferStatusChanged(m_peer, m_transferId, kTransferItemInfo, m_info.path,
                                            m_doneTotal);
    }
    SendSmallFileInfo();
}

void CReceiverTunnel::ReveiveSmallFileData(const TPoolData& unit, std::uint32_t extend) {
    if (m_stage.load() != RecvStageActive || !ExtendRule(extend)) return;
    const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(unit.command));
    TSmallFileInfo* entry = GetSmallFileByIndex(m_group, n);
    if (!entry || entry->done) return;
    // Never more than the entry announced, nor than what is left of the offer.
    if (entry->size < 0 || unit.length > static_cast<std::uint64_t>(entry->size) ||
        unit.length > m_info.size - m_allotted) {
        FileError(m_info.path + entry->path, EFBIG, true);
        return;
    }
    std::wstring path;
    if (!SafeTarget(entry->path, path)) {
        const std::wstring shown = m_info.path + entry->path;
        LogFileError(shown, EACCES);
        InvokeReceiverStatusError(m_peer, m_transferId, kErrorStartPath, shown, EACCES);
        SetCurrentStage(RecvStageCancel);
        return;
    }
    CFolderReader::CreateDirectory(FolderOf(path));
    // Written under a name free when it starts, through a temporary file made
    // here: nothing that exists, the peer's earlier files included, is cut.
    const std::string final = CSysHelper::FreeReceiveName(Utf8(path));
    if (final.empty()) {
        FileError(path, EEXIST, true);
        return;
    }
    const std::string temp = final + ".tmp";
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666 & ~mask);
    bool ok = fd >= 0 && WriteAll(fd, unit.payload, unit.length, 0);
    int error = errno;
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    std::string taken;
    if (ok && (taken = MoveWithoutReplacing(temp, final)).empty()) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        if (fd >= 0) ::unlink(temp.c_str());
        FileError(path, error, true);
        return;
    }
    entry->done = true;
    m_allotted += unit.length;
    m_finished.insert(taken);
    ReportProgress(m_doneTotal + GetProcessRange(m_group), false);
}

void CReceiverTunnel::ReceiveRequestSmallFileIndex(std::uint32_t extend) {
    if (m_stage.load() != RecvStageActive || !ExtendRule(extend)) return;
    SendSmallFileInfo();
}

void CReceiverTunnel::SendSmallFileInfo() {
    TPoolData* unit = TakeAnswerSlot();
    if (!unit) return;
    CFileSessionHelper::MakeSmallFileResponse(*unit, m_tunnel.load(), m_generation, m_group);
    Queue(unit);
}

void CReceiverTunnel::ReceiveTunnelClose() {
    if (m_closed) {
        // Our response was lost: answer again, but the transfer finished once.
        if (TPoolData* unit = TakeAnswerSlot()) {
            CFileSessionHelper::MakeTunnelCloseResponse(*unit, m_transferId);
            Queue(unit);
        }
        return;
    }
    if (m_stage.load() != RecvStageActive) return;
    if (!IsComplete()) {
        // Something is still missing: no "finished", and what arrived stays resumable.
        const std::wstring shown = m_currentTarget.empty() ? m_info.path : m_currentTarget;
        InvokeReceiverStatusError(m_peer, m_transferId, kErrorFileIo, shown, 0);
        SetCurrentStage(RecvStageCancel);
        return;
    }
    m_unfinished.RemoveFromTransferTempFile(m_info.path, m_info.orgName, m_peer, m_info.size);
    SendTunnelClose();
    m_tunnel.store(0);
}

void CReceiverTunnel::SendTunnelClose() {
    TPoolData* unit = m_sendPool->ForceGetBufferSlot();
    CFileSessionHelper::MakeTunnelCloseResponse(*unit, m_transferId);
    Queue(unit);
    m_closed = true;
    InvokeReceiverTransferStatusChanged(m_peer, m_transferId, kTransferFinished,
                                        m_folder ? m_info.path : m_currentTarget, m_info.size);
    SetCurrentStage(RecvStageClosed);
}

void CReceiverTunnel::TunnelCancel() {
    if (m_itemInfoReported) UpdateUnfinished(m_doneTotal + m_index.GetProcessRange());
    if (m_fd >= 0) {
        CFileIndexHelper::SaveTempIndexFile(TempPath(), m_index.GetIndexList());
        CloseTemp();
    }
    m_tunnel.store(0);
}

}  // namespace qzftlib
