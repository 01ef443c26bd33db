/*
 * Moves received units from the receive pool to the tunnels they belong to, and lets the tunnels
 * answer through the send pool. A pass first applies the recorded stage requests, then copies the
 * tunnel list and drains the pool without holding the mutex. Units with tunnel number 0 are
 * matched by transfer id, since a tunnel has no number until a start message or a folder request
 * gives it one; the others are matched by number. Ended tunnels leave the list in IsTunnelEmpty,
 * not during a pass.
 */
#include "qzftlib/ReceiverPoolController.h"

#include "qzftlib/TransferSession.h"

namespace qzftlib {

namespace {
constexpr int kInitialCapacity = 16;
constexpr int kReceiverCapacity = 32;
}  // namespace

CReceiverPoolController::CReceiverPoolController(CReceiverSession* owner, std::wstring tempFolder,
                                                 std::wstring peer)
    : m_tempFolder(std::move(tempFolder)),
      m_peer(peer.empty() && owner ? owner->GetPeerUri() : std::move(peer)),
      m_sendPool(std::make_unique<CPoolDataVector>(kInitialCapacity, this)),
      m_recvPool(std::make_unique<CPoolDataVector>(kInitialCapacity, this)) {
    m_sendPool->StartResizing(kReceiverCapacity);
    m_recvPool->StartResizing(kReceiverCapacity);
}

CReceiverPoolController::~CReceiverPoolController() {
    {
        // Tunnels go before the pools, as each holds a plain pointer to the send pool. A request
        // also shares ownership of its tunnel, so both lists must be emptied for the tunnel
        // destructors to run here, where they save what a later resume needs.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.clear();
        m_tunnels.clear();
    }
    m_sendPool->Close();
    m_recvPool->Close();
}

void CReceiverPoolController::SaveUserOperate(const std::wstring& transferId,
                                              const TInnerTransferQueryInfo& info) {
    // Set up before the lock is taken, because this searches the disk for a free name and updates
    // the unfinished list. A tunnel that fails here is added all the same, in the cancel stage,
    // and a later IsTunnelEmpty drops it.
    auto tunnel = std::make_shared<CReceiverTunnel>(m_tempFolder);
    tunnel->InitReceiveTunnel(m_sendPool.get(), m_peer, transferId, info);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tunnels.push_back(std::move(tunnel));
}

void CReceiverPoolController::TunnelCancel(const std::wstring& transferId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& t : m_tunnels)
        if (t->GetTransferID() == transferId) {
            m_requests.push_back({t, CReceiverTunnel::RecvStageCancel});
            return;
        }
}

void CReceiverPoolController::TunnelComplete(const std::wstring& transferId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& t : m_tunnels)
        if (t->GetTransferID() == transferId) {
            m_requests.push_back({t, CReceiverTunnel::RecvStageComplete});
            return;
        }
}

void CReceiverPoolController::CancelAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& t : m_tunnels) m_requests.push_back({t, CReceiverTunnel::RecvStageCancel});
}

// Requests run in the order they were made, and a cancel wins either way: it overwrites a
// complete, while a tunnel already cancelled keeps that stage and only has its number set to 0.
void CReceiverPoolController::ApplyRequestsLocked() {
    for (auto& r : m_requests) r.tunnel->SetCurrentStage(r.stage);
    m_requests.clear();
}

std::size_t CReceiverPoolController::TunnelCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tunnels.size();
}

// A closed tunnel stays in the list until a complete or cancel request arrives, so that it can
// answer a repeated close request. With one closed and one active tunnel the result is false; an
// empty list gives true.
bool CReceiverPoolController::IsTunnelEmpty() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ApplyRequestsLocked();
    bool allClosed = true;
    for (auto it = m_tunnels.begin(); it != m_tunnels.end();) {
        const std::uint32_t stage = (*it)->GetCurrentStage();
        if (stage == CReceiverTunnel::RecvStageCancel) {
            (*it)->TunnelCancel();
            it = m_tunnels.erase(it);
        } else if (stage == CReceiverTunnel::RecvStageComplete) {
            it = m_tunnels.erase(it);
        } else {
            if (stage != CReceiverTunnel::RecvStageClosed) allClosed = false;
            ++it;
        }
    }
    return allClosed;
}

void CReceiverPoolController::AnswerNotSupported(const TPoolData& unit) {
    // A peer that floods unknown commands and reads nothing must not grow the
    // send pool: over its capacity the answer is left out.
    if (m_sendPool->IsFull()) return;
    TPoolData* answer = m_sendPool->ForceGetBufferSlot();
    CFileSessionHelper::MakeNotSupportHead(*answer, unit.tunnel, unit.command);
    m_sendPool->SetValueableBuffer(answer);
}

// Start and folder messages are offered to every tunnel, and each compares the transfer id itself.
// A close request goes to the newest tunnel with that id alone, so one request gets at most one
// answer.
void CReceiverPoolController::DispatchSessionWide(
    const TPoolData& unit, const std::vector<std::shared_ptr<CReceiverTunnel>>& tunnels) {
    if (unit.kind != kKindTunnelControl) return;
    switch (unit.command) {
        case kCmdStartTransfer:
            for (const auto& entry : CFileSessionHelper::ParseStartTransfer(unit)) {
                if (entry.transferId.empty()) continue;
                for (auto it = tunnels.rbegin(); it != tunnels.rend(); ++it)
                    (*it)->ReceiveFileInfo(entry, unit.extend);
            }
            break;
        case kCmdAskFolderInfo: {
            const TAskFolderResult ask = CFileSessionHelper::ParseAskFolderInfo(unit);
            if (!ask.found) break;
            for (auto it = tunnels.rbegin(); it != tunnels.rend(); ++it)
                (*it)->ReceiveAskFolder(ask.transferId, ask.tunnel, unit.extend);
            break;
        }
        case kCmdTunnelCloseRequest: {
            const std::wstring id = CFileSessionHelper::ParseTunnelCloseRequest(unit);
            if (id.empty()) break;
            for (auto it = tunnels.rbegin(); it != tunnels.rend(); ++it)
                if ((*it)->GetTransferID() == id) {
                    (*it)->ReceiveTunnelClose();
                    break;
                }
            break;
        }
        default:
            break;
    }
}

int CReceiverPoolController::ThreadDealRecvData() {
    std::vector<std::shared_ptr<CReceiverTunnel>> tunnels;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ApplyRequestsLocked();
        // A cancelled tunnel saves its progress and sets its number to 0 here. It stays in the
        // list, but no numbered unit can reach it any more.
        for (auto& t : m_tunnels)
            if (t->GetCurrentStage() == CReceiverTunnel::RecvStageCancel) t->TunnelCancel();
        // The copy shares ownership, so the plain target pointers below stay valid for the whole
        // pass.
        tunnels = m_tunnels;
    }
    // Returns before the pool is touched: units that came early stay queued for the first tunnel.
    if (tunnels.empty()) return 2;
    int worked = 0;
    // File data that follows on in the file, for one tunnel, is written together; anything
    // else first writes what was gathered, so every unit still takes effect in arrival order.
    TPoolData* run[CReceiverTunnel::kMostRunUnits];
    std::size_t runLength = 0;
    CReceiverTunnel* runTarget = nullptr;
    const auto flush = [&] {
        if (runLength == 0) return;
        runTarget->ReceiveDataRun(run, runLength, run[0]->extend);
        for (std::size_t i = 0; i < runLength; ++i) m_recvPool->SetReleaseBuffer(run[i]);
        runLength = 0;
    };
    while (TPoolData* unit = m_recvPool->GetBufferData()) {
        if (unit->tunnel == 0) {
            flush();
            DispatchSessionWide(*unit, tunnels);
            m_recvPool->SetReleaseBuffer(unit);
            continue;
        }
        CReceiverTunnel* target = nullptr;
        for (auto it = tunnels.rbegin(); it != tunnels.rend(); ++it)
            if ((*it)->GetTunnel() == unit->tunnel) {
                target = it->get();
                break;
            }
        if (target && unit->kind == kKindFileData) {
            worked = 1;
            const TPoolData* last = runLength ? run[runLength - 1] : nullptr;
            // The command field is the file offset. After a unit at 62,000 with 31,000 bytes, the
            // next must start at 93,000 to join the run; another tunnel, another extend or a full
            // array also ends it.
            if (last && (target != runTarget || unit->extend != last->extend ||
                         unit->command != last->command + last->length ||
                         runLength == CReceiverTunnel::kMostRunUnits))
                flush();
            runTarget = target;
            run[runLength++] = unit;
            continue;
        }
        flush();
        if (target) {
            worked = 1;
            switch (unit->kind) {
                case kKindSmallFileData:
                    target->ReveiveSmallFileData(*unit, unit->extend);
                    break;
                // A command above 0 that is not known here is answered as unsupported; 0 and below
                // are dropped in silence.
                case kKindTunnelControl:
                    if (unit->command == kCmdAskSmallFileResponse)
                        target->ReceiveRequestSmallFileIndex(unit->extend);
                    else if (unit->command == kCmdSmallFileList)
                        target->ReveiveRequestSmallFile(*unit, unit->extend);
                    else if (unit->command == kCmdAskIndex)
                        target->ReceiveAskIndex(unit->extend);
                    else if (unit->command > 0)
                        AnswerNotSupported(*unit);
                    break;
                default:
                    break;
            }
        }
        m_recvPool->SetReleaseBuffer(unit);
    }
    // The queue ran dry with units possibly still gathered; without this they would be neither
    // written nor handed back.
    flush();
    return worked;
}

}  // namespace qzftlib
