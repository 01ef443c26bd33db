/*
 * Checks that functions handed to the wrapper reach the main thread's queue and run there only
 * while a session is attached. Each test creates a MainThreadQueue first, queues work through the
 * wrapper or its callable, and drains the queue by hand, so it controls what happens between
 * queueing and running. The last test adds real threads that keep queueing while the wrapper
 * detaches.
 */
#include "qzbiz/core/FuncDispatcherWrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "qzbiz/core/tests/MainThreadQueue.h"

namespace {

using qzbiz::CFuncDispatcherWrapper;
using qzbiz::CSession;

// No object lives at this address. It serves purely as a non-null session, so code that
// dereferences it would crash these tests.
CSession* const kSession = reinterpret_cast<CSession*>(0x1000);

TEST(FuncDispatcherWrapper, RunsQueuedFunctionsOnlyWhileAttached) {
    qzbiz_test::MainThreadQueue main;
    auto wrapper = std::make_shared<CFuncDispatcherWrapper>();
    int runs = 0;

    wrapper->QueueFunction([&] { ++runs; });  // not attached yet: dropped
    EXPECT_EQ(main.TakeQueuedCount(), 0);

    ASSERT_TRUE(wrapper->Initialize(kSession));
    wrapper->QueueFunction([&] { ++runs; });
    wrapper->QueueFunction({});  // an empty function is skipped when it runs
    main.Drain();
    EXPECT_EQ(runs, 1);

    // Queued before detaching, run after: skipped. Queued after: not queued at all.
    wrapper->QueueFunction([&] { ++runs; });
    wrapper->UnInitialize();
    // Discards the count left by the function queued before detaching, so the check below sees
    // only what is queued afterwards.
    main.TakeQueuedCount();
    wrapper->QueueFunction([&] { ++runs; });
    EXPECT_EQ(main.TakeQueuedCount(), 0);
    main.Drain();
    EXPECT_EQ(runs, 1);
}

TEST(FuncDispatcherWrapper, QueuedWorkKeepsTheWrapperAlive) {
    qzbiz_test::MainThreadQueue main;
    auto wrapper = std::make_shared<CFuncDispatcherWrapper>();
    std::weak_ptr<CFuncDispatcherWrapper> weak = wrapper;
    wrapper->Initialize(kSession);
    auto queue = wrapper->GetQueueFunction();
    bool ran = false;
    queue([&] { ran = true; });
    wrapper.reset();
    EXPECT_FALSE(weak.expired()) << "the callable and the queued function hold it";
    // With the callable gone, the function still waiting in the queue is the last owner; draining
    // runs and releases it, and only then does the weak pointer expire.
    queue = nullptr;
    EXPECT_FALSE(weak.expired());
    main.Drain();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(weak.expired());
}

TEST(FuncDispatcherWrapperThreaded, SocketThreadsQueueWhileTheMainThreadDetaches) {
    qzbiz_test::MainThreadQueue main;
    auto wrapper = std::make_shared<CFuncDispatcherWrapper>();
    wrapper->Initialize(kSession);
    std::atomic<bool> detached{false};
    std::atomic<int> ranAfterDetach{0};
    std::atomic<int> ran{0};
    auto queue = wrapper->GetQueueFunction();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread gets its own copy of the callable, while the counters are shared by
        // reference and must outlive the last drain.
        threads.emplace_back([&, queue] {
            for (int i = 0; i < 2000; ++i) {
                queue([&] {
                    ++ran;
                    if (detached) ++ranAfterDetach;
                });
            }
        });
    }
    for (int i = 0; i < 50; ++i) main.Drain();
    wrapper->UnInitialize();
    // Set only after UnInitialize has returned, so a function that sees it true has run on a
    // detached wrapper.
    detached = true;
    // Joining first ensures that the final drain sees everything the threads queued.
    for (auto& thread : threads) thread.join();
    main.Drain();
    EXPECT_EQ(ranAfterDetach, 0);
    // The limit is 4 threads times 2000 functions. The real number varies, because work not yet
    // run at the detach is dropped.
    EXPECT_LE(ran, 8000);
}

}  // namespace
