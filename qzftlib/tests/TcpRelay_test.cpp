// The TCP relay attempt against the loopback service's TCP relay (relay_fixture.py), directly,
// through tinyproxy with Basic authentication, and against small stand-ins that misbehave.
#include "qzftlib/TcpRelay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "qzftlib/FileSessionHelper.h"
#include "qzftlib/QzftTcpSocket.h"
#include "qzftlib/TcpRelayMethodActor.h"
#include "qzftlib/tests/RelayFixture.h"

using namespace qzftlib;
using qzftlib_test::CRelayFixture;

namespace {

// Runs single relay attempts, without an actor above them, from Allocate on the sending side and
// Bind on the receiving side to a joined socket that carries bytes. Env wires an attempt's
// callbacks to a TRecord, and the tests poll that record with this helper. TRelayPair passes the
// sender's offer to the receiver, and Carry then moves data between the two sockets. Other tests
// check attempts that must end without an offer or a win, and the text functions for keys, proxy
// requests and server lists.
bool Eventually(const std::function<bool()>& done, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// What the callbacks of one attempt have delivered. They write from outside the test thread, so
// they take the mutex, and so do the two queries that tests poll.
struct TRecord {
    std::mutex mutex;
    std::vector<TTcpRelay> offers;
    std::vector<std::string> logs;
    std::shared_ptr<CQzftTcpSocket> socket;
    bool Offered() {
        std::lock_guard<std::mutex> lock(mutex);
        return !offers.empty();
    }
    bool Connected() {
        std::lock_guard<std::mutex> lock(mutex);
        return socket != nullptr;
    }
};

// The callbacks keep a reference to the record, so the record must outlive the attempt; the tests
// declare it first for that reason.
TTcpRelayEnvironment Env(TRecord& r, std::int64_t own, std::int64_t peer,
                         const std::vector<std::wstring>& servers) {
    TTcpRelayEnvironment env;
    env.ownId = own;
    env.peerId = peer;
    env.credential = L"tc-secret";
    env.servers = servers;
    env.readTimeoutMs = 10000;
    env.offer = [&r](const std::wstring&, const TTcpRelay& o) {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.offers.push_back(o);
    };
    env.connected = [&r](const std::shared_ptr<CQzftTcpSocket>& s) {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.socket = s;
    };
    auto log = [&r](const std::string& t) {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.logs.push_back(t);
    };
    // Both logs feed one list, so a single search covers whatever the attempt writes to either.
    env.socketLog = log;
    env.generalLog = log;
    return env;
}

// Moves `bytes` from one won socket to the other (both non-blocking).
std::string Carry(CQzftTcpSocket& from, CQzftTcpSocket& to, const std::string& bytes) {
    std::size_t sent = 0;
    std::string got;
    // Each turn sends a little and receives a little. Sending everything first could fill the
    // socket buffers and stall, since nobody else reads the other end. On a timeout the partial
    // text is returned and the caller's comparison fails.
    Eventually([&] {
        if (sent < bytes.size()) {
            const int n = from.Send(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
        char buf[65536];
        const int r = to.Recv(buf, sizeof buf);
        // Zero or a negative result is not treated as an end; the next turn simply tries again.
        if (r > 0) got.append(buf, static_cast<std::size_t>(r));
        return got.size() >= bytes.size();
    });
    return got;
}

// A sending and a receiving attempt joined by the relay.
struct TRelayPair {
    // Declared before the attempts, so destroyed after them, because the callbacks refer to these
    // records.
    TRecord sent, recv;
    CTcpRelay sender, receiver;
    // Starts the sender, waits for its offer and binds the receiver to the same server and key.
    // The order matters, as the key exists only once the offer is out. The asserts leave this
    // method only, so tests still wait for both sides to connect.
    void Open(
        const std::vector<std::wstring>& servers,
        const std::function<void(TTcpRelayEnvironment&)>& tune = [](auto&) {}) {
        auto es = Env(sent, 916000001, 916000002, servers);
        // The receiver gets no servers and no peer id here; its address comes from the offer
        // through Bind.
        auto er = Env(recv, 916000002, 0, {});
        tune(es);
        tune(er);
        sender.SetEnvironment(es);
        receiver.SetEnvironment(er);
        sender.Allocate(L"tel:916000002");
        // Also stops when the sender has ended, so a failure is reported at once and not after the
        // full time limit.
        ASSERT_TRUE(Eventually([&] { return sent.Offered() || sender.ToRelayFail(); }));
        ASSERT_TRUE(sent.Offered());
        const TTcpRelay offer = sent.offers[0];
        receiver.Bind(L"tel:916000001", {offer.address}, offer.sessionKey);
    }
};

// A one-connection server on 127.0.0.1 whose behaviour the test gives.
class CStandIn {
public:
    // The socket is bound and listening before the thread starts, so a client may connect as soon
    // as the constructor returns, even if accept has not run yet.
    explicit CStandIn(std::function<void(int)> serve) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_fd, 4);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this, serve] {
            const int c = accept(m_fd, nullptr, nullptr);
            if (c < 0) return;
            serve(c);
            close(c);
        });
    }
    ~CStandIn() {
        // Wakes an accept that is still waiting, so that the thread can end. The descriptor is
        // closed only after the join, when the thread no longer uses it.
        shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        close(m_fd);
    }
    std::wstring Address() const { return L"127.0.0.1:" + std::to_wstring(m_port); }

private:
    int m_fd;
    int m_port = 0;
    std::thread m_thread;
};

// One recv may return fewer bytes than asked, so it loops until it has all n. A close or an error
// before that gives false, while n = 0 succeeds without reading, as for an empty body.
bool ReadN(int fd, std::uint8_t* p, std::size_t n) {
    for (std::size_t have = 0; have < n;) {
        const ssize_t r = recv(fd, p + have, n - have, 0);
        if (r <= 0) return false;
        have += static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

TEST(TcpRelay, KeyTextConnectRequestAndProxyAnswers) {
    EXPECT_EQ(CTcpRelay::KeyText({0x12, 0xAB}), L"12AB");
    std::vector<std::uint8_t> key;
    ASSERT_TRUE(CTcpRelay::DecodeKeyText(L"0a1B", key));
    EXPECT_EQ(key, (std::vector<std::uint8_t>{0x0A, 0x1B}));
    // An odd number of digits, a letter that is not hexadecimal, and a space. Each must fail and
    // leave the output as it was, which the marker 9 shows.
    for (const wchar_t* bad : {L"abc", L"0g", L"1 "}) {
        key = {9};
        EXPECT_FALSE(CTcpRelay::DecodeKeyText(bad, key)) << bad;
        EXPECT_EQ(key, std::vector<std::uint8_t>{9}) << bad;
    }
    EXPECT_EQ(CTcpRelay::MakeHTTPProxyConnectStr("10.0.0.1:443", "127.0.0.1:3128", "", ""),
              "CONNECT 10.0.0.1:443 HTTP/1.1\r\nHost: 127.0.0.1:3128\r\nContent-Length: 0\r\n"
              "Proxy-Connection: Keep-Alive\r\nPragma: no-cache\r\n\r\n");
    // With a user name the request changes to HTTP/1.0 and gains the Basic header, whose text is
    // the Base64 form of "u:pw".
    EXPECT_EQ(CTcpRelay::MakeHTTPProxyConnectStr("10.0.0.1:443", "p:1", "u", "pw"),
              "CONNECT 10.0.0.1:443 HTTP/1.0\r\nHost: p:1\r\nContent-Length: 0\r\n"
              "Proxy-Connection: Keep-Alive\r\nPragma: no-cache\r\n"
              "Proxy-Authorization: Basic dTpwdw==\r\n\r\n");
    // A target without a port gives an empty request.
    EXPECT_EQ(CTcpRelay::MakeHTTPProxyConnectStr("no-port", "p:1", "", ""), "");
    const struct {
        const char* answer;
        bool ok;
    } answers[] = {
        {"HTTP/1.1 200 Connection established\r\n\r\n", true},
        {"HTTP/1.0 200 OK\r\nProxy-agent: x\r\n\r\n", true},
        {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", false},
        {"HTTP/1.1 200 Connection established\r\n", false},  // the empty line not yet read
        {"HTTP/2 200\r\n\r\n", false},
    };
    for (const auto& a : answers)
        EXPECT_EQ(CTcpRelay::ProxyAnswerAccepted(a.answer), a.ok) << a.answer;
}

TEST(TcpRelay, ThreadedTwoAttemptsOfOneKeyAreJoinedAndCarryBytes) {
    CRelayFixture relay;
    if (!relay.Ready()) GTEST_SKIP() << "relay fixture did not start";
    TRelayPair pair;
    // A refusing first server is skipped for the next (its connect error is read).
    pair.Open({relay.Address("closed"), relay.Address("tcp_relay")});
    ASSERT_TRUE(Eventually([&] { return pair.sent.Connected() && pair.recv.Connected(); }));
    // The same query is true for attempts that failed, so it tells that an attempt is over and not
    // how; the socket tells that it won.
    EXPECT_TRUE(pair.sender.ToRelayFail());  // ended: won
    EXPECT_EQ(pair.sender.GetServerUsed(), relay.Address("tcp_relay"));
    EXPECT_EQ(pair.sender.GetSessionKey().size(), 32u);  // 16 bytes as upper-case hexadecimal
    EXPECT_EQ(pair.sender.GetSessionKey(), pair.receiver.GetSessionKey());
    auto a = pair.sender.GetTcpSocket(), b = pair.receiver.GetTcpSocket();
    ASSERT_TRUE(a && b);
    // Larger than Carry's 65536-byte buffer, so the data has to cross in several pieces.
    std::string bytes(200000, '\0');
    // Neighbouring bytes differ, so a lost or shifted byte breaks the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
    EXPECT_EQ(Carry(*a, *b, bytes), bytes);
    EXPECT_EQ(Carry(*b, *a, "back"), "back");
    // The credential and the key never reach a log.
    const std::wstring wideKey = pair.sender.GetSessionKey();
    const std::string key(wideKey.begin(), wideKey.end());
    for (auto* r : {&pair.sent, &pair.recv})
        for (const auto& l : r->logs) {
            EXPECT_EQ(l.find("tc-secret"), std::string::npos) << l;
            EXPECT_EQ(l.find(key), std::string::npos) << l;
        }
    // Proves that the sender did log something; otherwise the searches above would pass on an
    // empty list.
    EXPECT_NE(std::find(pair.sent.logs.begin(), pair.sent.logs.end(), "CTcpRelay::AllocateImp"),
              pair.sent.logs.end());
}

TEST(TcpRelay, ThreadedAttemptsThatEndWithoutAnOffer) {
    CRelayFixture relay;
    if (!relay.Ready()) GTEST_SKIP() << "relay fixture did not start";
    {
        TRecord r;
        CTcpRelay empty;
        empty.SetEnvironment(Env(r, 1, 2, {}));
        empty.Allocate(L"p");
        EXPECT_TRUE(empty.ToRelayFail());  // at once, nothing started
    }
    {
        TRecord r;
        CTcpRelay wrong;
        auto env = Env(r, 1, 2, {relay.Address("tcp_relay")});
        env.credential = L"not-it";
        wrong.SetEnvironment(env);
        wrong.Allocate(L"p");
        // Waits for the end of the attempt before looking for an offer, since an earlier look
        // could miss one still to come.
        ASSERT_TRUE(Eventually([&] { return wrong.ToRelayFail(); }));
        EXPECT_FALSE(r.Offered());
    }
    // Sent after the wrong-credential case, so that case still meets the relay in its normal mode.
    ASSERT_EQ(relay.Command("tcp_mode no_password"), "ok");
    TRecord r;
    CTcpRelay nokey;
    nokey.SetEnvironment(Env(r, 1, 2, {relay.Address("tcp_relay")}));
    nokey.Allocate(L"p");
    ASSERT_TRUE(Eventually([&] { return nokey.ToRelayFail(); }));
    EXPECT_FALSE(r.Offered());
    EXPECT_TRUE(nokey.GetSessionKey().empty());
}

TEST(TcpRelay, ThreadedARelayEndWithoutTheKeyNeverWins) {
    // Binds and checks like a relay, then answers the ConnCheck with a confirm that does not
    // carry the key, and sends more bytes.
    std::atomic<bool> checked{false}, refusedHere{false};
    CStandIn impostor([&](int c) {
        std::uint8_t head[20];
        if (!ReadN(c, head, 20)) return;
        // Bytes 2 and 3 give the length of the body after the 20-byte header, high byte first:
        // 0x01 and 0x2C would mean 300 more bytes.
        std::vector<std::uint8_t> rest((head[2] << 8) | head[3]);
        if (!ReadN(c, rest.data(), rest.size())) return;
        std::uint8_t answer[20] = {0x01, 0x09, 0, 0, 0x21, 0x12, 0xA4, 0x42};
        send(c, answer, sizeof answer, MSG_NOSIGNAL);
        TPoolData unit;
        // Read in two steps, because the header has to arrive before its length field can say how
        // much payload follows.
        if (!ReadN(c, reinterpret_cast<std::uint8_t*>(&unit), kHeaderSize) ||
            !ReadN(c, unit.payload, unit.length))
            return;
        checked = true;
        TPoolData confirm;
        CFileSessionHelper::MakeConnConfirm(confirm, TCompressType{}, true);
        send(c, confirm.Bytes(), confirm.WireSize(), MSG_NOSIGNAL);
        std::uint8_t drain[64];
        // Reads on until the receiver closes the connection, so the flag below is set only after
        // it has made up its mind.
        while (recv(c, drain, sizeof drain, 0) > 0) {
        }
        refusedHere = true;  // the receiver closed its end: it has decided
    });
    TRecord r;
    {
        // Scoped so that the receiver is gone before the record is examined.
        CTcpRelay receiver;
        receiver.SetEnvironment(Env(r, 2, 0, {}));
        receiver.Bind(L"p", {impostor.Address()}, L"00112233");
        // The first flag shows that the exchange got as far as the ConnCheck, so the test cannot
        // pass because of an earlier failure.
        ASSERT_TRUE(Eventually([&] { return checked.load() && refusedHere.load(); }));
    }
    EXPECT_FALSE(r.Connected());
}

TEST(TcpRelay, ThreadedThroughTinyproxyWithBasicAuthentication) {
    CRelayFixture relay;
    if (!relay.Ready() || relay.Port("proxy") == 0) GTEST_SKIP() << "no tinyproxy";
    const std::string user = relay.Get("proxy_user"), password = relay.Get("proxy_password");
    const std::wstring proxy = L"127.0.0.1:" + std::to_wstring(relay.Port("proxy"));
    {
        TRelayPair pair;
        // The change is applied to both sides, so each reaches the relay through the proxy with
        // the same login.
        pair.Open({relay.Address("tcp_relay")}, [&](TTcpRelayEnvironment& e) {
            e.proxy = proxy;
            e.proxyUser = std::wstring(user.begin(), user.end());
            e.proxyPassword = std::wstring(password.begin(), password.end());
        });
        ASSERT_TRUE(Eventually([&] { return pair.sent.Connected() && pair.recv.Connected(); }));
        EXPECT_EQ(Carry(*pair.sender.GetTcpSocket(), *pair.receiver.GetTcpSocket(), "proxied"),
                  "proxied");
        // The proxy's own log must show a CONNECT; without this, attempts that went straight to
        // the relay would pass as well.
        std::ifstream log(relay.Get("proxy_log"));
        std::stringstream text;
        text << log.rdbuf();
        EXPECT_NE(text.str().find("CONNECT"), std::string::npos) << text.str();
    }
    // A wrong password: the 407 is refused and the attempt ends without an offer.
    TRecord r;
    CTcpRelay refused;
    auto env = Env(r, 1, 2, {relay.Address("tcp_relay")});
    env.proxy = proxy;
    env.proxyUser = std::wstring(user.begin(), user.end());
    // The user name stays right, so the password is the one thing that differs from the pair
    // above.
    env.proxyPassword = L"wrong";
    refused.SetEnvironment(env);
    refused.Allocate(L"p");
    ASSERT_TRUE(Eventually([&] { return refused.ToRelayFail(); }));
    EXPECT_FALSE(r.Offered());
}

TEST(TcpRelay, OfferedServersAreCheckedAgainstTheOwnList) {
    EXPECT_EQ(CTcpRelayMethodActor::KnownServers(
                  {L"10.1.1.1:443", L"10.9.9.9:443", L"10.1.1.1:8080", L"192.168.0.1:22"},
                  {L"10.1.1.1:8080", L"10.2.2.2:443"}),
              (std::vector<std::wstring>{L"10.1.1.1:443", L"10.1.1.1:8080"}));
    // An empty own list admits no server, rather than switching the check off.
    EXPECT_TRUE(CTcpRelayMethodActor::KnownServers({L"10.1.1.1:443"}, {}).empty());
}
