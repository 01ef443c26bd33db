// The signed-in connection: the service's signature over its challenge, the
// loss of the network reported from another thread, and what the connection
// offers before and after the sign-in.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "qzbiz/core/FuncDispatcherWrapper.h"
#include "qzbiz/login/tests/LoginTestSupport.h"
#include "qzprotocol/PelqExpiresHeader.h"
#include "qzprotocol/PelqResponse.h"
#include "qzprotocol/PelqWWWAuthenticateHeader.h"
#include "qzsys/NetworkMonitor.h"
#include "testing/service/ServicePeer.h"

namespace {

using namespace login_test;
using namespace qzbiz;
namespace pelq = qzprotocol::pelq;
using talvex::testing::CServicePeer;

std::shared_ptr<pelq::CPelqResponse> Answer(const std::string& w) {
    // The challenge travels in a 401; an empty w leaves the header out altogether rather than
    // adding an empty one.
    auto response = std::make_shared<pelq::CPelqResponse>(401, L"Unauthoried");
    if (!w.empty())
        response->AddHeader(
            std::make_shared<pelq::CPelqWWWAuthenticateHeader>(convert_utf8_to_wcs(w)));
    return response;
}

class SapSignature : public SignInTest {};

TEST_F(SapSignature, ASignatureMadeWithOpensslPassesAndOneChangedByteFails) {
    EXPECT_TRUE(Sap().VerifyServerSin(*Answer(Challenge("0011AABB"))));
    EXPECT_FALSE(Sap().VerifyServerSin(*Answer(Challenge("0011AABB", true))));
    // The signature covers key and nonce: another nonce under it fails.
    std::string other = Challenge("0011AABB");
    // Only the last digit changes, B to C, and the length stays 8. The nonce has to appear
    // literally in the challenge, since replace throws when find finds nothing.
    other.replace(other.find("0011AABB"), 8, "0011AABC");
    EXPECT_FALSE(Sap().VerifyServerSin(*Answer(other)));
    EXPECT_FALSE(Sap().VerifyServerSin(*Answer(""))) << "no challenge at all";
    // "zz" is not hex, and such a signature has to be refused by returning false, not by an
    // exception.
    EXPECT_FALSE(Sap().VerifyServerSin(
        *Answer("Digest algorithm=\"SHA1-sess-v4\",nonce=\"1\",key=\"AB\",signature=\"zz\"")));
}

TEST_F(SapSignature, WithoutAConfiguredKeyNothingVerifies) {
    // With the default configuration in place, even the kind of challenge that passes in the test
    // above is refused.
    Global().GetLocalConfiguration() = CLocalConfiguration();  // no built-in key
    EXPECT_FALSE(Sap().VerifyServerSin(*Answer(Challenge("0011AABB"))));
}

TEST_F(SapSignature, NothingIsBuiltOrSentWithoutAConnection) {
    // Without a connection both forms of CreatePelqRequest give null and the getters fall back to
    // 0, false and an empty key.
    EXPECT_FALSE(Sap().CreatePelqRequest(L"S"));
    EXPECT_FALSE(Sap().CreatePelqRequest(L"S", 3, 4));
    EXPECT_EQ(Sap().GetConnectionType(), 0);
    EXPECT_FALSE(Sap().UseV3Protocol());
    EXPECT_TRUE(Sap().GetAesKey().empty());
    Sap().OnNetStatusChanged(false);  // nothing to drop
    main_.Drain();
    EXPECT_TRUE(reports_.empty());
}

// A manager's request without a connection: a request that could not be made, or one that
// cannot go, fails at once and once; a manager gone before its outcome hears nothing.
TEST_F(SapSignature, AManagersRequestWithoutAConnectionFailsOnceUnlessTheManagerIsGone) {
    auto alive = std::make_shared<int>(0);
    std::vector<int> outcomes;
    const auto record = [&](const pelq::TUplinkPelqPackage& p) { outcomes.push_back(p.type); };
    Sap().SendRequest(nullptr, L"<args/>", alive, record);
    Sap().SendRequest(std::make_shared<pelq::CPelqRequest>(L"S", L"talvex.example"), L"<args/>",
                      alive, record);
    // The queue is not run before this check: both failures are reported inside SendRequest, in
    // calling order.
    EXPECT_EQ(outcomes, (std::vector<int>{pelq::eUplinkFailed, pelq::eUplinkFailed}));
    // The only shared_ptr is a temporary that dies with this statement, so gone has already
    // expired when the request is made.
    std::weak_ptr<int> gone = std::make_shared<int>(0);
    Sap().SendRequest(nullptr, L"", gone, record);
    EXPECT_EQ(outcomes.size(), 2u);
}

TEST_F(SapSignature, KeepLogonWaitsTwoThirdsOfAnyExpiresValue) {
    struct Case {
        int expires;  // 0: no X header
        int interval;
    };
    // Two thirds are rounded down: 2 gives 4 / 3 = 1, and 1 gives 0. Doubling 2^30 does not fit a
    // 32-bit int, so 2147483648 / 3 = 715827882 needs wider arithmetic.
    const Case cases[] = {
        {600, 400},
        {300, 200},
        {1, 0},
        {2, 1},
        {0, 0},
        {-5, 0},
        {1 << 30, 715827882},  // 2^30: two thirds without overflowing
        {2147483647, 1431655764},
    };
    for (const Case& c : cases) {
        pelq::CPelqResponse answer(200, L"OK");
        if (c.expires != 0) answer.AddHeader(std::make_shared<pelq::CPelqExpiresHeader>(c.expires));
        // All rows go through one manager, so each call has to replace the interval before it: the
        // row without a header follows an interval of 1 and must read 0.
        Sap().SetLogonSucceedInfo(answer, 1, 2, std::string(32, 'k'));
        EXPECT_EQ(Sap().GetKeepLogonInterval(), c.interval) << c.expires;
    }
    // The longest one is still far off a day later.
    const std::size_t armed = session_.GetTimerAdapter().GetTimerCount();
    // 1431655764 seconds are about 16570 days, so a tick of one day must change neither the
    // interval nor the number of timers.
    Tick(std::chrono::hours(24));
    EXPECT_EQ(Sap().GetKeepLogonInterval(), 1431655764);
    EXPECT_EQ(session_.GetTimerAdapter().GetTimerCount(), armed);
}

TEST(SapKeepLogonSeconds, TwoThirdsOfEveryLifetimeInRange) {
    EXPECT_EQ(CSapManager::KeepLogonSeconds(0), 0);
    EXPECT_EQ(CSapManager::KeepLogonSeconds(-1), 0);
    EXPECT_EQ(CSapManager::KeepLogonSeconds(7200), 4800);
    EXPECT_EQ(CSapManager::KeepLogonSeconds(3600), 2400);
    EXPECT_EQ(CSapManager::KeepLogonSeconds(5), 3);
    EXPECT_EQ(CSapManager::KeepLogonSeconds(2147483647), 1431655764);
    // Doubling INT64_MAX would overflow even 64 bits, and two thirds of it is far above the int
    // range, so the result stops at 2147483647.
    EXPECT_EQ(CSapManager::KeepLogonSeconds(INT64_MAX), 2147483647) << "clamped to int";
}

class SapNetworkThreaded : public SignInTest {};

TEST_F(SapNetworkThreaded, ANetworkLossFromOtherThreadsDisconnectsOnceAndClearsTheSignIn) {
    CServicePeer peer(Script({Answer401(), Answer200()}));
    HoldNavConfig(NavConfig(Address(peer.TcpPort()), kRefused, kRefused, kRefused, "http://t/"));
    int lost = 0;
    Sap().GetDisconnectedSignal().connect([&](pelq::EPelqConnectionError e) {
        ++lost;
        EXPECT_EQ(e, pelq::ePelqConnectFailed);
    });
    Login().AsyncLogin();
    ASSERT_TRUE(RunUntilReports(3));
    ASSERT_TRUE(Sap().IsSignedIn());
    EXPECT_TRUE(Sap().UseV3Protocol());
    EXPECT_EQ(Sap().GetAesKey().size(), 32u);

    // The threads raise 4 x 25 = 100 reports, all of them before this thread runs its queue again,
    // because it waits in join until they are done.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] {
            for (int k = 0; k < 25; ++k)
                qzsys::network::CNetworkMonitor::Instance().senddisconnect_network_signal();
        });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(RunUntilReports(4));
    // Settling gives a further report the chance to come in before the counts of one loss and four
    // reports are checked.
    Settle();
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(reports_.size(), 4u);
    EXPECT_EQ(reports_[3], (Report{4, 16, 1, 0}));
    EXPECT_FALSE(Sap().IsSignedIn());
    EXPECT_FALSE(Login().HasLogon());
    EXPECT_TRUE(RunUntil([&] { return !peer.Records("tcp_close").empty(); }));
    // A request now fails at once.
    int failed = 0;
    // The count is read straight after the call, so the failure has to be reported before
    // SendPackage returns.
    Sap().SendPackage(std::make_shared<pelq::CPelqRequest>(L"S", L"talvex.example"),
                      [&](const pelq::TUplinkPelqPackage& p) { failed += p.type == 1; });
    EXPECT_EQ(failed, 1);
}

// Sessions come and go on the main thread while another thread keeps
// reporting the network gone: nothing of a gone session may run.
TEST(SapNetworkChurnThreaded, LossReportsRacingSessionTeardown) {
    qzbiz_test::MainThreadQueue main;
    qzsys_test::TempDir dir;
    persistence::init_cache_path(convert_utf8_to_wcs(dir.path().string()) + L"/");
    CServicePeer peer("{\"default\": [{\"status\": 200}]}");
    std::atomic<bool> stop{false};
    // The raiser runs across all ten rounds, so its reports can fall into the creation, the
    // connection and the teardown of a session alike.
    std::thread raiser([&] {
        while (!stop) qzsys::network::CNetworkMonitor::Instance().senddisconnect_network_signal();
    });
    for (int round = 0; round < 10; ++round) {
        auto session = std::make_shared<CSession>();
        ASSERT_EQ(session->Initialize(20 + round, TAccountData{}), 0);
        std::shared_ptr<pelq::CPelqUserAgent> agent;
        pelq::TPelqConnectionConfig config;
        config.server = L"127.0.0.1";
        config.port = peer.TcpPort();
        bool done = false;
        session->GetPelqStack()->ConnectServer(config, [&](const pelq::TPelqConnectionResult& r) {
            agent = r.agent;
            done = true;
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The wait is bounded at 10 seconds, and done alone does not mean success, so the agent is
        // checked afterwards.
        while (!done && std::chrono::steady_clock::now() < until) {
            main.Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(agent);
        // From here a loss report has a connection to drop; the short loop below lets some be
        // handled while the session still lives.
        session->GetSapManager().SetLogonUserAgent(agent);
        for (int k = 0; k < 5; ++k) {
            main.Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        session->UnInitialize();
        agent.reset();
        session.reset();
        // Session and agent are released before this Drain, so work still queued for them runs
        // only now and must not touch either.
        main.Drain();
    }
    // The order matters: after the join this thread's reports have ended, so the last Drain leaves
    // none of them behind in the queue.
    stop = true;
    raiser.join();
    main.Drain();
    persistence::init_cache_path(std::wstring());
}

}  // namespace
