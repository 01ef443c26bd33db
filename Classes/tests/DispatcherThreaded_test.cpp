// The bridge from core threads to the main thread, and the dispatcher thread's tick.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <thread>
#include <vector>

#include "Classes/Controller/IMNotificationDispatcher.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/tests/ShellTestSupport.h"

namespace {

// Checks how messages, ticks, functions and notifications cross from other threads to the main
// one. Work posted on any thread is queued and runs when the main thread's event loop turns, which
// the tests do with ProcessUntil or processEvents. The recording vectors are touched only there,
// so they need no lock. The fixture uses a dispatcher of its own, but the notification center is
// shared, so observers must be removed at the end of each test.
struct TMessage {
    uint32_t msg;
    int32_t w, l;
    bool onMain;
};

// Records each delivered message together with the thread it ran on, and the names of the exit
// notices in the order they arrive.
class DispatcherThreadedTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dispatcher = IMNotificationDispatcher::createForTest();
        // A short interval, set before the thread starts, lets the tick test collect several ticks
        // quickly.
        m_dispatcher->setTimerInterval(std::chrono::milliseconds(2));
        m_dispatcher->setProcessMessage([this](uint32_t m, int32_t w, int32_t l) {
            m_seen.push_back({m, w, l, IMNotificationCenter::isMainThread()});
        });
        for (const char* name : {"biz timer exit", "biz thread exit"})
            IMNotificationCenter::defaultCenter().addObserver(
                this, name, [this](const IMNotification& n) { m_exits.push_back(n.name); });
    }
    void TearDown() override {
        // The dispatcher goes first so that nothing new is posted; the events it left are then run
        // while the vectors and observers still exist, and only then are the observers removed.
        m_dispatcher.reset();
        QCoreApplication::processEvents();
        IMNotificationCenter::defaultCenter().removeObserver(this);
    }
    // Counts the messages numbered 0x8002, the one the timer sends.
    int Ticks() const {
        int n = 0;
        for (const auto& m : m_seen) n += (m.msg == 0x8002);
        return n;
    }
    std::unique_ptr<IMNotificationDispatcher> m_dispatcher;
    std::vector<TMessage> m_seen;
    std::vector<QString> m_exits;
};

// Six threads post 400 messages each, 2400 in all. Every post is preceded by an initialize call,
// so starting must be harmless when repeated and when several threads do it at once.
TEST_F(DispatcherThreadedTest, MessagesFromManyThreadsReachTheMainThreadInOrder) {
    constexpr int kThreads = 6, kPerThread = 400;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([this, t] {
            for (int i = 0; i < kPerThread; ++i) {
                m_dispatcher->initializeNotificationDispatcher();
                m_dispatcher->bizPostMessage(0x8001, t, i);
            }
        });
    }
    // The main thread delivers nothing while it joins, so this works only because posting does not
    // wait for delivery.
    for (auto& p : posters) p.join();
    ASSERT_TRUE(shelltest::ProcessUntil([&] {
        int n = 0;
        for (const auto& m : m_seen) n += (m.msg == 0x8001);
        return n == kThreads * kPerThread;
    }));
    // Order is promised per thread, not between threads: each thread has its own counter, and its
    // values must come as 0, 1, 2 and so on, however the threads mix.
    std::vector<int> next(kThreads, 0);
    for (const auto& m : m_seen) {
        EXPECT_TRUE(m.onMain);
        if (m.msg != 0x8001) continue;
        EXPECT_EQ(m.l, next[m.w]++) << "thread " << m.w;
    }
    EXPECT_EQ(Ticks(), 0);  // the tick starts paused
    EXPECT_TRUE(m_dispatcher->isInit());
}

TEST_F(DispatcherThreadedTest, TickRunsOnlyWhileResumedAndStopEndsTimerThenThread) {
    m_dispatcher->initializeNotificationDispatcher();
    m_dispatcher->bizPostMessage(0x8001, 0, 0);
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return !m_seen.empty(); }));
    EXPECT_EQ(Ticks(), 0);
    m_dispatcher->restartTimer();
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return Ticks() >= 3; }));
    m_dispatcher->pauseTimer();
    // Ticks already queued may still arrive; none is made after that.
    m_dispatcher->bizPostMessage(0x7777, 0, 0);
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return m_seen.back().msg == 0x7777; }));
    const int paused = Ticks();
    m_dispatcher->bizPostMessage(0x7778, 0, 0);
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return m_seen.back().msg == 0x7778; }));
    // The timer is set running again so that the stop meets an active tick, not a paused one.
    m_dispatcher->restartTimer();
    m_dispatcher->stopWork();
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return m_exits.size() == 2; }));
    EXPECT_EQ(m_exits[0], "biz timer exit");
    EXPECT_EQ(m_exits[1], "biz thread exit");
    // Runs whatever was still queued before the count is taken, so that a late tick is not
    // mistaken for one made after the stop.
    QCoreApplication::processEvents();
    const int atStop = Ticks();
    EXPECT_GE(atStop, paused);
    m_dispatcher->restartTimer();  // a stopped tick stays stopped
    m_dispatcher->bizPostMessage(0x7779, 0, 0);
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return m_seen.back().msg == 0x7779; }));
    EXPECT_EQ(Ticks(), atStop);
}

TEST_F(DispatcherThreadedTest, StopWhilePausedAndStopBeforeStart) {
    m_dispatcher->stopWork();  // never started: nothing is posted
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_exits.empty());

    auto fresh = IMNotificationDispatcher::createForTest();
    fresh->setTimerInterval(std::chrono::hours(1));  // only stopWork can make it fire again
    // This dispatcher is never resumed. Its exit notices reach the fixture's observers through the
    // shared center, and they come without the hour passing, so stopping must wake the waiting
    // thread.
    fresh->initializeNotificationDispatcher();
    fresh->stopWork();
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return m_exits.size() == 2; }));
    EXPECT_EQ(m_exits[0], "biz timer exit");
}

// The function is passed by address and lives on the caller's stack, so the call may not return
// before it has run, whichever thread it comes from.
TEST_F(DispatcherThreadedTest, PostFunctionEventRunsOnTheMainThreadAndWaits) {
    int ran = 0;
    std::function<void()> fn = [&] { ++ran; };
    m_dispatcher->postFunctionEvent(&fn);
    EXPECT_EQ(ran, 1);  // on the main thread it runs before returning

    std::atomic<bool> onMain{false}, returned{false};
    std::function<void()> remote = [&] { onMain = IMNotificationCenter::isMainThread(); };
    std::thread poster([&] {
        m_dispatcher->postFunctionEvent(&remote);
        returned = true;
    });
    // The loop has to turn before the join: the poster waits for the main thread to run its
    // function, and joining first would leave each waiting for the other.
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return returned.load(); }));
    poster.join();
    EXPECT_TRUE(onMain.load());
}

TEST(NotificationCenterThreadedTest, ObserversRunOnTheMainThreadInOrder) {
    auto& center = IMNotificationCenter::defaultCenter();
    int owner = 0;
    std::vector<std::string> calls;
    center.addObserver(&owner, "n", [&](const IMNotification& n) {
        calls.push_back("first:" + n.object.toString().toStdString());
        EXPECT_TRUE(IMNotificationCenter::isMainThread());
    });
    center.addObserver(&owner, "n", [&](const IMNotification&) { calls.push_back("second"); });
    center.addObserver(&owner, "other", [&](const IMNotification&) { calls.push_back("other"); });
    center.postNotification("n", "main");
    EXPECT_EQ(calls, (std::vector<std::string>{"first:main", "second"}));
    // The posting thread ends before the main loop turns, so the notice must carry its own copy of
    // the name and the object.
    std::thread([&] { center.postNotification("n", "thread"); }).join();
    EXPECT_EQ(calls.size(), 2u);  // handed over, not yet delivered
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return calls.size() == 4; }));
    EXPECT_EQ(calls[2], "first:thread");
    // Removes the owner from this one name only; the notice posted for "other" still arrives, at
    // once, because it is posted on the main thread.
    center.removeObserver(&owner, "n");
    center.postNotification("n");
    center.postNotification("other");
    EXPECT_EQ(calls.back(), "other");
    // The callbacks refer to local variables and the center outlives the test, so the remaining
    // observer must go before they do.
    center.removeObserver(&owner);
}

}  // namespace
