// Method kind 4 of a session's race: the HTTP relay. It opens HTTP relay channels, watches them
// and reports the method's status (ready 0, running 1, restart 2, connected 3, idle 4).
//
// Contract: the race thread runs StartAction, CheckingBySession, EndAction and
// NotifyBackupAction; the guard thread BeStartAction and BanConnectionByPelq; the connection
// thread RemoveSocketBase. The mutex guards only the channel list; CheckingBySession works on a
// copy. Every channel dropped from the list is closed first, so its thread ends on its own and
// the guard thread releases it (CHttpChannel's recycle list). Nothing is reported to the user.
// The joining side polls only offered relays whose address is one of this engine's own HTTP
// relays: a peer cannot make this client send requests to hosts of its choosing.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "qzftlib/HttpChannel.h"
#include "qzftlib/TransferMethodEntry.h"

namespace qzftlib {

class CHttpRelayMethodActor : public TransferMethodEntry {
public:
    static constexpr std::int64_t kChannelLifeSeconds = 3600;
    static constexpr std::size_t kMaxChannels = 3;

    CHttpRelayMethodActor() = default;
    ~CHttpRelayMethodActor() override;

    EMethodEntryActorType GetType() const override { return kMethodHttpRelay; }
    std::int32_t GetActorStartTime() const override { return 30; }
    void StartAction() override;
    void EndAction() override;
    void CheckingBySession() override;
    void NotifyBackupAction() override;
    void RemoveSocketBase(const std::shared_ptr<CQzftSocketBase>& socket) override;
    void BanConnectionByPelq(const std::wstring& key) override;
    void BeStartAction(const TRelayServerList& servers, const std::wstring& key) override;

    // Tests: how a new channel is wired (instead of the manager and the engine), and the wall
    // clock in seconds the hour limit is measured on.
    void SetChannelSetup(std::function<void(CHttpChannel&)> setup) { m_setup = std::move(setup); }
    void SetClock(std::function<std::int64_t()> seconds) { m_clock = std::move(seconds); }
    // Tests: this engine's own HTTP relay list, which offered servers must be on.
    void SetOwnServers(std::function<std::vector<std::wstring>()> own) { m_own = std::move(own); }
    std::vector<std::shared_ptr<CHttpChannel>> Channels() const;

private:
    std::shared_ptr<CHttpChannel> MakeChannel();
    void OpenSendingChannel();
    std::int64_t Now() const;

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<CHttpChannel>> m_channels;
    std::function<void(CHttpChannel&)> m_setup;
    std::function<std::int64_t()> m_clock;
    std::function<std::vector<std::wstring>()> m_own;
};

}  // namespace qzftlib
