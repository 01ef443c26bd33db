// Method kind 2 of a session's race: the direct connector. On the sending side its start asks
// the peer to listen; on either side the peer's announced addresses start connection attempts,
// and the first candidate whose ConnConfirm echoes the key it presented wins.
//
// Contract:
// - Threads: the race thread (StartAction, CheckingBySession, EndAction), the guard thread
//   (BeStartAction), the connection thread (RemoveSocketBase) and one connect thread, which
//   lives at most six seconds from its start (system ticks) and waits with poll, 100 ms a pass.
// - Locks: clients mutex, each client's mutex, won-list mutex; the order is client -> won list
//   and client -> clients list, never the reverse.
// - A candidate is read exactly: 16 header bytes, then the confirm's payload, never more, so
//   the bytes the listener sends right after its confirm reach the transfer connection. A
//   confirm that does not echo the key (another process on an announced address) closes that
//   candidate. After a win the client's other candidates are closed.
// - Clear stops and joins the connect thread before it closes any descriptor.
#pragma once

#include <poll.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "qzftlib/TcpP2PClient.h"
#include "qzftlib/TransferMethodEntry.h"

namespace qzftlib {

class CP2PConnectorMethodActor : public TransferMethodEntry {
public:
    static constexpr std::uint32_t kThreadTicks = 360;  // six seconds
    static constexpr std::int64_t kClientSeconds = 360;

    CP2PConnectorMethodActor() = default;
    ~CP2PConnectorMethodActor() override;

    EMethodEntryActorType GetType() const override { return kMethodDirectConnect; }
    std::int32_t GetActorStartTime() const override { return 3; }
    void StartAction() override;
    void BeStartAction(const TInnderConnectionArgs& args) override;
    void EndAction() override;
    void CheckingBySession() override;
    void NotifyBackupAction() override {}
    void RemoveSocketBase(const std::shared_ptr<CQzftSocketBase>& socket) override;
    void BanConnectionByPelq(const std::wstring&) override {}
    void SetManager(CTransferConnectManager* manager) override;

    void Clear();
    void RemoveConnectTunnel(const std::shared_ptr<CTcpP2PClient>& client);

    void SetEnvironment(TDirectEnvironment env) { m_env = std::move(env); }
    void SetClock(std::function<std::int64_t()> seconds) { m_clock = std::move(seconds); }
    std::size_t ClientCount() const;
    std::size_t WonCount() const;
    bool IsConnectThreadRunning() const { return m_threadRunning.load(); }

protected:
    void ConnectLoop();
    bool PassClient(const std::shared_ptr<CTcpP2PClient>& client, const std::vector<pollfd>& fds);

    std::vector<std::shared_ptr<CTcpP2PClient>> m_clients;
    std::vector<std::shared_ptr<CQzftSocketBase>> m_won;
    mutable std::mutex m_clientsMutex;
    mutable std::mutex m_wonMutex;
    std::atomic<bool> m_stop{true};
    std::atomic<bool> m_threadRunning{false};
    std::thread m_connectThread;
    bool m_startedHere = false;
    TDirectEnvironment m_env;
    std::function<std::int64_t()> m_clock;

private:
    std::int64_t Now() const;
};

// Kind 6: a placeholder whose own start does nothing; it goes idle at its first check.
class CUPNPConnectorMethodActor : public CP2PConnectorMethodActor {
public:
    EMethodEntryActorType GetType() const override { return kMethodUpnpConnect; }
    std::int32_t GetActorStartTime() const override { return 5; }
    void StartAction() override {}
    void CheckingBySession() override {
        if (MethodStatus() == kMethodRunning && ClientCount() == 0)
            MethodStatus(kMethodIdle);
        else
            CP2PConnectorMethodActor::CheckingBySession();
    }
};

}  // namespace qzftlib
