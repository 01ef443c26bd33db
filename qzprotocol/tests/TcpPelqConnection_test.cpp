#include "qzprotocol/TcpPelqConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <thread>

#include "qzprotocol/HttpPelqConnection.h"
#include "qzprotocol/PelqStack.h"
#include "qzprotocol/tests/BusinessLoop.h"
#include "qzprotocol/tests/FaultPeers.h"
#include "qzsys/TxtUtil.h"
#include "testing/HeldLookup.h"
#include "testing/http/LocalServers.h"
#include "testing/service/ServicePeer.h"

using namespace qzprotocol::pelq;
using talvex::testing::CBusinessLoop;
using talvex::testing::CManualClock;
using talvex::testing::CServicePeer;

namespace {

struct Outcome {
    int type;
    int status;  // -1 without a response
    std::wstring body;
    PelqResponsePtr response;
    std::thread::id thread;
};

class TcpPelqThreaded : public ::testing::Test {
protected:
    std::shared_ptr<CPelqUserAgent> Connect(CPelqStack& stack, const TPelqConnectionConfig& config,
                                            EPelqConnectionError* code = nullptr) {
        bool done = false;
        TPelqConnectionResult result;
        stack.ConnectServer(config, [&](const TPelqConnectionResult& r) {
            result = r;
            done = true;
        });
        EXPECT_TRUE(loop.RunUntil([&] { return done; }));
        if (code) *code = result.code;
        return result.agent;
    }

    TPelqConnectionConfig Direct(int port) {
        TPelqConnectionConfig c;
        c.type = ePelqConnectionTcp;
        c.server = L"127.0.0.1";
        c.port = port;
        return c;
    }

    // Sends and collects outcomes until a final one arrives.
    std::vector<Outcome> Exchange(CPelqUserAgent& agent, const std::wstring& method,
                                  const std::wstring& body = L"") {
        auto request = agent.CreatePelqRequest(method, L"pelq.test", L"100");
        if (!body.empty()) request->SetBody(body);
        auto outcomes = std::make_shared<std::vector<Outcome>>();
        agent.SendPackage(request, [outcomes](const TUplinkPelqPackage& p) {
            outcomes->push_back({p.type, p.response ? p.response->StatusCode() : -1,
                                 p.response ? p.response->GetBody() : L"", p.response,
                                 std::this_thread::get_id()});
        });
        EXPECT_TRUE(loop.RunUntil([&] {
            return !outcomes->empty() &&
                   (outcomes->back().type != eUplinkReceive || outcomes->back().status > 199);
        }));
        return *outcomes;
    }

    CBusinessLoop loop;
};

}  // namespace

TEST_F(TcpPelqThreaded, FinalProvisionalAndPartialAnswersAgainstThePeer) {
    CServicePeer peer(R"({"rules": [
        {"method": "R", "actions": [{"status": 200, "body": "done"}]},
        {"method": "S", "actions": [{"status": 100, "reason": "Trying", "body": "a"},
                                    {"status": 200, "reason": "OK", "body": "b"}]},
        {"method": "M", "actions": [{"status": 188, "body": "<r>"}, {"status": 188, "body": "x"},
                                    {"status": 200, "reason": "Fine", "body": "</r>"}]}]})");
    CPelqStack stack(loop.Post());
    auto agent = Connect(stack, Direct(peer.TcpPort()));
    ASSERT_TRUE(agent);
    EXPECT_TRUE(agent->IsConnected());

    auto direct = Exchange(*agent, L"R");
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(direct[0].type, eUplinkReceive);
    EXPECT_EQ(direct[0].status, 200);
    EXPECT_EQ(direct[0].body, L"done");
    EXPECT_EQ(direct[0].thread, std::this_thread::get_id());

    auto provisional = Exchange(*agent, L"S");
    ASSERT_EQ(provisional.size(), 2u);
    EXPECT_EQ(provisional[0].status, 100);
    EXPECT_EQ(provisional[1].status, 200);
    // The final answer merges the provisional one into an object of its own: what the business
    // thread already holds is never rewritten.
    EXPECT_NE(provisional[1].response, provisional[0].response);
    EXPECT_EQ(provisional[0].response->StatusCode(), 100);
    EXPECT_EQ(provisional[0].response->GetBody(), L"a");
    EXPECT_EQ(provisional[1].body, L"ab");
    EXPECT_EQ(provisional[1].response->ReasonPhrase(), L"OK");

    auto partial = Exchange(*agent, L"M");
    ASSERT_EQ(partial.size(), 1u);
    EXPECT_EQ(partial[0].status, 200);
    EXPECT_EQ(partial[0].body, L"<r>x</r>");
    EXPECT_EQ(partial[0].response->ReasonPhrase(), L"Fine");
    EXPECT_TRUE(partial[0].response->GetXmlBody());

    // What the peer saw: call ids from 1, CSeq 1 with the method, each request on one line.
    auto got = peer.Records("\"kind\": \"tcp_message\"");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NE(got[0].find("[\"I\", \"1\"]"), std::string::npos) << got[0];
    EXPECT_NE(got[0].find("[\"Q\", \"1 R\"]"), std::string::npos) << got[0];
    EXPECT_NE(got[2].find("[\"I\", \"3\"]"), std::string::npos) << got[2];
}

TEST_F(TcpPelqThreaded, UnansweredRequestTimesOutOnceTheClockPassesItsDeadline) {
    CServicePeer peer(R"({"default": [{"none": true}]})");
    CManualClock clock;
    CPelqStack stack(loop.Post());
    stack.SetClock(clock.Function());
    auto agent = Connect(stack, Direct(peer.TcpPort()));
    ASSERT_TRUE(agent);
    auto connection = std::static_pointer_cast<CTcpPelqConnection>(agent->Connection());

    std::vector<int> outcomes;
    agent->SendPackage(agent->CreatePelqRequest(L"O", L"x", L"1"),
                       [&](const TUplinkPelqPackage& p) { outcomes.push_back(p.type); });
    ASSERT_TRUE(peer.WaitFor([&] { return peer.Records("tcp_message").size() == 1; }));

    // Runs one check on the socket thread and waits until it is through.
    auto check = [&] {
        bool through = false;
        connection->CheckTimeoutsNow();
        connection->post([&] { loop.Post()([&] { through = true; }); });
        ASSERT_TRUE(loop.RunUntil([&] { return through; }));
    };
    clock.Advance(std::chrono::seconds(89));
    check();
    EXPECT_TRUE(outcomes.empty());
    clock.Advance(std::chrono::seconds(2));
    check();
    EXPECT_EQ(outcomes, std::vector<int>{eUplinkTimeOut});
}

TEST_F(TcpPelqThreaded, ServerRequestsArriveOnTheBusinessThreadAndAreAnswered) {
    CServicePeer peer(R"({"on_connect": [{"request": {"method": "BN", "uri": "pelq.me",
        "headers": [["I", "7"], ["Q", "1 BN"], ["F", "9"], ["N", "PresenceV4"]],
        "body": "<events/>"}}]})");
    CPelqStack stack(loop.Post());
    std::vector<TDownlinkPelqPackage> received;
    std::thread::id thread;
    std::shared_ptr<CPelqUserAgent> agent;
    stack.ConnectServer(Direct(peer.TcpPort()), [&](const TPelqConnectionResult& r) {
        agent = r.agent;
        agent->Downlink().connect([&](const TDownlinkPelqPackage& p) {
            received.push_back(p);
            thread = std::this_thread::get_id();
        });
    });
    ASSERT_TRUE(loop.RunUntil([&] { return !received.empty(); }));
    EXPECT_EQ(thread, std::this_thread::get_id());
    const auto& request = *received[0].request;
    EXPECT_EQ(request.Method(), L"BN");
    EXPECT_EQ(request.GetBody(), L"<events/>");

    agent->SendPackage(agent->CreatePelqResponse(200, L"OK", request));
    ASSERT_TRUE(peer.WaitFor([&] { return peer.Records("PELQ/4.0 200 OK").size() == 1; }));
    const auto answer = peer.Records("PELQ/4.0 200 OK")[0];
    EXPECT_NE(answer.find("[[\"F\", \"9\"], [\"I\", \"7\"], [\"Q\", \"1 BN\"]]"), std::string::npos)
        << answer;
}

TEST_F(TcpPelqThreaded, LostConnectionFailsEveryRequestBeforeTheDisconnectedSignal) {
    CServicePeer peer(R"({"rules": [{"method": "M", "actions": [{"none": true}]},
                                    {"method": "B", "actions": [{"close": true}]}]})");
    CPelqStack stack(loop.Post());
    auto agent = Connect(stack, Direct(peer.TcpPort()));
    ASSERT_TRUE(agent);
    std::vector<std::string> events;
    agent->Disconnected().connect([&](EPelqConnectionError code) {
        events.push_back("disconnected " + std::to_string(code));
    });
    auto send = [&](const wchar_t* method) {
        agent->SendPackage(agent->CreatePelqRequest(method, L"x", L"1"),
                           [&, method](const TUplinkPelqPackage& p) {
                               events.push_back(qzsys::txtutil::convert_wcs_to_utf8(method) + " " +
                                                std::to_string(p.type));
                           });
    };
    send(L"M");
    ASSERT_TRUE(peer.WaitFor([&] { return peer.Records("tcp_message").size() == 1; }));
    send(L"B");
    ASSERT_TRUE(loop.RunUntil([&] { return events.size() == 3; }));
    // B may still wait for its write to be confirmed, so the two may come in either order.
    std::sort(events.begin(), events.begin() + 2);
    EXPECT_EQ(events, (std::vector<std::string>{"B 1", "M 1", "disconnected -3"}));
    EXPECT_FALSE(agent->IsConnected());

    // A request handed to a lost connection still gets its one outcome.
    send(L"R");
    ASSERT_TRUE(loop.RunUntil([&] { return events.size() == 4; }));
    EXPECT_EQ(events.back(), "R 1");
}

TEST_F(TcpPelqThreaded, RefusedConnectAndUnknownTypeReportFailure) {
    CPelqStack stack(loop.Post());
    CServicePeer peer(R"({})");
    TPelqConnectionConfig none = Direct(peer.TcpPort());
    none.type = ePelqConnectionNone;
    EPelqConnectionError code = ePelqConnectionSuccess;
    EXPECT_FALSE(Connect(stack, none, &code));
    EXPECT_EQ(code, ePelqConnectFailed);

    // A port nobody listens on: bind one and let it go.
    int closedPort;
    {
        CServicePeer gone(R"({})");
        closedPort = gone.TcpPort();
    }
    EXPECT_FALSE(Connect(stack, Direct(closedPort), &code));
    EXPECT_EQ(code, ePelqConnectFailed);
}

// The write path without a socket: the stream's commands are the test's own.
class TcpPelqUnitTest : public ::testing::Test {
protected:
    void SetUp() override {
        connection = CTcpPelqConnection::Create();
        SetUp2();
    }
    // Opens `connection` on a faked stream, connected.
    void SetUp2(PelqPostFunction post = nullptr) {
        closed = false;
        written.clear();
        connection->Open(TPelqConnectionConfig{}, post ? post : loop.Post());
        connection->setWriteCmd(std::make_shared<qzsys::proactor::CStreamBase::WriteCmd>(
            [this](const std::string& b) { written.push_back(FirstLine(b)); }));
        connection->setPostCmd(std::make_shared<qzsys::proactor::CStreamBase::PostCmd>(
            [](std::function<void()> f) { f(); }));
        connection->setTimerCmd(
            std::make_shared<qzsys::proactor::CStreamBase::TimerCmd>([](int) {}));
        connection->setCloseCmd(
            std::make_shared<qzsys::proactor::CStreamBase::CloseCmd>([this] { closed = true; }));
        connection->handle_connect();
        loop.RunQueued();
    }
    static std::string FirstLine(const std::string& bytes) {
        return bytes.substr(0, bytes.find('\r'));
    }
    PelqRequestPtr Request(const wchar_t* method, int callId) {
        auto r = std::make_shared<CPelqRequest>(method, L"x");
        r->AddHeader(std::make_shared<CPelqCallIdHeader>(callId));
        return r;
    }
    void Send(const wchar_t* method, int callId) {
        connection->SendPackage(Request(method, callId),
                                [this, method](const TUplinkPelqPackage& p) {
                                    events.push_back(qzsys::txtutil::convert_wcs_to_utf8(method) +
                                                     " " + std::to_string(p.type));
                                });
    }

    CBusinessLoop loop;
    std::shared_ptr<CTcpPelqConnection> connection;
    std::vector<std::string> written;
    std::vector<std::string> events;
    bool closed = false;
};

TEST_F(TcpPelqUnitTest, OneWriteInFlightAndResponsesGoFirst) {
    Send(L"M", 1);
    Send(L"S", 2);
    auto request = Request(L"N", 9);
    connection->SendPackage(std::make_shared<CPelqResponse>(200, L"OK"));
    ASSERT_EQ(written, std::vector<std::string>{"M x PELQ/4.0"});
    connection->handle_write();
    connection->handle_write();
    connection->handle_write();
    EXPECT_EQ(written,
              (std::vector<std::string>{"M x PELQ/4.0", "PELQ/4.0 200 OK", "S x PELQ/4.0"}));
}

TEST_F(TcpPelqUnitTest, WriteFailureFailsInFlightAndQueuedThenSignals) {
    connection->Failed().connect(
        [&](EPelqConnectionError code) { events.push_back("failed " + std::to_string(code)); });
    Send(L"M", 1);
    Send(L"S", 2);
    Send(L"O", 3);
    connection->handle_write_fail(boost::asio::error::connection_reset);
    loop.RunQueued();
    EXPECT_EQ(events, (std::vector<std::string>{"M 1", "S 1", "O 1", "failed -2"}));

    // A Failed callback that disconnects again reports nothing twice.
    connection->Disconnect();
    loop.RunQueued();
    EXPECT_EQ(events.size(), 4u);

    // Sends on the failed stream, or on one whose commands are gone, still get their outcome.
    Send(L"A", 4);
    connection->setPostCmd(nullptr);
    Send(L"B", 5);
    loop.RunQueued();
    EXPECT_EQ(events, (std::vector<std::string>{"M 1", "S 1", "O 1", "failed -2", "A 1", "B 1"}));
}

TEST_F(TcpPelqUnitTest, ParseErrorFailsLikeALostConnection) {
    connection->Failed().connect(
        [&](EPelqConnectionError code) { events.push_back("failed " + std::to_string(code)); });
    Send(L"M", 1);
    connection->handle_write();
    connection->handle_read("PELQ/4.0 200 OK\r\nL: -4\r\n\r\n");
    loop.RunQueued();
    EXPECT_EQ(events, (std::vector<std::string>{"M 1", "failed -5"}));
}

namespace {

std::string Answer(int status, int callId, const std::string& body) {
    return "PELQ/4.0 " + std::to_string(status) + " R\r\nI: " + std::to_string(callId) +
           "\r\nL: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

// The provisional and the final answer in one read, while the business thread is busy: the
// provisional object it is handed must still say what arrived first when it gets to it.
TEST_F(TcpPelqUnitTest, AProvisionalAnswerIsNeverRewrittenByTheFinalOne) {
    std::vector<PelqResponsePtr> got;
    std::vector<std::pair<int, std::wstring>> seen;
    connection->SendPackage(Request(L"S", 1), [&](const TUplinkPelqPackage& p) {
        got.push_back(p.response);
        seen.emplace_back(p.response->StatusCode(), p.response->GetBody());
    });
    connection->handle_write();
    connection->handle_read(Answer(100, 1, "a") + Answer(200, 1, "b"));
    loop.RunQueued();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::wstring>>{{100, L"a"}, {200, L"ab"}}));
    EXPECT_NE(got[0], got[1]);
    EXPECT_EQ(got[0]->StatusCode(), 100);
    EXPECT_EQ(got[0]->GetBody(), L"a");
}

TEST_F(TcpPelqUnitTest, AnAnswerReadBeforeTheWriteCompletesFindsItsRequest) {
    // The socket thread may read the peer's answer before it handles the completion of the
    // write that carried the request: the answer still belongs to that request.
    CManualClock clock;
    connection = CTcpPelqConnection::Create();
    connection->SetClock(clock.Function());
    SetUp2();
    Send(L"M", 1);
    Send(L"S", 2);
    connection->handle_read(Answer(200, 1, "a"));
    loop.RunQueued();
    EXPECT_EQ(events, std::vector<std::string>{"M 2"});
    connection->handle_write();  // M's write completes after its answer; S goes out
    // S's deadline runs from the start of its write, whether or not its completion is seen.
    clock.Advance(CTcpPelqConnection::kRequestTimeout + std::chrono::seconds(1));
    connection->CheckTimeoutsNow();
    loop.RunQueued();
    EXPECT_EQ(events, (std::vector<std::string>{"M 2", "S 0"}));
}

TEST_F(TcpPelqUnitTest, PartsBeyondTheMessageLimitFailTheStream) {
    connection->Failed().connect(
        [&](EPelqConnectionError code) { events.push_back("failed " + std::to_string(code)); });
    Send(L"M", 1);
    connection->handle_write();
    const std::string part(4 * 1024 * 1024, 'x');
    for (int i = 0; i < 4; ++i) connection->handle_read(Answer(188, 1, part));
    loop.RunQueued();
    EXPECT_TRUE(events.empty());  // exactly 16 MiB: still one answer
    connection->handle_read(Answer(188, 1, "y"));
    loop.RunQueued();
    EXPECT_EQ(events, (std::vector<std::string>{"M 1", "failed -5"}));
}

// Provisional answers move the deadline, but not past the longest a request may stay open.
TEST_F(TcpPelqUnitTest, ProvisionalAnswersCannotKeepARequestOpenForever) {
    CManualClock clock;
    connection = CTcpPelqConnection::Create();
    connection->SetClock(clock.Function());
    SetUp2();
    Send(L"M", 1);
    connection->handle_write();
    const auto step = std::chrono::seconds(80);
    int answers = 0;
    for (auto spent = std::chrono::seconds(0); spent < IPelqConnection::kMaxRequestOpen;
         spent += step) {
        clock.Advance(step);
        connection->handle_read(Answer(188, 1, "p"));
        connection->CheckTimeoutsNow();
        loop.RunQueued();
        ++answers;
        if (!events.empty()) break;
    }
    // 188 every 80 s would restart the 90 s deadline each time; it ends at the bound.
    EXPECT_EQ(events, (std::vector<std::string>{"M 0"}));
    EXPECT_LE(answers * step, IPelqConnection::kMaxRequestOpen + step);
}

// The peer reads nothing: the write never completes, and after the stall limit the connection
// fails like a write error instead of holding every request behind it.
TEST_F(TcpPelqUnitTest, AWriteThatNeverCompletesFailsAfterTheStallLimit) {
    CManualClock clock;
    connection = CTcpPelqConnection::Create();
    connection->SetClock(clock.Function());
    SetUp2();
    connection->Failed().connect(
        [&](EPelqConnectionError code) { events.push_back("failed " + std::to_string(code)); });
    Send(L"M", 1);
    Send(L"S", 2);
    clock.Advance(CTcpPelqConnection::kWriteStallLimit - std::chrono::seconds(1));
    connection->CheckTimeoutsNow();
    loop.RunQueued();
    EXPECT_TRUE(events.empty());
    clock.Advance(std::chrono::seconds(1));
    connection->CheckTimeoutsNow();
    loop.RunQueued();
    EXPECT_EQ(events, (std::vector<std::string>{"M 1", "S 1", "failed -2"}));
    EXPECT_TRUE(closed);
}

namespace {

// Exposes the connection mutex so a post function can tell whether it is held.
class CProbedConnection : public CTcpPelqConnection {
public:
    using IPelqConnection::m_mutex;
};

}  // namespace

TEST_F(TcpPelqUnitTest, OutcomesArePostedWithTheConnectionMutexReleased) {
    CManualClock clock;
    auto probe = std::make_shared<CProbedConnection>();
    connection = probe;
    connection->SetClock(clock.Function());
    int heldWhilePosting = 0;
    auto post = loop.Post();
    std::weak_ptr<CProbedConnection> weak = probe;
    SetUp2([&, post, weak](std::function<void()> f) {
        if (auto p = weak.lock()) {
            if (p->m_mutex.try_lock())
                p->m_mutex.unlock();
            else
                ++heldWhilePosting;
        }
        post(std::move(f));
    });
    // A time-out, a request the writer refuses, and a send on a failed stream.
    Send(L"M", 1);
    connection->handle_write();
    auto refused = Request(L"S", 2);
    refused->AddHeader(std::make_shared<CPelqHeader>(L"T", L"a\r\nb"));
    connection->SendPackage(refused, [&](const TUplinkPelqPackage& p) {
        events.push_back("S " + std::to_string(p.type));
    });
    clock.Advance(IPelqConnection::kRequestTimeout);
    connection->CheckTimeoutsNow();
    connection->handle_write_fail(boost::asio::error::connection_reset);
    Send(L"O", 3);
    loop.RunQueued();
    EXPECT_EQ(events, (std::vector<std::string>{"S 1", "M 0", "O 1"}));
    EXPECT_EQ(heldWhilePosting, 0);
}

TEST(TcpPelqConnect, ConnectRequestCarriesBasicAuthorisation) {
    TProxySetting proxy;
    proxy.m_useFlag = 1;
    proxy.m_user = L"u";
    proxy.m_password = L"";
    EXPECT_EQ(CTcpPelqConnection::BuildConnectRequest(proxy, L"pelq.test", L"8080"),
              "CONNECT pelq.test:8080 HTTP/1.1\r\nHost: pelq.test\r\nContent-Length: 0\r\n"
              "Proxy-Connection: Keep-Alive\r\nPragma: no-cache\r\n"
              "Proxy-Authorization: Basic dTo=\r\n\r\n");
    proxy.m_user.clear();
    proxy.m_proxyType = 1;
    EXPECT_EQ(CTcpPelqConnection::BuildConnectRequest(proxy, L"h", L"1"),
              "CONNECT h:1 HTTP/1.0\r\nHost: h\r\nContent-Length: 0\r\n"
              "Proxy-Connection: Keep-Alive\r\nPragma: no-cache\r\n\r\n");
    // Nothing that could end a line early, and no proxy kind we do not speak.
    EXPECT_EQ(CTcpPelqConnection::BuildConnectRequest(proxy, L"h\r\nX: y", L"1"), "");
    proxy.m_proxyType = 2;
    EXPECT_EQ(CTcpPelqConnection::BuildConnectRequest(proxy, L"h", L"1"), "");
}

class TcpPelqProxyTest : public TcpPelqThreaded {
protected:
    static void SetUpTestSuite() { servers = new talvex::testing::CLocalServers(); }
    static void TearDownTestSuite() {
        delete servers;
        servers = nullptr;
    }
    TProxySetting Proxy(const std::string& password) {
        TProxySetting p;
        p.m_useFlag = 1;
        p.m_host = L"127.0.0.1";
        p.m_port = servers->Port("proxy");
        const std::string user = servers->Get("proxy_user");
        p.m_user = qzsys::txtutil::convert_utf8_to_wcs(user);
        p.m_password = qzsys::txtutil::convert_utf8_to_wcs(password);
        return p;
    }
    static talvex::testing::CLocalServers* servers;
};
talvex::testing::CLocalServers* TcpPelqProxyTest::servers = nullptr;

TEST_F(TcpPelqProxyTest, ExchangesThroughTheProxyAndA407FailsTheConnect) {
    CServicePeer peer(R"({"default": [{"status": 200, "body": "via proxy"}]})");
    CPelqStack stack(loop.Post());
    TPelqConnectionConfig config = Direct(peer.TcpPort());
    config.proxy = Proxy(servers->Get("proxy_password"));
    auto agent = Connect(stack, config);
    ASSERT_TRUE(agent);
    auto answer = Exchange(*agent, L"R");
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].body, L"via proxy");

    config.proxy = Proxy("wrong");
    EPelqConnectionError code = ePelqConnectionSuccess;
    EXPECT_FALSE(Connect(stack, config, &code));
    EXPECT_EQ(code, ePelqConnectFailed);
}

TEST_F(TcpPelqProxyTest, DeferredConnectReportsTheProxyFirstThenTheTarget) {
    CServicePeer peer(R"({"default": [{"status": 200, "body": "later"}]})");
    CPelqStack stack(loop.Post());
    bool done = false;
    TPelqConnectionResult result;
    stack.ConnectProxy(
        Proxy(servers->Get("proxy_password")),
        [&](const TPelqConnectionResult& r) {
            result = r;
            done = true;
        },
        true);
    ASSERT_TRUE(loop.RunUntil([&] { return done; }));
    ASSERT_EQ(result.code, ePelqConnectionSuccess);
    EXPECT_FALSE(result.agent->IsConnected());

    int remote = 1;
    result.agent->ConnectRemoteServer(L"127.0.0.1", std::to_wstring(peer.TcpPort()),
                                      [&](EPelqConnectionError c) { remote = c; });
    ASSERT_TRUE(loop.RunUntil([&] { return remote != 1; }));
    EXPECT_EQ(remote, ePelqConnectionSuccess);
    auto answer = Exchange(*result.agent, L"S");
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].body, L"later");
}

namespace {

// Tunnel timings without the waiting: a timed wait returns at once, an untimed one waits to be
// woken.
class CInstantWaiter : public ITunnelWaiter {
public:
    PelqClock::time_point Now() override { return PelqClock::now(); }
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   PelqClock::time_point until, const std::function<bool()>& wake) override {
        if (until == PelqClock::time_point::max()) cv.wait(lock, wake);
    }
};

// One round of a stack's life: TCP connections with a request each (some connects still under
// way when it goes), a connected tunnel, and a tunnel whose connect fails.
void StackRound(int round, int tcpPort, const std::wstring& tunnelUrl, int deadHttpPort,
                std::size_t threadsBefore = 0) {
    CBusinessLoop loop;
    auto stack = std::make_unique<CPelqStack>(loop.Post());
    stack->SetTunnelWaiter(std::make_shared<CInstantWaiter>());
    std::vector<std::shared_ptr<CPelqUserAgent>> agents;
    int results = 0;
    TPelqConnectionConfig c;
    c.server = L"127.0.0.1";
    c.port = tcpPort;
    for (int i = 0; i < 3; ++i)
        stack->ConnectServer(c, [&](const TPelqConnectionResult& r) {
            ++results;
            if (r.agent) {
                r.agent->SendPackage(r.agent->CreatePelqRequest(L"M", L"x", L"1"), nullptr);
                agents.push_back(r.agent);
            }
        });
    TPelqConnectionConfig tunnel;
    tunnel.type = ePelqConnectionHttp;
    tunnel.server = tunnelUrl;
    stack->ConnectServer(tunnel, [&](const TPelqConnectionResult& r) {
        ++results;
        if (r.agent) agents.push_back(r.agent);
    });
    tunnel.server = L"http://127.0.0.1:" + std::to_wstring(deadHttpPort) + L"/tunnel";
    stack->ConnectServer(tunnel, [&](const TPelqConnectionResult&) { ++results; });
    // Leave some connects under way on odd rounds.
    if (round % 2 == 0) {
        ASSERT_TRUE(loop.RunUntil([&] { return results == 5; }));
        EXPECT_EQ(agents.size(), 4u);
    }
    stack.reset();
    // Gone with the stack, though its agents are still held: the proactor's thread and every
    // tunnel thread.
    // A thread that let go of its tunnel last may still be a few instructions from its exit, so
    // the count is given a moment: far less than any network limit would hold it.
    if (threadsBefore) {
        EXPECT_TRUE(
            talvex::testing::PollUntil([&] { return talvex::testing::Threads() <= threadsBefore; },
                                       std::chrono::milliseconds(1000)))
            << "round " << round << ": " << talvex::testing::Threads() << " threads, were "
            << threadsBefore;
    }
    agents.clear();
    loop.RunQueued();
}

}  // namespace

// Nothing outlives the stack and its agents: no socket stays open and no thread runs on.
TEST(PelqStackThreaded, StacksWithOpenConnectionsComeAndGoCleanly) {
    CServicePeer peer(R"({"default": [{"none": true}]})");
    talvex::testing::CTunnelFaultPeer tunnelPeer;
    // Quitting must not wait for the server to take the tunnel's close request.
    tunnelPeer.SilentOnClose(true);
    int deadHttpPort;
    {
        talvex::testing::CTunnelFaultPeer gone;
        deadHttpPort = gone.Port();
    }
    // The first round starts what lives for the process (the logger, library state).
    StackRound(0, peer.TcpPort(), tunnelPeer.Url(), deadHttpPort);
    const std::size_t fds = talvex::testing::OpenFds();
    const std::size_t threads = talvex::testing::Threads();
    const std::string fdsBefore = talvex::testing::FdTargets();
    for (int round = 1; round < 12; ++round)
        StackRound(round, peer.TcpPort(), tunnelPeer.Url(), deadHttpPort, threads);
    // Sockets close and threads end as their owners go; a thread may need a moment to exit.
    EXPECT_TRUE(talvex::testing::PollUntil([&] {
        return talvex::testing::Threads() <= threads && talvex::testing::OpenFds() <= fds;
    })) << "threads "
        << talvex::testing::Threads() << " (were " << threads << "), fds "
        << talvex::testing::OpenFds() << " (were " << fds << ")\n"
        << fdsBefore << "\n"
        << talvex::testing::FdTargets();
}

// A tunnel that fails to open ends its thread and gives its stack back at once, while the stack
// that made it lives on.
TEST(PelqStackThreaded, FailedTunnelConnectsGiveTheirThreadsBack) {
    int deadHttpPort;
    {
        talvex::testing::CTunnelFaultPeer gone;
        deadHttpPort = gone.Port();
    }
    CBusinessLoop loop;
    CPelqStack stack(loop.Post());
    stack.SetTunnelWaiter(std::make_shared<CInstantWaiter>());
    TPelqConnectionConfig tunnel;
    tunnel.type = ePelqConnectionHttp;
    tunnel.server = L"http://127.0.0.1:" + std::to_wstring(deadHttpPort) + L"/tunnel";
    auto fail = [&] {
        bool done = false;
        stack.ConnectServer(tunnel, [&](const TPelqConnectionResult& r) {
            EXPECT_EQ(r.code, ePelqConnectFailed);
            done = true;
        });
        ASSERT_TRUE(loop.RunUntil([&] { return done; }));
        ASSERT_TRUE(talvex::testing::PollUntil([&] {
            loop.RunQueued();
            return stack.TunnelCount() == 0;
        }));
    };
    fail();
    const std::size_t before = talvex::testing::AddressSpaceBytes();
    constexpr int kConnects = 12;
    for (int i = 0; i < kConnects; ++i) fail();
    // An unjoined thread keeps its 8 MiB stack mapped: a dozen would show as 96 MiB.
    // Threads that have just let go may still be exiting on a loaded machine: a moment for them.
    const std::size_t bound = before + 32u * 1024 * 1024;
    EXPECT_TRUE(
        talvex::testing::PollUntil([&] { return talvex::testing::AddressSpaceBytes() < bound; },
                                   std::chrono::milliseconds(2000)))
        << "address space grew by " << (talvex::testing::AddressSpaceBytes() - before) / 1024
        << " KiB";
}

// The agent is the only handle on its link: dropping it must close the socket, even though the
// connection's timer and the proactor still refer to it.
TEST(PelqStackThreaded, DroppingAnAgentClosesItsLink) {
    talvex::testing::CTcpFaultPeer peer;
    CBusinessLoop loop;
    CPelqStack stack(loop.Post());
    std::shared_ptr<CPelqUserAgent> agent;
    TPelqConnectionConfig c;
    c.server = L"127.0.0.1";
    c.port = peer.Port();
    stack.ConnectServer(c, [&](const TPelqConnectionResult& r) { agent = r.agent; });
    ASSERT_TRUE(loop.RunUntil([&] { return agent != nullptr; }));
    int outcome = -1;
    agent->SendPackage(agent->CreatePelqRequest(L"M", L"x", L"1"),
                       [&](const TUplinkPelqPackage& p) { outcome = p.type; });
    agent.reset();
    EXPECT_TRUE(talvex::testing::PollUntil([&] { return peer.ClosedByClient() == 1; }));
    // What it had pending still gets its one outcome.
    ASSERT_TRUE(loop.RunUntil([&] { return outcome != -1; }));
    EXPECT_EQ(outcome, eUplinkFailed);
}

// A proxy that accepts the TCP connection and never answers the CONNECT: the connect fails after
// the connect time-out instead of waiting for the proxy to close.
TEST(PelqStackThreaded, ASilentProxyFailsTheConnectAfterTheConnectTimeOut) {
    talvex::testing::CTcpFaultPeer proxy;
    CBusinessLoop loop;
    CManualClock clock;
    CPelqStack stack(loop.Post());
    stack.SetClock(clock.Function());
    TPelqConnectionConfig c;
    c.server = L"pelq.test";
    c.port = 8080;
    c.proxy.m_useFlag = 1;
    c.proxy.m_host = L"127.0.0.1";
    c.proxy.m_port = proxy.Port();
    bool done = false;
    EPelqConnectionError code = ePelqConnectionSuccess;
    stack.ConnectServer(c, [&](const TPelqConnectionResult& r) {
        code = r.code;
        done = true;
    });
    // The CONNECT has reached the proxy, so its deadline is set.
    ASSERT_TRUE(talvex::testing::PollUntil([&] { return proxy.BytesReceived() > 0; }));
    loop.RunQueued();
    EXPECT_FALSE(done);
    clock.Advance(CTcpPelqConnection::kConnectTimeout);
    // The one-second check sees the moved clock.
    ASSERT_TRUE(loop.RunUntil([&] { return done; }));
    EXPECT_EQ(code, ePelqConnectFailed);
    EXPECT_TRUE(talvex::testing::PollUntil([&] { return proxy.ClosedByClient() == 1; }));
}

// Peers that flood each connection with a large server request and then drop it. The agents of
// the lost connections are kept, as a business layer slow to notice would: what they hold must
// not grow with what the peers sent.
TEST(PelqStackThreaded, LostConnectionsKeepNoBuffersUnderFloodingPeers) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine: RSS says nothing here";
#endif
    const std::string body(4 * 1024 * 1024, 'x');
    talvex::testing::CTcpFaultPeer peer("BN pelq.me PELQ/4.0\r\nI: 1\r\nQ: 1 BN\r\nL: " +
                                            std::to_string(body.size()) + "\r\n\r\n" + body,
                                        true);
    CBusinessLoop loop;
    CPelqStack stack(loop.Post());
    std::vector<std::shared_ptr<CPelqUserAgent>> kept;
    TPelqConnectionConfig c;
    c.server = L"127.0.0.1";
    c.port = peer.Port();
    auto cycle = [&] {
        std::shared_ptr<CPelqUserAgent> agent;
        stack.ConnectServer(c, [&](const TPelqConnectionResult& r) { agent = r.agent; });
        ASSERT_TRUE(loop.RunUntil([&] { return agent != nullptr; }));
        bool lost = false, got = false;
        agent->Downlink().connect([&](const TDownlinkPelqPackage&) { got = true; });
        agent->Disconnected().connect([&](EPelqConnectionError) { lost = true; });
        ASSERT_TRUE(loop.RunUntil([&] { return lost; }));
        EXPECT_TRUE(got);
        agent->Downlink().disconnect_all_slots();
        agent->Disconnected().disconnect_all_slots();
        kept.push_back(agent);
    };
    cycle();
    const std::size_t before = talvex::testing::ResidentBytes();
    constexpr int kCycles = 6;
    for (int i = 0; i < kCycles; ++i) cycle();
    const std::size_t after = talvex::testing::ResidentBytes();
    // Each message is 4 MiB on the wire and 16 MiB as wide text: keeping any of that per lost
    // connection would pass this bound several times over.
    EXPECT_LT(after, before + 48 * 1024 * 1024)
        << "RSS grew by " << (after - before) / 1024 << " KiB over " << kCycles << " cycles";
}

// A connection to a proxy on its way to "pelq.test", with its stream faked: what it writes and
// what it reports are recorded.
struct TProxiedConnection {
    explicit TProxiedConnection(CBusinessLoop& loop) : connection(CTcpPelqConnection::Create()) {
        TPelqConnectionConfig config;
        config.server = L"pelq.test";
        config.port = 8080;
        config.proxy.m_useFlag = 1;
        config.proxy.m_host = L"127.0.0.1";
        config.proxy.m_port = 3128;
        connection->ConnectResult().connect(
            [this](EPelqConnectionError c) { connects.push_back(c); });
        connection->Downlink().connect(
            [this](const TDownlinkPelqPackage& p) { requests.push_back(p.request->Method()); });
        connection->Open(config, loop.Post());
        connection->setWriteCmd(std::make_shared<qzsys::proactor::CStreamBase::WriteCmd>(
            [this](const std::string& b) { written.push_back(b); }));
        connection->setTimerCmd(
            std::make_shared<qzsys::proactor::CStreamBase::TimerCmd>([](int) {}));
        connection->setCloseCmd(std::make_shared<qzsys::proactor::CStreamBase::CloseCmd>([] {}));
    }

    std::shared_ptr<CTcpPelqConnection> connection;
    std::vector<std::string> written;
    std::vector<int> connects;
    std::vector<std::wstring> requests;
};

TEST(TcpPelqProxyReply, GatheredAcrossReadsAndTheBytesAfterItAreParsed) {
    CBusinessLoop loop;
    TProxiedConnection proxied(loop);
    auto& connection = proxied.connection;
    auto& written = proxied.written;
    auto& connects = proxied.connects;
    auto& requests = proxied.requests;

    connection->handle_connect();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].rfind("CONNECT pelq.test:8080 HTTP/1.1\r\n", 0), 0u);
    // The proxy's reply in two reads, the service's first request right behind it.
    connection->handle_read("HTTP/1.1 200 Conn");
    loop.RunQueued();
    EXPECT_TRUE(connects.empty());
    connection->handle_read(
        "ection established\r\n\r\nBN pelq.me PELQ/4.0\r\nI: 1\r\nQ: 1 BN\r\n\r\n");
    loop.RunQueued();
    EXPECT_EQ(connects, std::vector<int>{ePelqConnectionSuccess});
    EXPECT_TRUE(connection->IsConnected());
    EXPECT_EQ(requests, std::vector<std::wstring>{L"BN"});
}

// A refusal is known from its status line, and a reply that never ends is no reply: either
// fails the connect at once instead of waiting for a blank line that may never come.
TEST(TcpPelqProxyReply, ARefusalOrAnEndlessReplyFailsBeforeItsBlankLine) {
    const std::string cases[] = {
        "HTTP/1.1 407 Proxy Authentication Required\r\n",
        "HTTP/1.0 403 Forbidden\r\nVia: p",
        "HTTP/1.1 404 Not",
        "HTTP/1.1 200 " + std::string(CTcpPelqConnection::kMaxProxyReply, 'x'),
    };
    for (const std::string& reply : cases) {
        SCOPED_TRACE(reply.substr(0, 40));
        CBusinessLoop loop;
        TProxiedConnection proxied(loop);
        proxied.connection->handle_connect();
        proxied.connection->handle_read(reply);
        loop.RunQueued();
        EXPECT_EQ(proxied.connects, std::vector<int>{ePelqConnectFailed});
        EXPECT_FALSE(proxied.connection->IsConnected());
    }
    // A 200 still on its way is waited for.
    CBusinessLoop loop;
    TProxiedConnection proxied(loop);
    proxied.connection->handle_connect();
    proxied.connection->handle_read("HTTP/1.1 200 Connection established\r\n");
    loop.RunQueued();
    EXPECT_TRUE(proxied.connects.empty());
}

// A write that moves, however slowly, is no stall: only a stretch without any byte taken is.
TEST_F(TcpPelqUnitTest, ASlowWriteThatMovesIsNotAStall) {
    CManualClock clock;
    connection = CTcpPelqConnection::Create();
    connection->SetClock(clock.Function());
    SetUp2();
    connection->Failed().connect(
        [&](EPelqConnectionError code) { events.push_back("failed " + std::to_string(code)); });
    Send(L"M", 1);
    for (int i = 0; i < 5; ++i) {
        clock.Advance(CTcpPelqConnection::kWriteStallLimit - std::chrono::seconds(1));
        connection->noteWritten(100);  // what the proactor counts as the socket takes bytes
        connection->CheckTimeoutsNow();
        loop.RunQueued();
    }
    // The request's own answer deadline ran out meanwhile; the connection stands.
    EXPECT_EQ(events, std::vector<std::string>{"M 0"});
    clock.Advance(CTcpPelqConnection::kWriteStallLimit);
    connection->CheckTimeoutsNow();
    loop.RunQueued();
    EXPECT_EQ(events, (std::vector<std::string>{"M 0", "failed -2"}));
}

// Quitting never waits on the network, and nothing handed to a connection of the stack is left
// without its outcome, though the agents are still held: a request waiting for its answer gets
// Failed, on a TCP connection when the stack stops (the proactor goes) and on a tunnel too when
// the stack goes; a TCP connect whose name lookup hangs gets -1 when the stack only stops (when
// it goes, nobody is left to hear it).
TEST(PelqStackThreaded, StoppingNeverWaitsOnALookupAndLeavesNoRequestWithoutItsOutcome) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "stopped");
        talvex::testing::CTcpFaultPeer silent;  // takes requests, answers none
        talvex::testing::CTunnelFaultPeer tunnelPeer;
        tunnelPeer.SilentOnClose(true);
        talvex::testing::CHeldLookup names({"slow.test"});
        CBusinessLoop loop;
        auto stack = std::make_unique<CPelqStack>(loop.Post());
        stack->SetResolver(qzsys::proactor::background_resolver(names.lookup()));
        stack->SetTunnelWaiter(std::make_shared<CInstantWaiter>());

        std::vector<std::shared_ptr<CPelqUserAgent>> agents;
        TPelqConnectionConfig tcp;
        tcp.server = L"127.0.0.1";
        tcp.port = silent.Port();
        TPelqConnectionConfig tunnel;
        tunnel.type = ePelqConnectionHttp;
        tunnel.server = tunnelPeer.Url();
        for (const auto& config : {tcp, tunnel})
            stack->ConnectServer(config, [&](const TPelqConnectionResult& r) {
                if (r.agent) agents.push_back(r.agent);
            });
        ASSERT_TRUE(loop.RunUntil([&] { return agents.size() == 2; }));
        std::vector<int> outcomes;
        for (auto& agent : agents)
            agent->SendPackage(agent->CreatePelqRequest(L"M", L"x", L"1"),
                               [&](const TUplinkPelqPackage& p) { outcomes.push_back(p.type); });
        ASSERT_TRUE(talvex::testing::PollUntil(
            [&] { return silent.BytesReceived() > 0 && tunnelPeer.Requests().size() >= 2; }));

        std::vector<EPelqConnectionError> slowResults;
        TPelqConnectionConfig slow = tcp;
        slow.server = L"slow.test";
        stack->ConnectServer(
            slow, [&](const TPelqConnectionResult& r) { slowResults.push_back(r.code); });
        ASSERT_TRUE(names.WaitBlocked(1));

        const auto start = std::chrono::steady_clock::now();
        if (destroy)
            stack.reset();
        else
            stack->Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

        const std::size_t failed = destroy ? 2 : 1;
        ASSERT_TRUE(loop.RunUntil([&] { return outcomes.size() == failed; }));
        EXPECT_EQ(outcomes, std::vector<int>(failed, eUplinkFailed));
        if (!destroy) {
            ASSERT_TRUE(loop.RunUntil([&] { return !slowResults.empty(); }));
            EXPECT_EQ(slowResults, std::vector<EPelqConnectionError>{ePelqConnectFailed});
        }
        // Nothing later adds a second outcome, not even the agents' own release.
        names.Release();
        agents.clear();
        stack.reset();
        ASSERT_TRUE(loop.RunUntil([&] { return outcomes.size() == 2; }));
        loop.RunQueued();
        EXPECT_EQ(outcomes, std::vector<int>(2, eUplinkFailed));
        EXPECT_LE(slowResults.size(), 1u);
    }
}

// A peer floods the connection while the business thread runs nothing: server requests, or
// provisional answers to a request. What waits for the business thread stops growing at the
// connection's bound (the peer is held back by TCP), and reading resumes once it is worked
// down.
TEST(PelqStackThreaded, AFloodingPeerIsHeldBackWhileTheBusinessThreadLags) {
    const std::string body(1024 * 1024, 'x');
    const std::string length = "L: " + std::to_string(body.size()) + "\r\n\r\n";
    struct Case {
        const char* name;
        std::string message;
        bool sendsRequest;
    };
    const Case cases[] = {
        {"server requests", "BN pelq.me PELQ/4.0\r\nI: 7\r\nQ: 1 BN\r\n" + length + body, false},
        {"provisional answers", "PELQ/4.0 100 Trying\r\nI: 1\r\nQ: 1 M\r\n" + length + body, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        talvex::testing::CFloodPeer peer(c.message);
        CBusinessLoop loop;
        CPelqStack stack(loop.Post());
        std::shared_ptr<CPelqUserAgent> agent;
        TPelqConnectionConfig config;
        config.server = L"127.0.0.1";
        config.port = peer.Port();
        stack.ConnectServer(config, [&](const TPelqConnectionResult& r) { agent = r.agent; });
        ASSERT_TRUE(loop.RunUntil([&] { return agent != nullptr; }));
        int delivered = 0;
        agent->Downlink().connect([&](const TDownlinkPelqPackage&) { ++delivered; });
        if (c.sendsRequest)
            agent->SendPackage(agent->CreatePelqRequest(L"M", L"x", L"1"),
                               [&](const TUplinkPelqPackage&) { ++delivered; });
        const std::size_t before = talvex::testing::ResidentBytes();

        // The business thread lags: nothing runs until the peer can send no more.
        std::size_t sent = 0;
        ASSERT_TRUE(talvex::testing::PollUntil([&] {
            const std::size_t now = peer.Sent();
            const bool still = now == sent && now > 0 && loop.Queued() > 0;
            sent = now;
            if (!still) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return still;
        }));
        const auto& connection = *agent->Connection();
        // One message past the bound at most (the one that crossed it), each 4 MiB as wide text.
        EXPECT_LE(connection.HeldBytes(), IPelqConnection::kMaxHeldBytes + 5 * body.size());
        EXPECT_LE(loop.Queued(), 8u);
        EXPECT_LT(sent, 64u);
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(talvex::testing::ResidentBytes(), before + 96 * 1024 * 1024)
            << "RSS grew by " << (talvex::testing::ResidentBytes() - before) / 1024 << " KiB";
#else
        (void)before;
#endif
        // Worked down, the connection reads on.
        const std::size_t seen = sent;
        ASSERT_TRUE(loop.RunUntil([&] { return peer.Sent() > seen + 16; }));
        loop.RunQueued();
        EXPECT_GT(delivered, 16);
        agent->Downlink().disconnect_all_slots();
        agent.reset();
        loop.RunQueued();
    }
}
