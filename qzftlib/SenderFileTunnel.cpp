/*
 * Sends one file, or the files of a folder tree, as a state machine steered by the receiver, which
 * answers with the byte ranges it still lacks. DealTunnelStage emits the message or data of the
 * current stage, and DealRecvDatas turns answers into the next stage: file info, index, data, then
 * a fresh index until an empty one comes back. The folder tunnel repeats this per larger file,
 * then sends small files whole, in groups. Both finish with a close request and its response, and
 * both fill pool slots through SendNextBlock. InitTunnel must come first; a failure closes the
 * file and leaves StageCancelled.
 */
#include "qzftlib/SenderFileTunnel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "qzftlib/FileTransferV5.h"
#include "qzftlib/PoolDataVector.h"
#include "qzftlib/SingalManager.h"
#include "qzftlib/SysHelper.h"
#include "qzftlib/TransferIndex.h"
#include "qzftlib/TransferLog.h"

namespace qzftlib {

namespace {

// Both formats take a UTF-8 path and then an int, in that order, because the folder tunnel's Fail
// passes either one to the log with the same two arguments.
const char* const kSendError = "发送文件 %s 出错， 错误代码为 %d。";
const char* const kSendInfoError = "发送文件 %s 信息时出错， 错误代码为 %d。";

std::string Utf8(const std::wstring& text) {
    std::string out;
    CSysHelper::UnicodeToUTF_8(text, out);
    return out;
}

// On failure `size` is left untouched and errno holds the cause, so callers must read errno before
// making any other call.
bool StatSize(const std::wstring& path, std::uint64_t& size) {
    struct stat st {};
    if (::stat(Utf8(path).c_str(), &st) != 0) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

// Reads up to `length` bytes at `offset`; the count read, or -1 with errno.
ssize_t ReadAt(int fd, std::uint8_t* out, std::size_t length, std::uint64_t offset) {
    // A one-part form of the scattered read in SendNextBlock, for callers that need a single plain
    // buffer.
    iovec part{out, length};
    return CSysHelper::TransferAt(false, fd, &part, 1, length, offset);
}

// The mark goes on before the unit is queued: the connection may take it at once.
void QueueData(CPoolDataVector* pool, TPoolData* unit, bool compressible) {
    pool->SetCompressValue(unit, compressible);
    pool->SetValueableBuffer(unit);
}

// NoSlot leaves the tunnel's stage alone so the next pass tries again, IndexDone leads to asking
// for a new index, ReadFailed ends the tunnel, and Queued leads to a progress report.
enum class EBlockSent { NoSlot, IndexDone, ReadFailed, Queued };

// Units filled by one read of the file: fewer, larger reads (a quarter of a megabyte instead
// of 31,000 bytes) cost less per byte, and the pages between two units are looked up once.
constexpr std::size_t kBlocksPerRead = 8;

// Reads the next missing blocks of the open file, as many as there are free slots (at most
// kBlocksPerRead, all from one range), and queues them as file data stamped with `extend`,
// in file order. A short read queues what it got; the rest is asked for again by the next
// index. On ReadFailed `error` holds the cause; slots that get no data are given back.
EBlockSent SendNextBlock(CPoolDataVector* pool, CSenderIndex& index, int fd, std::uint8_t tunnel,
                         std::uint32_t extend, bool compressible, int& error) {
    TPoolData* units[kBlocksPerRead];
    // Slots are taken before blocks, so no block is drawn from the index without a unit to carry
    // it.
    std::size_t slots = 0;
    while (slots < kBlocksPerRead && (units[slots] = pool->GetDataSlot()) != nullptr) ++slots;
    if (slots == 0) return EBlockSent::NoSlot;
    std::uint64_t offsets[kBlocksPerRead], lengths[kBlocksPerRead];
    const std::size_t blocks = index.GetBlocks(slots, offsets, lengths);
    // Slots beyond the blocks found go back at once: with 8 slots and 3 blocks, units 3 to 7 are
    // released. With no blocks at all this returns every slot, so it has to stand before the
    // IndexDone return.
    for (std::size_t i = blocks; i < slots; ++i) pool->SetReleaseBuffer(units[i]);
    if (blocks == 0) return EBlockSent::IndexDone;
    // The read scatters straight into the payloads of the units, which spares a copy. One file
    // offset is enough because the blocks come from one range and follow each other without gaps.
    iovec parts[kBlocksPerRead];
    std::size_t total = 0;
    for (std::size_t i = 0; i < blocks; ++i) {
        parts[i] = {units[i]->payload, static_cast<std::size_t>(lengths[i])};
        total += static_cast<std::size_t>(lengths[i]);
    }
    const ssize_t n = CSysHelper::TransferAt(false, fd, parts, blocks, total, offsets[0]);
    if (n <= 0) {
        // A read of zero bytes sets no errno, yet the index promised data here, so the file ended
        // early and EIO stands in as the cause. errno is saved before the slots are released,
        // since that may run code that changes it.
        error = n == 0 ? EIO : errno;
        for (std::size_t i = 0; i < blocks; ++i) pool->SetReleaseBuffer(units[i]);
        return EBlockSent::ReadFailed;
    }
    // Shares the bytes read among the units in file order. With three blocks of 31,000 bytes and a
    // read of 40,000, the first unit gets 31,000, the second 9,000, and the third gets nothing and
    // is given back.
    std::size_t left = static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < blocks; ++i) {
        TPoolData* unit = units[i];
        const std::size_t got = std::min<std::size_t>(left, static_cast<std::size_t>(lengths[i]));
        left -= got;
        if (got == 0) {
            pool->SetReleaseBuffer(unit);
            continue;
        }
        CPoolDataVector::ZeroTail(unit, kHeaderSize + got);
        unit->kind = kKindFileData;
        unit->tunnel = tunnel;
        unit->extend = extend;
        // The command field of a data unit carries the block's offset in the file, so each unit
        // states its own place and does not rely on the units before it.
        unit->command = static_cast<std::int64_t>(offsets[i]);
        unit->length = static_cast<std::uint16_t>(got);
        // Queued last, once each field is filled, because the unit may be taken from the pool at
        // once.
        QueueData(pool, unit, compressible);
    }
    return EBlockSent::Queued;
}

}  // namespace

// An empty range list means that nothing is missing, and the tunnels move on when they see it. So
// an empty list with a remainder of, say, 3 is refused, as are a failed parse, a negative
// remainder and ranges that do not fit `size`; only empty with remainder 0 counts as complete.
bool IsUsableIndex(const TRecvIndexResult& result, std::uint64_t size) {
    if (result.failed || result.remainder < 0) return false;
    if (result.ranges.empty() && result.remainder > 0) return false;
    return IsWellFormed(result.ranges, size);
}

// ---- single file ----

CSenderFileTunnel::~CSenderFileTunnel() { CloseFile(); }

// Resetting m_fd to -1 makes repeated calls harmless. The destructor, Fail and the close response
// may all come here, and a second close could hit a descriptor number that has since been given to
// another file.
void CSenderFileTunnel::CloseFile() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

// `error` is a copy of the caller's errno, so the close in CloseFile cannot change the cause that
// is reported. Callers must return afterwards without setting another stage, or the tunnel would
// leave StageCancelled.
void CSenderFileTunnel::Fail(int error) {
    CloseFile();
    InvokeSenderStatusError(m_peer, m_transferId, kErrorFileIo, m_path, error);
    SetCurrentStage(StageCancelled);
}

// Opens the file once and keeps the descriptor for the life of the tunnel. If opening or reading
// its status fails, the tunnel is already in StageCancelled when this returns.
void CSenderFileTunnel::InitTunnel(std::uint8_t tunnelId, const std::wstring& transferId,
                                   const std::wstring& path, const std::wstring& peer) {
    CTunnel::InitTunnel(tunnelId, transferId, path, peer);
    const std::string utf8 = Utf8(path);
    m_fd = ::open(utf8.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        Fail(errno);
        return;
    }
    m_totalSize = static_cast<std::uint64_t>(st.st_size);
    m_compressible = FileBeCompress(utf8);
    // Makes the first file info due at once instead of after a full RETRYTICK1.
    m_retryDue = true;
    SetCurrentStage(StageFileInfo);
}

// Data is sent on every call, while stage messages wait for the retry time. A message is repeated
// until an answer handled in DealRecvDatas or ReceiveResponseTunnelClose changes the stage.
bool CSenderFileTunnel::DealTunnelStage(CPoolDataVector* pool) {
    const bool due = IsRetryDue(RETRYTICK1);
    switch (m_stage) {
        case StageSendData:
            return SendData(pool);
        case StageFileInfo:
            if (due && SendFileInfo(pool)) {
                // The timer restarts only after a message was queued. With a full pool the message
                // stays due and goes out on a later pass, not 10,000 ms later.
                ResetNextRetry();
                return true;
            }
            return false;
        case StageAskIndex:
        case StageCloseRequest: {
            if (!due) return false;
            TPoolData* unit = pool->GetBufferSlot();
            if (!unit) return false;
            ResetNextRetry();
            if (m_stage == StageAskIndex)
                CFileSessionHelper::MakeAskIndexHead(*unit, m_tunnelId, 0);
            else
                CFileSessionHelper::MakeTunnelCloseRequest(*unit, m_transferId);
            pool->SetValueableBuffer(unit);
            return true;
        }
        default:
            return false;
    }
}

// Takes the size afresh by path each time, so a repeated message announces the file's present
// length and not the one seen in InitTunnel.
bool CSenderFileTunnel::SendFileInfo(CPoolDataVector* pool) {
    TPoolData* unit = pool->GetBufferSlot();
    if (!unit) return false;
    std::uint64_t size = 0;
    if (!StatSize(m_path, size)) {
        // Saved first, because giving the slot back can overwrite errno before Fail gets it.
        const int error = errno;
        pool->SetReleaseBuffer(unit);
        Fail(error);
        return false;
    }
    TStartTransferInfo info;
    info.transferId = m_transferId;
    info.tunnel = m_tunnelId;
    info.fileSize = static_cast<std::int64_t>(size);
    CFileSessionHelper::MakeStartTransfer(*unit, 0, info);
    pool->SetValueableBuffer(unit);
    return true;
}

// Accepts an index in any stage between file info and close request. One that arrives during
// sending replaces the current index, and one that lists missing ranges during StageCloseRequest
// takes the tunnel back to sending.
bool CSenderFileTunnel::DealRecvDatas(TPoolData* unit) {
    if (unit->kind != kKindTunnelControl || unit->command != kCmdIndex) return true;
    if (m_stage == StageCancelled || m_stage == StageClosed || m_stage == StageIdle) return true;
    const TRecvIndexResult result = CFileSessionHelper::ParseIndex(*unit);
    std::uint64_t size = 0;
    // The ranges are checked against the size the file has now, so an index made for a longer file
    // is not used to read past the end.
    if (!StatSize(m_path, size)) {
        Fail(errno);
        return false;
    }
    if (!IsUsableIndex(result, size)) return true;  // asked again when the retry is due
    m_index->SetIndex(result, size);
    if (m_index->IsEmpty()) {
        SetCurrentStage(StageCloseRequest);
        return true;
    }
    // The first index with missing ranges is reported as item info and later ones as progress. A
    // file that lacks nothing skips both and goes straight to the close request.
    const std::int32_t status = m_itemInfoReported ? kTransferProgress : kTransferItemInfo;
    m_itemInfoReported = true;
    InvokeProcessChangedToUI(status, m_path, static_cast<std::int64_t>(m_index->GetProcessRange()),
                             true);
    SetCurrentStage(StageSendData);
    return true;
}

bool CSenderFileTunnel::SendData(CPoolDataVector* pool) {
    int error = 0;
    // The extend stamp is fixed at 0 because this tunnel carries one file; the folder tunnel puts
    // its generation there to tell files apart.
    switch (SendNextBlock(pool, *m_index, m_fd, m_tunnelId, 0, m_compressible, error)) {
        case EBlockSent::NoSlot:
            return false;
        case EBlockSent::IndexDone:
            // All blocks of this index are queued, which does not prove that they arrived. The
            // receiver is asked again, and only an empty index leads on to the close request.
            SetCurrentStage(StageAskIndex);
            return true;
        case EBlockSent::ReadFailed:
            Fail(error);
            return true;
        case EBlockSent::Queued:
            break;
    }
    // Every block counts (the report is throttled unless the index is done): reported only at
    // the end of an index, a file sent in one index showed nothing moving on the sending side
    // until it was nearly through.
    InvokeProcessChangedToUI(kTransferProgress, m_path,
                             static_cast<std::int64_t>(m_index->GetProcessRange()),
                             m_index->IsEmpty());
    return true;
}

// The finished report is made here and nowhere else in this tunnel. A second response finds
// StageClosed and is ignored, so the report is not repeated.
bool CSenderFileTunnel::ReceiveResponseTunnelClose() {
    if (m_stage != StageCloseRequest) return false;  // late or stray: we asked for nothing
    InvokeProcessChangedToUI(kTransferFinished, m_path, static_cast<std::int64_t>(m_totalSize),
                             true);
    SetCurrentStage(StageClosed);
    CloseFile();
    return true;
}

// ---- folder ----

CSenderFolderTunnel::~CSenderFolderTunnel() { CloseFile(); }

void CSenderFolderTunnel::CloseFile() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

// Writes the log and reports the path of the file that failed, not the folder's. One failing file
// ends the whole folder transfer.
void CSenderFolderTunnel::Fail(std::int32_t kind, const char* logFormat, const std::wstring& path,
                               int error) {
    CTransferLog::GetInstance().WriteFileLog(logFormat, Utf8(path).c_str(), error);
    CloseFile();
    InvokeSenderStatusError(m_peer, m_transferId, kind, path, error);
    SetCurrentStage(StageCancelled);
}

void CSenderFolderTunnel::InitTunnel(std::uint8_t tunnelId, const std::wstring& transferId,
                                     const std::wstring& path, const std::wstring& peer) {
    CTunnel::InitTunnel(tunnelId, transferId, path, peer);
    // The total size is taken once here and used for the finished report; progress on the way is
    // counted in m_doneBase and the index.
    m_totalSize = m_reader.GetFolderSize(path);
    m_retryDue = true;
    SetCurrentStage(StageAskFolder);
}

// Works like the file tunnel but with more stages and the longer SIGNALINGRETRYTICK1. The request
// stages share one branch, since they differ only in the message that is built.
bool CSenderFolderTunnel::DealTunnelStage(CPoolDataVector* pool) {
    const bool due = IsRetryDue(SIGNALINGRETRYTICK1);
    switch (m_stage) {
        case StageCancelled:
            return false;
        case StageSendData:
            return SendData(pool);
        case StageSmallFileData:
            return SendSmallFileData(pool);
        case StageSmallFileList:
        case StageFileInfo:
            if (!due) return false;
            // Both calls return false on a full pool, on failure, or when they have switched
            // stage, and the retry timer is then left as it was.
            if (m_stage == StageSmallFileList ? SendSmallFileInfo(pool) : SendFileInfo(pool)) {
                ResetNextRetry();
                return true;
            }
            return false;
        case StageAskFolder:
        case StageAskSmallFile:
        case StageAskIndex:
        case StageCloseRequest: {
            if (!due) return false;
            TPoolData* unit = pool->GetBufferSlot();
            if (!unit) return false;
            ResetNextRetry();
            const auto generation = static_cast<std::uint32_t>(m_generation);
            if (m_stage == StageAskFolder)
                CFileSessionHelper::MakeAskFolderInfo(*unit, m_transferId, m_tunnelId);
            else if (m_stage == StageAskSmallFile)
                CFileSessionHelper::MakeAskSmallFileHeadRequest(*unit, m_tunnelId, generation);
            else if (m_stage == StageAskIndex)
                CFileSessionHelper::MakeAskIndexHead(*unit, m_tunnelId, generation);
            else
                CFileSessionHelper::MakeTunnelCloseRequest(*unit, m_transferId);
            pool->SetValueableBuffer(unit);
            return true;
        }
        default:
            return false;
    }
}

// Answers are matched first by generation and then by stage. A late or repeated answer about an
// earlier file carries an old number in `extend` and is dropped, so it cannot replace the index of
// the current file.
bool CSenderFolderTunnel::DealRecvDatas(TPoolData* unit) {
    if (m_stage == StageCancelled || m_stage == StageClosed) return false;
    if (unit->extend != static_cast<std::uint32_t>(m_generation)) return false;
    if (unit->kind != kKindTunnelControl) return true;
    switch (unit->command) {
        case kCmdFolderInfo: {
            if (m_stage != StageAskFolder) return true;
            // The receiver's listing may come in several units and is gathered until it is
            // complete. Nothing is removed from the reader before that, as a partial listing would
            // give a wrong picture of what the receiver has.
            m_listing.Insert(CFileSessionHelper::ParseFolderInfo(*unit));
            if (!m_listing.IsFinish()) return true;
            // The amount returned for files that need no sending counts as done at once. Progress
            // is then m_doneBase plus the current index: with 5,000 and 200, the report says
            // 5,200.
            m_doneBase += m_reader.RemoveFiles(m_listing.GetFolderInfos());
            m_listing.Reset();
            InvokeProcessChangedToUI(
                kTransferItemInfo, m_path,
                static_cast<std::int64_t>(m_doneBase + m_index->GetProcessRange()), true);
            GetNextFile();
            return true;
        }
        case kCmdIndex: {
            if (m_stage != StageFileInfo && m_stage != StageAskIndex && m_stage != StageSendData)
                return true;
            const TRecvIndexResult result = CFileSessionHelper::ParseIndex(*unit);
            std::uint64_t size = 0;
            if (!StatSize(m_current.path, size)) {
                Fail(kErrorStartPath, kSendError, m_current.path, errno);
                return false;
            }
            if (!IsUsableIndex(result, size)) return true;
            m_index->SetIndex(result, size);
            // An empty index means this file is complete, so the next one starts directly. The
            // close request is sent once for the folder, not per file.
            if (m_index->IsEmpty())
                GetNextFile();
            else
                SetCurrentStage(StageSendData);
            return true;
        }
        case kCmdSmallFileResponse: {
            if (m_stage != StageSmallFileList && m_stage != StageSmallFileData &&
                m_stage != StageAskSmallFile)
                return true;
            if (m_group.empty()) return true;
            if (!CFileSessionHelper::ParseSmallFileResponse(*unit, m_group)) return false;
            // No entry left to send means the receiver has the whole group, so its sizes move into
            // m_doneBase and the group is emptied. Otherwise the group stays and its remaining
            // entries are sent.
            if (!GetSmallFile(m_group)) {
                for (const auto& e : m_group) m_doneBase += static_cast<std::uint64_t>(e.size);
                m_group.clear();
            }
            // Set in both cases. For an emptied group, SendSmallFileData only raises the
            // generation and returns to StageSmallFileList for the next group.
            SetCurrentStage(StageSmallFileData);
            return true;
        }
        case kCmdTunnelCloseResponse:
            ReceiveResponseTunnelClose();
            return true;
        default:
            return true;
    }
}

// Finishes the current file and opens the next. The size must be added before Reset, or the
// finished file would drop out of the progress, and the new generation shuts out late answers
// about the old file.
void CSenderFolderTunnel::GetNextFile() {
    m_doneBase += m_index->GetFileSize();
    m_index->Reset();
    CloseFile();
    ++m_generation;
    // When the reader has no more files for separate transfer, the small ones are fetched and sent
    // in groups, so they always come last.
    if (!m_reader.GetFileFullPath(m_current)) {
        m_smallFiles = m_reader.TakeSmallFiles();
        SetCurrentStage(StageSmallFileList);
        return;
    }
    const std::string utf8 = Utf8(m_current.path);
    m_fd = ::open(utf8.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        Fail(kErrorStartPath, kSendError, m_current.path, errno);
        return;
    }
    m_compressible = FileBeCompress(utf8);
    m_retryDue = true;
    SetCurrentStage(StageFileInfo);
}

bool CSenderFolderTunnel::SendFileInfo(CPoolDataVector* pool) {
    TPoolData* unit = pool->GetBufferSlot();
    if (!unit) return false;
    std::uint64_t size = 0;
    if (!StatSize(m_current.path, size)) {
        const int error = errno;
        pool->SetReleaseBuffer(unit);
        Fail(kErrorFolder, kSendInfoError, m_current.path, error);
        return false;
    }
    TStartTransferInfo info;
    info.transferId = m_transferId;
    info.tunnel = m_tunnelId;
    info.fileSize = static_cast<std::int64_t>(size);
    // The path relative to the folder tells the receiver where in the tree the file belongs; the
    // file tunnel leaves this field unset.
    info.innerFilePath = m_reader.GetRelativePath(m_current.path);
    info.sentSize = m_doneBase;
    CFileSessionHelper::MakeStartTransfer(*unit, static_cast<std::uint32_t>(m_generation), info);
    pool->SetValueableBuffer(unit);
    return true;
}

bool CSenderFolderTunnel::SendData(CPoolDataVector* pool) {
    int error = 0;
    switch (SendNextBlock(pool, *m_index, m_fd, m_tunnelId,
                          static_cast<std::uint32_t>(m_generation), m_compressible, error)) {
        case EBlockSent::NoSlot:
            return false;
        case EBlockSent::IndexDone:
            SetCurrentStage(StageAskIndex);
            return true;
        case EBlockSent::ReadFailed:
            Fail(kErrorFolder, kSendError, m_current.path, error);
            return true;
        case EBlockSent::Queued:
            break;
    }
    InvokeProcessChangedToUI(kTransferProgress, m_path,
                             static_cast<std::int64_t>(m_doneBase + m_index->GetProcessRange()),
                             m_index->IsEmpty());
    return true;
}

// With no group pending, a new one is drawn from m_smallFiles; otherwise the same group is listed
// again, which is how an unanswered list is repeated.
bool CSenderFolderTunnel::SendSmallFileInfo(CPoolDataVector* pool) {
    TPoolData* unit = pool->GetBufferSlot();
    if (!unit) return false;
    const auto generation = static_cast<std::uint32_t>(m_generation);
    const auto sent = static_cast<std::int64_t>(m_doneBase);
    bool built;
    if (m_group.empty())
        built = CFileSessionHelper::MakeSmallFileList(*unit, m_tunnelId, generation, m_smallFiles,
                                                      m_group, sent);
    else
        built = CFileSessionHelper::MakeSmallFileList(*unit, m_tunnelId, generation, m_group, sent);
    if (built)
        pool->SetValueableBuffer(unit);
    else
        pool->SetReleaseBuffer(unit);
    // Nothing pending and nothing left means the folder is through. Returning false keeps
    // DealTunnelStage from restarting the retry timer for a list that is no longer needed.
    if (m_group.empty() && m_smallFiles.empty()) {
        SetCurrentStage(StageCloseRequest);
        return false;
    }
    return true;
}

bool CSenderFolderTunnel::SendSmallFileData(CPoolDataVector* pool) {
    if (m_group.empty()) {
        // The finished group's generation ends here, so a repeated response for it cannot be
        // applied to the next group.
        ++m_generation;
        SetCurrentStage(StageSmallFileList);
        return false;
    }
    TSmallFileInfo* entry = GetSmallFile(m_group);
    if (!entry) {
        // Each entry has been sent once; the receiver now has to say which ones it still lacks.
        SetCurrentStage(StageAskSmallFile);
        return false;
    }
    // The slot comes before the file is opened, so a full pool costs no file access and the entry
    // stays unsent for the next pass.
    TPoolData* unit = pool->GetBufferSlot();
    if (!unit) return false;
    const std::wstring path = m_reader.GetRootName() + entry->path;
    const std::string utf8 = Utf8(path);
    const int fd = ::open(utf8.c_str(), O_RDONLY | O_CLOEXEC);
    // Read one byte more than a unit holds: a file that grew past a unit since
    // the walk cannot travel as a small file, and sending it cut short would
    // deliver a wrong file without anyone noticing.
    ssize_t n = -1;
    int error = 0;
    if (fd >= 0) {
        static thread_local std::uint8_t probe[kMaxPayload + 1];
        n = ReadAt(fd, probe, sizeof probe, 0);
        // Exactly kMaxPayload bytes still fit, and one more gives EFBIG. Zero is valid here,
        // unlike in SendNextBlock: an empty file travels as a unit of length 0. The cause is saved
        // before the descriptor is closed.
        error = n < 0 ? errno : (n > static_cast<ssize_t>(kMaxPayload) ? EFBIG : 0);
        if (error == 0) std::memcpy(unit->payload, probe, static_cast<std::size_t>(n));
        ::close(fd);
    } else {
        error = errno;
    }
    if (error != 0) {
        pool->SetReleaseBuffer(unit);
        Fail(kErrorStartPath, kSendError, path, error);
        return false;
    }
    unit->kind = kKindSmallFileData;
    unit->tunnel = m_tunnelId;
    unit->extend = static_cast<std::uint32_t>(m_generation);
    // Carries the entry's number in the group, where a file data unit carries an offset.
    unit->command = entry->n;
    unit->length = static_cast<std::uint16_t>(n);
    QueueData(pool, unit, FileBeCompress(utf8));
    // Marked only after queueing, so an entry that found no slot or failed to read is not counted
    // as sent.
    entry->done = true;
    return true;
}

bool CSenderFolderTunnel::ReceiveResponseTunnelClose() {
    if (m_stage != StageCloseRequest) return false;
    InvokeProcessChangedToUI(kTransferFinished, m_path, static_cast<std::int64_t>(m_totalSize),
                             true);
    SetCurrentStage(StageClosed);
    CloseFile();
    return true;
}

}  // namespace qzftlib
