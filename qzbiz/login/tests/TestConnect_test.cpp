// The network test against loopback stand-ins of the navigation and test
// addresses, direct and through tinyproxy with Basic authentication.
#include <fstream>
#include <sstream>

#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/login/TestConnectManager.h"
#include "qzbiz/login/tests/PeripheryResponder.h"

namespace periphery_test {
namespace {

// A queue that only keeps what the flow asks of it, so a test can hand back
// any outcome (a time-out, which the real queue never produces).
class CFakeFactory : public qzprotocol::CWebRequestFactory {
public:
    // Every setter reports success and Request only notes its arguments, so a run stands still
    // until the test calls Complete.
    struct CFakeRequest : qzprotocol::IWebRequest {
        Callback callback;
        std::wstring url;
        int method = -1;
        int proxyCalls = 0;
        // Stays -1 until SetProxy is called, which lets a test tell "no proxy set" from proxy type
        // 0.
        long proxyType = -1;
        std::wstring proxyHost;
        // Port, user and password are dropped; tests over this fake can check only the number of
        // calls, the type and the host.
        void SetProxy(qzsys::comm::EProxytype type, const std::wstring& host, unsigned short,
                      const std::wstring&, const std::wstring&) override {
            ++proxyCalls;
            proxyType = type;
            proxyHost = host;
        }
        std::wstring GetIdentityID() override { return L"fake"; }
        bool AddRequestHeader(const std::wstring&, const std::wstring&) override { return true; }
        void SetBoundaryName(const std::wstring&) override {}
        bool SetPostMessageBody(const std::wstring&, const std::wstring&) override { return true; }
        bool SetPostBinaryBody(const std::string&, const std::wstring&) override { return true; }
        bool SetUploadFile(const std::wstring&, const std::wstring&, const std::string&,
                           unsigned long, const std::wstring&) override {
            return true;
        }
        bool Request(const std::wstring& u, qzsys::comm::ERequestMethodType m) override {
            url = u;
            method = m;
            return true;
        }
    };
    std::shared_ptr<qzprotocol::IWebRequest> CreateWebRequest(Callback callback,
                                                              qzprotocol::EWebResponseCategory,
                                                              bool, bool) override {
        auto request = std::make_shared<CFakeRequest>();
        request->callback = std::move(callback);
        // Shared ownership keeps the request and its callback alive after the flow has let go of
        // it, so a stopped run can still be answered. The index is the order of creation.
        made.push_back(request);
        return request;
    }
    // Runs the callback before returning, so reports are there at once and no draining is needed.
    // Answering a navigation request can make the flow create the next one and grow made
    // meanwhile; the callback sits in the request object, not in the vector, and is not moved. An
    // index not yet created throws.
    void Complete(size_t i, int kind, int status, const std::wstring& text = {}) {
        qzprotocol::THttpResponseResult result;
        result.m_result = kind;
        result.m_statusCode = status;
        result.m_text = text;
        made.at(i)->callback(result);
    }
    std::vector<std::shared_ptr<CFakeRequest>> made;
};

// Runs the shared flow over the real queue unless a test swaps in the fake. Configuration, queue
// and flow belong to the framework, so whatever a test changes has to be undone in TearDown.
class TestConnectTest : public CPeripheryTest {
protected:
    void SetUp() override {
        CPeripheryTest::SetUp();
        if (HasFatalFailure()) return;
        CGlobalConfigManager& global = CFramework::Instance().GetGlobalConfigManager();
        // Copied before a test calls Point, which replaces the configuration for the whole
        // process.
        savedLocal_ = global.GetLocalConfiguration();
        if (!global.GetWebRequestFactory().IsInitialized()) {
            ASSERT_TRUE(global.GetWebRequestFactory().Initialize());
            startedQueue_ = true;
        }
        slot_ = flow().GetProgressSignal().connect([this](_QzTestProxyInfo info) {
            reports_ += "(" + std::to_string(info.step) + "," + std::to_string(info.result) + ")";
        });
    }
    void TearDown() override {
        slot_.disconnect();
        flow().StopFlow();
        // A fake queue is a local of the test body and no longer exists here, so the flow must
        // drop its pointer before another test starts a run.
        flow().SetWebRequestFactory(nullptr);
        flow().UseProxy(qzprotocol::TProxySetting());
        CGlobalConfigManager& global = CFramework::Instance().GetGlobalConfigManager();
        if (startedQueue_) global.GetWebRequestFactory().UnInitialize();
        global.GetLocalConfiguration() = savedLocal_;
        CPeripheryTest::TearDown();
    }
    static CTestConnectFlow& flow() {
        return CFramework::Instance().GetGlobalConfigManager().GetTestConnectManager().GetFlow();
    }
    // Both addresses are replaced together. An empty test address is enough for a run that is
    // meant to fail at navigation, since it is never asked for.
    void Point(const std::wstring& nav, const std::wstring& test) {
        CFramework::Instance().GetGlobalConfigManager().GetLocalConfiguration().Load(
            L"<ImpsConfiguration><AppSettings><NavigatorUrl>" + nav +
                L"</NavigatorUrl><TestConnectionUrl>" + test +
                L"</TestConnectionUrl></AppSettings></ImpsConfiguration>",
            L"");
    }
    // Runs one test to its end and gives its reports.
    std::string RunToEnd() {
        reports_.clear();
        EXPECT_TRUE(flow().StartFlow());
        EXPECT_TRUE(Drain([&] { return flow().GetState() == CTestConnectFlow::kIdle; }));
        // Anything still queued when the state turns idle is delivered before reports_ is read.
        main_.Drain();
        return reports_;
    }

    CLocalConfiguration savedLocal_;
    bool startedQueue_ = false;
    boost::signals2::connection slot_;
    std::string reports_;
};

// Pairs of (step,result): navigation starts and succeeds, the test address starts and succeeds,
// then step 4 gives the result of the whole run.
constexpr char kSuccess[] = "(2,0)(2,1)(3,0)(3,1)(4,1)";

TEST_F(TestConnectTest, ADirectRunPostsTheNavigationBodyAndGetsTheTestAddress) {
    Point(responder_->Http("/nav/ok"), responder_->Https("/tc/ok"));
    EXPECT_EQ(RunToEnd(), kSuccess);
    // Requests are taken in the order they arrived, so navigation has to be read before the test
    // address.
    TSeen nav = responder_->Next();
    EXPECT_EQ(nav.Py("r['m'], r['p'], r['tls'], r['h']['content-type']"),
              "('POST', '/nav/ok', 0, 'text/xml')");
    // The body arrives as hex and is parsed, so spacing and quoting do not matter. The attributes
    // are compared as printed dicts, so their order does, and the last list fixes the order of the
    // child elements.
    EXPECT_EQ(nav.Py("(lambda e: (e.tag, e.find('user').attrib, e.find('client').attrib, "
                     "e.find('servers').attrib, [c.tag for c in e]))(__import__('xml.etree."
                     "ElementTree').etree.ElementTree.fromstring(bytes.fromhex(r['b'])))"),
              "('config', {'mobile-no': '13800138000'}, {'type': 'PC', 'version': '4.0.0000', "
              "'platform': 'W6.0'}, {'version': '0'}, ['user', 'client', 'servers'])");
    TSeen test = responder_->Next();
    EXPECT_EQ(test.Py("r['m'], r['p'], r['tls'], r['h'].get('pragma'), "
                      "r['h'].get('proxy-connection')"),
              "('GET', '/tc/ok', 1, 'no-cache', 'Keep-Alive')");
}

TEST_F(TestConnectTest, EveryFailureEndsIdleWithItsReport) {
    struct Case {
        std::wstring nav, test;
        const char* reports;
    };
    const std::wstring ok = responder_->Http("/nav/ok");
    // The first four rows fail at navigation and never reach step 3, so their test address is
    // blank. In the last four the test address fails; a 204 counts as failure there although it is
    // a 2xx status, and the two certificate cases end just like a 404.
    for (const Case& c : std::vector<Case>{
             {responder_->Http("/nav/text"), L"", "(2,0)(2,2)"},
             {responder_->Http("/nav/noservers"), L"", "(2,0)(2,2)"},
             {responder_->Http("/status/404"), L"", "(2,0)(2,2)"},
             {L"http://127.0.0.1:1/nav", L"", "(2,0)(2,2)"},
             {ok, responder_->Https("/tc/204"), "(2,0)(2,1)(3,0)(3,2)(4,2)"},
             {ok, responder_->Https("/status/404"), "(2,0)(2,1)(3,0)(3,2)(4,2)"},
             {ok, m_servers->WUrl("wrongname", "/"), "(2,0)(2,1)(3,0)(3,2)(4,2)"},
             {ok, m_servers->WUrl("selfsigned", "/"), "(2,0)(2,1)(3,0)(3,2)(4,2)"},
         }) {
        Point(c.nav, c.test);
        EXPECT_EQ(RunToEnd(), c.reports) << U8(c.nav) << " " << U8(c.test);
    }
}

TEST_F(TestConnectTest, RunsNeverMixAndATimeOutIsReported) {
    CFakeFactory fake;
    // From here a run advances only when Complete is called. The addresses below are merely
    // recorded, so nothing has to listen on them.
    flow().SetWebRequestFactory(&fake);
    Point(L"http://127.0.0.1:9/nav", L"https://127.0.0.1:9/tc");
    EXPECT_TRUE(flow().StartFlow());
    EXPECT_FALSE(flow().StartFlow()) << "one test at a time";
    EXPECT_EQ(reports_, "(2,0)");
    // A time-out has its own result, 3, where other failures give 2; both leave the flow idle.
    fake.Complete(0, qzprotocol::kWebResultTimedOut, 888);
    EXPECT_EQ(reports_, "(2,0)(2,3)");
    EXPECT_EQ(flow().GetState(), CTestConnectFlow::kIdle);

    // A stopped run's late answer is not reported as the new run's step.
    reports_.clear();
    // Request 0 was the timed-out run. This start makes request 1, the start after the stop makes
    // request 2, and the new run's test address becomes request 3.
    EXPECT_TRUE(flow().StartFlow());
    flow().StopFlow();
    EXPECT_TRUE(flow().StartFlow());
    // If the flow took this for the current run's answer, (2,2) would be reported and the new run
    // would go idle.
    fake.Complete(1, qzprotocol::kWebResultBadStatus, 500);
    EXPECT_EQ(reports_, "(2,0)(2,0)");
    EXPECT_EQ(flow().GetState(), CTestConnectFlow::kRunning);
    // A config with an empty servers element is enough to pass navigation. The flow asks for the
    // test address within this call, so request 3 exists on the next line.
    fake.Complete(2, qzprotocol::kWebResultSuccess, 200, L"<config><servers/></config>");
    fake.Complete(3, qzprotocol::kWebResultSuccess, 200);
    EXPECT_EQ(reports_, std::string("(2,0)") + kSuccess);
    EXPECT_EQ(fake.made[3]->url, L"https://127.0.0.1:9/tc");

    // The use flag and both proxy types are honoured.
    struct Case {
        int use, type;
        int calls;
        long expectType;
    };
    // SetProxy is expected once per request. Row {1,1,2,1} has the proxy on with type 1, so the
    // two requests give 2 calls and type 1; row {0,0,0,-1} gives none and the type keeps its
    // initial -1.
    for (const Case& c : std::vector<Case>{{0, 0, 0, -1}, {1, 0, 2, 0}, {1, 1, 2, 1}}) {
        qzprotocol::TProxySetting proxy;
        proxy.m_useFlag = c.use;
        proxy.m_proxyType = c.type;
        proxy.m_host = L"127.0.0.1";
        proxy.m_port = 3128;
        flow().UseProxy(proxy);
        // Requests of earlier runs stay in made, so indexes count from here: 4 for the first row,
        // then 6 and 8, as each run adds two.
        const size_t first = fake.made.size();
        ASSERT_TRUE(flow().StartFlow());
        fake.Complete(first, qzprotocol::kWebResultSuccess, 200, L"<config><servers/></config>");
        fake.Complete(first + 1, qzprotocol::kWebResultSuccess, 200);
        EXPECT_EQ(fake.made[first]->proxyCalls + fake.made[first + 1]->proxyCalls, c.calls);
        EXPECT_EQ(fake.made[first + 1]->proxyType, c.expectType);
    }
}

TEST_F(TestConnectTest, TheClientsProxyTestChecksItsArguments) {
    CFakeFactory fake;
    flow().SetWebRequestFactory(&fake);
    CTestConnectManager& manager =
        CFramework::Instance().GetGlobalConfigManager().GetTestConnectManager();
    struct Case {
        int kind;
        const wchar_t* proxy;
        int expected;
    };
    // An unfit kind, or kind 2 without any proxy text, gives -5. Text that does not split into a
    // host and a port from 1 to 65535 gives 1: no colon, no host, no port, 0, 70000 and a trailing
    // letter are all refused.
    for (const Case& c : std::vector<Case>{{2, L"", -5},
                                           {3, L"127.0.0.1:3128", -5},
                                           {0, L"", -5},
                                           {2, L"127.0.0.1", 1},
                                           {2, L":3128", 1},
                                           {2, L"127.0.0.1:", 1},
                                           {2, L"127.0.0.1:0", 1},
                                           {2, L"127.0.0.1:70000", 1},
                                           {2, L"127.0.0.1:31x", 1}}) {
        EXPECT_EQ(manager.StartTest(c.kind, c.proxy, L"u", L"p"), c.expected) << c.kind;
    }
    // The refusals come before any request is made, and they leave the flow free; otherwise the
    // next start would give 2 instead of 0.
    EXPECT_TRUE(fake.made.empty());
    EXPECT_EQ(manager.StartTest(2, L"127.0.0.1:3128", L"u", L"p"), 0);
    EXPECT_EQ(manager.StartTest(1, L"", L"", L""), 2) << "one test at a time";
    ASSERT_EQ(fake.made.size(), 1u);
    EXPECT_EQ(fake.made[0]->proxyHost, L"127.0.0.1");
    // Without this the next start would be refused as busy. Its request turns up as made[1], so
    // the fake queue is still the one in use.
    manager.DestroyFlow();
    EXPECT_EQ(manager.StartTest(1, L"", L"", L""), 0);
    EXPECT_EQ(fake.made.at(1)->proxyCalls, 0) << "no system proxy here: direct";
}

// Repeats the fixture with a responder that also runs tinyproxy. The user and password in
// ResponderArgs must match those UseTinyproxy sends, except where a test wants a refusal.
class TestConnectProxyTest : public TestConnectTest {
protected:
    std::vector<std::string> ResponderArgs() override { return {"proxy", "tcuser", "tc-secret"}; }
    void UseTinyproxy(const std::wstring& password, int type = 0) {
        qzprotocol::TProxySetting proxy;
        proxy.m_useFlag = 1;
        proxy.m_proxyType = type;
        proxy.m_host = L"127.0.0.1";
        proxy.m_port = responder_->ProxyPort();
        proxy.m_user = L"tcuser";
        proxy.m_password = password;
        flow().UseProxy(proxy);
    }
    // Reads the whole log at each call; a file that cannot be opened gives an empty string.
    std::string ProxyLog() {
        std::ifstream in(responder_->ProxyLog());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(TestConnectProxyTest, ThroughTinyproxyWithBasicAuthentication) {
    ASSERT_NE(responder_->ProxyPort(), 0);
    Point(responder_->Http("/nav/ok"), responder_->Https("/tc/ok"));
    UseTinyproxy(L"tc-secret");
    EXPECT_EQ(RunToEnd(), kSuccess);
    // Takes this run's two requests, navigation and test, off the responder so they are not
    // mistaken for a later run's.
    responder_->Next();
    responder_->Next();
    const std::string log = ProxyLog();
    EXPECT_NE(log.find("POST " + U8(responder_->Http("/nav/ok"))), std::string::npos) << log;
    EXPECT_NE(log.find("CONNECT 127.0.0.1:"), std::string::npos) << log;

    UseTinyproxy(L"tc-secret", 1);
    EXPECT_EQ(RunToEnd(), kSuccess) << "HTTP/1.0 to the proxy";
    responder_->Next();
    responder_->Next();

    UseTinyproxy(L"wrong");
    EXPECT_EQ(RunToEnd(), "(2,0)(2,2)") << "the proxy refuses bad credentials";
}

}  // namespace
}  // namespace periphery_test
