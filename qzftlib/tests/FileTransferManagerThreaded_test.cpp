// The engine manager's guard thread and configuration: operations run one at a time in the
// order the posts took the lock, from any thread, and none runs after ExitGuardThread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "qzftlib/FileTransferManager.h"
#include "qzftlib/tests/EngineTestSupport.h"

namespace {

using namespace qzftlib;
using qzftlib_test::WaitUntil;

// Blocks the guard thread until released, so posts pile up behind a running operation.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<bool> entered{false};
    void Hold() {
        entered = true;
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return open; });
    }
    void Open() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

TEST(FileTransferManagerThreaded, PostsRunInLockOrderBehindABusyOperation) {
    auto& manager = CFileTransferManager::GetInstance();
    Gate gate;
    std::mutex orderMutex;
    std::vector<int> order;
    manager.PostFunction([&] { gate.Hold(); });
    ASSERT_TRUE(WaitUntil([&] { return gate.entered.load(); }));
    std::atomic<int> done{0};
    std::thread a([&] {
        manager.PostFunction([&] {
            std::lock_guard<std::mutex> lock(orderMutex);
            order.push_back(1);
            ++done;
        });
    });
    a.join();
    std::thread b([&] {
        manager.PostFunction([&] {
            std::lock_guard<std::mutex> lock(orderMutex);
            order.push_back(2);
            // An operation may post further operations.
            manager.PostFunction([&] {
                std::lock_guard<std::mutex> inner(orderMutex);
                order.push_back(3);
                ++done;
            });
            ++done;
        });
    });
    b.join();
    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return done.load() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    std::atomic<bool> ran{false};
    manager.PostFunction([&] { ran = true; });  // idle guard: runs without a later post
    EXPECT_TRUE(WaitUntil([&] { return ran.load(); }));
}

TEST(FileTransferManagerThreaded, ExitLeavesQueuedWorkUnrunAndJoins) {
    // In a fresh child process (re-executed, so it has a guard thread of its own): the guard
    // thread of this test program must live on.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto& manager = CFileTransferManager::GetInstance();
            Gate gate;
            std::atomic<int> ran{0};
            manager.PostFunction([&] { gate.Hold(); });
            while (!gate.entered.load()) std::this_thread::yield();
            for (int i = 0; i < 100; ++i) manager.PostFunction([&] { ++ran; });
            std::thread opener([&] {
                // Let ExitGuardThread set its flag first, then free the running operation.
                while (manager.IsGuardRunning()) std::this_thread::yield();
                gate.Open();
            });
            manager.ExitGuardThread();  // returns only once the thread has ended
            opener.join();
            manager.PostFunction([&] { ++ran; });
            manager.ExitGuardThread();  // a second call is harmless
            std::exit(ran.load() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(FileTransferManagerConfig, ProxyAndRelaysFollowTheStartConfiguration) {
    auto& manager = CFileTransferManager::GetInstance();
    const wchar_t* http[] = {L"relay1:80", nullptr, L"relay2:80"};
    const wchar_t* tcp[] = {L"relay1:443"};
    TStartConfiguration config;
    config.httpRelays = http;
    config.httpRelayCount = 3;
    config.tcpRelays = tcp;
    config.tcpRelayCount = 1;
    config.proxyHost = L"proxy";
    config.proxyPort = 3128;
    config.proxyUser = L"u";
    config.proxyPassword = L"p";
    manager.SetConfiguration(config);
    EXPECT_EQ(manager.GetHttpRelayServers(),
              (std::vector<std::wstring>{L"relay1:80", L"relay2:80"}));
    EXPECT_EQ(manager.GetTcpRelayServers(), (std::vector<std::wstring>{L"relay1:443"}));
    EXPECT_EQ(manager.GetProxyAddress(), L"proxy:3128");

    TStartConfiguration noPort;
    noPort.proxyHost = L"other";
    manager.SetConfiguration(noPort);  // host without port: the stored proxy stays
    EXPECT_EQ(manager.GetProxyAddress(), L"proxy:3128");
    EXPECT_EQ(manager.GetProxyHost(), L"proxy");
    EXPECT_EQ(manager.GetProxyPort(), 3128);
    EXPECT_EQ(manager.GetProxyUser(), L"u");
    EXPECT_EQ(manager.GetProxyPassword(), L"p");
    EXPECT_TRUE(manager.GetHttpRelayServers().empty());
}

TEST(FileTransferManagerConfig, LocalSidReadsLeadingDigits) {
    auto& manager = CFileTransferManager::GetInstance();
    const std::pair<const wchar_t*, std::int64_t> cases[] = {
        {L"4711", 4711}, {L"", 0}, {L"12ab", 12}, {L"x12", 0}};
    for (const auto& [sid, value] : cases) {
        manager.SetLocalSid(sid);
        EXPECT_EQ(manager.LocalSid(), value) << sid;
    }
    const std::wstring before = manager.GetTempPath();
    manager.SetTempPath(L"/var/cache/u/");
    EXPECT_EQ(manager.GetTempPath(), L"/var/cache/u/TalvexFtV5.xml");
    manager.SetTempPath(before.substr(0, before.size() - std::wstring(L"TalvexFtV5.xml").size()));
}

}  // namespace
