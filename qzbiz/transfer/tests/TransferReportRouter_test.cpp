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

// One engine serves every account: a report about a peer goes to the session
// holding a transfer with it, whichever is current; with no owner, to the
// current one; a session that cleared itself is never picked.
TEST(TransferReportRouter, AReportGoesToTheSessionThatOwnsItsPeer) {
    qzbiz_test::MainThreadQueue main;
    auto& router = CTransferReportRouter::Instance();
    CSession* const kCarol = reinterpret_cast<CSession*>(0x3000);
    auto alice = std::make_shared<CFuncDispatcherWrapper>();
    auto bob = std::make_shared<CFuncDispatcherWrapper>();
    auto carol = std::make_shared<CFuncDispatcherWrapper>();
    ASSERT_TRUE(alice->Initialize(kAlice));
    ASSERT_TRUE(bob->Initialize(kBob));
    ASSERT_TRUE(carol->Initialize(kCarol));
    router.SetCurrent(kAlice, alice);
    router.SetCurrent(kCarol, carol);
    router.SetCurrent(kBob, bob);  // the latest offer

    struct Case {
        CSession* owner;  // nullptr: nobody owns the report
        CSession* expected;
    };
    const Case cases[] = {{kAlice, kAlice}, {kBob, kBob}, {kCarol, kCarol}, {nullptr, kBob}};
    for (const auto& c : cases) {
        CSession* got = nullptr;
        ASSERT_TRUE(
            router.Post([&](CSession* s) { got = s; }, [&](CSession* s) { return s == c.owner; }));
        main.Drain();
        EXPECT_EQ(got, c.expected);
    }

    // Carol signs out: a report that only she would own falls back to the current one.
    router.ClearIfCurrent(kCarol);
    CSession* got = nullptr;
    router.Post([&](CSession* s) { got = s; }, [&](CSession* s) { return s == kCarol; });
    main.Drain();
    EXPECT_EQ(got, kBob);

    for (CSession* s : {kAlice, kBob}) router.ClearIfCurrent(s);
    EXPECT_EQ(router.Current(), nullptr);
    alice->UnInitialize();
    bob->UnInitialize();
    carol->UnInitialize();
}
