// The base of the sending tunnels: one per item a sender session sends, turning the item into
// units on the session's shared connection.
//
// Contract:
// - The pool controller gives the tunnel both pools (SetSendPool, SetRecvPool) before
//   InitTunnel; the session thread then drives it through DealTunnelStage and DealRecvDatas.
// - Progress reports come from two threads: forced ones from the session thread's stage
//   handling, throttled ones (InvokeCurrentChangeToUI) from the connection thread through the
//   send pool's release callback. The report fields are guarded by the tunnel's report mutex,
//   so reports never interleave; the index guards itself.
// - A report never counts bytes still waiting in the send pool: the peer is told only about
//   units that left it.
// - The pools are the session's and outlive the tunnel.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "qzftlib/FileSessionHelper.h"

namespace qzftlib {

class CPoolDataVector;
class CSenderIndex;

class CTunnel {
public:
    // At least this many system ticks (sixtieths of a second) between unforced reports.
    static constexpr std::uint32_t kReportTicks = 85;

    CTunnel();
    virtual ~CTunnel();
    CTunnel(const CTunnel&) = delete;
    CTunnel& operator=(const CTunnel&) = delete;

    virtual void InitTunnel(std::uint8_t tunnelId, const std::wstring& transferId,
                            const std::wstring& path, const std::wstring& peer);
    // One step of the tunnel's stage machine; true when it queued a unit.
    virtual bool DealTunnelStage(CPoolDataVector* sendPool);
    // One received unit of this tunnel; true when it acted on it.
    virtual bool DealRecvDatas(TPoolData* unit);
    virtual bool ReceiveResponseTunnelClose();

    // A new stage makes its message due at once; the same stage changes nothing.
    void SetCurrentStage(std::uint32_t stage);
    std::uint32_t GetCurrentStage() const { return m_stage; }
    std::uint32_t GetPreviousStage() const { return m_prevStage; }
    std::uint8_t GetTunnel() const { return m_tunnelId; }
    const std::wstring& GetTransferId() const { return m_transferId; }
    const std::wstring& GetPath() const { return m_path; }
    const std::wstring& GetPeer() const { return m_peer; }
    std::int32_t GetGeneration() const { return m_generation; }
    // Called when a stage message has been queued.
    void ResetNextRetry();
    // True when the stage message is due: a new stage, or `intervalMs` passed since the last.
    bool IsRetryDue(std::int32_t intervalMs) const;
    static std::int32_t GetMyTickCount();
    std::uint64_t GetRemaingSize() const;

    void SetSendPool(CPoolDataVector* pool) { m_sendPool = pool; }
    void SetRecvPool(CPoolDataVector* pool) { m_recvPool = pool; }

    // Reports `progress` less what is still queued; unforced reports closer together than
    // kReportTicks are dropped.
    void InvokeProcessChangedToUI(std::int32_t status, const std::wstring& text,
                                  std::int64_t progress, bool force);
    // The throttled report of done base + the index's bytes done.
    void InvokeCurrentChangeToUI(std::int32_t status);

    // False for the endings of already-compressed formats (case-insensitive) and for a path
    // without a dot.
    static bool FileBeCompress(const std::string& utf8Path);

    CSenderIndex& Index() { return *m_index; }
    const CSenderIndex& Index() const { return *m_index; }

protected:
    std::uint32_t m_prevStage = 0;
    std::uint8_t m_tunnelId = 0;
    std::int32_t m_generation = 0;
    std::wstring m_transferId;
    std::wstring m_path;
    std::wstring m_peer;
    std::uint64_t m_totalSize = 0;
    std::uint64_t m_doneBase = 0;
    std::int32_t m_retryBase = 0;
    bool m_retryDue = true;
    std::unique_ptr<CSenderIndex> m_index;
    CPoolDataVector* m_sendPool = nullptr;
    CPoolDataVector* m_recvPool = nullptr;
    std::wstring m_statusText;
    std::uint32_t m_stage = 0;

private:
    mutable std::mutex m_reportMutex;
    std::uint64_t m_lastReported = 0;
    std::uint32_t m_lastReportTick = 0;
    bool m_reportedOnce = false;
};

}  // namespace qzftlib
