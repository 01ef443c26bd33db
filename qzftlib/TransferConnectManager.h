// A session's connection methods, its one transfer connection, and the race between the
// methods on the sending side.
//
// Contract:
// - The manager owns the six methods (one of each type, in race order: direct accept, direct
//   connect, UPnP accept, UPnP connect, TCP relay, HTTP relay) and the connection. The method
//   list never changes after construction, so it is read without a lock.
// - RunMethodActors and NotifyBackupConnection run on the sender session thread only; the
//   Start... requests and BanConnectionByPelq on the guard thread; PushSocketToConnection on
//   the methods' threads. The receiving side never races: its methods start on the peer's
//   offers.
// - The race, one step per call: methods are tried one at a time in list order, each while the
//   cycle is younger than its window. A method still running when its window has passed no
//   longer holds back the methods after it (it may still connect); a method whose socket failed
//   is restarted at once and restarts the cycle clock for the methods after it too. While a
//   method is connected nothing new starts. A cycle ends when every method is idle or after
//   90 s.
// - The race counts whole seconds of a wall clock that tests replace (SetClock).
// - Destruction closes the connection (joining its thread), then ends and destroys every
//   method in list order.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qzftlib/FileTransferV5.h"
#include "qzftlib/TransferConnection.h"
#include "qzftlib/TransferMethodEntry.h"

namespace qzftlib {

class CPoolDataVector;
class CTransferConnectManager;

// What the manager and its methods need of their session (sender or receiver).
class ITransferSessionOwner {
public:
    virtual ~ITransferSessionOwner() = default;
    virtual bool IsSenderSide() const = 0;
    virtual std::wstring GetPeerUri() const = 0;
    virtual std::int64_t GetPeerSid() const = 0;
    // The sender session sizes its send pool for the method that won (sender side only).
    virtual void NotifyResizingSendPool(int n) = 0;
};

// Makes a manager's six methods, in race order. The methods' own module installs the real
// factory (SetMethodFactory); until then every method is a placeholder that goes idle at once.
using TMethodFactory =
    std::function<std::vector<std::unique_ptr<TransferMethodEntry>>(CTransferConnectManager&)>;

class CTransferConnectManager {
public:
    static constexpr std::int32_t kCycleSeconds = 90;

    CTransferConnectManager(ITransferSessionOwner* session, CPoolDataVector* sendPool,
                            CPoolDataVector* recvPool);
    ~CTransferConnectManager();
    CTransferConnectManager(const CTransferConnectManager&) = delete;
    CTransferConnectManager& operator=(const CTransferConnectManager&) = delete;

    // Process-wide; a null factory restores the placeholders. Set before sessions exist.
    static void SetMethodFactory(TMethodFactory factory);
    // The race's wall clock in whole seconds; null restores the system clock.
    static void SetClock(std::int64_t (*seconds)());

    void StartTcpListener(const std::wstring& key);
    void StartTcpConnector(const TInnderConnectionArgs& args);
    void StartUPnpListener(const std::wstring& key);
    void StartUPnpConnector(const TInnderConnectionArgs& args);
    void StartTcpRelayConnector(const TRelayServerList& servers, const std::wstring& key);
    void StartHttpRelayConnector(const TRelayServerList& servers, const std::wstring& key);

    // Hands a won socket to the connection; returns the method's type.
    EMethodEntryActorType PushSocketToConnection(const std::shared_ptr<CQzftSocketBase>& socket,
                                                 TransferMethodEntry* method);
    void RunMethodActors();
    void NotifyBackupConnection();
    void BanConnectionByPelq(const std::wstring& key);
    bool IsRunningSocketEmpty() const { return m_connection.IsRunningSocketEmpty(); }
    std::int32_t GetTryCount(std::int32_t type) const;
    std::int32_t GetSocketsWon(std::int32_t type) const;

    // What the methods need of their session.
    bool IsSenderSide() const { return m_session->IsSenderSide(); }
    ITransferSessionOwner* Session() const { return m_session; }
    std::wstring GetPeerUri() const { return m_session->GetPeerUri(); }
    std::int64_t GetPeerSid() const { return m_session->GetPeerSid(); }
    CTransferConnection& Connection() { return m_connection; }
    const std::vector<std::unique_ptr<TransferMethodEntry>>& Methods() const { return m_methods; }

private:
    TransferMethodEntry* FirstOfType(std::int32_t type) const;

    ITransferSessionOwner* m_session;
    std::vector<std::unique_ptr<TransferMethodEntry>> m_methods;
    std::int64_t m_cycleStart = 0;
    CTransferConnection m_connection;
    std::wstring m_text;
    std::array<std::atomic<std::int32_t>, 7> m_socketsWon{};
};

}  // namespace qzftlib
