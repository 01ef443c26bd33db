#include "qzprotocol/HttpPelqConnection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "qzprotocol/PelqStack.h"
#include "qzprotocol/tests/BusinessLoop.h"
#include "qzprotocol/tests/FaultPeers.h"
#include "testing/HeldSystemLookup.h"
#include "testing/service/ServicePeer.h"

using namespace qzprotocol::pelq;
using namespace std::chrono_literals;
using talvex::testing::CBusinessLoop;
using talvex::testing::CServicePeer;

namespace {

// Virtual time for the tunnel thread: a wait with a time limit returns at once with the clock
// moved to that limit; a wait without one blocks until woken. Every wait is remembered.
class CVirtualWaiter : public ITunnelWaiter {
public:
    static constexpr long long kForever = -1;

    PelqClock::time_point Now() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }
    std::function<PelqClock::time_point()> Clock() {
        return [this] { return Now(); };
    }
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   PelqClock::time_point until, const std::function<bool()>& wake) override {
        {
            std::lock_guard<std::mutex> l(m_mutex);
            m_waits.push_back(
                until == PelqClock::time_point::max()
                    ? kForever
                    : std::chrono::duration_cast<std::chrono::milliseconds>(until - m_now).count());
        }
        if (until == PelqClock::time_point::max()) {
            {
                std::lock_guard<std::mutex> l(m_mutex);
                m_cv = &cv;
                m_sleeperMutex = lock.mutex();
            }
            cv.wait(lock, [&] { return wake() && !m_held; });
            return;
        }
        if (wake()) return;
        std::lock_guard<std::mutex> l(m_mutex);
        if (until > m_now) m_now = until;
    }
    // While held, a wait without a time limit stays asleep however often it is woken.
    void Hold() { m_held = true; }
    void Release() {
        std::mutex* sleeper;
        std::condition_variable* cv;
        {
            std::lock_guard<std::mutex> l(m_mutex);
            sleeper = m_sleeperMutex;
            cv = m_cv;
        }
        // Under the sleeper's own mutex, so the wake-up cannot fall between its check and its
        // sleep. A sleeper not seen yet will find the hold gone when it checks.
        std::unique_lock<std::mutex> lock =
            sleeper ? std::unique_lock<std::mutex>(*sleeper) : std::unique_lock<std::mutex>();
        m_held = false;
        if (cv) cv->notify_all();
    }
    std::vector<long long> Waits() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waits;
    }

private:
    std::mutex m_mutex;
    PelqClock::time_point m_now = PelqClock::now();
    std::vector<long long> m_waits;
    std::atomic<bool> m_held{false};
    std::condition_variable* m_cv = nullptr;
    std::mutex* m_sleeperMutex = nullptr;
};

class HttpTunnelThreaded : public ::testing::Test {
protected:
    std::shared_ptr<CHttpPelqConnection> Open(
        const std::wstring& url,
        const qzsys::http::THttpLimits& closeLimits = qzsys::http::THttpLimits{},
        const qzsys::http::THttpLimits& postLimits = qzsys::http::THttpLimits{}) {
        auto tunnel = CHttpPelqConnection::Create(L"");
        tunnel->SetLimits(postLimits, closeLimits);
        tunnel->SetWaiter(waiter);
        tunnel->SetClock(waiter->Clock());
        TPelqConnectionConfig config;
        config.type = ePelqConnectionHttp;
        config.server = url;
        config.credential = L"cred-1";
        tunnel->ConnectResult().connect(
            [this](EPelqConnectionError c) { connectResults.push_back(c); });
        tunnel->Open(config, loop.Post());
        opened.push_back(tunnel);
        return tunnel;
    }
    // A test that failed half-way must not leave a tunnel thread running into the next one.
    void TearDown() override {
        waiter->Release();
        for (auto& t : opened) t->Disconnect();
        // Disconnect does not wait for the thread: end it before the process may.
        for (auto& t : opened) {
            t->Abort();
            t->Join();
        }
    }

    PelqRequestPtr Request(const wchar_t* method, int callId) {
        auto r = std::make_shared<CPelqRequest>(method, L"x");
        r->AddHeader(std::make_shared<CPelqCallIdHeader>(callId));
        return r;
    }

    static std::vector<std::string> Posts(const CServicePeer& peer) {
        return peer.Records("\"kind\": \"tunnel_post\"");
    }
    static std::string Header(const std::string& record, const std::string& name) {
        const std::string key = "[\"" + name + "\", \"";
        auto at = record.find(key);
        if (at == std::string::npos) return {};
        at += key.size();
        return record.substr(at, record.find('"', at) - at);
    }

    std::shared_ptr<CVirtualWaiter> waiter = std::make_shared<CVirtualWaiter>();
    CBusinessLoop loop;
    std::vector<EPelqConnectionError> connectResults;
    std::vector<std::shared_ptr<CHttpPelqConnection>> opened;
};

// Polls a condition set by other threads (at most ten seconds: a hang, not a deadline).
bool WaitUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

TEST_F(HttpTunnelThreaded, PollsToConnectThenCarriesMessagesOnItsTimings) {
    CServicePeer peer(R"({"default": [{"status": 200, "body": "pong"}]})");
    auto tunnel = Open(peer.TunnelUrl());
    ASSERT_TRUE(loop.RunUntil([&] { return !connectResults.empty(); }));
    EXPECT_EQ(connectResults[0], ePelqConnectionSuccess);
    EXPECT_EQ(tunnel->State(), CHttpPelqConnection::eConnected);

    auto posts = Posts(peer);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(CServicePeer::Field(posts[0], "t"), "i");
    EXPECT_EQ(CServicePeer::Field(posts[0], "i"), "1");
    EXPECT_EQ(CServicePeer::Field(posts[0], "body"), "SIPP");
    EXPECT_EQ(Header(posts[0], "Cookie"), "ssic=cred-1");
    EXPECT_EQ(Header(posts[0], "User-Agent"), "Orv2.0/PC 4.0.0");
    const std::string pragma = Header(posts[0], "Pragma");
    EXPECT_EQ(pragma.size(), 7u + 36u) << pragma;

    // Connected and nothing to say: after the poll's 9 s, no poll until the first message.
    ASSERT_TRUE(peer.WaitFor([&] { return waiter->Waits().size() == 3; }));
    EXPECT_EQ(waiter->Waits(), (std::vector<long long>{2000, 9000, CVirtualWaiter::kForever}));
    EXPECT_EQ(Posts(peer).size(), 1u);

    std::vector<std::wstring> answers;
    tunnel->SendPackage(Request(L"S", 1), [&](const TUplinkPelqPackage& p) {
        answers.push_back(p.response ? p.response->GetBody() : L"(none)");
    });
    ASSERT_TRUE(loop.RunUntil([&] { return !answers.empty(); }));
    EXPECT_EQ(answers[0], L"pong");
    posts = Posts(peer);
    ASSERT_GE(posts.size(), 2u);
    EXPECT_EQ(CServicePeer::Field(posts[1], "t"), "s");
    EXPECT_EQ(CServicePeer::Field(posts[1], "i"), "2");
    EXPECT_EQ(Header(posts[1], "Pragma"), pragma);

    // A reply that brought messages: next cycle after 200 ms; then polls 9 s apart.
    ASSERT_TRUE(peer.WaitFor([&] { return waiter->Waits().size() >= 6; }));
    auto waits = waiter->Waits();
    EXPECT_EQ(std::vector<long long>(waits.begin() + 3, waits.begin() + 6),
              (std::vector<long long>{200, 9000, 9000}));

    tunnel->Disconnect();
    EXPECT_EQ(tunnel->State(), CHttpPelqConnection::eDisconnected);
    // The close request goes out from the tunnel thread, after Disconnect has returned.
    ASSERT_TRUE(peer.WaitFor([&] { return !peer.Records("\"t\": \"d\"").empty(); }));
    auto close = peer.Records("\"t\": \"d\"");
    ASSERT_EQ(close.size(), 1u);
    EXPECT_EQ(Header(close[0], "Pragma"), pragma);
    EXPECT_EQ(Header(close[0], "Connection"), "Close");
}

TEST_F(HttpTunnelThreaded, RepeatedServerErrorsOpenNewTunnelsAndBackOff) {
    CServicePeer peer(R"({"tunnel_statuses": [500, 500, 500, 200]})");
    auto tunnel = Open(peer.TunnelUrl());
    ASSERT_TRUE(loop.RunUntil([&] { return !connectResults.empty(); }));
    EXPECT_EQ(connectResults[0], ePelqConnectionSuccess);
    ASSERT_TRUE(peer.WaitFor([&] { return waiter->Waits().size() == 6; }));
    EXPECT_EQ(waiter->Waits(),
              (std::vector<long long>{2000, 200, 200, 40000, 9000, CVirtualWaiter::kForever}));

    auto posts = Posts(peer);
    ASSERT_EQ(posts.size(), 4u);
    std::set<std::string> ids;
    for (auto& p : posts) {
        EXPECT_EQ(CServicePeer::Field(p, "t"), "i");
        EXPECT_EQ(CServicePeer::Field(p, "i"), "1");
        ids.insert(Header(p, "Pragma"));
    }
    EXPECT_EQ(ids.size(), 4u) << "each retry opens a new tunnel";
    tunnel->Disconnect();
}

// The trailer is how a reply is framed: a reply without it fails the connection like bad
// framing on TCP, and nothing of it is delivered.
TEST_F(HttpTunnelThreaded, AReplyWithoutItsTrailerFailsTheConnection) {
    CServicePeer peer(R"({"tunnel_statuses": [200, "no_trailer"]})");
    auto tunnel = Open(peer.TunnelUrl());
    std::vector<EPelqConnectionError> failures;
    int delivered = 0;
    tunnel->Failed().connect([&](EPelqConnectionError c) { failures.push_back(c); });
    tunnel->Downlink().connect([&](const TDownlinkPelqPackage&) { ++delivered; });
    ASSERT_TRUE(loop.RunUntil([&] { return !connectResults.empty(); }));
    tunnel->SendPackage(Request(L"M", 5), nullptr);  // the tunnel posts only with work to do
    ASSERT_TRUE(loop.RunUntil([&] { return !failures.empty(); }));
    EXPECT_EQ(failures, std::vector<EPelqConnectionError>{ePelqParseFailed});
    EXPECT_EQ(delivered, 0);
    tunnel->Disconnect();
}

TEST_F(HttpTunnelThreaded, AnswersLeaveInQueueOrderAheadOfRequests) {
    CServicePeer peer(R"({"default": [{"none": true}]})");
    auto tunnel = Open(peer.TunnelUrl());
    ASSERT_TRUE(loop.RunUntil([&] { return !connectResults.empty(); }));
    ASSERT_TRUE(peer.WaitFor([&] { return waiter->Waits().size() == 3; }));

    // Queued while the thread sleeps: they all go in one body, answers first, in their order.
    auto first = std::make_shared<CPelqResponse>(200, L"First");
    auto second = std::make_shared<CPelqResponse>(200, L"Second");
    waiter->Hold();
    tunnel->SendPackage(Request(L"M", 5), nullptr);
    tunnel->SendPackage(first);
    tunnel->SendPackage(second);
    waiter->Release();
    ASSERT_TRUE(peer.WaitFor([&] { return Posts(peer).size() >= 2; }));
    const std::string body = CServicePeer::Field(Posts(peer)[1], "body");
    const auto a = body.find("First"), b = body.find("Second"), m = body.find("M x PELQ/4.0");
    ASSERT_NE(m, std::string::npos) << body;
    EXPECT_LT(a, b);
    EXPECT_LT(b, m);
    tunnel->Disconnect();
}

TEST_F(HttpTunnelThreaded, DisconnectFailsWaitingRequestsAndDoesNotHangOnAStalledServer) {
    CServicePeer peer(R"({"tunnel_statuses": [200, "stall"]})");
    auto tunnel = Open(peer.TunnelUrl(), qzsys::http::THttpLimits{std::chrono::milliseconds(500),
                                                                  std::chrono::seconds(1)});
    ASSERT_TRUE(loop.RunUntil([&] { return !connectResults.empty(); }));

    std::vector<int> outcomes;
    tunnel->SendPackage(Request(L"M", 1),
                        [&](const TUplinkPelqPackage& p) { outcomes.push_back(p.type); });
    ASSERT_TRUE(peer.WaitFor([&] { return Posts(peer).size() >= 2; }));  // the data POST stalls

    const auto started = std::chrono::steady_clock::now();
    tunnel->Disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_TRUE(loop.RunUntil([&] { return !outcomes.empty(); }));
    EXPECT_EQ(outcomes, std::vector<int>{eUplinkFailed});
}

TEST_F(HttpTunnelThreaded, UnreachableTunnelFailsItsConnectThroughTheStack) {
    int port;
    {
        CServicePeer gone(R"({})");
        port = gone.HttpPort();
    }
    CPelqStack stack(loop.Post());
    stack.SetTunnelWaiter(waiter);
    TPelqConnectionConfig config;
    config.type = ePelqConnectionHttp;
    config.server = L"http://127.0.0.1:" + std::to_wstring(port) + L"/tunnel";
    bool done = false;
    TPelqConnectionResult result;
    stack.ConnectServer(config, [&](const TPelqConnectionResult& r) {
        result = r;
        done = true;
    });
    EXPECT_EQ(stack.TunnelCount(), 1u);
    ASSERT_TRUE(loop.RunUntil([&] { return done; }));
    EXPECT_EQ(result.code, ePelqConnectFailed);
    EXPECT_FALSE(result.agent);
    // Its thread ends by itself, without the stack going.
    ASSERT_TRUE(WaitUntil([&] { return stack.TunnelCount() == 0; }));
}

namespace {

using talvex::testing::CTunnelFaultPeer;
using talvex::testing::PollUntil;

// Requests the tunnel server got whose body holds a Pelq request with this call id.
std::size_t PostsCarrying(CTunnelFaultPeer& peer, int callId) {
    std::size_t n = 0;
    for (const auto& r : peer.Requests())
        if (r.find("\r\nI: " + std::to_string(callId) + "\r\n") != std::string::npos) ++n;
    return n;
}

}  // namespace

// The close request meets a server that never answers: Disconnect must not wait for it, and the
// thread that does must still end promptly once aborted.
TEST_F(HttpTunnelThreaded, DisconnectNeverWaitsOnASilentServer) {
    CTunnelFaultPeer peer;
    auto tunnel = Open(peer.Url(), qzsys::http::THttpLimits{});
    ASSERT_TRUE(loop.RunUntil([&] { return !connectResults.empty(); }));
    ASSERT_EQ(connectResults[0], ePelqConnectionSuccess);
    peer.Mode(CTunnelFaultPeer::eSilent);
    std::vector<int> outcomes;
    tunnel->SendPackage(Request(L"M", 1),
                        [&](const TUplinkPelqPackage& p) { outcomes.push_back(p.type); });
    ASSERT_TRUE(PollUntil([&] { return PostsCarrying(peer, 1) == 1; }));

    auto started = std::chrono::steady_clock::now();
    tunnel->Disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    ASSERT_TRUE(loop.RunUntil([&] { return !outcomes.empty(); }));
    EXPECT_EQ(outcomes, std::vector<int>{eUplinkFailed});

    // Handed over after Disconnect: Failed at once, never carried.
    tunnel->SendPackage(Request(L"S", 2),
                        [&](const TUplinkPelqPackage& p) { outcomes.push_back(p.type); });
    ASSERT_TRUE(loop.RunUntil([&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes[1], eUplinkFailed);

    // The close request hangs on the silent server; aborting ends the thread at once.
    ASSERT_TRUE(PollUntil([&] { return peer.Requests().size() >= 3; }));
    started = std::chrono::steady_clock::now();
    tunnel->Abort();
    tunnel->Join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_TRUE(tunnel->HasEnded());
    EXPECT_EQ(PostsCarrying(peer, 2), 0u);
}

// A server that trickles its reply cannot keep the cycle from coming round: the POST ends at its
// whole-transfer limit and the request times out on its own deadline.
TEST_F(HttpTunnelThreaded, ATricklingServerCannotHoldARequestPastItsDeadline) {
    CTunnelFaultPeer peer;
    talvex::testing::CManualClock clock;
    auto tunnel = CHttpPelqConnection::Create(L"");
    // Every POST is bounded as a whole, well inside a request's deadline; scaled down here.
    qzsys::http::THttpLimits post = CHttpPelqConnection::DefaultPostLimits();
    EXPECT_GT(post.m_totalTimeout.count(), 0);
    EXPECT_LT(post.m_totalTimeout, IPelqConnection::kRequestTimeout);
    EXPECT_GT(CHttpPelqConnection::DefaultCloseLimits().m_totalTimeout.count(), 0);
    post.m_totalTimeout = 300ms;
    tunnel->SetLimits(post, qzsys::http::THttpLimits{});
    tunnel->SetWaiter(waiter);
    tunnel->SetClock(clock.Function());
    tunnel->ConnectResult().connect(
        [this](EPelqConnectionError c) { connectResults.push_back(c); });
    TPelqConnectionConfig config;
    config.type = ePelqConnectionHttp;
    config.server = peer.Url();
    tunnel->Open(config, loop.Post());
    opened.push_back(tunnel);
    ASSERT_TRUE(loop.RunUntil([&] { return !connectResults.empty(); }));

    peer.Mode(CTunnelFaultPeer::eTrickle);
    std::vector<int> outcomes;
    tunnel->SendPackage(Request(L"M", 1),
                        [&](const TUplinkPelqPackage& p) { outcomes.push_back(p.type); });
    ASSERT_TRUE(PollUntil([&] { return PostsCarrying(peer, 1) == 1; }));
    clock.Advance(IPelqConnection::kRequestTimeout);
    ASSERT_TRUE(loop.RunUntil([&] { return !outcomes.empty(); }));
    EXPECT_EQ(outcomes, std::vector<int>{eUplinkTimeOut});
}

// An outage: every POST is dropped, the request times out, and the server comes back. What was
// reported as timed out must not reach it afterwards.
TEST_F(HttpTunnelThreaded, ARequestThatTimedOutDuringAnOutageIsNeverSentLater) {
    CTunnelFaultPeer peer;
    talvex::testing::CManualClock clock;
    auto tunnel = CHttpPelqConnection::Create(L"");
    tunnel->SetWaiter(waiter);
    tunnel->SetClock(clock.Function());
    tunnel->ConnectResult().connect(
        [this](EPelqConnectionError c) { connectResults.push_back(c); });
    TPelqConnectionConfig config;
    config.type = ePelqConnectionHttp;
    config.server = peer.Url();
    tunnel->Open(config, loop.Post());
    opened.push_back(tunnel);
    ASSERT_TRUE(loop.RunUntil([&] { return !connectResults.empty(); }));

    peer.Mode(CTunnelFaultPeer::eDrop);
    std::vector<int> outcomes;
    tunnel->SendPackage(Request(L"M", 1),
                        [&](const TUplinkPelqPackage& p) { outcomes.push_back(p.type); });
    ASSERT_TRUE(PollUntil([&] { return PostsCarrying(peer, 1) >= 1; }));
    clock.Advance(IPelqConnection::kRequestTimeout);
    ASSERT_TRUE(loop.RunUntil([&] { return !outcomes.empty(); }));
    EXPECT_EQ(outcomes, std::vector<int>{eUplinkTimeOut});

    const std::size_t before = PostsCarrying(peer, 1);
    peer.Mode(CTunnelFaultPeer::eAnswer);
    tunnel->SendPackage(Request(L"S", 2), nullptr);
    ASSERT_TRUE(PollUntil([&] { return PostsCarrying(peer, 2) >= 1; }));
    EXPECT_EQ(PostsCarrying(peer, 1), before);
}

TEST_F(HttpTunnelThreaded, AfterAParseFailureASendGetsFailedAtOnce) {
    CServicePeer peer(R"({"tunnel_statuses": [200, "no_trailer"]})");
    auto tunnel = Open(peer.TunnelUrl());
    std::vector<EPelqConnectionError> failures;
    tunnel->Failed().connect([&](EPelqConnectionError c) { failures.push_back(c); });
    ASSERT_TRUE(loop.RunUntil([&] { return !connectResults.empty(); }));
    tunnel->SendPackage(Request(L"M", 5), nullptr);
    ASSERT_TRUE(loop.RunUntil([&] { return !failures.empty(); }));
    std::vector<int> outcomes;
    tunnel->SendPackage(Request(L"S", 6),
                        [&](const TUplinkPelqPackage& p) { outcomes.push_back(p.type); });
    ASSERT_TRUE(loop.RunUntil([&] { return !outcomes.empty(); }));
    EXPECT_EQ(outcomes, std::vector<int>{eUplinkFailed});
}

// A credential that would break the cookie line is not dropped silently: the tunnel does not
// open, and nothing goes out without it.
TEST_F(HttpTunnelThreaded, ACredentialThatCannotBeSentFailsTheConnect) {
    CTunnelFaultPeer peer;
    auto tunnel = CHttpPelqConnection::Create(L"");
    tunnel->SetWaiter(waiter);
    tunnel->SetClock(waiter->Clock());
    tunnel->ConnectResult().connect(
        [this](EPelqConnectionError c) { connectResults.push_back(c); });
    TPelqConnectionConfig config;
    config.type = ePelqConnectionHttp;
    config.server = peer.Url();
    config.credential = L"cred\r\nX-Injected: 1";
    tunnel->Open(config, loop.Post());
    opened.push_back(tunnel);
    ASSERT_TRUE(loop.RunUntil([&] { return !connectResults.empty(); }));
    EXPECT_EQ(connectResults[0], ePelqConnectFailed);
    ASSERT_TRUE(PollUntil([&] { return tunnel->HasEnded(); }));
    EXPECT_TRUE(peer.Requests().empty());
}

// The proxy setting changes on the business thread while the tunnel thread reads it for every
// POST (the thread sanitizer run is what would catch an unguarded copy).
TEST_F(HttpTunnelThreaded, ChangingTheProxyWhileTheTunnelRunsIsSafe) {
    CTunnelFaultPeer peer;
    auto tunnel = Open(peer.Url());
    ASSERT_TRUE(loop.RunUntil([&] { return !connectResults.empty(); }));
    for (int i = 0; i < 50; ++i) {
        TProxySetting proxy;
        proxy.m_useFlag = 0;  // kept off: only the reading is exercised
        proxy.m_host = L"proxy-" + std::to_wstring(i) + L".test";
        proxy.m_port = 3128 + i;
        tunnel->SetProxy(proxy);
        tunnel->SendPackage(Request(L"M", i + 1), nullptr);
        EXPECT_EQ(tunnel->ProxyServer(), proxy.m_host);
        EXPECT_FALSE(tunnel->ConnectionId().empty());
    }
    ASSERT_TRUE(PollUntil([&] { return PostsCarrying(peer, 50) >= 1; }));
}

// A reply past the tunnel's cap cannot be read, and sending its request again would only bring
// it back: the request fails at once, carried by one POST only, and the tunnel fails as it does
// on any reply it cannot frame; requests queued behind it fail with it.
TEST_F(HttpTunnelThreaded, AReplyPastTheCapFailsAtOnceAndIsNeverSentAgain) {
    for (const auto mode :
         {CTunnelFaultPeer::eOversized, CTunnelFaultPeer::eOversizedUnannounced}) {
        SCOPED_TRACE(mode == CTunnelFaultPeer::eOversized ? "announced" : "unannounced");
        CTunnelFaultPeer peer;
        qzsys::http::THttpLimits post = CHttpPelqConnection::DefaultPostLimits();
        post.m_maxResponseBytes = CTunnelFaultPeer::kOversizedBody / 2;
        auto tunnel = Open(peer.Url(), qzsys::http::THttpLimits{}, post);
        std::vector<EPelqConnectionError> failures;
        tunnel->Failed().connect([&](EPelqConnectionError c) { failures.push_back(c); });
        ASSERT_TRUE(loop.RunUntil([&] { return !connectResults.empty(); }));
        ASSERT_EQ(connectResults.back(), ePelqConnectionSuccess);

        peer.Mode(mode);
        std::vector<int> outcomes;
        tunnel->SendPackage(Request(L"M", 1),
                            [&](const TUplinkPelqPackage& p) { outcomes.push_back(p.type); });
        ASSERT_TRUE(loop.RunUntil([&] { return !failures.empty(); }));
        EXPECT_EQ(outcomes, std::vector<int>{eUplinkFailed});
        EXPECT_EQ(failures, std::vector<EPelqConnectionError>{ePelqParseFailed});
        tunnel->Abort();
        tunnel->Join();
        loop.RunQueued();
        EXPECT_EQ(PostsCarrying(peer, 1), 1u);
        EXPECT_EQ(outcomes.size(), 1u);
        connectResults.clear();
    }
}

// Every reply brings 20 MiB of server requests (as wide text) and the business thread runs
// nothing: the tunnel posts nothing more, not even a message it was given, until that thread has
// worked them down; then the message goes out.
TEST_F(HttpTunnelThreaded, NoPostGoesOutWhileTheBusinessThreadLagsBehindTheReplies) {
    CTunnelFaultPeer peer;
    peer.Mode(CTunnelFaultPeer::eFlood);
    auto tunnel = Open(peer.Url());
    int delivered = 0;
    tunnel->Downlink().connect([&](const TDownlinkPelqPackage&) { ++delivered; });
    ASSERT_TRUE(PollUntil([&] { return tunnel->HeldBytes() >= IPelqConnection::kMaxHeldBytes; }));
    // A message to send wakes the tunnel, and still nothing goes out.
    tunnel->SendPackage(Request(L"M", 1), nullptr);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(peer.Requests().size(), 1u);
    EXPECT_LE(tunnel->HeldBytes(), IPelqConnection::kMaxHeldBytes + 25u * 1024 * 1024);
    ASSERT_TRUE(loop.RunUntil([&] { return peer.Requests().size() >= 2; }));
    EXPECT_GE(delivered, 1);
    EXPECT_EQ(connectResults, std::vector<EPelqConnectionError>{ePelqConnectionSuccess});
    peer.Mode(CTunnelFaultPeer::eAnswer);
}

// Quitting never waits on a name server: the stack goes at once while its tunnel's POST is still
// looking up the server's name, and the tunnel's thread ends with it.
TEST(PelqStackThreaded, DestroyingTheStackDoesNotWaitForATunnelsNameLookup) {
    auto& names = talvex::testing::CHeldSystemLookup::Instance();
    names.Hold();
    CBusinessLoop loop;
    auto stack = std::make_unique<CPelqStack>(loop.Post());
    stack->SetTunnelWaiter(std::make_shared<CVirtualWaiter>());
    TPelqConnectionConfig tunnel;
    tunnel.type = ePelqConnectionHttp;
    tunnel.server = L"http://tunnel.held.test:9/tunnel";
    stack->ConnectServer(tunnel, nullptr);
    ASSERT_TRUE(names.WaitBlocked());
    const auto start = std::chrono::steady_clock::now();
    stack.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    names.Release();
    loop.RunQueued();
}
