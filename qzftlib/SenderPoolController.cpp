/*
 * Runs the sending tunnels of one peer over a shared send pool and receive pool. PushFileToSend
 * starts a tunnel when an id from 1 to 127 is free and otherwise queues the item. Each
 * ThreadDealTunnel pass hands received units to their tunnels, removes tunnels that have ended,
 * lets the rest produce units and starts waiting items on the freed ids. m_mutex guards the tunnel
 * list and the queue; the release callback only tries to take it, and gives up its report if it
 * cannot.
 */
#include "qzftlib/SenderPoolController.h"

#include <sys/stat.h>

#include <cerrno>

#include "qzftlib/EngineClock.h"
#include "qzftlib/FileTransferV5.h"
#include "qzftlib/SenderFileTunnel.h"
#include "qzftlib/SingalManager.h"
#include "qzftlib/SysHelper.h"
#include "qzftlib/TransferSession.h"

namespace qzftlib {

namespace {
constexpr int kPoolCapacity = 16;
// Ids run from 1 to this value. 0 means no tunnel: it is the answer when all ids are taken, is
// refused by PushFileToSend, and marks units that belong to the session as a whole.
constexpr std::uint8_t kMaxTunnelId = 127;

// Tells file content from control messages, in plain and compressed form, because only the release
// of content says anything about progress.
bool IsDataKind(std::uint8_t kind) {
    return kind == kKindFileData || kind == kKindSmallFileData || kind == kKindCompressedFileData ||
           kind == kKindCompressedSmallFileData;
}
}  // namespace

CSenderPoolController::CSenderPoolController(CSenderSession* owner, std::wstring peer)
    : m_peer(peer.empty() && owner ? owner->GetPeerUri() : std::move(peer)),
      m_sendPool(std::make_unique<CPoolDataVector>(kPoolCapacity, this)),
      m_recvPool(std::make_unique<CPoolDataVector>(kPoolCapacity, this)) {
    // Registered last, when the members the callback uses have been built.
    m_sendPool->RegisterReleaseBuffCallBack(&CSenderPoolController::SendPoolReleaseBuff);
}

CSenderPoolController::~CSenderPoolController() {
    // The connection is gone by now; no callback may reach a dying controller.
    m_sendPool->RegisterReleaseBuffCallBack(nullptr);
    {
        // Tunnels hold plain pointers to the pools, so they are dropped before the pools are
        // closed and destroyed.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_tunnels.clear();
        m_waiting.clear();
    }
    m_sendPool->Close();
    m_recvPool->Close();
}

// Tries ids upward from `wanted` and wraps after 127: with 126 and 127 in use, a wish for 126
// gives 1. A wish outside 1 to 127 starts at 1. The caller must hold m_mutex, or the id could be
// taken before it is used.
std::uint8_t CSenderPoolController::FreeTunnelIdLocked(std::uint8_t wanted) const {
    auto inUse = [&](std::uint8_t id) {
        for (const auto& t : m_tunnels)
            if (t->GetTunnel() == id) return true;
        return false;
    };
    std::uint8_t id = wanted >= 1 && wanted <= kMaxTunnelId ? wanted : 1;
    for (int tries = 0; tries < kMaxTunnelId; ++tries) {
        if (!inUse(id)) return id;
        id = id >= kMaxTunnelId ? 1 : static_cast<std::uint8_t>(id + 1);
    }
    return 0;
}

void CSenderPoolController::StartTunnelLocked(const std::wstring& transferId,
                                              const std::wstring& path, std::uint8_t tunnelId) {
    std::shared_ptr<CTunnel> tunnel;
    std::string utf8;
    CSysHelper::UnicodeToUTF_8(path, utf8);
    struct stat st {};
    // A path that cannot be read is reported and gets no tunnel, so the id stays free and m_lastId
    // does not move.
    if (::stat(utf8.c_str(), &st) != 0) {
        InvokeSenderStatusError(m_peer, transferId, kErrorStartPath, path, errno);
        return;
    }
    if (S_ISDIR(st.st_mode))
        tunnel = std::make_shared<CSenderFolderTunnel>();
    else
        tunnel = std::make_shared<CSenderFileTunnel>();
    tunnel->SetSendPool(m_sendPool.get());
    tunnel->SetRecvPool(m_recvPool.get());
    // The pools are set before this call. If it fails, the tunnel is added all the same in
    // StageCancelled, and the next ThreadDealTunnel pass removes it.
    tunnel->InitTunnel(tunnelId, transferId, path, m_peer);
    m_lastId = tunnelId;
    m_tunnels.push_back(std::move(tunnel));
}

void CSenderPoolController::PushFileToSend(const std::wstring& transferId, const std::wstring& path,
                                           std::uint8_t tunnelId) {
    if (tunnelId == 0) {
        InvokeSenderStatusError(m_peer, transferId, kErrorRefused, std::wstring(), 0);
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Items queued for an id go first, so the order of items is kept.
    const std::uint8_t id = m_waiting.empty() ? FreeTunnelIdLocked(tunnelId) : 0;
    if (id == 0) {
        // The wished id is not kept; StartWaitingLocked picks one when the item's turn comes.
        m_waiting.push_back({transferId, path});
        return;
    }
    StartTunnelLocked(transferId, path, id);
}

// Searches from the id after the last one given out, so a freed id is not reused right away while
// others are free. After 127 the sum is 128, which FreeTunnelIdLocked turns into 1. An item whose
// path fails is reported and the loop goes on to the next.
void CSenderPoolController::StartWaitingLocked() {
    while (!m_waiting.empty()) {
        const std::uint8_t id = FreeTunnelIdLocked(static_cast<std::uint8_t>(m_lastId + 1));
        if (id == 0) return;
        TWaiting item = std::move(m_waiting.front());
        m_waiting.pop_front();
        StartTunnelLocked(item.transferId, item.path, id);
    }
}

// Live tunnels are only marked, since the session thread may be working with them;
// ThreadDealTunnel takes them out of the list. Waiting items have no tunnel yet and are erased
// here.
void CSenderPoolController::Cancel(const std::wstring& transferId) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (auto& t : m_tunnels)
        if (t->GetTransferId() == transferId) t->SetCurrentStage(StageCancelled);
    for (auto it = m_waiting.begin(); it != m_waiting.end();)
        it = it->transferId == transferId ? m_waiting.erase(it) : it + 1;
}

void CSenderPoolController::CancelAll() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (auto& t : m_tunnels) t->SetCurrentStage(StageCancelled);
    m_waiting.clear();
}

int CSenderPoolController::ThreadDealTunnel() {
    // Holding shared pointers keeps a tunnel alive through the pass even after it leaves
    // m_tunnels. Tunnels added after the copy take part from the next pass.
    std::vector<std::shared_ptr<CTunnel>> copy;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        copy = m_tunnels;
    }
    // A working order that starts somewhere new each pass, so no tunnel is
    // always served first.
    std::vector<std::shared_ptr<CTunnel>> order;
    order.reserve(copy.size());
    const auto clock = static_cast<std::uint32_t>(GetMyTickCount());
    while (!copy.empty()) {
        // With clock 7 and tunnels A, B, C, 7 % 3 picks B, then 7 % 2 picks C from A and C, and A
        // comes last.
        const std::size_t at = clock % copy.size();
        order.push_back(std::move(copy[at]));
        copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(at));
    }

    bool lastRecv = false;
    while (TPoolData* unit = m_recvPool->GetBufferData()) {
        {
            // Locked per unit, so other threads can get in between two units.
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            if (unit->kind == kKindTunnelControl && unit->tunnel == 0 &&
                unit->command == kCmdTunnelCloseResponse) {
                // A close response comes on tunnel 0 and names its transfer instead. An empty id
                // matches nothing.
                const std::wstring id = CFileSessionHelper::ParseTunnelCloseResponse(*unit);
                for (auto& t : order)
                    if (!id.empty() && t->GetTransferId() == id) {
                        t->ReceiveResponseTunnelClose();
                        break;
                    }
            } else if (unit->tunnel != 0) {
                for (auto& t : order)
                    if (t->GetTunnel() == unit->tunnel) lastRecv = t->DealRecvDatas(unit);
            }
        }
        // Each unit goes back whether or not a tunnel took it; otherwise units for ended tunnels
        // would use up the pool.
        m_recvPool->SetReleaseBuffer(unit);
    }

    bool produced = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (auto& t : order) {
            const std::uint32_t stage = t->GetCurrentStage();
            // Only the list entry goes. `order` still owns the tunnel, so the DealTunnelStage call
            // below works on a live object and returns false in these two stages.
            if (stage == StageClosed || stage == StageCancelled) {
                for (auto it = m_tunnels.begin(); it != m_tunnels.end(); ++it)
                    if (*it == t) {
                        m_tunnels.erase(it);
                        break;
                    }
            }
            if (t->DealTunnelStage(m_sendPool.get())) produced = true;
        }
        // Runs after the removals, so ids freed in this pass are used in the same pass.
        StartWaitingLocked();
    }
    return produced || lastRecv ? 1 : 0;
}

// Drops the tunnel without a status report, whatever its stage, and gives its id to a waiting
// item.
void CSenderPoolController::ThreadRemoveTunnel(std::uint8_t tunnelId) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (auto it = m_tunnels.begin(); it != m_tunnels.end(); ++it)
        if ((*it)->GetTunnel() == tunnelId) {
            m_tunnels.erase(it);
            break;
        }
    StartWaitingLocked();
}

// Waiting items count too, so the session is not taken as done while something is still queued for
// an id.
int CSenderPoolController::ThreadTunnelIsOK() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_tunnels.empty() && m_waiting.empty() ? 2 : 0;
}

// Covers started tunnels only; waiting items add nothing until they get an id.
std::uint64_t CSenderPoolController::GetRemainingSize() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::uint64_t total = 0;
    for (const auto& t : m_tunnels) total += t->GetRemaingSize();
    return total;
}

std::size_t CSenderPoolController::TunnelCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_tunnels.size();
}

// A static function, as the pool keeps a plain callback; `owner` must be the controller given to
// the pool when it was built, since it is cast back unchecked.
void CSenderPoolController::SendPoolReleaseBuff(void* owner, TPoolData* buffer) {
    if (!owner || !buffer || !IsDataKind(buffer->kind) || buffer->tunnel == 0) return;
    auto* self = static_cast<CSenderPoolController*>(owner);
    // The session thread holds the controller while its tunnels read the file. These reports
    // are throttled to one a second anyway: while it is busy this one is left to a later
    // release (or to the tunnel's own report when its index runs out), rather than stalling
    // the sending thread for the length of a read.
    std::unique_lock<std::recursive_mutex> lock(self->m_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    // Ids are unique among live tunnels, so the first match is the right one. If the tunnel has
    // gone by the time its unit is released, nothing is reported.
    for (auto& t : self->m_tunnels)
        if (t->GetTunnel() == buffer->tunnel) {
            t->InvokeCurrentChangeToUI(kTransferProgress);
            return;
        }
}

}  // namespace qzftlib
