#include "qzsys/QzFuncDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using qzsys::async::CQzFuncDispatcher;

std::atomic<int> g_wakes{0};
void CountWake() { g_wakes.fetch_add(1); }

class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_wakes = 0;
        m_dispatcher.InitializeDispatcher(&CountWake);
    }
    // Queues a function that records its id in m_ran.
    void QueueRecord(int id) {
        m_dispatcher.QueueQzFunction([this, id] { m_ran.push_back(id); });
    }

    CQzFuncDispatcher m_dispatcher;
    std::vector<int> m_ran;
};

TEST_F(DispatcherTest, DrainingAnEmptyQueueRunsNothing) {
    m_dispatcher.ProcessQzFuncDispatcherMessage();
    EXPECT_TRUE(m_ran.empty());
    EXPECT_EQ(g_wakes, 0);
}

TEST_F(DispatcherTest, FunctionQueuedDuringDrainRunsInSameDrainAfterEarlierOnes) {
    m_dispatcher.QueueQzFunction([this] {
        m_ran.push_back(1);
        QueueRecord(4);
    });
    QueueRecord(2);
    QueueRecord(3);
    m_dispatcher.ProcessQzFuncDispatcherMessage();
    EXPECT_EQ(m_ran, (std::vector<int>{1, 2, 3, 4}));
    // One wake per queuing, including the one made on the draining thread.
    EXPECT_EQ(g_wakes, 4);
}

// A long job's next slice waits for the drain that queued it to end, so the event loop
// runs between two slices; it then comes in the next drain, woken once.
TEST_F(DispatcherTest, FunctionQueuedAfterDrainWaitsForTheNextDrain) {
    m_dispatcher.QueueQzFunction([this] {
        m_ran.push_back(1);
        m_dispatcher.QueueQzFunctionAfterDrain([this] {
            m_ran.push_back(4);
            m_dispatcher.QueueQzFunctionAfterDrain([this] { m_ran.push_back(5); });
        });
        QueueRecord(3);
    });
    QueueRecord(2);
    g_wakes = 0;
    m_dispatcher.ProcessQzFuncDispatcherMessage();
    EXPECT_EQ(m_ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(g_wakes, 2);  // the plain queuing, then the waiting one at the drain's end
    m_dispatcher.ProcessQzFuncDispatcherMessage();
    EXPECT_EQ(m_ran, (std::vector<int>{1, 2, 3, 4}));
    m_dispatcher.ProcessQzFuncDispatcherMessage();
    EXPECT_EQ(m_ran, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(g_wakes, 3);
    // Outside a drain there is nothing to wait for.
    m_dispatcher.QueueQzFunctionAfterDrain([this] { m_ran.push_back(6); });
    EXPECT_EQ(g_wakes, 4);
    m_dispatcher.ProcessQzFuncDispatcherMessage();
    EXPECT_EQ(m_ran.back(), 6);
}

TEST_F(DispatcherTest, ANestedDrainEndsATurnForWhatWaits) {
    m_dispatcher.QueueQzFunction([this] {
        m_dispatcher.QueueQzFunctionAfterDrain([this] { m_ran.push_back(2); });
        m_ran.push_back(1);
        // A modal loop inside a function drains too: its end is a turn of the event loop.
        m_dispatcher.ProcessQzFuncDispatcherMessage();
    });
    m_dispatcher.ProcessQzFuncDispatcherMessage();
    EXPECT_EQ(m_ran, (std::vector<int>{1, 2}));
}

TEST_F(DispatcherTest, AThrowingFunctionStillHandsOnWhatWaitsForTheNextDrain) {
    m_dispatcher.QueueQzFunction([this] {
        m_dispatcher.QueueQzFunctionAfterDrain([this] { m_ran.push_back(1); });
        throw 7;
    });
    g_wakes = 0;
    EXPECT_THROW(m_dispatcher.ProcessQzFuncDispatcherMessage(), int);
    EXPECT_EQ(g_wakes, 1);
    m_dispatcher.ProcessQzFuncDispatcherMessage();
    EXPECT_EQ(m_ran, (std::vector<int>{1}));
}

TEST_F(DispatcherTest, EmptyFunctionIsSkippedAndTheRestRun) {
    QueueRecord(1);
    m_dispatcher.QueueQzFunction(nullptr);
    QueueRecord(2);
    EXPECT_EQ(g_wakes, 3);
    m_dispatcher.ProcessQzFuncDispatcherMessage();
    EXPECT_EQ(m_ran, (std::vector<int>{1, 2}));
}

TEST_F(DispatcherTest, ThrowingFunctionStopsDrainAndTheNextDrainRunsTheRest) {
    QueueRecord(1);
    m_dispatcher.QueueQzFunction([] { throw std::runtime_error("boom"); });
    QueueRecord(2);
    QueueRecord(3);
    g_wakes = 0;
    EXPECT_THROW(m_dispatcher.ProcessQzFuncDispatcherMessage(), std::runtime_error);
    EXPECT_EQ(m_ran, (std::vector<int>{1}));
    // The remaining functions must not wait for an unrelated queuing.
    EXPECT_EQ(g_wakes, 1);
    m_dispatcher.ProcessQzFuncDispatcherMessage();
    EXPECT_EQ(m_ran, (std::vector<int>{1, 2, 3}));
}

TEST_F(DispatcherTest, ThrowingLastFunctionDoesNotWakeForNothing) {
    m_dispatcher.QueueQzFunction([] { throw 7; });
    g_wakes = 0;
    EXPECT_THROW(m_dispatcher.ProcessQzFuncDispatcherMessage(), int);
    EXPECT_EQ(g_wakes, 0);
}

TEST_F(DispatcherTest, TermDiscardsWithoutRunningAndReleasesWhatFunctionsBind) {
    auto bound = std::make_shared<int>(5);
    std::weak_ptr<int> watch = bound;
    for (int i = 0; i < 5; ++i) {
        m_dispatcher.QueueQzFunction([this, bound] { m_ran.push_back(*bound); });
    }
    bound.reset();
    EXPECT_FALSE(watch.expired()) << "the queue keeps bound objects alive until they run";
    m_dispatcher.TermDispatcher();
    EXPECT_TRUE(watch.expired());
    m_dispatcher.ProcessQzFuncDispatcherMessage();
    EXPECT_TRUE(m_ran.empty());
}

TEST(DispatcherNoWake, FunctionsQueuedBeforeInitialisationWaitForTheDrain) {
    CQzFuncDispatcher dispatcher;
    int ran = 0;
    dispatcher.QueueQzFunction([&ran] { ++ran; });
    EXPECT_EQ(ran, 0);
    g_wakes = 0;
    dispatcher.InitializeDispatcher(&CountWake);
    dispatcher.ProcessQzFuncDispatcherMessage();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(g_wakes, 0);
}

TEST(DispatcherInstance, IsOneObjectAcrossThreads) {
    CQzFuncDispatcher* seen[2] = {};
    std::thread a([&] { seen[0] = &CQzFuncDispatcher::Instance(); });
    std::thread b([&] { seen[1] = &CQzFuncDispatcher::Instance(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], &CQzFuncDispatcher::Instance());
}

// Ten functions from three threads that take turns, so the order in which
// they obtain the lock is known: the drain must run them in exactly that order.
TEST(DispatcherThreaded, TenFunctionsFromThreeThreadsRunInQueuingOrder) {
    CQzFuncDispatcher dispatcher;
    g_wakes = 0;
    dispatcher.InitializeDispatcher(&CountWake);
    constexpr int kFunctions = 10;
    constexpr int kThreads = 3;
    std::atomic<int> turn{0};
    std::vector<int> ran;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int id = t; id < kFunctions; id += kThreads) {
                while (turn.load() != id) std::this_thread::yield();
                dispatcher.QueueQzFunction([&ran, id] { ran.push_back(id); });
                turn.fetch_add(1);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(g_wakes, kFunctions);
    dispatcher.ProcessQzFuncDispatcherMessage();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// Producers queue while the "main thread" drains in response to wakes: nothing
// is lost, nothing runs twice and each producer's functions keep their order.
TEST(DispatcherThreaded, ConcurrentProducersAndDrainKeepPerThreadOrder) {
    static CQzFuncDispatcher dispatcher;
    static std::atomic<int> pending_wakes{0};
    dispatcher.InitializeDispatcher([] { pending_wakes.fetch_add(1); });
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 2000;
    std::vector<std::vector<int>> ran(kProducers);  // touched only by the draining thread
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                dispatcher.QueueQzFunction([&ran, p, i] { ran[p].push_back(i); });
            }
        });
    }
    size_t total = 0;
    while (total < size_t(kProducers) * kPerProducer) {
        if (pending_wakes.exchange(0) == 0) {
            std::this_thread::yield();
            continue;
        }
        dispatcher.ProcessQzFuncDispatcherMessage();
        total = 0;
        for (auto& r : ran) total += r.size();
    }
    for (auto& producer : producers) producer.join();
    for (int p = 0; p < kProducers; ++p) {
        ASSERT_EQ(ran[p].size(), size_t(kPerProducer));
        for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(ran[p][i], i);
    }
    dispatcher.InitializeDispatcher(nullptr);
}

}  // namespace

namespace {

// At its bound the queue refuses and says so; what it accepted still runs, in order, and
// room made by a drain is usable again.
TEST(DispatcherBound, AFullQueueRefusesWithFalseAndLosesNothingItAccepted) {
    CQzFuncDispatcher dispatcher(3);
    g_wakes = 0;
    dispatcher.InitializeDispatcher(&CountWake);
    std::vector<int> ran;
    std::vector<bool> accepted;
    for (int i = 0; i < 5; ++i) {
        accepted.push_back(dispatcher.QueueQzFunction([&ran, i] { ran.push_back(i); }));
    }
    EXPECT_EQ(accepted, (std::vector<bool>{true, true, true, false, false}));
    EXPECT_EQ(dispatcher.GetRefusedCount(), 2u);
    EXPECT_EQ(g_wakes, 3);                              // a refused function wakes nobody
    EXPECT_FALSE(dispatcher.QueueQzFunction(nullptr));  // an empty one counts like any other
    EXPECT_FALSE(dispatcher.QueueQzFunctionAfterDrain([] {}));
    dispatcher.ProcessQzFuncDispatcherMessage();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(dispatcher.QueueQzFunction([&ran] { ran.push_back(9); }));
    dispatcher.ProcessQzFuncDispatcherMessage();
    EXPECT_EQ(ran.back(), 9);
    EXPECT_EQ(CQzFuncDispatcher::kDefaultMaxQueued, size_t(1) << 20);
}

}  // namespace
