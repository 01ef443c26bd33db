// The status rules of the TCP relay and HTTP relay methods, with their attempts and channels
// against the loopback relays (relay_fixture.py) and against addresses where nothing answers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>

#include "qzftlib/HttpRelayMethodActor.h"
#include "qzftlib/QzftTcpSocket.h"
#include "qzftlib/TcpRelayMethodActor.h"
#include "qzftlib/tests/RelayFixture.h"

using namespace qzftlib;
using qzftlib_test::CRelayFixture;

namespace {

// Drives the TCP and HTTP relay actors through their status changes: start, age, failure, ban,
// lost socket and backup. The first test needs only a silent port and a shifted clock. The other
// two put a sending and a receiving actor in one process, catch the sender's offer in a callback
// and hand it to the receiver as a peer would. Callbacks arrive while the test thread polls, so
// offers sit behind a mutex, wins are counted atomically, and this helper waits for them up to a
// time limit.
bool Eventually(const std::function<bool()>& done, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// A port that accepts connections (the kernel's backlog) and never answers.
struct TSilentServer {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    TSilentServer() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port is left at 0, so the kernel picks a free one; getsockname reads it back, and
        // test runs cannot collide on a fixed number.
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // Nothing calls accept, yet the kernel completes up to a backlog of connections. A client
        // therefore connects and then waits for bytes that do not come, which keeps an attempt
        // neither won nor failed.
        listen(fd, 16);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~TSilentServer() { close(fd); }
    std::wstring Address() const { return L"127.0.0.1:" + std::to_wstring(port); }
};

std::int64_t WallNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

TEST(RelayMethods, ThreadedTcpRelayAttemptsLeaveByAgeFailureAndBan) {
    TSilentServer silent;
    // Added to the wall clock, so attempts grow old without the test sleeping.
    std::atomic<std::int64_t> shift{0};
    // The setup callback reads this list by reference, so changing it before the next start
    // decides what the next attempt gets.
    std::vector<std::wstring> servers = {silent.Address()};
    CTcpRelayMethodActor actor;
    EXPECT_EQ(actor.GetType(), kMethodTcpRelay);
    EXPECT_EQ(actor.GetActorStartTime(), 8);
    actor.SetClock([&] { return WallNow() + shift.load(); });
    actor.SetAttemptSetup([&](CTcpRelay& r) {
        TTcpRelayEnvironment env;
        env.servers = servers;
        r.SetEnvironment(env);
    });
    actor.StartAction();
    EXPECT_EQ(actor.MethodStatus(), kMethodRunning);
    // Neither won nor failed: 20 seconds old it stays, 22 it goes (the start second may tick).
    shift = 19;
    actor.CheckingBySession();
    EXPECT_EQ(actor.Attempts().size(), 1u);
    // The shift is absolute, not added to the 19 before. The attempt is now 22 or 23 seconds old,
    // depending on the tick, and past the limit either way.
    shift = 22;
    actor.CheckingBySession();
    EXPECT_TRUE(actor.Attempts().empty());
    EXPECT_EQ(actor.MethodStatus(), kMethodIdle);

    // A failed attempt goes at the next check however young it is.
    servers.clear();
    // Back to zero, so that age cannot be the reason for the removal below.
    shift = 0;
    // With no servers the attempt has already failed when this returns, which is why the next line
    // asserts it without waiting.
    actor.StartAction();
    ASSERT_TRUE(actor.Attempts()[0]->ToRelayFail());
    actor.CheckingBySession();
    EXPECT_EQ(actor.MethodStatus(), kMethodIdle);

    // A lost socket no attempt holds still restarts, unless idle.
    actor.RemoveSocketBase(nullptr);
    EXPECT_EQ(actor.MethodStatus(), kMethodIdle);
    // The status is set by hand here, to test the rule without first building a real connection.
    actor.MethodStatus(kMethodConnected);
    actor.RemoveSocketBase(std::make_shared<CQzftTcpSocket>(-1));
    EXPECT_EQ(actor.MethodStatus(), kMethodRestart);
    actor.CheckingBySession();  // nothing while restarting
    EXPECT_EQ(actor.MethodStatus(), kMethodRestart);

    // Backups only while connected, never a fourth attempt.
    servers = {silent.Address()};
    actor.MethodStatus(kMethodConnected);
    // Both earlier attempts are gone, so the list starts empty: the first three calls add one each
    // and the last two add none.
    for (int i = 0; i < 5; ++i) actor.NotifyBackupAction();
    EXPECT_EQ(actor.Attempts().size(), 3u);
    EXPECT_EQ(actor.GetTryCount(), 5);
    actor.EndAction();
    EXPECT_EQ(actor.MethodStatus(), kMethodReady);
    EXPECT_TRUE(actor.Attempts().empty());
}

TEST(RelayMethods, ThreadedTcpRelayMethodsOfBothSidesConnectAndBanByKey) {
    CRelayFixture relay;
    if (!relay.Ready()) GTEST_SKIP() << "relay fixture did not start";
    const std::wstring server = relay.Address("tcp_relay");
    CTcpRelayMethodActor sending, receiving;
    std::mutex mutex;
    std::vector<TTcpRelay> offers;
    std::atomic<int> won{0};
    // Makes one setup callback for each side. The two ids are copied because the returned lambda
    // outlives the call that received them.
    auto setup = [&](std::int64_t own, std::int64_t peer) {
        return [&, own, peer](CTcpRelay& r) {
            TTcpRelayEnvironment env;
            env.ownId = own;
            env.peerId = peer;
            env.credential = L"tc-secret";
            env.servers = {server};
            env.offer = [&](const std::wstring&, const TTcpRelay& o) {
                std::lock_guard<std::mutex> lock(mutex);
                offers.push_back(o);
            };
            env.connected = [&](const std::shared_ptr<CQzftTcpSocket>&) { ++won; };
            r.SetEnvironment(env);
        };
    };
    sending.SetAttemptSetup(setup(1, 2));
    receiving.SetAttemptSetup(setup(2, 0));
    // The receiver's own list, against which the servers of an offer are checked.
    receiving.SetOwnServers([&] { return std::vector<std::wstring>{server}; });
    sending.StartAction();
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !offers.empty();
    }));
    const TTcpRelay offer = offers[0];
    // An offered server that is not on the receiver's own list is never contacted.
    receiving.StartConnectTo(std::make_shared<const std::vector<std::wstring>>(
                                 std::vector<std::wstring>{L"10.255.0.1:443", offer.address}),
                             offer.sessionKey);
    // Both sides share the counter, so 2 means one win each.
    ASSERT_TRUE(Eventually([&] { return won.load() == 2; }));
    sending.CheckingBySession();
    EXPECT_EQ(sending.MethodStatus(), kMethodConnected);
    EXPECT_EQ(receiving.MethodStatus(), kMethodIdle);  // the receiving side's status is not set

    // An unknown key must leave the won attempt alone. The matching key removes it even though it
    // is connected, and as it was the last one the method is idle at once, without another check.
    sending.BanConnectionByPelq(L"no-such-key");
    EXPECT_EQ(sending.Attempts().size(), 1u);
    sending.BanConnectionByPelq(offer.sessionKey);
    EXPECT_TRUE(sending.Attempts().empty());
    EXPECT_EQ(sending.MethodStatus(), kMethodIdle);
}

TEST(RelayMethods, ThreadedHttpRelayMethodsConnectAndFollowTheStatusRules) {
    CRelayFixture relay;
    if (!relay.Ready()) GTEST_SKIP() << "relay fixture did not start";
    const std::wstring server = relay.Address("http_relay");
    std::mutex mutex;
    std::vector<THttpRelay> offers;
    std::atomic<int> won{0};
    std::atomic<std::int64_t> shift{0};
    // Read whenever a channel is set up, so replacing the list later affects new channels and
    // leaves the connected one as it is.
    std::vector<std::wstring> relays = {server};
    auto setup = [&](const wchar_t* own, const wchar_t* peer) {
        return [&, own, peer](CHttpChannel& c) {
            THttpChannelEnvironment env;
            env.ownSid = own;
            env.peerSid = peer;
            env.credential = L"tc-secret";
            env.relays = relays;
            env.idlePauseMs = 20;
            env.offer = [&](const std::wstring&, const THttpRelay& o) {
                std::lock_guard<std::mutex> lock(mutex);
                offers.push_back(o);
            };
            env.connected = [&](const std::shared_ptr<CHttpChannel>&) { ++won; };
            // Posted work runs on a thread of its own that nobody joins, so the end of the test
            // cannot rely on a join to know that it is done.
            env.post = [](std::function<void()> f) { std::thread(std::move(f)).detach(); };
            c.SetEnvironment(env);
        };
    };
    {
        // The inner scope destroys both actors before the recycle count is checked, while the
        // fixture and the captured locals still exist.
        CHttpRelayMethodActor sending, receiving;
        EXPECT_EQ(sending.GetActorStartTime(), 30);
        sending.SetChannelSetup(setup(L"1", L"2"));
        sending.SetClock([&] { return WallNow() + shift.load(); });
        receiving.SetChannelSetup(setup(L"2", L"1"));
        receiving.SetOwnServers([&] { return std::vector<std::wstring>{server}; });
        sending.StartAction();
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return !offers.empty();
        }));
        receiving.BeStartAction(std::make_shared<const std::vector<std::wstring>>(
                                    std::vector<std::wstring>{offers[0].server}),
                                offers[0].session);
        ASSERT_TRUE(Eventually([&] { return won.load() == 2; }));
        // A valid and an invalid channel: connected.
        relays = {relay.Address("closed")};
        sending.MethodStatus(kMethodConnected);
        sending.NotifyBackupAction();
        ASSERT_EQ(sending.Channels().size(), 2u);
        // Set back to running, so that the check itself has to find the valid channel and report
        // connected.
        sending.MethodStatus(kMethodRunning);
        sending.CheckingBySession();
        EXPECT_EQ(sending.MethodStatus(), kMethodConnected);
        // Two channels exist, so the first call adds the third and the other two add none.
        for (int i = 0; i < 3; ++i) sending.NotifyBackupAction();
        EXPECT_EQ(sending.Channels().size(), 3u);  // never a fourth
        // An invalid channel older than an hour is treated as lost.
        shift = 3601 + 5;
        sending.CheckingBySession();
        EXPECT_EQ(sending.Channels().size(), 1u);
        // Losing the old channels asks for a restart even though a working channel remains.
        EXPECT_EQ(sending.MethodStatus(), kMethodRestart);
        // A channel not in the list still restarts the method.
        sending.MethodStatus(kMethodIdle);
        // This channel was never in the list, and the status was idle. Unlike the TCP method,
        // which stays idle in that state, this one restarts.
        sending.RemoveSocketBase(std::make_shared<CHttpChannel>());
        EXPECT_EQ(sending.MethodStatus(), kMethodRestart);
        // Banning the only channel keeps the status; the next check while running idles it.
        sending.MethodStatus(kMethodRunning);
        // Here the HTTP method differs from the TCP one, where a ban of the last attempt idles the
        // method immediately.
        sending.BanConnectionByPelq(sending.Channels()[0]->GetSessionKey());
        EXPECT_EQ(sending.MethodStatus(), kMethodRunning);
        sending.CheckingBySession();
        EXPECT_EQ(sending.MethodStatus(), kMethodIdle);
        receiving.EndAction();
    }
    // Waits for the count to reach zero before the fixture and the locals that the callbacks refer
    // to go away.
    EXPECT_TRUE(Eventually([] { return CHttpChannel::RecycleCount() == 0; }));
}
