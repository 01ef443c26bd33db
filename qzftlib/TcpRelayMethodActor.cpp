/*
 * Runs the TCP relay attempts of one session: it starts them for the sending or the receiving
 * side, keeps them in a list and turns their outcome into the method status that the race reads.
 * StartAction and NotifyBackupAction allocate at a relay, while StartConnectTo binds with the key
 * the peer offered. CheckingBySession moves the status to connected once an attempt has a socket,
 * or from running to idle once the list is empty. An attempt taken off the list stays in a local
 * pointer until the lock is released.
 */
#include "qzftlib/TcpRelayMethodActor.h"

#include <algorithm>
#include <ctime>

#include "qzftlib/FileTransferManager.h"
#include "qzftlib/QzftTcpSocket.h"
#include "qzftlib/TransferConnectManager.h"
#include "qzftlib/TransferLog.h"

namespace qzftlib {
namespace {

// Cuts at the last colon, so "a.b.c.d:port" gives "a.b.c.d"; text without a colon comes back
// whole.
std::wstring Host(const std::wstring& server) {
    const auto colon = server.rfind(L':');
    return colon == std::wstring::npos ? server : server.substr(0, colon);
}

}  // namespace

// The attempts are let go while the mutex and the callbacks still exist, because each was given a
// raw pointer to this object unless a setup function wired it.
CTcpRelayMethodActor::~CTcpRelayMethodActor() { EndAction(); }

std::int64_t CTcpRelayMethodActor::Now() const {
    return m_clock ? m_clock() : static_cast<std::int64_t>(std::time(nullptr));
}

// Only the host part is compared, so an offered server passes even if its port differs from the
// own list's, and it is returned with the offered port. An empty own list lets nothing through.
std::vector<std::wstring> CTcpRelayMethodActor::KnownServers(
    const std::vector<std::wstring>& offered, const std::vector<std::wstring>& own) {
    std::vector<std::wstring> out;
    for (const auto& s : offered)
        if (std::any_of(own.begin(), own.end(),
                        [&](const std::wstring& o) { return Host(o) == Host(s); }))
            out.push_back(s);
    return out;
}

std::shared_ptr<CTcpRelay> CTcpRelayMethodActor::MakeAttempt() {
    auto attempt = std::make_shared<CTcpRelay>();
    if (m_setup)
        m_setup(*attempt);
    else
        attempt->SetManager(Manager(), this);
    return attempt;
}

static std::wstring PeerOf(CTransferConnectManager* manager) {
    return manager ? manager->GetPeerUri() : std::wstring();
}

void CTcpRelayMethodActor::StartSendingAttempt() {
    auto attempt = MakeAttempt();
    // Started before it is listed and without the lock, so threads that need the list do not wait
    // for the start.
    attempt->Allocate(PeerOf(Manager()));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_attempts.push_back(std::move(attempt));
}

void CTcpRelayMethodActor::StartAction() {
    CountTry();
    MethodStatus(kMethodRunning);
    StartSendingAttempt();
}

// Counts a try but leaves the method status as it is. A null server list is treated as an empty
// one.
void CTcpRelayMethodActor::StartConnectTo(const TRelayServerList& servers,
                                          const std::wstring& key) {
    CountTry();
    const std::vector<std::wstring> own =
        m_own ? m_own() : CFileTransferManager::GetInstance().GetTcpRelayServers();
    auto attempt = MakeAttempt();
    attempt->Bind(PeerOf(Manager()),
                  KnownServers(servers ? *servers : std::vector<std::wstring>(), own), key);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_attempts.push_back(std::move(attempt));
}

void CTcpRelayMethodActor::EndAction() {
    MethodStatus(kMethodReady);
    Clear();
}

void CTcpRelayMethodActor::Clear() {
    std::vector<std::shared_ptr<CTcpRelay>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped.swap(m_attempts);
    }
    // Destroyed here, outside the mutex: each joins its threads.
}

void CTcpRelayMethodActor::CheckingBySession() {
    // A pending restart must last until the race acts on it: another attempt that still has a
    // socket would otherwise set the status back to connected.
    if (MethodStatus() == kMethodRestart) return;
    const auto copy = Attempts();
    for (const auto& a : copy)
        if (a->GetTcpSocket()) MethodStatus(kMethodConnected);
    std::vector<std::shared_ptr<CTcpRelay>> dropped;
    for (const auto& a : copy) {
        if (a->GetTcpSocket()) continue;
        // An attempt with a socket is kept at any age. The others go when they fail or grow too
        // old: at 20 s an attempt stays, at 21 s it is dropped.
        if (Now() - a->GetStartTime() > kAttemptSeconds || a->ToRelayFail()) {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = std::find(m_attempts.begin(), m_attempts.end(), a);
            // Searched again by pointer, since another thread may have removed the attempt after
            // the copy was made.
            if (it != m_attempts.end()) {
                dropped.push_back(*it);
                m_attempts.erase(it);
            }
        }
    }
    bool empty = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        empty = m_attempts.empty();
    }
    if (MethodStatus() == kMethodRunning && empty) MethodStatus(kMethodIdle);
}

void CTcpRelayMethodActor::RemoveSocketBase(const std::shared_ptr<CQzftSocketBase>& socket) {
    std::shared_ptr<CTcpRelay> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find_if(m_attempts.begin(), m_attempts.end(), [&](const auto& a) {
            const auto s = a->GetTcpSocket();
            // The null test keeps a null argument from matching an attempt that has no socket yet.
            return s && s.get() == socket.get();
        });
        if (it != m_attempts.end()) {
            dropped = *it;
            m_attempts.erase(it);
        }
    }
    // An idle method stays idle; any other status becomes restart, even if no attempt in the list
    // held the socket.
    if (MethodStatus() != kMethodIdle) MethodStatus(kMethodRestart);
}

void CTcpRelayMethodActor::BanConnectionByPelq(const std::wstring& key) {
    std::shared_ptr<CTcpRelay> dropped;
    if (key.empty()) return;  // an attempt without a session yet has no key to match
    bool empty = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find_if(m_attempts.begin(), m_attempts.end(),
                               [&](const auto& a) { return a->GetSessionKey() == key; });
        if (it == m_attempts.end()) return;
        dropped = *it;
        m_attempts.erase(it);
        empty = m_attempts.empty();
    }
    // With other attempts left the status stays unchanged; only the loss of the last one ends the
    // try.
    if (empty) MethodStatus(kMethodIdle);
}

void CTcpRelayMethodActor::NotifyBackupAction() {
    if (MethodStatus() != kMethodConnected) return;
    std::size_t n = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        n = m_attempts.size();
    }
    // Attempts without a socket count too: with two listed a third is started, with three nothing
    // happens.
    if (n >= kMaxAttempts) return;
    CTransferLog::GetInstance().WriteSocketLog("m_tcpRelays.size() = %d", static_cast<int>(n));
    CountTry();
    StartSendingAttempt();
}

std::vector<std::shared_ptr<CTcpRelay>> CTcpRelayMethodActor::Attempts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_attempts;
}

}  // namespace qzftlib
