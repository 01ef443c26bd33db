// The receiver session's pools and tunnels.
//
// Contract: SaveUserOperate, TunnelCancel, TunnelComplete and CancelAll come
// from the guard thread and take the controller mutex; ThreadDealRecvData and
// IsTunnelEmpty run on the session thread. A tunnel's stage is only ever
// changed on the session thread: the guard thread's requests are recorded
// (against the tunnel they meant at that moment) and applied at the start of
// the next pass, so a cancel can never be lost to a stage change the tunnel
// makes itself. Lock order: controller mutex, then a pool's mutex. Both pools
// are closed before they are destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qzftlib/FileIndexHelper.h"
#include "qzftlib/PoolDataVector.h"
#include "qzftlib/ReceiverTunnel.h"

namespace qzftlib {

class CReceiverSession;

class CReceiverPoolController {
public:
    // `tempFolder` is the engine's temporary folder (where the list of
    // unfinished receives lies); `peer` defaults to the owner's peer.
    explicit CReceiverPoolController(CReceiverSession* owner, std::wstring tempFolder = {},
                                     std::wstring peer = {});
    ~CReceiverPoolController();
    CReceiverPoolController(const CReceiverPoolController&) = delete;
    CReceiverPoolController& operator=(const CReceiverPoolController&) = delete;

    CPoolDataVector* GetSendPool() { return m_sendPool.get(); }
    CPoolDataVector* GetRecvPool() { return m_recvPool.get(); }

    void SaveUserOperate(const std::wstring& transferId, const TInnerTransferQueryInfo& info);
    void TunnelCancel(const std::wstring& transferId);
    void TunnelComplete(const std::wstring& transferId);
    void CancelAll();

    // 2: no tunnel; 1: a unit for a tunnel was handled; 0: nothing to do.
    int ThreadDealRecvData();
    // Drops cancelled and completed tunnels; true when the rest are all closed.
    bool IsTunnelEmpty();
    std::size_t TunnelCount() const;

private:
    struct TStageRequest {
        std::shared_ptr<CReceiverTunnel> tunnel;
        std::uint32_t stage;
    };
    void ApplyRequestsLocked();
    void DispatchSessionWide(const TPoolData& unit,
                             const std::vector<std::shared_ptr<CReceiverTunnel>>& tunnels);
    void AnswerNotSupported(const TPoolData& unit);

    CReceiverSession* m_owner;
    std::wstring m_tempFolder;
    std::wstring m_peer;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<CReceiverTunnel>> m_tunnels;
    std::vector<TStageRequest> m_requests;
    std::unique_ptr<CPoolDataVector> m_sendPool;
    std::unique_ptr<CPoolDataVector> m_recvPool;
};

}  // namespace qzftlib
