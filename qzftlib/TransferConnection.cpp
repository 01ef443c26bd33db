#include "qzftlib/TransferConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include "qzftlib/EngineClock.h"
#include "qzftlib/PoolDataVector.h"
#include "qzftlib/QzftSocketBase.h"
#include "qzftlib/TransferLog.h"
#include "qzftlib/TransferMethodEntry.h"

namespace qzftlib {

namespace {

// Longest idle wait.
constexpr int kIdleWaitMs = 100;
// Channels without a descriptor are retried this often while the thread is idle.
constexpr int kNoDescriptorWaitMs = 5;
// Reads a socket gets in one pass, and units one send call may carry (half a megabyte).
constexpr int kReadsPerPass = 16;
constexpr std::size_t kUnitsPerSend = 16;

bool IsKnownKind(std::uint8_t kind) {
    switch (kind) {
        case kKindFileData:
        case kKindSmallFileData:
        case kKindTunnelControl:
        case kKindConnControl:
        case kKindCompressedFileData:
        case kKindCompressedSmallFileData:
            return true;
        default:
            return false;
    }
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

char* BytesOf(TPoolData* unit) { return reinterpret_cast<char*>(unit); }

}  // namespace

bool TCompareSocketTick::operator()(const TSocketEntryPair& a, const TSocketEntryPair& b) const {
    return EngineElapsed(a.lastRecvTime, b.lastRecvTime) > 0;
}

CTransferConnection::CTransferConnection(CPoolDataVector* sendPool, CPoolDataVector* recvPool)
    : m_sendPool(sendPool), m_recvPool(recvPool) {
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_sendPool->SetWakeDescriptor(m_wakeFd);
    m_recvPool->SetWakeDescriptor(m_wakeFd);
    m_thread = std::thread(&CTransferConnection::SendingReceivingThread, this);
}

CTransferConnection::~CTransferConnection() {
    Close();
    m_sendPool->SetWakeDescriptor(-1);
    m_recvPool->SetWakeDescriptor(-1);
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_pending.clear();
    if (m_wakeFd != -1) ::close(m_wakeFd);
}

bool CTransferConnection::AddConnection(const std::shared_ptr<CQzftSocketBase>& socket,
                                        TransferMethodEntry* method) {
    if (!m_running.load() || !socket || socket->Invaild()) return false;
    CTransferLog::GetInstance().WriteSocketLog("CTransferConnection::AddConnection\r\n");
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_pending.emplace(socket, method);
    }
    Wake();
    CTransferLog::GetInstance().WriteSocketLog("CTransferConnection::AddConnection Finish\r\n");
    return true;
}

void CTransferConnection::Wake() {
    if (m_wakeFd != -1) {
        const std::uint64_t one = 1;
        (void)!::write(m_wakeFd, &one, sizeof one);
    }
}

void CTransferConnection::Close() {
    m_running.store(false);
    Wake();
    if (m_thread.joinable()) m_thread.join();
    // The buffers belong to the pools, which free them when they close.
    m_sockets.clear();
    m_socketCount.store(0);
}

void CTransferConnection::SendingReceivingThread() {
    while (m_running.load()) {
        {
            std::lock_guard<std::mutex> lock(m_pendingMutex);
            const std::int32_t now = GetMyTickCount();
            for (auto& [socket, method] : m_pending) {
                CTransferLog::GetInstance().WriteSocketLog("Send thread add socket.");
                TSocketEntryPair entry;
                entry.socket = socket;
                entry.method = method;
                entry.lastSendTime = now;
                entry.lastRecvTime = now;
                m_sockets.push_back(std::move(entry));
            }
            m_pending.clear();
            m_socketCount.store(static_cast<std::uint32_t>(m_sockets.size()));
        }

        bool idle = true;
        const bool recvFull = m_recvPool->IsFull();
        const bool sendEmpty = m_sendPool->IsEmpty();
        std::vector<pollfd> fds;
        bool undescribed = false;
        for (auto& e : m_sockets) {
            if (!recvFull && (!e.recvBlocked || !e.carry.empty())) idle = false;
            if (e.sendUnit && !e.sendBlocked) idle = false;
            if (!sendEmpty && !e.sendBlocked) idle = false;
            const int fd = e.socket->PollDescriptor();
            if (fd == -1) {
                undescribed = true;
            } else {
                short events = 0;
                if (!recvFull) events |= POLLIN;
                if (e.sendUnit || !sendEmpty) events |= POLLOUT;
                fds.push_back({fd, events, 0});
            }
            e.recvBlocked = false;
            e.sendBlocked = false;
        }
        if (idle) WaitForWork(fds, undescribed, recvFull, sendEmpty);
        if (!m_running.load()) break;

        RunOneReceivingLoop();
        RunOneCheckingLoop();
        RunOneSendingLoop();
        ++m_passes;
    }
}

void CTransferConnection::WaitForWork(std::vector<pollfd>& fds, bool undescribed, bool recvFull,
                                      bool sendEmpty) {
    // Pool hand-backs have no descriptor of their own: armed pools count up the wake
    // descriptor. Without one (none could be made) the wait ends by itself, as every wait does.
    const bool armed = m_wakeFd != -1;
    if (armed) fds.push_back({m_wakeFd, POLLIN, 0});
    // A full receive pool is waited on until half of it is free, so that the reads after
    // the wait fill many buffers, not one.
    const int recvRoom = m_recvPool->Capacity() / 2;
    if (armed) {
        if (recvFull) m_recvPool->ArmWake(recvRoom);
        if (sendEmpty) m_sendPool->ArmWake(std::numeric_limits<int>::max());
    }
    // Armed, then looked at: a change in between has counted the descriptor up already.
    const bool ready =
        (recvFull && m_recvPool->InUse() <= recvRoom) || (sendEmpty && !m_sendPool->IsEmpty());
    if (!ready && m_running.load()) {
        while (::poll(fds.data(), fds.size(), undescribed ? kNoDescriptorWaitMs : kIdleWaitMs) <
                   0 &&
               errno == EINTR) {
        }
    }
    if (armed) {
        std::uint64_t count;
        (void)!::read(m_wakeFd, &count, sizeof count);
    }
}

void CTransferConnection::RunOneReceivingLoop() {
    std::vector<CQzftSocketBase*> failed;
    for (auto& e : m_sockets) {
        // A few reads a socket each pass: what a fast socket holds is taken without a pass
        // over every socket and both pools between reads, and a slow one still gets its turn.
        bool broken = false;
        for (int i = 0; i < kReadsPerPass && !e.recvBlocked && ReceiveOnce(e, broken); ++i) {
        }
        if (broken) failed.push_back(e.socket.get());
    }
    // The session waits for a run of units; what this pass brought short of a run goes now.
    m_recvPool->FlushData();
    RemoveErrorSockets(failed);
}

bool CTransferConnection::ReceiveOnce(TSocketEntryPair& e, bool& failed) {
    errno = 0;
    if (!e.recvUnit) {
        // Read into as it is: FrameReceived zeroes what a unit leaves of its buffer.
        e.recvUnit = m_recvPool->GetDataSlot();
        if (!e.recvUnit) return false;  // the receive pool is full: read nothing
        e.recvBytes = 0;
    }
    if (!e.carry.empty()) {
        std::memcpy(BytesOf(e.recvUnit), e.carry.data(), e.carry.size());
        e.recvBytes = e.carry.size();
        e.carry.clear();
        if (!FrameReceived(e)) {
            failed = true;
            return false;
        }
        if (!e.carry.empty() || !e.recvUnit) return false;  // still no room: read nothing
    }
    const int n = e.socket->Recv(BytesOf(e.recvUnit) + e.recvBytes,
                                 static_cast<int>(kUnitBufferSize - e.recvBytes));
    const int error = errno;
    if (n > 0) {
        e.lastRecvTime = GetMyTickCount();
        e.recvBytes += static_cast<std::size_t>(n);
        if (!FrameReceived(e)) {
            failed = true;
            return false;
        }
        return true;
    }
    if (n == 0) {
        // The peer closed its side: nothing more will come, and units sent into the
        // half-closed socket would be counted as delivered.
        CTransferLog::GetInstance().WriteSocketLog(
            "Recv thread socket error:%d currentLength:%d\r\n", 0, n);
        failed = true;
        return false;
    }
    if (!WouldBlock(error)) {
        CTransferLog::GetInstance().WriteSocketLog(
            "Recv thread socket error:%d currentLength:%d\r\n", error, n);
        failed = true;
        return false;
    }
    if (e.recvBytes == 0) {
        m_recvPool->SetReleaseBuffer(e.recvUnit);
        e.recvUnit = nullptr;
    }
    e.recvBlocked = true;
    return false;
}

bool CTransferConnection::FrameReceived(TSocketEntryPair& e) {
    while (e.recvBytes >= kHeaderSize) {
        TPoolData* unit = e.recvUnit;
        // A length no unit can have, or a kind no peer sends, means the stream is out of step:
        // nothing after it can be framed, so the socket goes.
        if (unit->length > kMaxPayload || !IsKnownKind(unit->kind)) {
            CTransferLog::GetInstance().WriteSocketLog("Recv thread bad unit kind:%d length:%d\r\n",
                                                       unit->kind, unit->length);
            return false;
        }
        const std::size_t need = kHeaderSize + unit->length;
        if (e.recvBytes < need) return true;
        if (e.recvBytes == need) {
            CPoolDataVector::ZeroTail(unit, need);
            e.recvUnit = nullptr;
            e.recvBytes = 0;
            DeliverUnit(e, unit);
            return true;
        }
        // The bytes after this unit need a buffer of their own. One read can
        // hold some two thousand header-only units: past the pool's capacity
        // they wait, copied aside, rather than each taking a whole buffer.
        const std::size_t surplus = e.recvBytes - need;
        TPoolData* next = m_recvPool->GetDataSlot();
        if (!next) {
            e.carry.assign(BytesOf(unit) + need, BytesOf(unit) + need + surplus);
            CPoolDataVector::ZeroTail(unit, need);
            e.recvUnit = nullptr;
            e.recvBytes = 0;
            DeliverUnit(e, unit);
            return true;
        }
        std::memcpy(BytesOf(next), BytesOf(unit) + need, surplus);
        CPoolDataVector::ZeroTail(unit, need);
        e.recvUnit = next;
        e.recvBytes = surplus;
        DeliverUnit(e, unit);
    }
    return true;
}

void CTransferConnection::DeliverUnit(TSocketEntryPair& e, TPoolData* unit) {
    if (unit->kind == kKindConnControl) {
        m_recvPool->SetReleaseBuffer(unit);
        return;
    }
    if (unit->kind == kKindCompressedFileData || unit->kind == kKindCompressedSmallFileData) {
        unit->kind = unit->kind == kKindCompressedFileData ? kKindFileData : kKindSmallFileData;
        std::uint8_t* out = m_recvPool->GetLZOutBuffer();
        std::memset(out, 0, CPoolDataVector::kLzOutSize);
        const int r = e.socket->UnCompress(unit->payload, unit->length, out,
                                           static_cast<unsigned>(kMaxPayload));
        if (r < 0 || static_cast<std::size_t>(r) > kMaxPayload) {
            CTransferLog::GetInstance().WriteSocketLog(
                "Recv compress data, cann't uncompress, discard data.\r\n");
            m_recvPool->SetReleaseBuffer(unit);
            return;
        }
        std::memset(unit->payload, 0, kMaxPayload);
        std::memcpy(unit->payload, out, static_cast<std::size_t>(r));
        unit->length = static_cast<std::uint16_t>(r);
    }
    m_recvPool->SetValueableBuffer(unit);
}

void CTransferConnection::RunOneCheckingLoop() {
    std::vector<CQzftSocketBase*> failed;
    const std::int32_t now = GetMyTickCount();
    for (auto& e : m_sockets) {
        if (EngineElapsed(now, e.lastRecvTime) >= kSilenceLimitMs) {
            CTransferLog::GetInstance().WriteSocketLog("Socket Timeout\r\n");
            failed.push_back(e.socket.get());
        }
    }
    RemoveErrorSockets(failed);
    // Stable: sockets that received at the same time keep their order.
    m_sockets.sort(TCompareSocketTick());
}

void CTransferConnection::RunOneSendingLoop() {
    std::vector<CQzftSocketBase*> failed;
    for (auto& e : m_sockets) {
        if (e.sendBlocked) continue;
        if (!e.sendUnit) {
            TPoolData* unit = m_sendPool->GetBufferData();
            if (!unit) {
                if (EngineElapsed(GetMyTickCount(), e.lastSendTime) < kKeepAliveMs) continue;
                unit = m_sendPool->ForceGetBufferSlot();
                unit->kind = kKindConnControl;  // a keep-alive: every other field 0
            }
            e.sendUnit = unit;
            e.sentBytes = 0;
            if ((unit->kind == kKindFileData || unit->kind == kKindSmallFileData) &&
                m_sendPool->DataMaybeCompress(unit))
                TryCompress(e, unit);
        }
        // What is queued behind goes in the same call, up to a few units: a call a unit was
        // a fifth of the sending thread's time.
        while (e.sendNext.size() + 1 < kUnitsPerSend && TakeFollowingUnit(e)) {
        }
        iovec parts[kUnitsPerSend];
        int count = 0;
        parts[count++] = {BytesOf(e.sendUnit) + e.sentBytes, e.sendUnit->WireSize() - e.sentBytes};
        for (TPoolData* next : e.sendNext) parts[count++] = {BytesOf(next), next->WireSize()};
        errno = 0;
        const int n = e.socket->SendParts(parts, count);
        const int error = errno;
        if (n != -1) e.lastSendTime = GetMyTickCount();
        if (n > 0) {
            UnitsSent(e, static_cast<std::size_t>(n));
            continue;
        }
        if (n == -1 && !WouldBlock(error)) {
            CTransferLog::GetInstance().WriteSocketLog(
                "Send thread socket error:%d currentSend:%d \r\n", error, n);
            // Handed back now, not at the end of the pass, so the next socket in this very
            // pass sends them whole and before anything queued after them.
            HandBackSendUnit(e);
            failed.push_back(e.socket.get());
            continue;
        }
        e.sendBlocked = true;
    }
    RemoveErrorSockets(failed);
}

bool CTransferConnection::TakeFollowingUnit(TSocketEntryPair& e) {
    if (e.compressedInFlight) return false;  // one plain copy a socket
    TPoolData* unit = m_sendPool->GetBufferData();
    if (!unit) return false;
    e.sendNext.push_back(unit);
    if ((unit->kind == kKindFileData || unit->kind == kKindSmallFileData) &&
        m_sendPool->DataMaybeCompress(unit))
        TryCompress(e, unit);
    return true;
}

void CTransferConnection::UnitsSent(TSocketEntryPair& e, std::size_t n) {
    while (n > 0 && e.sendUnit) {
        const std::size_t rest = e.sendUnit->WireSize() - e.sentBytes;
        if (n < rest) {
            e.sentBytes += n;
            return;
        }
        n -= rest;
        TPoolData* done = e.sendUnit;
        if (done == e.compressedUnit) {
            e.compressedInFlight = false;
            e.compressedUnit = nullptr;
        }
        e.sentBytes = 0;
        if (e.sendNext.empty()) {
            e.sendUnit = nullptr;
        } else {
            e.sendUnit = e.sendNext.front();
            e.sendNext.erase(e.sendNext.begin());
        }
        m_sendPool->SetReleaseBuffer(done);
    }
}

void CTransferConnection::TryCompress(TSocketEntryPair& e, TPoolData* unit) {
    // Asked first: on a fast link no unit is compressed, and clearing the output area for
    // each one cost twice the unit's bytes in stores.
    if (!e.socket->MayCompress()) return;
    std::uint8_t* out = m_sendPool->GetLZOutBuffer();
    std::memset(out, 0, CPoolDataVector::kLzOutSize);
    const int m = e.socket->Compress(unit->payload, unit->length, out,
                                     static_cast<unsigned>(CPoolDataVector::kLzOutSize));
    if (m <= 0 || m >= unit->length) return;
    // Kept until the unit is released: if this socket fails, the unit goes back plain, because
    // the socket that sends it next may not have agreed to compression.
    e.plainCopy.assign(unit->payload, unit->payload + unit->length);
    e.plainKind = unit->kind;
    e.plainLength = unit->length;
    e.compressedInFlight = true;
    e.compressedUnit = unit;
    unit->kind =
        unit->kind == kKindFileData ? kKindCompressedFileData : kKindCompressedSmallFileData;
    std::memset(unit->payload, 0, unit->length);
    std::memcpy(unit->payload, out, static_cast<std::size_t>(m));
    unit->length = static_cast<std::uint16_t>(m);
}

void CTransferConnection::RestorePlain(TSocketEntryPair& e) {
    TPoolData* unit = e.compressedUnit;
    std::memset(unit->payload, 0, kMaxPayload);
    std::memcpy(unit->payload, e.plainCopy.data(), e.plainCopy.size());
    unit->kind = e.plainKind;
    unit->length = e.plainLength;
    e.compressedInFlight = false;
    e.compressedUnit = nullptr;
    // It was compressible before; the next socket decides again.
    m_sendPool->SetCompressValue(unit, true);
}

void CTransferConnection::HandBackSendUnit(TSocketEntryPair& e) {
    if (!e.sendUnit) return;
    if (e.compressedInFlight) RestorePlain(e);
    // Each goes to the front of the ready queue: the last first, so they keep their order.
    for (auto it = e.sendNext.rbegin(); it != e.sendNext.rend(); ++it)
        m_sendPool->SetValueableBuffer(*it);
    e.sendNext.clear();
    if (e.sendUnit->kind == kKindConnControl)
        m_sendPool->SetReleaseBuffer(e.sendUnit);  // a keep-alive is not resent
    else
        m_sendPool->SetValueableBuffer(e.sendUnit);
    e.sendUnit = nullptr;
    e.sentBytes = 0;
}

void CTransferConnection::RemoveErrorSockets(const std::vector<CQzftSocketBase*>& failed) {
    for (CQzftSocketBase* socket : failed) {
        for (auto it = m_sockets.begin(); it != m_sockets.end(); ++it) {
            if (it->socket.get() != socket) continue;
            HandBackSendUnit(*it);
            if (it->recvUnit) {
                m_recvPool->SetReleaseBuffer(it->recvUnit);
                it->recvUnit = nullptr;
            }
            const std::shared_ptr<CQzftSocketBase> keep = it->socket;
            TransferMethodEntry* method = it->method;
            m_sockets.erase(it);
            if (method) method->RemoveSocketBase(keep);
            break;
        }
    }
    if (!failed.empty()) m_socketCount.store(static_cast<std::uint32_t>(m_sockets.size()));
}

}  // namespace qzftlib
