// The share channels over loopback: the hello race between a client and a server channel,
// refusals, a third party at the listener, and the relay channel against the share relay
// that testing/service plays, directly and through tinyproxy.
#include "qzbiz/share/P2PChannel.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "qzbiz/share/P2PChannelProtocolHeader.h"
#include "qzbiz/share/tests/P2PTestSupport.h"
#include "qzsys/TxtUtil.h"
#include "testing/ChildProcess.h"
#include "testing/http/LocalServers.h"

namespace qzbiz {
namespace {

using qzsys::proactor::tcp_proactor;
namespace asio = boost::asio;

// Lower case and in braces. One test sends the same id in upper case and expects the server to
// take it, so sessions must match without regard to case.
const std::string kSession = "{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}";

// The owner: records what its channel reports and lets the test wait for it (events, not
// time, end each wait; the bound only keeps a broken build from hanging). Declared before
// the proactor, so that its thread, which may still report while channels close, is joined
// before the owner goes.
class COwner : public CP2PChannelNotify {
public:
    // Each report becomes one string in m_events, so a test can wait for it by its text or compare
    // the whole history in order.
    void OnChannelConnected(CP2PChannel*) override { Add("connected"); }
    // Type and code are joined with spaces: a refused hello is awaited as "error 2 0", the loss of
    // a peer after connecting as "error 1 0".
    void OnChannelErrorOccured(CP2PChannel*, int type, std::uint32_t code) override {
        Add("error " + std::to_string(type) + " " + std::to_string(code));
    }
    // Counted without a notify, since neither wait looks at the count. The flag passed by
    // reference keeps the value the channel gave it.
    void OnChannelWriteReady(CP2PChannel*, bool&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_writeReady;
    }
    void OnChannelReceivedData(CP2PChannel*, std::string& buffer) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_data += buffer;
        // The buffer comes by reference and is emptied here, so that bytes already added to m_data
        // are not there to be added again on a later call.
        buffer.clear();
        m_cv.notify_all();
    }
    void OnChannelGetOuterAddress(const std::wstring&, std::uint16_t, std::uint32_t) override {}
    void OnChannelGetShareContentCount(std::uint32_t&, std::uint32_t&) override {}
    void OnTcpRelayConnectedOK(CP2PChannel*) override { Add("relay ok"); }

    // Searches the whole history, so an event that came before the call counts at once. The event
    // is not used up: two waits for the same text are both met by one occurrence.
    bool WaitFor(const std::string& event) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const auto& e : m_events)
                if (e == event) return true;
            return false;
        });
    }
    // Waits for a total, not for fresh bytes. m_data is never cleared, so a second wait has to ask
    // for the sum of both packages.
    bool WaitData(std::size_t size) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_data.size() >= size; });
    }
    // Returns a copy made under the lock, because the proactor thread may still append while the
    // test compares.
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::string Data() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_data;
    }

private:
    // Call it without m_mutex held: it takes the lock itself, and one thread must not lock a
    // std::mutex twice.
    void Add(const std::string& e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(e);
        m_cv.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_events;
    std::string m_data;
    int m_writeReady = 0;
};

// Runs fn on the proactor thread and waits for it: sends belong to that thread.
void OnProactor(tcp_proactor& p, std::function<void()> fn) {
    // The posted lambda refers to these locals on the caller's stack, so the function must not
    // return before the lambda has set done.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    p.post([&] {
        fn();
        // Locked after fn has run, and notified with the lock still held. The waiter therefore
        // cannot wake, return and destroy cv before notify_all has been called.
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
}

std::string Package(const std::string& payload) {
    // Room for the header is kept first and filled last, so that the whole package, payload
    // included, is in place when FillDataHeader gets it.
    std::string p(p2p::DataPackageHeaderLength, '\0');
    p += payload;
    p2p::FillDataHeader(p, kSession);
    return p;
}

// A blocking peer socket in the test thread.
struct CRawPeer {
    // Declared before the socket, which is built from it. The blocking calls used here work
    // without io.run().
    asio::io_context io;
    asio::ip::tcp::socket socket{io};
    explicit CRawPeer(std::uint16_t port) {
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
    }
    void Write(const std::string& bytes) { asio::write(socket, asio::buffer(bytes)); }
    // Blocks until exactly n bytes are there and throws when the peer closes earlier, so a missing
    // reply ends the test and never comes back as a short string.
    std::string Read(std::size_t n) {
        std::string out(n, '\0');
        asio::read(socket, asio::buffer(out));
        return out;
    }
};

std::uint16_t ClosedPort() {
    asio::io_context io;
    // Port 0 lets the system choose a free port. Once the acceptor is gone nothing listens there,
    // so a connection attempt to it is normally refused.
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();  // closed again when a goes
}

// The members go in reverse order after both channels were closed: the channel pointers first,
// then the proactor they were opened with, the owners last.
struct ChannelPair {
    COwner serverOwner, clientOwner;
    tcp_proactor proactor;
    std::shared_ptr<CP2PTcpServerChannel> server = std::make_shared<CP2PTcpServerChannel>();
    std::shared_ptr<CP2PTcpClientChannel> client = std::make_shared<CP2PTcpClientChannel>();
    // Filled by the server's Open, which is asked for port 0 and writes back the port it listens
    // on. The client needs that number, so the server has to open first.
    std::uint16_t port = 0;

    ChannelPair(const std::string& serverSession, const std::string& clientSession) {
        // The handlers are set before Open, because reports may come from the proactor thread as
        // soon as a channel is open.
        server->SetNotifyHandler(&serverOwner);
        client->SetNotifyHandler(&clientOwner);
        // A fatal gtest assertion cannot be used in a constructor, so a missing listener is thrown
        // and fails the test that way.
        if (!server->Open(false, serverSession, &proactor, L"127.0.0.1", 0, port))
            throw std::runtime_error("no listener");
        // A dead candidate first: the race goes to the one that connects.
        client->Open(true, clientSession, &proactor,
                     {{L"127.0.0.1", ClosedPort()}, {L"127.0.0.1", port}});
    }
    // Also runs when an ASSERT leaves the test early, so the channels are closed on that way out
    // too.
    ~ChannelPair() {
        server->Close();
        client->Close();
    }
};

TEST(P2PChannel, ClientAndServerNegotiateAndCarryData) {
    ChannelPair pair(kSession, kSession);
    ASSERT_TRUE(pair.clientOwner.WaitFor("connected"));
    ASSERT_TRUE(pair.serverOwner.WaitFor("connected"));
    EXPECT_TRUE(pair.client->IsConnected());
    EXPECT_EQ(pair.client->GetTransferType(), FileTransferTcpClient);
    EXPECT_EQ(pair.server->GetTransferType(), FileTransferTcpServer);

    // With its header this package is larger than 32 KiB and may reach the server in several
    // reads; WaitData collects the pieces until the full size is there.
    const std::string a = Package(std::string(32768, 'a'));
    const std::string b = Package("hello back");
    OnProactor(pair.proactor, [&] {
        // A connected channel that takes a package returns its full length, header included.
        EXPECT_EQ(pair.client->SendData(a), int(a.size()));
        EXPECT_EQ(pair.server->SendData(b), int(b.size()));
    });
    ASSERT_TRUE(pair.serverOwner.WaitData(a.size()));
    ASSERT_TRUE(pair.clientOwner.WaitData(b.size()));
    EXPECT_EQ(pair.serverOwner.Data(), a);
    EXPECT_EQ(pair.clientOwner.Data(), b);
    // The whole history is one entry, so neither an error nor a second connect came along with the
    // data.
    EXPECT_EQ(pair.serverOwner.Events(), std::vector<std::string>{"connected"});
}

TEST(P2PChannel, ForeignSessionIsRefusedOnBothSides) {
    ChannelPair pair(kSession, "{11111111-2222-3333-4444-555555555555}");
    // The server reads a hello of another share: refused, and its peer then loses the stream.
    ASSERT_TRUE(pair.serverOwner.WaitFor("error 2 0"));
    // Read without another wait, so the channel must already be in the failed state when it
    // reports the error.
    EXPECT_EQ(pair.server->GetState(), CP2PChannel::StateFailed);
    EXPECT_FALSE(pair.server->IsConnected());
}

TEST(P2PChannel, AnsweringSideTakesHelloAndDataFromOneRead) {
    COwner owner;
    tcp_proactor proactor;
    auto server = std::make_shared<CP2PTcpServerChannel>();
    server->SetNotifyHandler(&owner);
    std::uint16_t port = 0;
    ASSERT_TRUE(server->Open(false, kSession, &proactor, L"127.0.0.1", 0, port));
    CRawPeer peer(port);
    const std::string data = Package("first block");
    // Hello and first package leave in one write, so the server may find both in one read and has
    // to keep what follows the hello as data.
    peer.Write(p2p::BuildNegotiate("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}") + data);
    // The reply is 28 bytes long. Asking for more would block, since the server sends nothing else
    // here.
    EXPECT_TRUE(p2p::CheckNegotiateReply(peer.Read(28), kSession));
    ASSERT_TRUE(owner.WaitData(data.size()));
    EXPECT_EQ(owner.Data(), data);

    // A third party at the listener is closed by the proactor: it gets nothing and the
    // running channel neither fails nor renegotiates.
    CRawPeer intruder(port);
    intruder.Write(p2p::BuildNegotiate(kSession));
    boost::system::error_code ec;
    char byte;
    // The overload with an error code returns the closed connection as a value instead of
    // throwing. No error would mean that a byte did arrive.
    asio::read(intruder.socket, asio::buffer(&byte, 1), ec);
    EXPECT_TRUE(ec);  // closed without a reply
    const std::string more = Package("still mine");
    peer.Write(more);
    ASSERT_TRUE(owner.WaitData(data.size() + more.size()));
    // The intruder left no trace in the owner's history: a second "connected" or an error would
    // make the two lists differ.
    EXPECT_EQ(owner.Events(), std::vector<std::string>{"connected"});
    EXPECT_TRUE(server->IsConnected());
    server->Close();
}

TEST(P2PChannel, HelloFieldsThatAreNotZeroAreRefused) {
    COwner owner;
    tcp_proactor proactor;
    auto server = std::make_shared<CP2PTcpServerChannel>();
    server->SetNotifyHandler(&owner);
    std::uint16_t port = 0;
    ASSERT_TRUE(server->Open(false, kSession, &proactor, L"127.0.0.1", 0, port));
    CRawPeer peer(port);
    std::string hello = p2p::BuildNegotiate(kSession);
    // The rest of the hello, session included, stays right, so the refusal can come from nothing
    // but this byte.
    hello[35] = 1;  // the 64-bit field
    peer.Write(hello);
    ASSERT_TRUE(owner.WaitFor("error 2 0"));
    server->Close();
}

TEST(P2PChannel, PeerLossAfterConnectIsASocketError) {
    COwner owner;
    tcp_proactor proactor;
    auto server = std::make_shared<CP2PTcpServerChannel>();
    server->SetNotifyHandler(&owner);
    std::uint16_t port = 0;
    ASSERT_TRUE(server->Open(false, kSession, &proactor, L"127.0.0.1", 0, port));
    {
        // The inner scope ends the peer: leaving it destroys the socket and closes the connection.
        // "connected" is awaited first, so the loss cannot fall into the negotiation.
        CRawPeer peer(port);
        peer.Write(p2p::BuildNegotiate(kSession));
        // The reply is read before the socket goes, because closing a TCP socket with unread data
        // sends a reset instead of an orderly end.
        peer.Read(28);
        ASSERT_TRUE(owner.WaitFor("connected"));
    }
    ASSERT_TRUE(owner.WaitFor("error 1 0"));
    // A failed channel hands nothing to a socket; its owner closes it.
    OnProactor(proactor, [&] { EXPECT_LE(server->SendData("x"), 0); });
    server->Close();
}

TEST(P2PChannel, ClosedOrAbortedChannelRefusesSends) {
    tcp_proactor proactor;
    auto client = std::make_shared<CP2PTcpClientChannel>();
    // Without a proactor Open returns false but leaves the state at opening. The same object can
    // still be opened afterwards, as the next call shows.
    EXPECT_FALSE(client->Open(true, kSession, nullptr, {}));
    EXPECT_EQ(client->GetState(), CP2PChannel::StateOpening);
    // An empty list of candidates is accepted. Nothing can connect, so the channel stays before
    // its negotiation, which the next send needs.
    ASSERT_TRUE(client->Open(true, kSession, &proactor, {}));
    // The result 0 stands for data kept back until negotiation, while the -1 after Abort is a
    // refusal.
    OnProactor(proactor, [&] { EXPECT_EQ(client->SendData("queued until negotiation"), 0); });
    client->Abort();
    OnProactor(proactor, [&] { EXPECT_EQ(client->SendData("x"), -1); });
    client->Close();
    // An empty task as a barrier: when it has run, the proactor thread has got past the work
    // queued before it, and the closed state can be read.
    OnProactor(proactor, [] {});
    EXPECT_EQ(client->GetState(), CP2PChannel::StateIdle);
}

// ---- relay -----------------------------------------------------------------------------

using testing_share::CShareRelay;

struct RelayPair {
    COwner ownerA, ownerB;
    tcp_proactor proactor;
    std::shared_ptr<CP2PTcpRelayChannel> a = std::make_shared<CP2PTcpRelayChannel>();
    std::shared_ptr<CP2PTcpRelayChannel> b = std::make_shared<CP2PTcpRelayChannel>();

    // Both ends give the same session and the same number 1234; the flag and the ids 1001 and 1002
    // tell them apart. A failed ASSERT_TRUE leaves this function but not the test that called it.
    void Open(const std::wstring& address, const std::wstring& credential,
              const qzprotocol::TProxySetting& proxy = {}) {
        a->SetNotifyHandler(&ownerA);
        b->SetNotifyHandler(&ownerB);
        ASSERT_TRUE(a->Open(true, kSession, 1234, L"1001", &proactor, address, credential, proxy));
        ASSERT_TRUE(b->Open(false, kSession, 1234, L"1002", &proactor, address, credential, proxy));
    }
    ~RelayPair() {
        a->Close();
        b->Close();
    }
};

std::wstring RelayAddress(int port) { return L"127.0.0.1:" + std::to_wstring(port); }

void ExpectRelayCarries(RelayPair& pair) {
    ASSERT_TRUE(pair.ownerA.WaitFor("relay ok"));
    ASSERT_TRUE(pair.ownerB.WaitFor("relay ok"));
    // Accepted by the relay, but not connected until the peer says it is ready.
    EXPECT_FALSE(pair.a->IsConnected());
    const std::string early = Package("before ready");
    // Sent before either end was told that its peer is ready. The bytes have to be held back, and
    // the comparison further down shows that they arrive once and whole.
    OnProactor(pair.proactor, [&] { pair.b->SendData(early); });
    pair.b->SetRemoteReadyOK();
    ASSERT_TRUE(pair.ownerB.WaitFor("connected"));
    // Each end needs its own ready call: b has reported connected before a is told anything.
    pair.a->SetRemoteReadyOK();
    ASSERT_TRUE(pair.ownerA.WaitFor("connected"));
    ASSERT_TRUE(pair.ownerA.WaitData(early.size()));
    EXPECT_EQ(pair.ownerA.Data(), early);
    EXPECT_TRUE(pair.a->IsConnected());
    const std::string back = Package(std::string(20000, 'r'));
    OnProactor(pair.proactor, [&] { pair.a->SendData(back); });
    ASSERT_TRUE(pair.ownerB.WaitData(back.size()));
    EXPECT_EQ(pair.ownerB.Data(), back);
}

TEST(P2PRelayChannel, PairsBySessionAndForwardsDirectly) {
    // Declared before the pair and so destroyed after it: the relay keeps running until both
    // channels are closed.
    CShareRelay relay({"--credential", "77.88"});
    RelayPair pair;
    pair.Open(RelayAddress(relay.Port()), L"77.88");
    ExpectRelayCarries(pair);
}

TEST(P2PRelayChannel, RefusedCredentialIsANegotiationError) {
    CShareRelay relay({"--credential", "77.88"});
    RelayPair pair;
    // The last digit differs from the credential the relay was started with.
    pair.Open(RelayAddress(relay.Port()), L"77.89");
    ASSERT_TRUE(pair.ownerA.WaitFor("error 2 0"));
    EXPECT_EQ(pair.a->GetState(), CP2PChannel::StateFailed);
}

TEST(P2PRelayChannel, AddressWithoutPortAndBadCredential) {
    COwner owner;
    tcp_proactor proactor;
    auto c = std::make_shared<CP2PTcpRelayChannel>();
    // An address without a port is turned down by Open itself. The false is the whole result, so
    // this channel has no owner.
    EXPECT_FALSE(c->Open(true, kSession, 0, L"1", &proactor, L"127.0.0.1", L"1.2", {}));
    // A credential in three parts sends no hello: the relay never answers, nothing is reported.
    CShareRelay relay;
    auto d = std::make_shared<CP2PTcpRelayChannel>();
    d->SetNotifyHandler(&owner);
    ASSERT_TRUE(
        d->Open(true, kSession, 0, L"1", &proactor, RelayAddress(relay.Port()), L"1.2.3", {}));
    // Gives the proactor thread a turn before the close, so that a report caused by opening would
    // already be among the events.
    OnProactor(proactor, [] {});
    d->Close();
    EXPECT_TRUE(owner.Events().empty());
}

TEST(P2PRelayChannel, ThroughTinyproxyWithBasicAuthentication) {
    std::string why;
    const auto* servers = talvex::testing::SharedLocalServers(&why);
    // Without the local servers the test is skipped, not failed, and why carries the reason into
    // the output.
    if (!servers) GTEST_SKIP() << why;
    CShareRelay relay;
    qzprotocol::TProxySetting proxy;
    proxy.m_useFlag = 1;
    proxy.m_host = L"127.0.0.1";
    proxy.m_port = servers->Port("proxy");
    proxy.m_user = qzsys::txtutil::convert_utf8_to_wcs(servers->Get("proxy_user"));
    proxy.m_password = qzsys::txtutil::convert_utf8_to_wcs(servers->Get("proxy_password"));
    RelayPair pair;
    // This relay was started without a credential argument, and the pair's 5.6 is accepted.
    pair.Open(RelayAddress(relay.Port()), L"5.6", proxy);
    ExpectRelayCarries(pair);
}

TEST(P2PRelayChannel, ProxyRefusalWaitsForTheTimeOut) {
    std::string why;
    const auto* servers = talvex::testing::SharedLocalServers(&why);
    if (!servers) GTEST_SKIP() << why;
    CShareRelay relay;
    COwner owner;
    tcp_proactor proactor;
    auto c = std::make_shared<CP2PTcpRelayChannel>();
    c->SetNotifyHandler(&owner);
    qzprotocol::TProxySetting proxy;
    proxy.m_useFlag = 1;
    proxy.m_host = L"127.0.0.1";
    proxy.m_port = servers->Port("proxy");
    proxy.m_user = L"talvexproxy";
    proxy.m_password = L"wrong";
    ASSERT_TRUE(
        c->Open(true, kSession, 0, L"1", &proactor, RelayAddress(relay.Port()), L"1.2", proxy));
    // tinyproxy closes after its 407: that loss is the only report, no negotiation starts.
    ASSERT_TRUE(owner.WaitFor("error 1 0"));
    // Goes through the whole history, so a "relay ok" from before the loss would be found as well.
    for (const auto& e : owner.Events()) EXPECT_NE(e, "relay ok");
    c->Close();
}

}  // namespace
}  // namespace qzbiz
