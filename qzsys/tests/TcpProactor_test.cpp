#include "qzsys/TcpProactor.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <condition_variable>
#include <future>
#include <memory>
#include <stdexcept>
#include <vector>

#include "qzsys/Tcp.h"
#include "testing/HeldLookup.h"

using namespace std::chrono_literals;
using qzsys::proactor::error_code;
using qzsys::proactor::tcp_proactor;

namespace {

// Waits for conditions on state written by the proactor thread.
class Events {
public:
    void add(std::string e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_list.push_back(std::move(e));
        m_cv.notify_all();
    }
    // True once `n` events have arrived (waits at most a generous 10 s: a hang, not a deadline).
    bool wait_count(std::size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, 10s, [&] { return m_list.size() >= n; });
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_list;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_list;
};

// A proactor owner that records every callback.
struct Recorder : qzsys::proactor::CStreamBase {
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::string received;
    void handle_connect() { events->add("connect"); }
    void handle_accept(std::shared_ptr<Recorder>) { events->add("accept"); }
    void handle_read(const std::string& b) {
        received += b;
        events->add("read");
    }
    void handle_write() { events->add("write"); }
    void handle_timer() { events->add("timer"); }
    void handle_accept_fail(const error_code& ec) {
        events->add("accept_fail:" + std::string(ec.category().name()) + ":" +
                    std::to_string(ec.value()));
    }
    void handle_read_fail(const error_code&) { events->add("read_fail"); }
    void handle_write_fail(const error_code&) { events->add("write_fail"); }
};

// A plain blocking loopback listener: the far end of the client tests.
class Listener {
public:
    Listener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 8) != 0)
            throw std::runtime_error("listen");
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~Listener() {
        if (m_peer >= 0) ::close(m_peer);
        ::close(m_fd);
    }
    std::string port() const { return std::to_string(m_port); }
    int accept() {
        m_peer = ::accept(m_fd, nullptr, nullptr);
        // A broken test fails after a while instead of hanging the suite.
        timeval tv{10, 0};
        ::setsockopt(m_peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return m_peer;
    }
    std::string read_exactly(std::size_t n) {
        std::string out;
        char buf[4096];
        while (out.size() < n) {
            ssize_t r = ::recv(m_peer, buf, sizeof buf, 0);
            if (r <= 0) break;
            out.append(buf, static_cast<std::size_t>(r));
        }
        return out;
    }
    void send(const std::string& s) { ::send(m_peer, s.data(), s.size(), MSG_NOSIGNAL); }
    void close_peer() {
        ::close(m_peer);
        m_peer = -1;
    }
    // True when the peer's side has been closed (read returns end of stream).
    bool peer_sees_eof() {
        char c;
        return ::recv(m_peer, &c, 1, 0) == 0;
    }

private:
    int m_fd = -1;
    int m_peer = -1;
    std::uint16_t m_port = 0;
};

// A port with nothing listening on it.
std::string closed_port() {
    Listener l;
    return l.port();  // closed when l goes
}

// Connects the owner to the listener and waits for its connect report.
bool ConnectTo(tcp_proactor& p, Listener& peer, const std::shared_ptr<Recorder>& owner) {
    p.connect("127.0.0.1", peer.port(), owner);
    return peer.accept() >= 0 && owner->events->wait_count(1);
}

// Returns once everything queued on the proactor before the call has run.
void drain(tcp_proactor& p) {
    std::promise<void> turn;
    p.post([&] { turn.set_value(); });
    turn.get_future().wait();
}

}  // namespace

TEST(TcpProactorThreaded, ConnectWriteReadAndPeerClose) {
    Listener peer;
    tcp_proactor p;
    auto owner = std::make_shared<Recorder>();
    ASSERT_TRUE(ConnectTo(p, peer, owner));
    EXPECT_TRUE(owner->isStreamAvaliable());

    EXPECT_FALSE(owner->write("hello"));
    EXPECT_EQ(peer.read_exactly(5), "hello");
    ASSERT_TRUE(owner->events->wait_count(2));

    peer.send("world");
    ASSERT_TRUE(owner->events->wait_count(3));
    peer.close_peer();
    ASSERT_TRUE(owner->events->wait_count(4));
    auto e = owner->events->all();
    EXPECT_EQ(e, (std::vector<std::string>{"connect", "write", "read", "read_fail"}));
    EXPECT_EQ(owner->received, "world");
    drain(p);
    // The failure closed the stream: the commands are gone.
    EXPECT_FALSE(owner->isStreamAvaliable());
    EXPECT_EQ(owner->write("late").value(), 1);
}

TEST(TcpProactorThreaded, EveryAddressRefusedGivesOneFailureAndConnectStartsOver) {
    tcp_proactor p;
    auto owner = std::make_shared<Recorder>();
    p.connect("127.0.0.1", closed_port(), owner);
    ASSERT_TRUE(owner->events->wait_count(1));
    auto first = owner->events->all();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].rfind("accept_fail:", 0), 0u);
    drain(p);
    EXPECT_FALSE(owner->isStreamAvaliable());

    Listener peer;
    p.connect("127.0.0.1", peer.port(), owner);
    ASSERT_GE(peer.accept(), 0);
    ASSERT_TRUE(owner->events->wait_count(2));
    EXPECT_EQ(owner->events->all()[1], "connect");
}

TEST(TcpProactorThreaded, UnresolvableHostFails) {
    tcp_proactor p;
    auto owner = std::make_shared<Recorder>();
    p.connect("no-such-host.invalid", "80", owner);
    ASSERT_TRUE(owner->events->wait_count(1));
    EXPECT_EQ(owner->events->all()[0].rfind("accept_fail:", 0), 0u);
    EXPECT_FALSE(owner->isStreamAvaliable());
}

TEST(TcpProactorThreaded, SecondConnectWhileConnectedFailsWithStreamErrorZero) {
    Listener peer;
    tcp_proactor p;
    auto owner = std::make_shared<Recorder>();
    ASSERT_TRUE(ConnectTo(p, peer, owner));
    p.connect("127.0.0.1", peer.port(), owner);
    ASSERT_TRUE(owner->events->wait_count(2));
    EXPECT_EQ(owner->events->all()[1], "accept_fail:stream_error:0");
    // The first connection goes on.
    owner->write("x");
    EXPECT_EQ(peer.read_exactly(1), "x");
}

TEST(TcpProactorThreaded, TimersFireOncePerArmingWhetherExpiredReplacedOrCancelled) {
    Listener peer;
    tcp_proactor p;
    auto owner = std::make_shared<Recorder>();
    ASSERT_TRUE(ConnectTo(p, peer, owner));

    owner->set_timer(0);  // fires at once
    ASSERT_TRUE(owner->events->wait_count(2));
    owner->set_timer(3600);
    owner->set_timer(3600);  // replaces the first, which reports at once
    ASSERT_TRUE(owner->events->wait_count(3));
    owner->close();  // cancels the second, which reports too
    ASSERT_TRUE(owner->events->wait_count(4));
    EXPECT_EQ(owner->events->all(),
              (std::vector<std::string>{"connect", "timer", "timer", "timer"}));
    EXPECT_TRUE(peer.peer_sees_eof());

    // A closed stream ignores every command and reports nothing.
    bool ran = false;
    owner->post([&] { ran = true; });
    owner->set_timer(0);
    EXPECT_EQ(owner->write("x").value(), 1);
    drain(p);
    EXPECT_FALSE(ran);
    EXPECT_EQ(owner->events->all().size(), 4u);
}

TEST(TcpProactorThreaded, CloseWithoutTimerReportsNothing) {
    Listener peer;
    auto owner = std::make_shared<Recorder>();
    {
        tcp_proactor p;
        ASSERT_TRUE(ConnectTo(p, peer, owner));
        owner->close();
        EXPECT_TRUE(peer.peer_sees_eof());
        // A marker posted after the close proves the aborted read left no report behind.
        drain(p);
    }
    EXPECT_EQ(owner->events->all(), (std::vector<std::string>{"connect"}));
}

TEST(TcpProactorThreaded, ThrowingPostedFunctionIsSwallowedAndTheQueueGoesOn) {
    tcp_proactor p;
    std::promise<void> after;
    p.post([] { throw std::runtime_error("boom"); });
    p.post([&] { after.set_value(); });
    EXPECT_EQ(after.get_future().wait_for(10s), std::future_status::ready);
}

TEST(TcpProactorThreaded, DestroyingTheProactorClosesStreamsWithoutCallbacks) {
    Listener peer;
    auto owner = std::make_shared<Recorder>();
    {
        tcp_proactor p;
        ASSERT_TRUE(ConnectTo(p, peer, owner));
        owner->set_timer(3600);
    }
    EXPECT_TRUE(peer.peer_sees_eof());
    EXPECT_EQ(owner->events->all(), (std::vector<std::string>{"connect"}));
    EXPECT_FALSE(owner->isStreamAvaliable());
}

TEST(TcpProactorThreaded, ListenOnPortZeroReportsThePortAndABusyPortThrows) {
    tcp_proactor p;
    std::uint16_t port = 0;
    auto first = p.start_listen<Recorder>(port);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(first);

    std::uint16_t same = port;
    EXPECT_THROW(p.start_listen<Recorder>(same), boost::system::system_error);

    // The first peer reaches the returned owner; a second reaches an owner nobody holds.
    auto client = std::make_shared<Recorder>();
    p.connect("127.0.0.1", std::to_string(port), client);
    ASSERT_TRUE(first->events->wait_count(1));
    EXPECT_EQ(first->events->all()[0], "accept");
    client->write("ping");
    ASSERT_TRUE(first->events->wait_count(2));
    EXPECT_EQ(first->received, "ping");

    // A second peer has no owner anybody holds: it is closed at once instead of lingering.
    auto second = std::make_shared<Recorder>();
    p.connect("127.0.0.1", std::to_string(port), second);
    ASSERT_TRUE(second->events->wait_count(2));
    EXPECT_EQ(second->events->all(), (std::vector<std::string>{"connect", "read_fail"}));
    EXPECT_EQ(first->events->all().size(), 2u);

    p.stop_listen(port);
    // Once the server is released its accepted streams are closed.
    ASSERT_TRUE(client->events->wait_count(3));
    EXPECT_EQ(client->events->all().back(), "read_fail");
}

namespace {

struct Sink : qzsys::CTcpNotity {
    Events events;
    std::vector<int> send_results;
    std::string received;
    std::shared_ptr<qzsys::CTcp> accepted;
    void on_accept(std::shared_ptr<qzsys::CTcp> s) override {
        accepted = s;
        s->set_notify(this);
        events.add("accept");
    }
    void on_connect(qzsys::CTcp* s) override {
        send_results.push_back(s->send("one,"));
        send_results.push_back(s->send("two,"));
        send_results.push_back(s->send("three"));
        events.add("connect");
    }
    void on_read(qzsys::CTcp*, const std::string& b) override {
        received += b;
        events.add("read");
    }
    void on_write(qzsys::CTcp*) override { events.add("write"); }
    void on_timer(qzsys::CTcp*) override { events.add("timer"); }
    void on_error(qzsys::CTcp*, const error_code&) override { events.add("error"); }
};

}  // namespace

TEST(TcpThreaded, SendsQueueInOrderAndDrainOnce) {
    Listener peer;
    tcp_proactor p;
    Sink sink;
    auto tcp = std::make_shared<qzsys::CTcp>(&sink);
    p.connect("127.0.0.1", peer.port(), tcp);
    ASSERT_GE(peer.accept(), 0);
    EXPECT_EQ(peer.read_exactly(13), "one,two,three");
    ASSERT_TRUE(sink.events.wait_count(2));
    EXPECT_EQ(sink.send_results, (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(sink.events.all(), (std::vector<std::string>{"connect", "write"}));
}

TEST(TcpThreaded, SinkRegistrationKeepsTheFirstUntilCleared) {
    Sink a, b;
    qzsys::CTcp tcp;
    EXPECT_EQ(tcp.send("x"), qzsys::CTcp::kSendNoSink);
    tcp.set_notify(&a);
    tcp.set_notify(&b);  // ignored: a stays
    tcp.handle_timer();
    EXPECT_EQ(a.events.all().size(), 1u);
    EXPECT_TRUE(b.events.all().empty());
    tcp.set_notify(nullptr);
    tcp.set_notify(&b);
    tcp.handle_timer();
    EXPECT_EQ(b.events.all().size(), 1u);
    // Never connected: close does nothing, send refuses.
    tcp.close();
    EXPECT_EQ(tcp.send("x"), qzsys::CTcp::kSendNotConnected);
}

TEST(TcpThreaded, AcceptedStreamTalksAndAFailedStreamRefusesSends) {
    tcp_proactor p;
    std::uint16_t port = 0;
    auto listening = p.start_listen<qzsys::CTcp>(port);
    Sink server;
    listening->set_notify(&server);

    Sink client;
    auto tcp = std::make_shared<qzsys::CTcp>(&client);
    p.connect("127.0.0.1", std::to_string(port), tcp);
    ASSERT_TRUE(server.events.wait_count(2));  // accept, then the client's three sends
    ASSERT_TRUE(client.events.wait_count(2));
    EXPECT_TRUE(listening->is_connected());
    EXPECT_EQ(listening->send("reply"), 0);
    ASSERT_TRUE(client.events.wait_count(3));

    listening->close();
    ASSERT_TRUE(client.events.wait_count(4));
    EXPECT_EQ(client.events.all().back(), "error");
    EXPECT_FALSE(tcp->is_connected());
    EXPECT_EQ(tcp->send("lost"), qzsys::CTcp::kSendNotConnected);
}

TEST(TcpProactorThreaded, WritesFromManyThreadsArriveWhole) {
    Listener peer;
    tcp_proactor p;
    auto owner = std::make_shared<Recorder>();
    ASSERT_TRUE(ConnectTo(p, peer, owner));

    constexpr int kThreads = 4, kEach = 50;
    const std::size_t kSize = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) owner->write(std::string(kSize, char('a' + t)));
        });
    for (auto& t : threads) t.join();
    std::string all = peer.read_exactly(kThreads * kEach * kSize);
    ASSERT_EQ(all.size(), kThreads * kEach * kSize);
    for (std::size_t i = 0; i < all.size(); i += kSize)
        EXPECT_EQ(all.substr(i, kSize), std::string(kSize, all[i])) << "interleaved at " << i;
    ASSERT_TRUE(owner->events->wait_count(1 + kThreads * kEach));
}

namespace {

// A socket bound to 127.0.0.1 on a port the system picks, never listening: while it lives no
// other process can listen on that address and port, so a connect there is refused for sure.
class HeldPort {
public:
    HeldPort() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof at;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&at), len) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&at), &len) != 0)
            throw std::runtime_error("cannot hold a loopback port");
        m_port = ntohs(at.sin_port);
    }
    ~HeldPort() { ::close(m_fd); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    std::uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

}  // namespace

TEST(TcpProactorThreaded, ListenerBindsTheAddressAskedOnly) {
    tcp_proactor p;
    // The port is held on 127.0.0.1 first and the listener takes the same port on 127.0.0.2, so
    // no listener of another process can answer the connect to 127.0.0.1 below. Another process
    // may own that port on 127.0.0.2: then a fresh port is tried.
    std::unique_ptr<HeldPort> held;
    std::shared_ptr<Recorder> first;
    std::uint16_t port = 0;
    for (int attempt = 0; attempt < 20 && !first; ++attempt) {
        held = std::make_unique<HeldPort>();
        port = held->port();
        try {
            first = p.start_listen<Recorder>(port, "127.0.0.2");
        } catch (const boost::system::system_error&) {
        }
    }
    ASSERT_TRUE(first);
    ASSERT_EQ(port, held->port());
    // Nothing answers on the other loopback address: the listener is not on every interface.
    auto elsewhere = std::make_shared<Recorder>();
    p.connect("127.0.0.1", std::to_string(port), elsewhere);
    ASSERT_TRUE(elsewhere->events->wait_count(1));
    EXPECT_EQ(elsewhere->events->all()[0].rfind("accept_fail:", 0), 0u);
    auto there = std::make_shared<Recorder>();
    p.connect("127.0.0.2", std::to_string(port), there);
    ASSERT_TRUE(first->events->wait_count(1));
    EXPECT_EQ(first->events->all()[0], "accept");
}

TEST(TcpProactorThreaded, RunHereAfterStopFailsInsteadOfWaiting) {
    tcp_proactor p;
    p.stop();
    std::uint16_t port = 0;
    EXPECT_THROW(p.start_listen<Recorder>(port), boost::system::system_error);
}

namespace {

// Holds the lookups of one name until the test answers them; every other name is numeric and
// answered at once.
struct HeldResolver {
    std::mutex mutex;
    std::vector<qzsys::proactor::ResolveDone> held;
    qzsys::proactor::Resolver get() {
        return [this](const std::string& host, const std::string& port,
                      qzsys::proactor::ResolveDone done) {
            if (host == "slow.test") {
                std::lock_guard<std::mutex> lock(mutex);
                held.push_back(std::move(done));
                return;
            }
            boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address(host),
                                              static_cast<unsigned short>(std::stoi(port)));
            done({}, {at});
        };
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return held.size();
    }
};

}  // namespace

TEST(TcpProactorThreaded, ASlowLookupStallsNoOtherStreamAndACloseCancelsIt) {
    Listener peer;
    HeldResolver resolver;
    auto slow = std::make_shared<Recorder>();
    {
        tcp_proactor p;
        p.set_resolver(resolver.get());
        p.connect("slow.test", peer.port(), slow);
        auto quick = std::make_shared<Recorder>();
        // The lookup under way leaves the thread free for the next stream.
        ASSERT_TRUE(ConnectTo(p, peer, quick));
        quick->write("x");
        EXPECT_EQ(peer.read_exactly(1), "x");
        EXPECT_EQ(resolver.count(), 1u);
        EXPECT_TRUE(slow->isStreamAvaliable());
        slow->close();
        drain(p);
        drain(p);
        EXPECT_FALSE(slow->isStreamAvaliable());
        // The late answer finds the stream closed: nobody hears of it.
        resolver.held[0]({}, {});
        drain(p);
        EXPECT_TRUE(slow->events->all().empty());
        // A lookup still held when the proactor goes does not hold it up.
        p.connect("slow.test", peer.port(), std::make_shared<Recorder>());
        drain(p);
    }
    ASSERT_EQ(resolver.count(), 2u);
    resolver.held[1](boost::asio::error::host_not_found, {});  // after the proactor: dropped
    EXPECT_TRUE(slow->events->all().empty());
}

namespace {

struct SharedSink : qzsys::CTcpNotity {
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
    ~SharedSink() override { *gone = true; }
    void on_accept(std::shared_ptr<qzsys::CTcp>) override {}
    void on_connect(qzsys::CTcp*) override {}
    void on_read(qzsys::CTcp*, const std::string&) override {}
    void on_write(qzsys::CTcp*) override {}
    void on_timer(qzsys::CTcp*) override {
        entered.set_value();
        released.wait();
    }
    void on_error(qzsys::CTcp*, const error_code&) override {}
};

}  // namespace

TEST(TcpThreaded, ASinkHeldByPointerLivesUntilItsCallbackReturns) {
    auto sink = std::make_shared<SharedSink>();
    auto gone = sink->gone;
    SharedSink* raw = sink.get();
    qzsys::CTcp tcp;
    tcp.set_notify(std::shared_ptr<qzsys::CTcpNotity>(sink));
    std::thread proactorSide([&] { tcp.handle_timer(); });
    raw->entered.get_future().wait();
    // The owner lets go while the callback runs: the sink must outlive the call.
    tcp.set_notify(nullptr);
    sink.reset();
    EXPECT_FALSE(*gone);
    raw->release.set_value();
    proactorSide.join();
    EXPECT_TRUE(*gone);
    // Gone and cleared: later events reach nobody.
    tcp.handle_timer();
    EXPECT_EQ(tcp.send("x"), qzsys::CTcp::kSendNoSink);
}

// The owner sees its bytes counted as the socket takes them, before the write completes.
TEST(TcpProactorThreaded, WrittenBytesAreCountedAsTheyGoOut) {
    Listener peer;
    tcp_proactor p;
    auto owner = std::make_shared<Recorder>();
    ASSERT_TRUE(ConnectTo(p, peer, owner));
    const std::size_t size = 8 * 1024 * 1024;
    owner->write(std::string(size, 'z'));
    // The peer reads nothing yet: part of the write is taken, the rest waits.
    std::uint64_t taken = 0;
    for (int i = 0; i < 1000 && (taken = owner->bytesWritten()) == 0; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_GT(taken, 0u);
    EXPECT_LT(taken, size);
    EXPECT_EQ(owner->events->all(), (std::vector<std::string>{"connect"}));
    EXPECT_EQ(peer.read_exactly(size).size(), size);
    ASSERT_TRUE(owner->events->wait_count(2));
    EXPECT_EQ(owner->bytesWritten(), size);
}

// Quitting never waits on the network: a proactor whose lookup hangs goes at once, and the
// lookup's late answer reaches nobody.
TEST(TcpProactorThreaded, DestroyingTheProactorDoesNotWaitForALookup) {
    talvex::testing::CHeldLookup names({"slow.test"});
    auto owner = std::make_shared<Recorder>();
    auto p = std::make_unique<tcp_proactor>();
    p->set_resolver(qzsys::proactor::background_resolver(names.lookup()));
    p->connect("slow.test", "80", owner);
    ASSERT_TRUE(names.WaitBlocked(1));
    const auto start = std::chrono::steady_clock::now();
    p.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    names.Release();
    EXPECT_TRUE(owner->events->all().empty());
}

// Slow lookups hold up no other connect: numeric hosts need none, and names are looked up side
// by side.
TEST(TcpProactorThreaded, ConnectsDoNotWaitBehindSlowLookups) {
    struct Case {
        const char* host;
        int lookups;  // lookups the connect itself asks for
    };
    for (const Case& c : {Case{"127.0.0.1", 0}, Case{"quick.test", 1}}) {
        SCOPED_TRACE(c.host);
        talvex::testing::CHeldLookup names({"slow1.test", "slow2.test", "slow3.test"});
        Listener peer;
        tcp_proactor p;
        p.set_resolver(qzsys::proactor::background_resolver(names.lookup()));
        std::vector<std::shared_ptr<Recorder>> slow;
        for (const char* host : {"slow1.test", "slow2.test", "slow3.test"}) {
            slow.push_back(std::make_shared<Recorder>());
            p.connect(host, peer.port(), slow.back());
        }
        ASSERT_TRUE(names.WaitBlocked(3));
        auto quick = std::make_shared<Recorder>();
        p.connect(c.host, peer.port(), quick);
        ASSERT_GE(peer.accept(), 0);
        ASSERT_TRUE(quick->events->wait_count(1));
        EXPECT_EQ(quick->events->all()[0], "connect");
        EXPECT_EQ(names.Asked(), 3 + c.lookups);
        for (auto& s : slow) EXPECT_TRUE(s->events->all().empty());
    }
}

TEST(TcpProactorThreaded, NumericHostWithABadPortFailsWithoutALookup) {
    talvex::testing::CHeldLookup names({});
    tcp_proactor p;
    p.set_resolver(qzsys::proactor::background_resolver(names.lookup()));
    for (const char* port : {"", "http", "65536", "-1"}) {
        SCOPED_TRACE(port);
        auto owner = std::make_shared<Recorder>();
        p.connect("127.0.0.1", port, owner);
        ASSERT_TRUE(owner->events->wait_count(1));
        EXPECT_EQ(owner->events->all()[0].rfind("accept_fail:", 0), 0u);
    }
    EXPECT_EQ(names.Asked(), 0);
}
