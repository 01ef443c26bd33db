/*
 * Keeps a bounded pool of fixed-size buffers that pass from producers to consumers. A buffer is
 * free, filling, ready or consuming; the slot getters and GetBufferData hand it out,
 * SetValueableBuffer queues it and SetReleaseBuffer takes it back. Those last two also wake
 * waiters, who may block on the condition variable, register a one-shot CPoolWaiter or arm a
 * one-shot descriptor write. One mutex guards the four places and the waiter counts, while the
 * compress marks and the descriptor have their own.
 */
#include "qzftlib/PoolDataVector.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace qzftlib {

// The flag stays set until a Wait consumes it, so a signal sent before the wait begins is not
// lost. Several signals before one Wait count as one.
void CPoolWaiter::Signal() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = true;
    }
    m_signal.notify_one();
}

bool CPoolWaiter::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool signalled = m_signal.wait_for(lock, timeout, [&] { return m_signalled; });
    m_signalled = false;
    return signalled;
}

CPoolDataVector::CPoolDataVector(int capacity, void* owner)
    : m_capacity(capacity), m_owner(owner), m_lzOut(kLzOutSize) {}

CPoolDataVector::~CPoolDataVector() { Close(); }

// Free buffers do not count against the capacity. The caller holds m_mutex, as for the other
// methods ending in Locked.
int CPoolDataVector::InUseLocked() const {
    return static_cast<int>(m_filling.size() + m_ready.size() + m_consuming.size());
}

// Without zeroPayload a reused buffer keeps its old payload bytes and only the header is cleared,
// which saves wiping a payload about to be overwritten.
TPoolData* CPoolDataVector::TakeSlotLocked(bool zeroPayload) {
    TPoolData* buffer;
    if (!m_free.empty()) {
        buffer = m_free.back();
        m_free.pop_back();
        std::memset(static_cast<void*>(buffer), 0, zeroPayload ? sizeof(TPoolData) : kHeaderSize);
    } else {
        buffer = new TPoolData();
    }
    m_filling.insert(buffer);
    return buffer;
}

TPoolData* CPoolDataVector::TakeBoundedSlot(bool zeroPayload) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (InUseLocked() >= m_capacity) {
        m_refusals.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    return TakeSlotLocked(zeroPayload);
}

TPoolData* CPoolDataVector::GetBufferSlot() { return TakeBoundedSlot(true); }

// Ignores the capacity, so the number in use can exceed it; SetReleaseBuffer later deletes the
// surplus.
TPoolData* CPoolDataVector::ForceGetBufferSlot() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return TakeSlotLocked(true);
}

TPoolData* CPoolDataVector::GetDataSlot() { return TakeBoundedSlot(false); }

// The offset counts from the start of the buffer, header included: after 100 payload bytes behind
// a 16-byte header it is 116. An offset at or past the end clears nothing.
void CPoolDataVector::ZeroTail(TPoolData* buffer, std::size_t from) {
    if (from < sizeof(TPoolData))
        std::memset(reinterpret_cast<std::uint8_t*>(buffer) + from, 0, sizeof(TPoolData) - from);
}

// Lets a change skip the notify when no blocked caller could have its condition met by it.
bool CPoolDataVector::WakeDueLocked(int inUse) const {
    return m_activityWaiters > 0 || (m_dataWaiters > 0 && m_ready.size() >= m_dataAtLeast) ||
           (m_roomWaiters > 0 && inUse <= m_roomAtMost);
}

// One-shot: the watcher and both of its conditions are cleared together. The caller signals the
// returned waiter after releasing the mutex.
CPoolWaiter* CPoolDataVector::WatchDueLocked(int inUse) {
    if (!m_watcher) return nullptr;
    if (!(m_watchData && !m_ready.empty()) &&
        !(m_watchRoomAtMost >= 0 && inUse <= m_watchRoomAtMost))
        return nullptr;
    CPoolWaiter* waiter = m_watcher;
    m_watcher = nullptr;
    m_watchData = false;
    m_watchRoomAtMost = -1;
    return waiter;
}

// Registering does not test the pool, so data already queued signals only at the next change; look
// at the pool after registering. A later WatchRoom adds its condition to this one but replaces the
// waiter.
void CPoolDataVector::WatchData(CPoolWaiter* waiter) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_watcher = waiter;
    m_watchData = true;
}

void CPoolDataVector::WatchRoom(CPoolWaiter* waiter, int inUseAtMost) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_watcher = waiter;
    // Negative bounds become 0 because -1 stands for no room condition.
    m_watchRoomAtMost = std::max(inUseAtMost, 0);
}

// A change that has already picked up the waiter may still signal it after this returns, so the
// waiter has to outlive that call.
void CPoolDataVector::Unwatch() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_watcher = nullptr;
    m_watchData = false;
    m_watchRoomAtMost = -1;
}

void CPoolDataVector::SetValueableBuffer(TPoolData* buffer) {
    if (!buffer) return;
    int inUse;
    bool wake;
    CPoolWaiter* watcher;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_filling.erase(buffer)) {
            m_ready.push_back(buffer);
        } else if (m_consuming.erase(buffer)) {
            // A buffer taken but not used up goes back to the front to keep the order: with B and
            // C queued, returning A gives A, B, C.
            m_ready.push_front(buffer);
        } else {
            return;  // not ours, or already queued: queuing it twice would free it twice
        }
        ++m_generation;
        inUse = InUseLocked();
        wake = WakeDueLocked(inUse);
        watcher = WatchDueLocked(inUse);
    }
    if (wake) m_activity.notify_all();
    if (watcher) watcher->Signal();
    Activity(inUse);
}

TPoolData* CPoolDataVector::GetBufferData() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ready.empty()) return nullptr;
    TPoolData* buffer = m_ready.front();
    m_ready.pop_front();
    // Once the queue is drained the flush is over, and the next WaitForData holds out for its full
    // count again.
    if (m_ready.empty()) m_flushPending = false;
    m_consuming.insert(buffer);
    m_outBytes.fetch_add(kHeaderSize + buffer->length, std::memory_order_relaxed);
    return buffer;
}

void CPoolDataVector::SetReleaseBuffer(TPoolData* buffer) {
    if (!buffer) return;
    // Runs before any lock is taken and while the buffer still exists, so the callback can read
    // its contents.
    if (m_release && m_owner) m_release(m_owner, buffer);
    int inUse;
    bool wake;
    CPoolWaiter* watcher;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_filling.erase(buffer) && !m_consuming.erase(buffer)) return;
        // The buffer has already left its set, so it is not counted. With capacity 4 and 5 in use,
        // the first release sees 0 + 4 and deletes; the next sees 0 + 3 and keeps the buffer for
        // reuse.
        if (static_cast<int>(m_free.size()) + InUseLocked() < m_capacity)
            m_free.push_back(buffer);
        else
            delete buffer;
        ++m_generation;
        inUse = InUseLocked();
        wake = WakeDueLocked(inUse);
        watcher = WatchDueLocked(inUse);
    }
    {
        std::lock_guard<std::mutex> lock(m_markMutex);
        m_marks.erase(buffer);
    }
    if (wake) m_activity.notify_all();
    if (watcher) watcher->Signal();
    Activity(inUse);
}

// Activity writes under the same mutex, so once this returns no write to the previous descriptor
// is in progress. A value of -1 turns the writes off.
void CPoolDataVector::SetWakeDescriptor(int fd) {
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_wakeFd = fd;
}

// Arms a single wake for when the number in use is at or below the bound. Look at the pool again
// after arming, since a change made before it writes nothing.
void CPoolDataVector::ArmWake(int inUseAtMost) {
    m_wakeAtMost.store(inUseAtMost < 0 ? 0 : inUseAtMost, std::memory_order_relaxed);
    // Pairs with the fence in Activity: either the waiter's look at the pool sees the
    // change, or the changing thread sees the waiter armed.
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void CPoolDataVector::Activity(int inUse) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    int armed = m_wakeAtMost.load(std::memory_order_relaxed);
    if (armed < 0 || inUse > armed) return;
    // Only the thread that swaps the armed value for -1 writes, so one arming gives at most one
    // write. Armed at 3, a change leaving 4 in use does nothing and one leaving 3 fires.
    if (!m_wakeAtMost.compare_exchange_strong(armed, -1)) return;
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    if (m_wakeFd != -1) {
        const std::uint64_t one = 1;
        (void)!::write(m_wakeFd, &one, sizeof one);
    }
}

bool CPoolDataVector::IsFull() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return InUseLocked() >= m_capacity;
}

// Looks at the ready queue alone, so a pool can be full and empty at once, for instance when every
// slot is still being filled.
bool CPoolDataVector::IsEmpty() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ready.empty();
}

int CPoolDataVector::InUse() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return InUseLocked();
}

int CPoolDataVector::Capacity() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_capacity;
}

// Adds up payload lengths of queued buffers only; those being filled or consumed are left out.
std::uint64_t CPoolDataVector::QueryTunnelDataInPool(std::uint8_t kind, std::uint8_t tunnel,
                                                     std::uint32_t extend) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::uint64_t total = 0;
    for (const TPoolData* b : m_ready)
        if (b->kind == kind && b->tunnel == tunnel && b->extend == extend) total += b->length;
    return total;
}

// Frees nothing at once. Going from 8 to 4 with 6 in use, new bounded requests are refused until
// fewer than 4 remain.
void CPoolDataVector::StartResizing(int capacity) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_capacity = capacity;
}

void CPoolDataVector::SetCompressValue(TPoolData* buffer, bool may) {
    std::lock_guard<std::mutex> lock(m_markMutex);
    m_marks[buffer] = may;
}

// Reading a mark removes it, so a second call for the same buffer returns false, as does a buffer
// never marked.
bool CPoolDataVector::DataMaybeCompress(TPoolData* buffer) {
    std::lock_guard<std::mutex> lock(m_markMutex);
    auto it = m_marks.find(buffer);
    if (it == m_marks.end()) return false;
    const bool may = it->second;
    m_marks.erase(it);
    return may;
}

// Stored without a lock, so register before other threads release buffers.
void CPoolDataVector::RegisterReleaseBuffCallBack(ReleaseCallback fn) { m_release = std::move(fn); }

// Queuing and releasing count as activity, taking a buffer does not. Changes made before the call
// are not noticed.
void CPoolDataVector::WaitForActivity(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::uint64_t seen = m_generation;
    ++m_activityWaiters;
    m_activity.wait_for(lock, timeout, [&] { return m_generation != seen; });
    --m_activityWaiters;
}

void CPoolDataVector::WaitForData(std::chrono::milliseconds timeout, std::size_t atLeast) {
    std::unique_lock<std::mutex> lock(m_mutex);
    atLeast = std::max<std::size_t>(atLeast, 1);
    // Waiters share the smallest threshold: with 8 and 3 waiting, the third buffer wakes both and
    // the one needing 8 sleeps on. As the wait may also time out, callers check the pool again.
    m_dataAtLeast = m_dataWaiters == 0 ? atLeast : std::min(m_dataAtLeast, atLeast);
    ++m_dataWaiters;
    m_activity.wait_for(lock, timeout, [&] {
        return m_ready.size() >= atLeast || (m_flushPending && !m_ready.empty());
    });
    --m_dataWaiters;
}

// Lets waiters return with fewer buffers than they asked for. An empty queue is ignored, so no
// flush is left over for later data.
void CPoolDataVector::FlushData() {
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_ready.empty()) return;
        m_flushPending = true;
        wake = m_dataWaiters > 0;
    }
    if (wake) m_activity.notify_all();
}

void CPoolDataVector::WaitForRoom(int inUseAtMost, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The largest bound is kept, as it is met first: with 2 and 5 waiting, dropping to 5 in use
    // already notifies.
    m_roomAtMost = m_roomWaiters == 0 ? inUseAtMost : std::max(m_roomAtMost, inUseAtMost);
    ++m_roomWaiters;
    m_activity.wait_for(lock, timeout, [&] { return InUseLocked() <= inUseAtMost; });
    --m_roomWaiters;
}

// Deletes buffers still held by producers and consumers too, so nobody may touch a pointer
// obtained earlier. Raising the generation releases callers blocked in WaitForActivity.
void CPoolDataVector::Close() {
    CPoolWaiter* watcher;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (TPoolData* b : m_ready) delete b;
        for (TPoolData* b : m_filling) delete b;
        for (TPoolData* b : m_consuming) delete b;
        for (TPoolData* b : m_free) delete b;
        m_ready.clear();
        m_filling.clear();
        m_consuming.clear();
        m_free.clear();
        ++m_generation;
        watcher = m_watcher;
        m_watcher = nullptr;
        m_watchData = false;
        m_watchRoomAtMost = -1;
    }
    {
        std::lock_guard<std::mutex> lock(m_markMutex);
        m_marks.clear();
    }
    m_activity.notify_all();
    if (watcher) watcher->Signal();
}

}  // namespace qzftlib
