// A session's one logical connection: any number of sockets at once, each carrying whole units.
//
// Contract:
// - One connection thread per session does all sending and receiving on all of the session's
//   sockets; no other thread touches a socket once it was added. AddConnection may be called
//   from any thread (it only fills the pending map under its mutex and wakes the thread).
// - A unit always travels whole on one socket; a socket may take several queued units into one
//   send call, in their queue order. When a socket fails (a send or receive error
//   other than would-block, an orderly close by the peer, a unit length over 31,000 or a kind
//   no peer sends, or no receive for the silence limit) its unsent units go back to the front
//   of the send pool uncompressed and in order, so the next socket sends them whole and first
//   whatever that socket agreed about compression; its method is told RemoveSocketBase.
// - Data units marked compressible go out LZ-compressed (kinds 0x82/0x83) only on sockets that
//   agreed LZ-77 and are inside their rate window, and only when that saves a byte. Received
//   compressed units are restored to kinds 0x00/0x01 before they reach the receive pool.
// - The thread never waits while it can make progress; with nothing to do it waits at most
//   100 ms for a pool hand-back or a new socket (Wake).
// - Memory is bounded by the pools: a socket reads only into a buffer the receive pool grants.
//   Socket events go to the socket log (TransferLog.h).
#pragma once

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "qzftlib/FileSessionHelper.h"

namespace qzftlib {

class CPoolDataVector;
class CQzftSocketBase;
class CTransferConnectManager;
class TransferMethodEntry;

struct TSocketEntryPair {
    std::shared_ptr<CQzftSocketBase> socket;
    // The unit going out (sentBytes of it are sent), then those taken to go out right after it
    // in the same call: all of them taken from the send pool and not yet handed back.
    TPoolData* sendUnit = nullptr;
    std::size_t sentBytes = 0;
    std::vector<TPoolData*> sendNext;
    bool sendBlocked = false;
    std::int32_t lastSendTime = 0;
    // The send unit's payload as it was before compression, so a unit sent compressed on this
    // socket can be handed back in its plain form when the socket fails.
    // At most one unit in flight is compressed: no further unit is taken after it.
    std::vector<std::uint8_t> plainCopy;
    std::uint8_t plainKind = 0;
    std::uint16_t plainLength = 0;
    bool compressedInFlight = false;
    TPoolData* compressedUnit = nullptr;
    TPoolData* recvUnit = nullptr;
    std::size_t recvBytes = 0;
    // Bytes read past the last whole unit while the receive pool had no room
    // for them: framed first once it has, and nothing more is read until then.
    std::vector<std::uint8_t> carry;
    bool recvBlocked = false;
    std::int32_t lastRecvTime = 0;
    TransferMethodEntry* method = nullptr;
};

// Most recently received first.
struct TCompareSocketTick {
    bool operator()(const TSocketEntryPair& a, const TSocketEntryPair& b) const;
};

class CTransferConnection {
public:
    // Silence after which a socket is dropped (every receive failed or would block), and idle
    // time after which a keep-alive goes out, in engine-clock milliseconds.
    static constexpr std::int32_t kSilenceLimitMs = 3000001;
    static constexpr std::int32_t kKeepAliveMs = 10001;

    // Starts the connection thread at once. The pools are the session's and outlive this.
    CTransferConnection(CPoolDataVector* sendPool, CPoolDataVector* recvPool);
    ~CTransferConnection();
    CTransferConnection(const CTransferConnection&) = delete;
    CTransferConnection& operator=(const CTransferConnection&) = delete;

    // False after Close or for an invalid socket. The socket must be non-blocking.
    bool AddConnection(const std::shared_ptr<CQzftSocketBase>& socket, TransferMethodEntry* method);
    // Stops and joins the thread and forgets every socket.
    void Close();
    // Wakes the thread from its idle wait (pool activity).
    void Wake();

    bool IsKeepThreadRunning() const { return m_running.load(); }
    bool IsRunningSocketEmpty() const { return m_socketCount.load() == 0; }
    std::uint32_t RunningSocketCount() const { return m_socketCount.load(); }
    void SetTransferManager(CTransferConnectManager* manager) { m_manager = manager; }
    void CheckFile(TPoolData*) {}
    // Passes of the connection thread so far (lets tests wait for a whole pass).
    std::uint64_t PassCount() const { return m_passes.load(); }

private:
    void SendingReceivingThread();
    void RunOneReceivingLoop();
    void RunOneCheckingLoop();
    void RunOneSendingLoop();
    void RemoveErrorSockets(const std::vector<CQzftSocketBase*>& failed);
    // Hands a received unit to the receive pool, or back to it when it is dropped.
    void DeliverUnit(TSocketEntryPair& entry, TPoolData* unit);
    // Frames what the entry's receive buffer holds; false when the stream is out of step.
    bool FrameReceived(TSocketEntryPair& entry);
    // Takes the next queued unit to go out on the entry after those it holds; false for none.
    bool TakeFollowingUnit(TSocketEntryPair& entry);
    // Counts `n` sent bytes off the units in flight, handing back each one sent whole.
    void UnitsSent(TSocketEntryPair& entry, std::size_t n);
    // One receive into the entry's buffer; false when the socket has nothing more to give now
    // (it would block, the pool has no room) or failed (then `failed` is set).
    bool ReceiveOnce(TSocketEntryPair& entry, bool& failed);
    void TryCompress(TSocketEntryPair& entry, TPoolData* unit);
    void RestorePlain(TSocketEntryPair& entry);
    void HandBackSendUnit(TSocketEntryPair& entry);
    void WaitForWork(std::vector<pollfd>& fds, bool undescribed, bool recvFull, bool sendEmpty);

    CTransferConnectManager* m_manager = nullptr;
    std::mutex m_pendingMutex;
    int m_wakeFd = -1;  // an eventfd: Wake() and armed pools end the idle wait at once
    std::map<std::shared_ptr<CQzftSocketBase>, TransferMethodEntry*> m_pending;
    CPoolDataVector* m_sendPool;
    CPoolDataVector* m_recvPool;
    std::list<TSocketEntryPair> m_sockets;
    std::atomic<bool> m_running{true};
    std::atomic<std::uint32_t> m_socketCount{0};
    std::atomic<std::uint64_t> m_passes{0};
    std::thread m_thread;
};

}  // namespace qzftlib
