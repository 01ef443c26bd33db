// Method kind 1 of a session's race: the direct acceptor. It listens on an ephemeral port,
// announces its addresses with a fresh key per listener, and takes the first connection that
// presents a listener's key in a ConnCheck; the ConnConfirm it answers with echoes that key.
//
// Contract:
// - Threads: the race thread (StartAction, CheckingBySession, EndAction, NotifyBackupAction),
//   the guard thread (BeStartAction, BanConnectionByPelq), the connection thread
//   (RemoveSocketBase) and one accept thread. The listener mutex guards the listener list; the
//   accept thread holds it while it matches a key and hands a socket over. Starting the accept
//   thread first stops and joins the previous one.
// - The accept loop waits with poll (no descriptor limit), at most 100 ms a pass. A connection
//   is read exactly: 16 header bytes, then the announced payload, never more, so what the peer
//   sends after its ConnCheck stays for the transfer connection.
// - Descriptors: accepted connections that fail are closed in the pass that found them; the
//   ones still being checked when the loop ends are closed then; the listening descriptor lives
//   as long as the actor (a failed bind discards it). Sends never raise SIGPIPE.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qzftlib/TcpP2PListener.h"
#include "qzftlib/TransferMethodEntry.h"

namespace qzftlib {

class CP2PAcceptorMethodActor : public TransferMethodEntry {
public:
    static constexpr std::int64_t kListenerSeconds = 15;
    static constexpr std::size_t kMaxListeners = 3;

    CP2PAcceptorMethodActor() = default;
    ~CP2PAcceptorMethodActor() override;

    EMethodEntryActorType GetType() const override { return kMethodDirectAccept; }
    std::int32_t GetActorStartTime() const override { return 1; }
    void StartAction() override { BeStartAction(std::wstring()); }
    void BeStartAction(const std::wstring& key) override;
    void EndAction() override;
    void CheckingBySession() override;
    void NotifyBackupAction() override;
    void RemoveSocketBase(const std::shared_ptr<CQzftSocketBase>& socket) override;
    void BanConnectionByPelq(const std::wstring& key) override;
    void SetManager(CTransferConnectManager* manager) override;

    virtual void ThreadAccepting();
    virtual void Clear();
    void RemoveListenTunnel(const std::shared_ptr<CTcpP2PListener>& listener);

    // Tests: the session and system stand-ins, and the wall clock in seconds.
    void SetEnvironment(TDirectEnvironment env) { m_env = std::move(env); }
    void SetClock(std::function<std::int64_t()> seconds) { m_clock = std::move(seconds); }
    std::uint16_t GetPort() const { return m_port; }
    std::vector<std::shared_ptr<CTcpP2PListener>> Listeners() const;
    std::size_t AcceptedCount() const { return m_acceptedCount.load(); }

private:
    struct TAccepted {
        int wanted = 16;
        std::string bytes;
    };
    bool MakeListenSocket();
    void StartAcceptThread();
    void StopAcceptThread();
    // True when the descriptor was handed over (it then leaves the map unclosed).
    bool CheckUnit(int fd, TAccepted& a, bool& drop);
    std::int64_t Now() const;

    mutable std::mutex m_mutex;
    std::atomic<bool> m_stop{false};
    std::uint16_t m_port = 0;
    std::vector<std::shared_ptr<CTcpP2PListener>> m_listeners;
    std::thread m_acceptThread;
    int m_listenFd = -1;
    std::map<int, TAccepted> m_accepted;  // accept thread only
    std::atomic<std::size_t> m_acceptedCount{0};
    TDirectEnvironment m_env;
    std::function<std::int64_t()> m_clock;
};

// Kind 5: a placeholder in the race that never produces a socket. It goes idle at its first
// check, so it holds back nothing.
class CUPNPAcceptorMethodActor : public CP2PAcceptorMethodActor {
public:
    EMethodEntryActorType GetType() const override { return kMethodUpnpAccept; }
    std::int32_t GetActorStartTime() const override { return 5; }
    void StartAction() override {}
    void BeStartAction(const std::wstring&) override {}
    void CheckingBySession() override {
        if (MethodStatus() == kMethodRunning) MethodStatus(kMethodIdle);
    }
    void NotifyBackupAction() override {}
    void Clear() override {}

private:
    std::mutex m_unusedMutex;
    std::vector<int> m_unused;
};

}  // namespace qzftlib
