// The guard thread's operations on the session lists (see FileTransferManager.h).
#include "qzftlib/FileTransferManager.h"
#include "qzftlib/TransferSession.h"

namespace qzftlib {

namespace {

// The first session of the peer that still takes work: a finishing session is about to be
// destroyed, and work given to it would be lost.
template <typename List>
auto FindLive(const List& list, const std::wstring& peer) -> decltype(list.front().get()) {
    // New sessions are added at the back, so the oldest live session of the peer wins. With a
    // finishing session for A, one for B and a live one for A, a search for A returns the third.
    // The pointer returned is still owned by the list and is good only until the guard thread
    // removes that session.
    for (const auto& session : list)
        if (!session->IsFinishing() && session->GetPeerUri() == peer) return session.get();
    return nullptr;
}

// Takes out the one entry that holds exactly this object. The pointer serves only as an address to
// compare and is not dereferenced; if no entry matches, the list stays as it is.
template <typename List>
void Remove(List& list, const void* session) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() != session) continue;
        // The session is moved out and its entry erased before it is destroyed, so the list is
        // already in order while the destructor runs and waits. Returning straight afterwards
        // matters too, because the erase has made the iterator invalid.
        auto keep = std::move(*it);
        list.erase(it);
        keep.reset();  // joins the session's thread and reports its statistics
        return;
    }
}

// Removes at most one session per call, the first of this peer that is finishing. If the peer has
// a running session and a finishing one, only the latter goes; if none is finishing, nothing
// happens.
template <typename List>
void RemoveFinishedByPeer(List& list, const std::wstring& peer) {
    // Only a session whose thread has left its loop: joining a running one would stall the
    // guard thread for as long as its transfers take.
    for (auto it = list.begin(); it != list.end(); ++it) {
        if ((*it)->GetPeerUri() != peer || !(*it)->IsFinishing()) continue;
        auto keep = std::move(*it);
        list.erase(it);
        keep.reset();
        return;
    }
}

}  // namespace

CFileTransferManager::~CFileTransferManager() {
    // The guard thread must have ended before the lists are touched: they have no lock, and an
    // operation still running could be using a session that is destroyed here.
    ExitGuardThread();
    while (!m_senders.empty()) m_senders.pop_front();
    while (!m_receivers.empty()) m_receivers.pop_front();
}

CSenderSession* CFileTransferManager::FindSenderSession(const std::wstring& peer) const {
    return FindLive(m_senders, peer);
}
CReceiverSession* CFileTransferManager::FindReceiverSession(const std::wstring& peer) const {
    return FindLive(m_receivers, peer);
}

// A peer whose sessions are all finishing counts as having none, so a new one is added beside
// them. The caller gets a plain pointer and must not delete it, since the list keeps ownership.
CSenderSession* CFileTransferManager::FindOrCreateSenderSession(const std::wstring& peer) {
    if (CSenderSession* found = FindSenderSession(peer)) return found;
    m_senders.push_back(std::make_shared<CSenderSession>(peer));
    return m_senders.back().get();
}

CReceiverSession* CFileTransferManager::FindOrCreateReceiverSession(const std::wstring& peer) {
    if (CReceiverSession* found = FindReceiverSession(peer)) return found;
    m_receivers.push_back(std::make_shared<CReceiverSession>(peer));
    return m_receivers.back().get();
}

void CFileTransferManager::SenderStartTransferInGuard(const std::wstring& peer,
                                                      const std::wstring& transferId,
                                                      const std::wstring& path) {
    if (FindOrCreateSenderSession(peer)->StartTransferItem(transferId, path)) return;
    // The session began to finish between the lookup and the start: a new one takes it.
    m_senders.push_back(std::make_shared<CSenderSession>(peer));
    // The refusing session stays in the list until its own finishing operation removes it, so the
    // peer can have two entries for a while. FindLive skips the finishing one, and later requests
    // reach the session added here.
    m_senders.back()->StartTransferItem(transferId, path);
}

void CFileTransferManager::SenderCloseTransfer(const std::wstring& peer,
                                               const std::wstring& transferId) {
    if (auto* s = FindSenderSession(peer)) s->CloseTransferItem(transferId);
}
void CFileTransferManager::SenderCreateDirectClient(const std::wstring& peer,
                                                    const TInnderConnectionArgs& args) {
    if (auto* s = FindSenderSession(peer)) s->CreateDirectClient(args);
}
// Creating the session here keeps a ban that arrives before the first start: the start then finds
// this same session, unless it has begun to finish, and so works with the ban already given to it.
void CFileTransferManager::SenderBanConnection(const std::wstring& peer, const std::wstring& key) {
    FindOrCreateSenderSession(peer)->BanConnectionByPelq(key);
}
void CFileTransferManager::SenderCreateUPnpConnector(const std::wstring& peer,
                                                     const TInnderConnectionArgs& args) {
    if (auto* s = FindSenderSession(peer)) s->CreateUPnpConnector(args);
}
void CFileTransferManager::FinishSenderSession(const std::wstring& peer) {
    RemoveFinishedByPeer(m_senders, peer);
}
// This overload names the exact object, where the one above picks by peer. The difference counts
// when a peer has an old session and its replacement in the list together.
void CFileTransferManager::FinishSenderSession(CSenderSession* session) {
    Remove(m_senders, session);
}

// Works like the sender's start, with a second attempt on a new session if the found one refuses.
// The query record is passed by const reference, so the second attempt gets the same values as the
// first.
void CFileTransferManager::ReceiverStartTransfer(const std::wstring& peer,
                                                 const std::wstring& transferId,
                                                 const TInnerTransferQueryInfo& info) {
    if (FindOrCreateReceiverSession(peer)->StartTransferItem(transferId, info)) return;
    m_receivers.push_back(std::make_shared<CReceiverSession>(peer));
    m_receivers.back()->StartTransferItem(transferId, info);
}
void CFileTransferManager::ReceiverCloseTransfer(const std::wstring& peer,
                                                 const std::wstring& transferId) {
    if (auto* r = FindReceiverSession(peer)) r->CloseTransferItem(transferId);
}
void CFileTransferManager::ReceiverCompleteTransfer(const std::wstring& peer,
                                                    const std::wstring& transferId) {
    if (auto* r = FindReceiverSession(peer)) r->CompleteTransferItem(transferId);
}
void CFileTransferManager::ReceiverCreateDirectClient(const std::wstring& peer,
                                                      const TInnderConnectionArgs& args) {
    if (auto* r = FindReceiverSession(peer)) r->CreateDirectClient(args);
}
void CFileTransferManager::ReceiverCreateListener(const std::wstring& peer,
                                                  const std::wstring& key) {
    if (auto* r = FindReceiverSession(peer)) r->ReceiverCreateListener(key);
}
// The server list is handed on as the shared list built by CopyServers, which can be empty but is
// not null when it comes through the entry functions.
void CFileTransferManager::ReceiverTransfer(const std::wstring& peer,
                                            const TRelayServerList& servers,
                                            const std::wstring& key) {
    if (auto* r = FindReceiverSession(peer)) r->CreateConnect2Transfer(servers, key);
}
void CFileTransferManager::ReceiverCreateHttpTunnel(const std::wstring& peer,
                                                    const TRelayServerList& servers,
                                                    const std::wstring& key) {
    if (auto* r = FindReceiverSession(peer)) r->CreateHttpClient(servers, key);
}
void CFileTransferManager::ReceiverCreateUPnpListener(const std::wstring& peer,
                                                      const std::wstring& key) {
    if (auto* r = FindReceiverSession(peer)) r->CreateUPnpListener(key);
}
void CFileTransferManager::ReceiverCreateUPnpConnector(const std::wstring& peer,
                                                       const TInnderConnectionArgs& args) {
    if (auto* r = FindReceiverSession(peer)) r->CreateUPnpConnector(args);
}
void CFileTransferManager::FinishReceiverSession(const std::wstring& peer) {
    RemoveFinishedByPeer(m_receivers, peer);
}
// Destroying a session waits for its thread, so this has to run on the guard thread; a session's
// own thread cannot join itself and must post the call instead.
void CFileTransferManager::FinishReceiverSession(CReceiverSession* session) {
    Remove(m_receivers, session);
}

// Only posts, so the calling session thread can go on to leave its loop while the removal waits
// its turn. The peer is captured by value because the caller's string may belong to the session
// and be gone by then. The wide string selects the overload that removes by peer.
void FinishSenderSession(const std::wstring& peer) {
    CFileTransferManager::GetInstance().PostFunction(
        [peer] { CFileTransferManager::GetInstance().FinishSenderSession(peer); });
}
void FinishReceiverSession(const std::wstring& peer) {
    CFileTransferManager::GetInstance().PostFunction(
        [peer] { CFileTransferManager::GetInstance().FinishReceiverSession(peer); });
}

}  // namespace qzftlib
