// The sender session's pools and tunnels.
//
// Contract: PushFileToSend, Cancel and CancelAll come from the guard thread;
// ThreadDealTunnel, ThreadRemoveTunnel, ThreadTunnelIsOK and GetRemainingSize
// from the session thread; SendPoolReleaseBuff from the connection thread
// (the send pool's release callback). One recursive controller mutex is held
// around every call into a tunnel, so a tunnel's fields are never read by the
// connection thread while the session thread changes them, and a tunnel may
// release a send-pool buffer (which runs the callback) while it is held. Lock
// order: controller mutex, then a pool's mutex, never the reverse.
// Tunnel ids are never shared by two live tunnels: an id still in use is
// replaced by a free one, and with all 127 in use the item waits, queued in
// order, until an id is free.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qzftlib/PoolDataVector.h"
#include "qzftlib/Tunnel.h"

namespace qzftlib {

class CSenderSession;

class CSenderPoolController {
public:
    // `peer` defaults to the owner's peer.
    explicit CSenderPoolController(CSenderSession* owner, std::wstring peer = {});
    ~CSenderPoolController();
    CSenderPoolController(const CSenderPoolController&) = delete;
    CSenderPoolController& operator=(const CSenderPoolController&) = delete;

    CPoolDataVector* GetSendPool() { return m_sendPool.get(); }
    CPoolDataVector* GetRecvPool() { return m_recvPool.get(); }

    void PushFileToSend(const std::wstring& transferId, const std::wstring& path,
                        std::uint8_t tunnelId);
    void Cancel(const std::wstring& transferId);
    void CancelAll();

    // 1 when a unit was produced or a received unit was acted on, else 0.
    int ThreadDealTunnel();
    void ThreadRemoveTunnel(std::uint8_t tunnelId);
    // 2 when no tunnel is left and none waits for an id, else 0.
    int ThreadTunnelIsOK();
    std::uint64_t GetRemainingSize();
    std::size_t TunnelCount() const;

    static void SendPoolReleaseBuff(void* controller, TPoolData* buffer);

private:
    struct TWaiting {
        std::wstring transferId;
        std::wstring path;
    };
    void StartTunnelLocked(const std::wstring& transferId, const std::wstring& path,
                           std::uint8_t tunnelId);
    std::uint8_t FreeTunnelIdLocked(std::uint8_t wanted) const;
    void StartWaitingLocked();

    CSenderSession* m_owner;
    std::wstring m_peer;
    mutable std::recursive_mutex m_mutex;
    std::vector<std::shared_ptr<CTunnel>> m_tunnels;
    std::deque<TWaiting> m_waiting;
    std::uint8_t m_lastId = 0;
    std::unique_ptr<CPoolDataVector> m_sendPool;
    std::unique_ptr<CPoolDataVector> m_recvPool;
};

}  // namespace qzftlib
