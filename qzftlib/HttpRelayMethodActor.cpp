/*
 * Keeps the list of HTTP relay channels of one transfer method and turns their condition into the
 * method's status. StartAction and NotifyBackupAction open creating channels, BeStartAction a
 * joining one, and CheckingBySession derives the status from what the channels report. A channel
 * leaves the list under m_mutex but is closed only after the lock is released. Once the status is
 * restart, CheckingBySession changes nothing until another call, such as EndAction, sets a new
 * one.
 */
#include "qzftlib/HttpRelayMethodActor.h"

#include <algorithm>
#include <ctime>

#include "qzftlib/FileTransferManager.h"
#include "qzftlib/TcpRelayMethodActor.h"

namespace qzftlib {

CHttpRelayMethodActor::~CHttpRelayMethodActor() { EndAction(); }

std::int64_t CHttpRelayMethodActor::Now() const {
    return m_clock ? m_clock() : static_cast<std::int64_t>(std::time(nullptr));
}

// The channel lives in a shared_ptr from the start because CHttpChannel relies on
// enable_shared_from_this. When m_setup is set it replaces the manager wiring entirely.
std::shared_ptr<CHttpChannel> CHttpRelayMethodActor::MakeChannel() {
    auto channel = std::make_shared<CHttpChannel>();
    if (m_setup)
        m_setup(*channel);
    else
        channel->SetManager(Manager(), this);
    return channel;
}

void CHttpRelayMethodActor::OpenSendingChannel() {
    auto channel = MakeChannel();
    channel->CreateChannel();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_channels.push_back(std::move(channel));
}

void CHttpRelayMethodActor::StartAction() {
    CountTry();
    MethodStatus(kMethodRunning);
    OpenSendingChannel();
}

void CHttpRelayMethodActor::BeStartAction(const TRelayServerList& servers,
                                          const std::wstring& key) {
    CountTry();
    // The offer is passed through KnownServers together with this engine's own list; a null
    // `servers` counts as an empty offer.
    const std::vector<std::wstring> own =
        m_own ? m_own() : CFileTransferManager::GetInstance().GetHttpRelayServers();
    auto channel = MakeChannel();
    channel->PrepareChannel(
        CTcpRelayMethodActor::KnownServers(servers ? *servers : std::vector<std::wstring>(), own),
        key);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_channels.push_back(std::move(channel));
}

void CHttpRelayMethodActor::EndAction() {
    MethodStatus(kMethodReady);
    std::vector<std::shared_ptr<CHttpChannel>> ended;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ended.swap(m_channels);
    }
    for (auto& c : ended) c->Close();
}

// The status becomes restart even when the socket is not on the list, for instance because
// BanConnectionByPelq took it off before.
void CHttpRelayMethodActor::RemoveSocketBase(const std::shared_ptr<CQzftSocketBase>& socket) {
    std::shared_ptr<CHttpChannel> found;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find_if(m_channels.begin(), m_channels.end(),
                               [&](const auto& c) { return c.get() == socket.get(); });
        if (it != m_channels.end()) {
            found = *it;
            m_channels.erase(it);
        }
    }
    if (found) found->Close();
    MethodStatus(kMethodRestart);
}

void CHttpRelayMethodActor::BanConnectionByPelq(const std::wstring& key) {
    if (key.empty()) return;  // a channel without a session yet has no key to match
    std::shared_ptr<CHttpChannel> found;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find_if(m_channels.begin(), m_channels.end(),
                               [&](const auto& c) { return c->GetSessionKey() == key; });
        if (it != m_channels.end()) {
            found = *it;
            m_channels.erase(it);
        }
    }
    // Dropped channels are closed too, so their threads end instead of polling on.
    if (found) found->Close();
}

void CHttpRelayMethodActor::CheckingBySession() {
    if (MethodStatus() == kMethodRestart) return;
    // Works on a copy because RemoveSocketBase below locks m_mutex itself and erases from the
    // list.
    const auto copy = Channels();
    for (const auto& c : copy)
        if (!c->Invaild()) MethodStatus(kMethodConnected);
    // The age must exceed the limit: at 3600 s a channel stays, at 3601 s it goes.
    // RemoveSocketBase then sets restart, so the idle check at the end no longer applies.
    for (const auto& c : copy)
        if (c->Invaild() && Now() - c->GetChannelStartTime() > kChannelLifeSeconds)
            RemoveSocketBase(c);
    bool empty = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        empty = m_channels.empty();
    }
    // BanConnectionByPelq can empty the list without touching the status; this is where that
    // becomes idle.
    if (MethodStatus() == kMethodRunning && empty) MethodStatus(kMethodIdle);
}

void CHttpRelayMethodActor::NotifyBackupAction() {
    if (MethodStatus() != kMethodConnected) return;
    {
        // The lock ends before OpenSendingChannel, which takes the same non-recursive mutex. With
        // two channels a third is opened; with three no try is counted.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_channels.size() >= kMaxChannels) return;
    }
    CountTry();
    OpenSendingChannel();
}

std::vector<std::shared_ptr<CHttpChannel>> CHttpRelayMethodActor::Channels() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_channels;
}

}  // namespace qzftlib
