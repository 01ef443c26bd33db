#include "qzbiz/transfer/TransferReportRouter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "qzbiz/core/FuncDispatcherWrapper.h"
#include "qzbiz/core/tests/MainThreadQueue.h"

using namespace qzbiz;

namespace {
// Stand-ins: the router and the wrapper only compare and pass these on.
CSession* const kAlice = reinterpret_cast<CSession*>(0x1000);
CSession* const kBob = reinterpret_cast<CSession*>(0x2000);
}  // namespace

// Engine threads flood reports while the main thread drains, another account
// signs out, and finally the receiving account signs out too.
TEST(TransferReportRouterThreaded, ReportsReachTheCurrentSessionInOrderOrDrop) {
    qzbiz_test::MainThreadQueue main;
    auto& router = CTransferReportRouter::Instance();
    auto alice = std::make_shared<CFuncDispatcherWrapper>();
    auto bob = std::make_shared<CFuncDispatcherWrapper>();
    ASSERT_TRUE(alice->Initialize(kAlice));
    ASSERT_TRUE(bob->Initialize(kBob));
    router.SetCurrent(kAlice, alice);

    constexpr int kThreads = 8, kReports = 2000;
    std::vector<int> last(kThreads, -1);  // main thread only
    std::atomic<int> outOfOrder{0}, wrongSession{0}, delivered{0};
    std::atomic<int> running{kThreads};
    std::vector<std::thread> engine;
    for (int t = 0; t < kThreads; ++t) {
        engine.emplace_back([&, t] {
            for (int i = 0; i < kReports; ++i) {
                router.Post([&, t, i](CSession* s) {
                    if (s != kAlice) ++wrongSession;
                    if (i <= last[t]) ++outOfOrder;
                    last[t] = i;
                    ++delivered;
                });
            }
            --running;
        });
    }
    router.ClearIfCurrent(kBob);  // Bob signing out leaves Alice's reports alone
    while (running.load() > 0) main.Drain();
    for (auto& th : engine) th.join();
    main.Drain();
    EXPECT_EQ(router.Current(), kAlice);
    EXPECT_EQ(delivered.load(), kThreads * kReports);
    EXPECT_EQ(outOfOrder.load(), 0);
    EXPECT_EQ(wrongSession.load(), 0);

    // Queued before sign-out, run after: skipped; posted after: dropped.
    int late = 0;
    EXPECT_TRUE(router.Post([&](CSession*) { ++late; }));
    alice->UnInitialize();
    router.ClearIfCurrent(kAlice);
    EXPECT_FALSE(router.Post([&](CSession*) { ++late; }));
    main.Drain();
    EXPECT_EQ(late, 0);
    EXPECT_EQ(router.Current(), nullptr);
    bob->UnInitialize();
}
