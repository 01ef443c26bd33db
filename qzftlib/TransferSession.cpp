#include "qzftlib/TransferSession.h"

#include <chrono>

#include "qzftlib/FileTransferManager.h"
#include "qzftlib/ReceiverPoolController.h"
#include "qzftlib/SenderPoolController.h"
#include "qzftlib/SingalManager.h"
#include "qzftlib/SysHelper.h"

namespace qzftlib {

namespace {

// More than this many bytes still to send makes every method consider a further connection.
constexpr std::uint64_t kBackupThreshold = 3ull * 1024 * 1024;
// Longest wait of a session thread that found nothing to do.
constexpr auto kIdleWait = std::chrono::milliseconds(100);

FileTransferStatistics MakeStatistics(std::uint64_t bytes, const CTransferConnectManager& m) {
    FileTransferStatistics s;
    s.bytes = bytes;
    auto pair = [&](std::int32_t type, std::uint32_t& tries, std::uint32_t& won) {
        tries = static_cast<std::uint32_t>(m.GetTryCount(type));
        won = static_cast<std::uint32_t>(m.GetSocketsWon(type));
    };
    pair(kMethodDirectAccept, s.directAcceptTries, s.directAcceptWon);
    pair(kMethodDirectConnect, s.directConnectTries, s.directConnectWon);
    pair(kMethodUpnpAccept, s.upnpAcceptTries, s.upnpAcceptWon);
    pair(kMethodUpnpConnect, s.upnpConnectTries, s.upnpConnectWon);
    pair(kMethodTcpRelay, s.tcpRelayTries, s.tcpRelayWon);
    pair(kMethodHttpRelay, s.httpRelayTries, s.httpRelayWon);
    return s;
}

std::wstring TempFolder() {
    std::wstring list = CFileTransferManager::GetInstance().GetTempPath();
    const std::wstring name = kUnfinishedListName;
    if (list.size() >= name.size() &&
        list.compare(list.size() - name.size(), name.size(), name) == 0)
        list.erase(list.size() - name.size());
    return list;
}

}  // namespace

std::int64_t _wtoi64(const std::wstring& text) {
    std::string utf8;
    CSysHelper::UnicodeToUTF_8(text, utf8);
    std::size_t i = 0;
    bool negative = false;
    if (i < utf8.size() && (utf8[i] == '+' || utf8[i] == '-')) negative = utf8[i++] == '-';
    std::uint64_t value = 0;
    for (; i < utf8.size() && utf8[i] >= '0' && utf8[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(utf8[i] - '0');
        if (value > static_cast<std::uint64_t>(INT64_MAX)) return negative ? INT64_MIN : INT64_MAX;
    }
    return negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
}

// ---- sender -------------------------------------------------------------------------------

CSenderSession::CSenderSession(const std::wstring& peer)
    : m_peer(peer), m_controller(std::make_unique<CSenderPoolController>(this)) {
    m_manager = std::make_unique<CTransferConnectManager>(this, m_controller->GetSendPool(),
                                                          m_controller->GetRecvPool());
}

CSenderSession::~CSenderSession() {
    m_running = false;
    if (m_thread.joinable()) m_thread.join();
    InvokeSessionAborted(
        MakeStatistics(m_controller->GetSendPool()->GetPoolOutBytes(), *m_manager));
    m_manager.reset();
    m_controller.reset();
}

std::int64_t CSenderSession::GetPeerSid() const {
    const std::size_t colon = m_peer.find(L':');
    if (colon == std::wstring::npos) return 0;
    const std::size_t at = m_peer.find(L'@');
    if (at != std::wstring::npos && at > colon)
        return _wtoi64(m_peer.substr(colon + 1, at - colon - 1));
    return _wtoi64(m_peer.substr(colon + 1));
}

std::uint8_t CSenderSession::NextTunnelId() {
    // 0 is the session-wide id of the wire unit; the controller replaces an id still in use.
    if (++m_tunnelCounter >= 128) m_tunnelCounter = 1;
    return m_tunnelCounter;
}

bool CSenderSession::StartTransferItem(const std::wstring& transferId, const std::wstring& path) {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (m_finishing) return false;
    m_controller->PushFileToSend(transferId, path, NextTunnelId());
    if (!m_running) {
        m_running = true;
        m_thread = std::thread(&CSenderSession::ThreadRun, this);
    }
    return true;
}

void CSenderSession::CloseTransferItem(const std::wstring& transferId) {
    m_controller->Cancel(transferId);
}
void CSenderSession::CloseAllTransferItems() { m_controller->CancelAll(); }
void CSenderSession::BanConnectionByPelq(const std::wstring& key) {
    m_manager->BanConnectionByPelq(key);
}
void CSenderSession::CreateDirectClient(const TInnderConnectionArgs& args) {
    m_manager->StartTcpConnector(args);
}
void CSenderSession::CreateUPnpConnector(const TInnderConnectionArgs& args) {
    m_manager->StartUPnpConnector(args);
}
void CSenderSession::NotifyResizingSendPool(int n) {
    m_controller->GetSendPool()->StartResizing(n);
}

void CSenderSession::ThreadRun() {
    CPoolDataVector* sendPool = m_controller->GetSendPool();
    CPoolDataVector* recvPool = m_controller->GetRecvPool();
    while (m_running) {
        m_manager->RunMethodActors();
        if (m_controller->GetRemainingSize() > kBackupThreshold)
            m_manager->NotifyBackupConnection();
        const int a = m_controller->ThreadTunnelIsOK();
        if (a == 2) {
            // Decided under the state lock, so a start that the guard thread makes meanwhile
            // either lands before (and keeps this session going) or sees it finishing.
            std::lock_guard<std::mutex> lock(m_stateMutex);
            if (m_controller->ThreadTunnelIsOK() == 2) {
                m_finishing = true;
                break;
            }
            continue;
        }
        const std::uint64_t refusals = sendPool->Refusals();
        const int b = m_controller->ThreadDealTunnel();
        if (a != 0 || b != 0) continue;
        // Nothing to do: wait for a unit to arrive or, when a tunnel found the send pool full,
        // for half of it to come back (refilling it in bursts, not a unit per wake-up), at most
        // 100 ms. Whether the pool was full is what the tunnels met, not what it is now: the
        // connection may have drained it since, and taking that for idleness stalled the
        // transfer for the whole 100 ms.
        const bool full = sendPool->Refusals() != refusals;
        const int room = sendPool->Capacity() / 2;
        // One wait on both pools: watched first, then looked at, so a change in between
        // still ends the wait.
        recvPool->WatchData(&m_waiter);
        if (full) sendPool->WatchRoom(&m_waiter, room);
        if (m_running && recvPool->IsEmpty() && !(full && sendPool->InUse() <= room))
            m_waiter.Wait(kIdleWait);
        recvPool->Unwatch();
        sendPool->Unwatch();
    }
    m_finishing = true;
    CSenderSession* self = this;
    CFileTransferManager::GetInstance().PostFunction(
        [self] { CFileTransferManager::GetInstance().FinishSenderSession(self); });
}

// ---- receiver -----------------------------------------------------------------------------

CReceiverSession::CReceiverSession(const std::wstring& peer)
    : m_peer(peer), m_controller(std::make_unique<CReceiverPoolController>(this, TempFolder())) {
    m_manager = std::make_unique<CTransferConnectManager>(this, m_controller->GetSendPool(),
                                                          m_controller->GetRecvPool());
}

CReceiverSession::~CReceiverSession() {
    m_running = false;
    if (m_thread.joinable()) m_thread.join();
    InvokeSessionAborted(
        MakeStatistics(m_controller->GetRecvPool()->GetPoolOutBytes(), *m_manager));
    m_manager.reset();
    m_controller.reset();
}

std::int64_t CReceiverSession::GetPeerSid() const {
    const std::size_t colon = m_peer.find(L':');
    return colon == std::wstring::npos ? 0 : _wtoi64(m_peer.substr(colon + 1));
}

bool CReceiverSession::StartTransferItem(const std::wstring& transferId,
                                         const TInnerTransferQueryInfo& info) {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (m_finishing) return false;
    m_controller->SaveUserOperate(transferId, info);
    if (!m_running) {
        m_running = true;
        m_thread = std::thread(&CReceiverSession::ThreadRun, this);
    }
    return true;
}

void CReceiverSession::CloseTransferItem(const std::wstring& transferId) {
    m_controller->TunnelCancel(transferId);
}
void CReceiverSession::CompleteTransferItem(const std::wstring& transferId) {
    m_controller->TunnelComplete(transferId);
}
void CReceiverSession::CloseAllTransferItems() { m_controller->CancelAll(); }
void CReceiverSession::CreateDirectClient(const TInnderConnectionArgs& args) {
    m_manager->StartTcpConnector(args);
}
void CReceiverSession::ReceiverCreateListener(const std::wstring& key) {
    m_manager->StartTcpListener(key);
}
void CReceiverSession::CreateConnect2Transfer(const TRelayServerList& servers,
                                              const std::wstring& key) {
    m_manager->StartTcpRelayConnector(servers, key);
}
void CReceiverSession::CreateHttpClient(const TRelayServerList& servers, const std::wstring& key) {
    m_manager->StartHttpRelayConnector(servers, key);
}
void CReceiverSession::CreateUPnpConnector(const TInnderConnectionArgs& args) {
    m_manager->StartUPnpConnector(args);
}
void CReceiverSession::CreateUPnpListener(const std::wstring& key) {
    m_manager->StartUPnpListener(key);
}

void CReceiverSession::ThreadRun() {
    CPoolDataVector* recvPool = m_controller->GetRecvPool();
    while (m_running) {
        const int a = m_controller->ThreadDealRecvData();
        const bool done =
            a == 2 || (m_controller->IsTunnelEmpty() && m_manager->IsRunningSocketEmpty());
        if (done) {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            // A start that arrived since makes the list non-empty again: keep going.
            if (m_controller->TunnelCount() == 0 ||
                (m_controller->IsTunnelEmpty() && m_manager->IsRunningSocketEmpty())) {
                m_finishing = true;
                break;
            }
            continue;
        }
        if (a != 0) continue;
        // Woken by a run of units arriving (or by the connection when it has read what there
        // was), not by every unit nor by every slot taken and given back: the run is then
        // written in one call.
        recvPool->WaitForData(kIdleWait, CReceiverTunnel::kMostRunUnits);
    }
    m_finishing = true;
    CReceiverSession* self = this;
    CFileTransferManager::GetInstance().PostFunction(
        [self] { CFileTransferManager::GetInstance().FinishReceiverSession(self); });
}

}  // namespace qzftlib
