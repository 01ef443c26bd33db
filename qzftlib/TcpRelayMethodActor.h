// Method kind 3 of a session's race: the TCP relay. It starts relay attempts (CTcpRelay),
// watches them and reports the method's status (ready 0, running 1, restart 2, connected 3,
// idle 4).
//
// Contract: the race thread runs StartAction, CheckingBySession, EndAction and
// NotifyBackupAction; the guard thread StartConnectTo and BanConnectionByPelq; the connection
// thread RemoveSocketBase. The mutex guards only the list; CheckingBySession works on a copy, so
// an attempt's own queries run outside it. An attempt dropped from the list is destroyed outside
// the mutex once nothing else holds it (which joins its thread).
// The receiving side binds only to offered servers whose address is one of this engine's own TCP
// relay servers: a peer cannot make this client connect to hosts of its choosing.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "qzftlib/TcpRelay.h"
#include "qzftlib/TransferMethodEntry.h"

namespace qzftlib {

class CTcpRelayMethodActor : public TransferMethodEntry {
public:
    static constexpr std::int64_t kAttemptSeconds = 20;
    static constexpr std::size_t kMaxAttempts = 3;

    ~CTcpRelayMethodActor() override;

    EMethodEntryActorType GetType() const override { return kMethodTcpRelay; }
    std::int32_t GetActorStartTime() const override { return 8; }
    void StartAction() override;
    void EndAction() override;
    void CheckingBySession() override;
    void NotifyBackupAction() override;
    void RemoveSocketBase(const std::shared_ptr<CQzftSocketBase>& socket) override;
    void BanConnectionByPelq(const std::wstring& key) override;
    void StartConnectTo(const TRelayServerList& servers, const std::wstring& key) override;
    void Clear();

    // Tests: how a new attempt is wired, the wall clock in seconds, the own relay list the
    // offered servers are checked against.
    void SetAttemptSetup(std::function<void(CTcpRelay&)> setup) { m_setup = std::move(setup); }
    void SetClock(std::function<std::int64_t()> seconds) { m_clock = std::move(seconds); }
    void SetOwnServers(std::function<std::vector<std::wstring>()> own) { m_own = std::move(own); }
    std::vector<std::shared_ptr<CTcpRelay>> Attempts() const;

    // The offered servers whose address (the text before the last ':') is one of `own`'s.
    static std::vector<std::wstring> KnownServers(const std::vector<std::wstring>& offered,
                                                  const std::vector<std::wstring>& own);

private:
    std::shared_ptr<CTcpRelay> MakeAttempt();
    void StartSendingAttempt();
    std::int64_t Now() const;

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<CTcpRelay>> m_attempts;
    std::function<void(CTcpRelay&)> m_setup;
    std::function<std::int64_t()> m_clock;
    std::function<std::vector<std::wstring>()> m_own;
};

}  // namespace qzftlib
