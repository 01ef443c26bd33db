// The network test against the loopback service's navigation and test addresses, directly
// and through tinyproxy with Basic authentication (its request log shows the way taken).
#include <chrono>
#include <fstream>
#include <sstream>

#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/login/TestConnectManager.h"
#include "qzbiz/login/tests/ServiceSignIn.h"

namespace service_test {
namespace {

using namespace qzbiz;

// Each pair is (step,result) in the order reported: step 2 is the navigation request, step 3 the
// test address, step 4 the run as a whole. Result 0 marks a step's start, 1 its success and 2 its
// failure; step 4 comes with a final result only.
constexpr char kSuccess[] = "(2,0)(2,1)(3,0)(3,1)(4,1)";

// The queue, the flow and the configuration belong to the framework and outlast a test, so SetUp
// remembers what it finds and TearDown restores the queue and resets the flow.
class TestConnectServiceThreaded : public CServiceSignInTest {
protected:
    void SetUp() override {
        CServiceSignInTest::SetUp();
        // An ASSERT that fails in the base SetUp leaves only that function, so the check is needed
        // to stop here as well.
        if (HasFatalFailure()) return;
        auto& queue = Global().GetWebRequestFactory();
        if (!queue.IsInitialized()) {
            ASSERT_TRUE(queue.Initialize());
            // Remembers that this fixture started the queue, so TearDown leaves a queue that was
            // already running alone.
            startedQueue_ = true;
        }
        timeout_ = queue.GetRequestTimeout();
        slot_ = Flow().GetProgressSignal().connect([this](_QzTestProxyInfo info) {
            reports_ += "(" + std::to_string(info.step) + "," + std::to_string(info.result) + ")";
        });
    }
    void TearDown() override {
        // The slot writes to this fixture's reports_, so it goes first; a report made while the
        // flow stops or a held request ends then reaches nobody.
        slot_.disconnect();
        Flow().StopFlow();
        Flow().UseProxy(qzprotocol::TProxySetting());
        // A request still held by the service ends with it; none may outlive the queue's user.
        auto& queue = Global().GetWebRequestFactory();
        // Cuts short a request still held at the service so the wait for a count of zero can
        // finish; the saved limit returns only after that wait.
        queue.SetRequestTimeout(std::chrono::milliseconds(200));
        EXPECT_TRUE(RunUntil([&] { return queue.GetRegisteredCount() == 0; }));
        queue.SetRequestTimeout(timeout_);
        if (startedQueue_) queue.UnInitialize();
        CServiceSignInTest::TearDown();
    }
    static CTestConnectFlow& Flow() { return Global().GetTestConnectManager().GetFlow(); }
    // Loads a whole new configuration in which only the test address varies. The addresses go into
    // the XML as they are, so they must hold no & or <.
    void PointTestAddressAt(const std::string& url) {
        const auto w = &CLoginService::Wide;
        Global().GetLocalConfiguration().Load(
            L"<ImpsConfiguration><AppSettings><NavigatorUrl>" + w(service_.NavigationUrl()) +
                L"</NavigatorUrl><TestConnectionUrl>" + w(url) +
                L"</TestConnectionUrl></AppSettings></ImpsConfiguration>",
            L"");
    }
    // Gives the reports of one complete run. They are read after Settle(5), not as soon as the
    // state turns idle, and clearing first keeps an earlier run's pairs out.
    std::string RunToEnd() {
        reports_.clear();
        EXPECT_TRUE(Flow().StartFlow());
        EXPECT_TRUE(RunUntil([&] { return Flow().GetState() == CTestConnectFlow::kIdle; }));
        Settle(5);
        return reports_;
    }
    void UseProxy(int port, const std::wstring& password, int type) {
        qzprotocol::TProxySetting proxy;
        proxy.m_useFlag = 1;
        proxy.m_proxyType = type;
        proxy.m_host = L"127.0.0.1";
        proxy.m_port = static_cast<unsigned short>(port);
        proxy.m_user = L"tcuser";
        proxy.m_password = password;
        Flow().UseProxy(proxy);
    }

    bool startedQueue_ = false;
    std::chrono::milliseconds timeout_{0};
    boost::signals2::connection slot_;
    std::string reports_;
};

TEST_F(TestConnectServiceThreaded, ADirectRunReachesBothAddresses) {
    EXPECT_EQ(RunToEnd(), kSuccess);
    EXPECT_EQ(FromLast("nav_test_request", "r['user']"), "{'mobile-no': '13800138000'}");
    EXPECT_EQ(FromLast("test_connection", "r['endpoint'], r['pragma'], r['proxy_connection']"),
              "('https', 'no-cache', 'Keep-Alive')");
    EXPECT_TRUE(Records("nav_request").empty()) << "the test's request is not a sign-in's";
}

TEST_F(TestConnectServiceThreaded, EveryFailureIsReportedAsItsStepAndEndsIdle) {
    struct Case {
        const char* nav;
        bool wrongName;
        const char* reports;
    };
    // The first three rows fail at navigation and end without a step 3 or 4. The last passes
    // navigation and fails at the test address, which adds (3,2) and then (4,2).
    for (const Case& c : std::vector<Case>{{"not_xml", false, "(2,0)(2,2)"},
                                           {"no_servers", false, "(2,0)(2,2)"},
                                           {"404", false, "(2,0)(2,2)"},
                                           {"", true, "(2,0)(2,1)(3,0)(3,2)(4,2)"}}) {
        // An order affects one navigation request: the last row sends none and expects success
        // right after the 404 row.
        if (*c.nav) Ok(std::string("nav primary ") + c.nav);
        if (c.wrongName)
            PointTestAddressAt(
                CLoginService::Field(service_.ReadyLine(), "test_connection_wrong_name_url"));
        EXPECT_EQ(RunToEnd(), c.reports) << c.nav;
    }
    EXPECT_TRUE(Records("test_connection").empty()) << "the wrong name was refused before asking";

    Ok("account_fault test_connection 503");
    // The wrong-name address from the last row is still configured, so the good one must be put
    // back for the 503 to be what fails step 3.
    PointTestAddressAt(CLoginService::Field(service_.ReadyLine(), "test_connection_url"));
    EXPECT_EQ(RunToEnd(), "(2,0)(2,1)(3,0)(3,2)(4,2)");
}

TEST_F(TestConnectServiceThreaded, AStalledNavigationEndsAndAStoppedRunNeverMixesIn) {
    // The service holds the navigation request; the transfer limit, scaled down, ends it. The
    // web queue reports that as a request without answer (its own time-out outcome is driven
    // with a stand-in queue in TestConnect_test).
    Global().GetWebRequestFactory().SetRequestTimeout(std::chrono::milliseconds(300));
    Ok("nav primary stall");
    EXPECT_EQ(RunToEnd(), "(2,0)(2,2)");

    // A run stopped while its request is held; the next one runs to its end, and the held
    // request's late end is reported as nothing.
    Ok("nav primary stall");
    reports_.clear();
    // The first stalled run left a record too, so the wait below looks for growth, not for a first
    // entry.
    const std::size_t navs = Records("nav_test_request").size();
    ASSERT_TRUE(Flow().StartFlow());
    EXPECT_FALSE(Flow().StartFlow()) << "one test at a time";
    ASSERT_TRUE(RunUntil([&] { return Records("nav_test_request").size() > navs; }))
        << "held at the service";
    Flow().StopFlow();
    // The new run gets the normal limit, so it is not cut off. The limit is lowered again only
    // when it is idle, to end the request still held.
    Global().GetWebRequestFactory().SetRequestTimeout(timeout_);
    ASSERT_TRUE(Flow().StartFlow());
    ASSERT_TRUE(RunUntil([&] { return Flow().GetState() == CTestConnectFlow::kIdle; }));
    Global().GetWebRequestFactory().SetRequestTimeout(std::chrono::milliseconds(300));
    // Only once the held request has ended does the absence of a further report prove anything.
    ASSERT_TRUE(
        RunUntil([&] { return Global().GetWebRequestFactory().GetRegisteredCount() == 0; }));
    Settle(5);
    // The first (2,0) is the stopped run's; the rest is one full success. Neither the refused
    // second start nor the stop adds a pair.
    EXPECT_EQ(reports_, std::string("(2,0)(2,0)(2,1)(3,0)(3,1)(4,1)"));
}

TEST_F(TestConnectServiceThreaded, ThroughTinyproxyWithBasicAuthenticationOfBothTypes) {
    const std::string started = Ok("tinyproxy tcuser tc-secret");
    const int port = static_cast<int>(CLoginService::Number(started, "port"));
    const std::string logPath = CLoginService::Field(started, "log");
    ASSERT_GT(port, 0) << started;
    // Reads the file afresh on each call, so a length taken earlier can serve as the offset where
    // a later run's lines begin.
    auto log = [&] {
        std::ifstream in(logPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };

    UseProxy(port, L"tc-secret", 0);
    EXPECT_EQ(RunToEnd(), kSuccess);
    std::string text = log();
    // Plain HTTP goes through the proxy as a POST with the full address, while HTTPS asks for a
    // tunnel with CONNECT host:port, so each step leaves its own kind of line.
    EXPECT_NE(text.find("POST " + service_.NavigationUrl()), std::string::npos) << text;
    EXPECT_NE(text.find("CONNECT 127.0.0.1:" + std::to_string(service_.Port("https"))),
              std::string::npos)
        << text;

    UseProxy(port, L"tc-secret", 1);
    // The first run already logged a CONNECT, so the search has to start behind it.
    const std::size_t before = log().size();
    EXPECT_EQ(RunToEnd(), kSuccess) << "HTTP/1.0 to the proxy";
    EXPECT_NE(log().find("CONNECT 127.0.0.1:", before), std::string::npos) << "through it too";

    UseProxy(port, L"wrong", 0);
    const std::size_t navs = Records("nav_test_request").size();
    EXPECT_EQ(RunToEnd(), "(2,0)(2,2)") << "the proxy refuses bad credentials";
    EXPECT_EQ(Records("nav_test_request").size(), navs);

    // Host and port stay filled in and only the flag is 0, so it is the flag, not a blank host,
    // that keeps the proxy out.
    qzprotocol::TProxySetting off;
    off.m_useFlag = 0;
    off.m_host = L"127.0.0.1";
    off.m_port = static_cast<unsigned short>(port);
    Flow().UseProxy(off);
    const std::size_t quiet = log().size();
    EXPECT_EQ(RunToEnd(), kSuccess);
    EXPECT_EQ(log().find("POST ", quiet), std::string::npos) << "the use flag is honoured";
}

}  // namespace
}  // namespace service_test
