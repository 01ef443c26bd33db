// The receiving end of one accepted transfer, a single file or a whole folder.
//
// Contract:
// - Every handler runs on the receiver session thread (the controller's
//   dispatch pass); the stage is only changed there too, since the controller
//   applies the guard thread's cancel and complete requests in its pass.
//   GetCurrentStage, GetTunnel and GetTransferID may be read from any thread.
// - Whatever the peer sends is checked before it touches the disk: inner
//   paths with "..", "." or empty parts, control characters or NUL never name
//   a file, and no file or folder is reached through a symbolic link below
//   the target; data is written only inside [0, size) and inside a range
//   still missing; the files of a folder together never take more than the
//   offer, a small file never more than it announced.
// - Every file starts under a name free when it starts (its temporary and
//   resume files too): nothing that was there, the user's or the peer's own
//   earlier files, is opened for writing, cut, deleted or listed. The kind
//   accepted (one file or a folder) never changes afterwards.
// - A finished file never replaces an existing one: it takes a free variant
//   of its name, the move itself refusing to overwrite; a move that fails is
//   reported and the data stays in the temporary file.
// - The list of unfinished receives is written at once on every change of
//   state (start, cancel, close); while data flows, the byte count is written
//   at most once a second, after the data it counts is synced and together
//   with the resume index, so a crash loses at most two seconds' data. The
//   sync runs on a short-lived thread of its own, on its own descriptor, and
//   touches nothing else; its result is saved by the session thread.
// - A close request is answered only when everything has arrived; an index
//   is never "complete" by accident: the answer to an index request is sent
//   only once a start message has set up the file.
// - Answers are queued through ForceGetBufferSlot, but no more than a bound
//   of them wait in the send pool, so a peer that floods requests and reads
//   nothing cannot grow it without limit (it repeats its requests anyway).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "qzftlib/FileIndexHelper.h"
#include "qzftlib/FileSessionHelper.h"
#include "qzftlib/TransferIndex.h"

namespace qzftlib {

class CPoolDataVector;

class CReceiverTunnel {
public:
    enum Status : std::uint32_t {
        RecvStageActive = 0,
        RecvStageCancel = 1,
        RecvStageComplete = 2,
        RecvStageClosed = 3,
    };

    // `tempFolder` is the engine's temporary folder, where the list of
    // unfinished receives lies.
    explicit CReceiverTunnel(std::wstring tempFolder = {});
    ~CReceiverTunnel();
    CReceiverTunnel(const CReceiverTunnel&) = delete;
    CReceiverTunnel& operator=(const CReceiverTunnel&) = delete;

    void InitReceiveTunnel(CPoolDataVector* sendPool, const std::wstring& peer,
                           const std::wstring& transferId, const TInnerTransferQueryInfo& info);

    void ReceiveFileInfo(const TStartTransferInfo& entry, std::uint32_t extend);
    void ReceiveAskIndex(std::uint32_t extend);
    void ReceiveData(const TPoolData& unit, std::uint32_t extend);
    // Units of file data that follow each other in the file, all with `extend`: written with
    // one call when every one of them is missing, else one by one as ReceiveData would.
    void ReceiveDataRun(const TPoolData* const* units, std::size_t count, std::uint32_t extend);
    // Most units of one run: what the receiving thread gathers before it writes.
    static constexpr std::size_t kMostRunUnits = 8;
    void ReceiveAskFolder(const std::wstring& transferId, std::int32_t tunnelId,
                          std::uint32_t extend);
    void ReveiveRequestSmallFile(const TPoolData& unit, std::uint32_t extend);
    void ReveiveSmallFileData(const TPoolData& unit, std::uint32_t extend);
    void ReceiveRequestSmallFileIndex(std::uint32_t extend);
    void ReceiveTunnelClose();
    void TunnelCancel();

    std::uint32_t GetCurrentStage() const { return m_stage.load(); }
    // In RecvStageCancel the stage stays and the tunnel is detached instead.
    void SetCurrentStage(std::uint32_t stage);
    const std::wstring& GetTransferID() const { return m_transferId; }
    std::uint8_t GetTunnel() const { return m_tunnel.load(); }

    // For tests and the session's statistics.
    const CReceiverIndex& Index() const { return m_index; }
    const std::wstring& CurrentTarget() const { return m_currentTarget; }

private:
    bool ExtendRule(std::uint32_t extend);
    // Writes units that follow on in the file, all missing, with one call; a failure saves
    // the index and gives the file up.
    void WriteUnits(const TPoolData* const* units, std::size_t count);
    bool SendIndex();
    void SendSmallFileInfo();
    void SendTunnelClose();
    bool WriteCurrentFileToDisk();
    TPoolData* TakeAnswerSlot();
    void Queue(TPoolData* unit);
    void FileError(const std::wstring& path, int error, bool cancel);
    void CloseTemp();
    bool SafeTarget(const std::wstring& inner, std::wstring& target) const;
    void UpdateUnfinished(std::uint64_t received) const;
    // Syncs the temporary file, then saves the resume index and the byte count.
    void Checkpoint(std::uint64_t received);
    void ReportProgress(std::uint64_t value, bool force);
    bool IsComplete() const;
    std::wstring TempPath() const { return m_currentTarget + L".tmp"; }

    CPoolDataVector* m_sendPool = nullptr;
    std::wstring m_peer;
    std::wstring m_transferId;
    std::atomic<std::uint32_t> m_stage{RecvStageActive};
    std::atomic<std::uint8_t> m_tunnel{0};
    TInnerTransferQueryInfo m_info;  // path = the target, currentRecv = the resume base
    std::wstring m_currentTarget;    // where the file is written; its final name once moved
    std::wstring m_requestedTarget;  // the name the start message asked for
    bool m_haveFile = false;         // a start message has set up the current file
    bool m_fileFinished = false;     // the current file has its final name
    int m_fd = -1;
    std::uint64_t m_writePos = 0;
    struct PendingSync;
    std::shared_ptr<PendingSync> m_pendingSync;  // the last checkpoint's sync
    std::uint32_t m_generation = 0;
    std::uint64_t m_doneTotal = 0;
    std::uint32_t m_lastProgress = 0;
    std::int32_t m_lastCheckpoint = 0;  // engine clock
    bool m_folder = false;
    bool m_itemInfoReported = false;
    bool m_closed = false;
    std::uint64_t m_allotted = 0;
    std::uint64_t m_droppedUnits = 0;  // data units refused, for a bounded log      // bytes of the
                                       // offer the folder's files have taken
    std::set<std::string> m_finished;  // where this receive's files landed (UTF-8)
    CReceiverIndex m_index;
    CSmallFileGroup m_group;
    CFileIndexHelper m_unfinished;
};

}  // namespace qzftlib
