#include "qzftlib/PoolDataVector.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <thread>

using namespace qzftlib;

namespace {

TPoolData* Fill(CPoolDataVector& pool, std::uint8_t kind, std::uint8_t tunnel, std::uint32_t extend,
                std::uint16_t length, bool force = false) {
    TPoolData* b = force ? pool.ForceGetBufferSlot() : pool.GetBufferSlot();
    if (!b) return nullptr;
    b->kind = kind;
    b->tunnel = tunnel;
    b->extend = extend;
    b->length = length;
    return b;
}

TEST(PoolDataVector, CapacityBoundsSlotsButForcedSlotsStillCome) {
    CPoolDataVector pool(16);
    std::vector<TPoolData*> held;
    for (int i = 0; i < 16; ++i) held.push_back(pool.GetBufferSlot());
    for (auto* b : held) ASSERT_NE(b, nullptr);
    EXPECT_TRUE(pool.IsFull());
    EXPECT_EQ(pool.GetBufferSlot(), nullptr);
    TPoolData* forced = pool.ForceGetBufferSlot();
    ASSERT_NE(forced, nullptr);
    EXPECT_EQ(pool.InUse(), 17);
    pool.SetReleaseBuffer(forced);
    pool.SetReleaseBuffer(held.back());
    EXPECT_NE(pool.GetBufferSlot(), nullptr);
}

TEST(PoolDataVector, RecycledBuffersComeBackZeroFilled) {
    CPoolDataVector pool(1);
    TPoolData* b = Fill(pool, 0x40, 3, 9, 100);
    b->payload[0] = 'x';
    b->command = 5;
    pool.SetReleaseBuffer(b);
    TPoolData* again = pool.GetBufferSlot();
    ASSERT_EQ(again, b);  // from the free list, not a new allocation
    EXPECT_EQ(again->kind, 0);
    EXPECT_EQ(+again->command, 0);
    EXPECT_EQ(+again->length, 0);
    EXPECT_EQ(again->payload[0], 0);
}

TEST(PoolDataVector, DataSlotsZeroOnlyTheHeaderAndFillersZeroTheTail) {
    CPoolDataVector pool(1);
    TPoolData* b = Fill(pool, 0x40, 3, 9, 100);
    std::memset(b->payload, 'x', kMaxPayload);
    pool.SetReleaseBuffer(b);
    TPoolData* again = pool.GetDataSlot();
    ASSERT_EQ(again, b);
    EXPECT_EQ(again->kind, 0);
    EXPECT_EQ(again->tunnel, 0);
    EXPECT_EQ(+again->length, 0);
    EXPECT_EQ(again->payload[0], 'x');  // left for the filler to overwrite
    CPoolDataVector::ZeroTail(again, kHeaderSize + 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(again->payload), 3), "xxx");
    EXPECT_EQ(std::count(again->payload + 3, again->payload + kMaxPayload, 0),
              static_cast<std::ptrdiff_t>(kMaxPayload - 3));
    CPoolDataVector::ZeroTail(again, kUnitBufferSize);  // nothing left to zero
}

TEST(PoolDataVector, RefusalsCountOnlySlotsAFullPoolDenied) {
    CPoolDataVector pool(1);
    TPoolData* held = pool.GetDataSlot();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(pool.Refusals(), 0u);
    EXPECT_EQ(pool.GetBufferSlot(), nullptr);
    EXPECT_EQ(pool.GetDataSlot(), nullptr);
    EXPECT_EQ(pool.Refusals(), 2u);
    TPoolData* forced = pool.ForceGetBufferSlot();
    EXPECT_EQ(pool.Refusals(), 2u);
    pool.SetReleaseBuffer(forced);
    pool.SetReleaseBuffer(held);
}

TEST(PoolDataVector, ShrinkingFreesNothingAtOnceThenReleasesFree) {
    CPoolDataVector pool(4);
    std::vector<TPoolData*> held;
    for (int i = 0; i < 4; ++i) held.push_back(pool.GetBufferSlot());
    pool.StartResizing(2);
    EXPECT_EQ(pool.InUse(), 4);
    EXPECT_EQ(pool.GetBufferSlot(), nullptr);
    pool.SetReleaseBuffer(held[0]);  // use 3: still at or over the new capacity
    EXPECT_EQ(pool.GetBufferSlot(), nullptr);
    pool.SetReleaseBuffer(held[1]);  // use 2
    EXPECT_EQ(pool.GetBufferSlot(), nullptr);
    pool.SetReleaseBuffer(held[2]);  // use 1: one slot again
    TPoolData* b = pool.GetBufferSlot();
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(pool.GetBufferSlot(), nullptr);
}

TEST(PoolDataVector, QueueOrderOutBytesAndUnsentUnitsFirst) {
    CPoolDataVector pool(8);
    TPoolData* a = Fill(pool, 0x00, 1, 0, 100);
    TPoolData* b = Fill(pool, 0x00, 1, 0, 200);
    EXPECT_TRUE(pool.IsEmpty());
    pool.SetValueableBuffer(a);
    pool.SetValueableBuffer(b);
    EXPECT_FALSE(pool.IsEmpty());
    EXPECT_EQ(pool.GetBufferData(), a);
    EXPECT_EQ(pool.GetPoolOutBytes(), 116u);
    // Its socket failed before sending: a goes out again ahead of b.
    pool.SetValueableBuffer(a);
    EXPECT_EQ(pool.GetBufferData(), a);
    EXPECT_EQ(pool.GetBufferData(), b);
    EXPECT_EQ(pool.GetBufferData(), nullptr);
    EXPECT_EQ(pool.GetPoolOutBytes(), 116u + 116u + 216u);
    // A buffer queued twice by mistake is not queued twice.
    pool.SetReleaseBuffer(a);
    pool.SetValueableBuffer(a);
    EXPECT_TRUE(pool.IsEmpty());
}

TEST(PoolDataVector, QueryCountsOnlyQueuedUnitsOfThatTunnelAndGeneration) {
    CPoolDataVector pool(8);
    pool.SetValueableBuffer(Fill(pool, 0x00, 1, 0, 1000));
    pool.SetValueableBuffer(Fill(pool, 0x00, 1, 0, 2000));
    pool.SetValueableBuffer(Fill(pool, 0x00, 1, 1, 4000));   // other generation
    pool.SetValueableBuffer(Fill(pool, 0x00, 2, 0, 8000));   // other tunnel
    pool.SetValueableBuffer(Fill(pool, 0x01, 1, 0, 16000));  // other kind
    Fill(pool, 0x00, 1, 0, 500);                             // still being filled
    EXPECT_EQ(pool.QueryTunnelDataInPool(0x00, 1, 0), 3000u);
    TPoolData* sending = pool.GetBufferData();  // being sent no longer counts
    EXPECT_EQ(pool.QueryTunnelDataInPool(0x00, 1, 0), 2000u);
    pool.SetReleaseBuffer(sending);
    EXPECT_EQ(pool.QueryTunnelDataInPool(0x01, 1, 0), 16000u);
}

TEST(PoolDataVector, CompressMarksAreTakenOnce) {
    CPoolDataVector pool(2);
    TPoolData* b = pool.GetBufferSlot();
    EXPECT_FALSE(pool.DataMaybeCompress(b));
    pool.SetCompressValue(b, true);
    EXPECT_TRUE(pool.DataMaybeCompress(b));
    EXPECT_FALSE(pool.DataMaybeCompress(b));
    pool.SetCompressValue(b, true);
    pool.SetReleaseBuffer(b);  // a recycled buffer carries no stale mark
    EXPECT_FALSE(pool.DataMaybeCompress(pool.GetBufferSlot()));
}

// The callback runs before the pool locks, so it may look at the pool (and
// its controller) without deadlocking; it sees the unit as it was sent.
TEST(PoolDataVector, ReleaseCallbackRunsOutsideThePoolLock) {
    int owner = 0;
    CPoolDataVector pool(2, &owner);
    std::vector<std::pair<int, std::uint8_t>> seen;
    pool.RegisterReleaseBuffCallBack([&](void* who, TPoolData* b) {
        EXPECT_EQ(who, &owner);
        seen.emplace_back(pool.InUse(), b->tunnel);
    });
    TPoolData* b = Fill(pool, 0x00, 7, 0, 10);
    pool.SetValueableBuffer(b);
    pool.SetReleaseBuffer(pool.GetBufferData());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(1, std::uint8_t{7}));
    EXPECT_EQ(pool.InUse(), 0);
}

// The count of a non-blocking eventfd, read away.
int Drain(int fd) {
    std::uint64_t count = 0;
    return ::read(fd, &count, sizeof count) == sizeof count ? static_cast<int>(count) : 0;
}

// The connection's wake-up: one count for the first change after arming that leaves the pool
// used no more than asked, none without arming, none once the descriptor is taken back.
TEST(PoolDataVector, AnArmedPoolWakesOnceWhenItDrainsFarEnough) {
    const int wake = ::eventfd(0, EFD_NONBLOCK);
    ASSERT_NE(wake, -1);
    CPoolDataVector pool(8);
    pool.SetWakeDescriptor(wake);
    std::vector<TPoolData*> held;
    for (int i = 0; i < 8; ++i) held.push_back(Fill(pool, kKindFileData, 1, 0, 10));
    for (auto* b : held) pool.SetValueableBuffer(b);
    EXPECT_EQ(Drain(wake), 0);  // not armed

    pool.ArmWake(4);
    for (int i = 0; i < 3; ++i) pool.SetReleaseBuffer(pool.GetBufferData());
    EXPECT_EQ(Drain(wake), 0);  // five in use: not yet
    pool.SetReleaseBuffer(pool.GetBufferData());
    EXPECT_EQ(Drain(wake), 1);
    pool.SetReleaseBuffer(pool.GetBufferData());
    EXPECT_EQ(Drain(wake), 0);  // once per arming

    pool.ArmWake(std::numeric_limits<int>::max());
    pool.SetValueableBuffer(Fill(pool, kKindFileData, 1, 0, 10));
    EXPECT_EQ(Drain(wake), 1);

    pool.SetWakeDescriptor(-1);
    pool.ArmWake(std::numeric_limits<int>::max());
    pool.SetReleaseBuffer(pool.GetBufferData());
    EXPECT_EQ(Drain(wake), 0);
    ::close(wake);
}

// A session's wait on both of its pools: each watch signals once, when what it watches for
// holds, and not after Unwatch.
TEST(PoolDataVector, AWatchedPoolSignalsItsWaiterOnceWhatItWatchesHolds) {
    using std::chrono::milliseconds;
    CPoolWaiter waiter;
    CPoolDataVector units(8), room(8);
    std::vector<TPoolData*> held;
    for (int i = 0; i < 8; ++i) held.push_back(room.GetBufferSlot());

    units.WatchData(&waiter);
    TPoolData* slot = units.GetBufferSlot();
    EXPECT_FALSE(waiter.Wait(milliseconds(0)));  // a slot taken is no unit
    units.SetValueableBuffer(slot);
    EXPECT_TRUE(waiter.Wait(milliseconds(0)));
    units.SetValueableBuffer(units.GetBufferSlot());
    EXPECT_FALSE(waiter.Wait(milliseconds(0)));  // spent

    room.WatchRoom(&waiter, 4);
    for (int i = 0; i < 3; ++i) room.SetReleaseBuffer(held[i]);
    EXPECT_FALSE(waiter.Wait(milliseconds(0)));  // five in use
    room.SetReleaseBuffer(held[3]);
    EXPECT_TRUE(waiter.Wait(milliseconds(0)));

    room.WatchRoom(&waiter, 8);
    room.Unwatch();
    room.SetReleaseBuffer(held[4]);
    EXPECT_FALSE(waiter.Wait(milliseconds(0)));
    for (int i = 5; i < 8; ++i) room.SetReleaseBuffer(held[i]);
}

// The signal crosses threads and is not lost between the watch and the wait: the hand-back
// may come before the waiter sleeps.
TEST(PoolDataVectorThreaded, AWaiterWakesForAHandBackOnAnotherThread) {
    for (int round = 0; round < 200; ++round) {
        CPoolWaiter waiter;
        CPoolDataVector pool(2);
        TPoolData* a = pool.GetBufferSlot();
        TPoolData* b = pool.GetBufferSlot();
        pool.WatchRoom(&waiter, 1);
        std::thread releaser([&] { pool.SetReleaseBuffer(a); });
        ASSERT_TRUE(waiter.Wait(std::chrono::minutes(1)));
        releaser.join();
        pool.SetReleaseBuffer(b);
    }
}

TEST(PoolDataVector, CloseFreesBuffersWhereverTheyAre) {
    CPoolDataVector pool(8);
    pool.SetValueableBuffer(pool.GetBufferSlot());
    pool.GetBufferSlot();
    pool.SetValueableBuffer(pool.GetBufferSlot());
    pool.GetBufferData();
    pool.SetReleaseBuffer(pool.GetBufferSlot());
    pool.Close();  // ASan reports a leak or a double free here if any is lost
    EXPECT_EQ(pool.InUse(), 0);
    EXPECT_TRUE(pool.IsEmpty());
}

// A producer and a consumer on two threads move every unit once, in order,
// never holding more than the capacity.
TEST(PoolDataVectorThreaded, ProducerAndConsumerKeepOrderUnderBackPressure) {
    CPoolDataVector pool(4);
    constexpr int kUnits = 5000;
    std::atomic<int> maxInUse{0};
    std::thread producer([&] {
        for (int i = 0; i < kUnits;) {
            TPoolData* b = pool.GetBufferSlot();
            if (!b) {
                pool.WaitForActivity(std::chrono::milliseconds(100));
                continue;
            }
            b->command = i++;
            b->length = 1;
            pool.SetValueableBuffer(b);
            int use = pool.InUse();
            int prev = maxInUse.load();
            while (use > prev && !maxInUse.compare_exchange_weak(prev, use)) {
            }
        }
    });
    int next = 0;
    bool inOrder = true;
    while (next < kUnits) {
        TPoolData* b = pool.GetBufferData();
        if (!b) {
            pool.WaitForActivity(std::chrono::milliseconds(100));
            continue;
        }
        if (b->command != next) inOrder = false;
        ++next;
        pool.SetReleaseBuffer(b);
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_LE(maxInUse.load(), 4);
    EXPECT_EQ(pool.GetPoolOutBytes(), static_cast<std::uint64_t>(kUnits) * 17);
}

// The narrow waits end as soon as what they wait for holds (a lost wake-up would keep them
// for the whole minute), whatever hand-backs that do not meet it come first.
TEST(PoolDataVectorThreaded, NarrowWaitsEndWhenTheirConditionHolds) {
    CPoolDataVector pool(4);
    std::vector<TPoolData*> held;
    for (int i = 0; i < 4; ++i) held.push_back(Fill(pool, kKindFileData, 1, 0, 10));
    for (auto* b : held) pool.SetValueableBuffer(b);
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> inUseAtWake{-1};
    std::thread room([&] {
        pool.WaitForRoom(1, std::chrono::minutes(1));
        inUseAtWake = pool.InUse();
    });
    for (int i = 0; i < 3; ++i) pool.SetReleaseBuffer(pool.GetBufferData());
    room.join();
    EXPECT_LE(inUseAtWake.load(), 1);

    pool.SetReleaseBuffer(pool.GetBufferData());
    std::atomic<bool> sawData{false};
    std::thread data([&] {
        pool.WaitForData(std::chrono::minutes(1));
        sawData = !pool.IsEmpty();
    });
    pool.SetReleaseBuffer(pool.GetDataSlot());  // a slot taken and given back: no data yet
    pool.SetValueableBuffer(Fill(pool, kKindFileData, 1, 0, 10));
    data.join();
    EXPECT_TRUE(sawData.load());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// A wait for a run of units ends when the run is there, or when the producer flushes what it
// has; a flush that comes before the wait begins still ends it. None waits out its minute.
TEST(PoolDataVectorThreaded, AWaitForARunEndsWithTheRunOrWithAFlush) {
    CPoolDataVector pool(16);
    const auto start = std::chrono::steady_clock::now();
    {
        // The run: three units wake a wait for three.
        std::atomic<std::size_t> got{0};
        std::thread waiter([&] {
            pool.WaitForData(std::chrono::minutes(1), 3);
            got = 0;
            while (TPoolData* b = pool.GetBufferData()) {
                ++got;
                pool.SetReleaseBuffer(b);
            }
        });
        for (int i = 0; i < 3; ++i) pool.SetValueableBuffer(Fill(pool, kKindFileData, 1, 0, 10));
        waiter.join();
        EXPECT_EQ(got.load(), 3u);
    }
    {
        // Short of the run, the flush hands over what there is.
        std::atomic<bool> woke{false};
        std::thread waiter([&] {
            pool.WaitForData(std::chrono::minutes(1), 8);
            woke = !pool.IsEmpty();
        });
        pool.SetValueableBuffer(Fill(pool, kKindFileData, 1, 0, 10));
        while (!woke.load()) {
            pool.FlushData();  // until the waiter has taken it; a flush with no waiter is kept
            std::this_thread::yield();
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) break;
        }
        waiter.join();
        EXPECT_TRUE(woke.load());
    }
    // Flushed before the wait begins (the unit above is still queued): it ends at once.
    pool.FlushData();
    pool.WaitForData(std::chrono::minutes(1), 8);
    EXPECT_FALSE(pool.IsEmpty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
