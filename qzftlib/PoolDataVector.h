// A bounded pool of unit buffers: the engine's only buffering and its
// back-pressure between a session's tunnels and its connection.
//
// Contract: any thread may call any operation. One mutex guards the ready
// queue and the filling, consuming and free lists; a second guards the
// compress marks. The release callback runs on the releasing thread before
// the pool mutex is taken, so it may lock its controller (lock order: a
// controller's mutex, then a pool's, never the reverse). A buffer is handed
// out zero-filled and stays owned by the pool: callers hand every buffer back
// (SetValueableBuffer or SetReleaseBuffer) and never free it. GetDataSlot is
// for a filler that overwrites the payload it announces (file data read into
// it, bytes received into it): only the header is zeroed, and the filler
// zeroes whatever it leaves of the payload (ZeroTail), so no byte of an earlier
// unit stays behind its length either way. "In use" counts
// filling + ready + consuming buffers; GetBufferSlot never lets it pass the
// capacity, ForceGetBufferSlot may. Close frees every buffer, wherever it is.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "qzftlib/FileSessionHelper.h"

namespace qzftlib {

// One thread's wait on more than one pool (a session waits for units on one pool and for room
// on the other): a pool it watches signals it once when what it watches for holds.
class CPoolWaiter {
public:
    void Signal();
    // Until a signal since the last wait, or the time passes; true when signalled.
    bool Wait(std::chrono::milliseconds timeout);

private:
    std::mutex m_mutex;
    std::condition_variable m_signal;
    bool m_signalled = false;
};

class CPoolDataVector {
public:
    // Called with the owner given at construction and the buffer being released.
    using ReleaseCallback = std::function<void(void* owner, TPoolData* buffer)>;
    // Room for the compressor's output of one payload (it may grow by half).
    static constexpr std::size_t kLzOutSize = 62000;

    explicit CPoolDataVector(int capacity, void* owner = nullptr);
    ~CPoolDataVector();
    CPoolDataVector(const CPoolDataVector&) = delete;
    CPoolDataVector& operator=(const CPoolDataVector&) = delete;

    TPoolData* GetBufferSlot();
    TPoolData* ForceGetBufferSlot();
    // As GetBufferSlot, but the payload is left as it was: zeroing 31,000 bytes that are
    // overwritten at once was a sixth of the reading thread's time.
    TPoolData* GetDataSlot();
    // Zeroes the buffer from `from` bytes (header included) to its end.
    static void ZeroTail(TPoolData* buffer, std::size_t from);
    // A filled buffer goes to the back of the ready queue; a taken one that
    // was not sent goes back to the front, so it is the next to go out.
    void SetValueableBuffer(TPoolData* buffer);
    TPoolData* GetBufferData();
    void SetReleaseBuffer(TPoolData* buffer);

    bool IsFull() const;
    bool IsEmpty() const;
    int InUse() const;
    int Capacity() const;
    // Payload bytes of queued units (not those being filled or sent) that
    // match all three header fields.
    std::uint64_t QueryTunnelDataInPool(std::uint8_t kind, std::uint8_t tunnel,
                                        std::uint32_t extend) const;
    void StartResizing(int capacity);
    std::uint64_t GetPoolOutBytes() const { return m_outBytes.load(std::memory_order_relaxed); }
    // How often GetBufferSlot or GetDataSlot found the pool full: a producer that compares it
    // before and after a pass knows whether it stopped for want of room.
    std::uint64_t Refusals() const { return m_refusals.load(std::memory_order_relaxed); }

    void SetCompressValue(TPoolData* buffer, bool may);
    bool DataMaybeCompress(TPoolData* buffer);

    std::uint8_t* GetLZOutBuffer() { return m_lzOut.data(); }
    void RegisterReleaseBuffCallBack(ReleaseCallback fn);

    // Waits until a buffer is handed back or queued, or the time passes.
    void WaitForActivity(std::chrono::milliseconds timeout);
    // Narrower waits, woken only when what they wait for holds, not by every hand-back (a
    // waiter woken per unit spent much of its time going to sleep again): until a unit is
    // queued, or until at most `inUseAtMost` buffers are in use; or until the time passes.
    // WaitForData may wait for several units, so that one wake-up hands over a run of them;
    // the producer then calls FlushData when it stops for a while, which ends every such
    // wait that has at least one unit to take.
    void WaitForData(std::chrono::milliseconds timeout, std::size_t atLeast = 1);
    void FlushData();
    void WaitForRoom(int inUseAtMost, std::chrono::milliseconds timeout);
    // For a thread that waits on descriptors (the connection): after ArmWake, the next
    // buffer queued or handed back that leaves at most `inUseAtMost` buffers in use counts
    // the eventfd given here up by one (-1: none). A caller arms, then looks at the pool,
    // then waits: a change in between still wakes it. Waiting for a full pool to drain by
    // half, not by one buffer, saves a wake-up per unit.
    void SetWakeDescriptor(int fd);
    void ArmWake(int inUseAtMost);
    // For a thread that waits on several pools (CPoolWaiter): the next unit queued (WatchData),
    // or the next hand-back that leaves at most `inUseAtMost` buffers in use (WatchRoom),
    // signals the waiter once. Watch, then look at the pools, then wait: a change in between
    // still signals. One waiter a pool; the waiter outlives the watch (Unwatch, or the pool).
    void WatchData(CPoolWaiter* waiter);
    void WatchRoom(CPoolWaiter* waiter, int inUseAtMost);
    void Unwatch();

    void Close();

private:
    TPoolData* TakeSlotLocked(bool zeroPayload);
    TPoolData* TakeBoundedSlot(bool zeroPayload);
    void Activity(int inUse);
    int InUseLocked() const;
    // Whether a waiter now has what it waits for.
    bool WakeDueLocked(int inUse) const;
    // The watching waiter when what it watches for now holds (the watch is then spent).
    CPoolWaiter* WatchDueLocked(int inUse);

    mutable std::mutex m_mutex;
    std::condition_variable m_activity;
    std::uint64_t m_generation = 0;  // counts hand-backs, for WaitForActivity
    int m_activityWaiters = 0;
    int m_dataWaiters = 0;
    std::size_t m_dataAtLeast = 1;  // the most lenient count among the data waiters
    // FlushData found units queued, and the queue has not been emptied since: a wait that
    // begins after the flush still ends at once.
    bool m_flushPending = false;
    int m_roomWaiters = 0;
    int m_roomAtMost = 0;  // the most lenient threshold among the room waiters
    CPoolWaiter* m_watcher = nullptr;
    bool m_watchData = false;
    int m_watchRoomAtMost = -1;  // -1: room not watched
    int m_capacity;
    std::deque<TPoolData*> m_ready;
    std::unordered_set<TPoolData*> m_filling;
    std::unordered_set<TPoolData*> m_consuming;
    std::vector<TPoolData*> m_free;
    std::atomic<std::uint64_t> m_outBytes{0};  // read without the pool mutex
    std::atomic<std::uint64_t> m_refusals{0};

    std::mutex m_markMutex;
    std::map<TPoolData*, bool> m_marks;

    void* m_owner;
    ReleaseCallback m_release;
    std::atomic<int> m_wakeAtMost{-1};  // -1: not armed
    std::mutex m_wakeMutex;             // keeps the descriptor open while a byte is written to it
    int m_wakeFd = -1;
    std::vector<std::uint8_t> m_lzOut;
};

}  // namespace qzftlib
