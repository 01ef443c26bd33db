// The direct acceptor and connector over loopback (loopback peers allowed, as between two
// engines on one machine), and against stand-ins that answer on an announced address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "qzftlib/ConnProof.h"
#include "qzftlib/ConnectionMethods.h"
#include "qzftlib/DirectMethodEnvironment.h"
#include "qzftlib/FileSessionHelper.h"
#include "qzftlib/P2PAcceptorMethodActor.h"
#include "qzftlib/P2PConnectorMethodActor.h"
#include "qzftlib/QzftTcpSocket.h"

using namespace qzftlib;

namespace {

// The condition is tried before the clock is looked at, so it runs at least once whatever the
// limit. It runs on the caller's thread, again and again with a yield between tries, so it has to
// be cheap and may not block for long.
bool Eventually(const std::function<bool()>& done, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// Filled by the callbacks that Env builds, which may run on an actor's own threads, hence the
// mutex around each list. Those callbacks keep a reference to the record, so every test declares
// it before the actor and it is destroyed after it.
struct TRecord {
    std::mutex mutex;
    std::vector<TInnderConnectionArgs> addresses;
    std::vector<std::wstring> askKeys;
    std::vector<std::wstring> failures;
    std::vector<std::shared_ptr<CQzftTcpSocket>> sockets;
    std::vector<std::string> logs;
    // Called without the mutex held, so it has to be set before the actor is started and not
    // changed while the actor runs.
    std::function<void(CQzftTcpSocket&)> onWin;
    // Meant for the record's own lists: `v` is a reference, so its size is read under the lock and
    // not before. The mutex is not recursive, so a caller must not hold it already.
    template <class T>
    std::size_t Count(const T& v) {
        std::lock_guard<std::mutex> lock(mutex);
        return v.size();
    }
};

TDirectEnvironment Env(TRecord& r, bool sender) {
    TDirectEnvironment env;
    env.peer = L"tel:1";
    env.sender = sender;
    env.allowLoopbackPeers = true;
    env.localIps = [] { return std::vector<std::wstring>{L"127.0.0.1"}; };
    env.announce = [&r](const TTransferConnectionExchangeArgs& a) {
        std::lock_guard<std::mutex> lock(r.mutex);
        // One announcement can carry addresses to connect to, a request that the peer listen, or
        // both; each part goes to its own list, and a part that is null adds nothing.
        if (a.ListenningItems) r.addresses.push_back(CopyListenningItems(a));
        if (a.listenRequest) r.askKeys.push_back(a.listenRequest->key);
    };
    env.connected = [&r](const std::shared_ptr<CQzftTcpSocket>& s) {
        // The hook runs before the socket is recorded. Once a test sees a count of 1 in `sockets`,
        // whatever the hook sends has already been handed to Send.
        if (r.onWin) r.onWin(*s);
        std::lock_guard<std::mutex> lock(r.mutex);
        r.sockets.push_back(s);
    };
    env.connectionFail = [&r](const std::wstring& key) {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.failures.push_back(key);
    };
    env.generalLog = [&r](const std::string& t) {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.logs.push_back(t);
    };
    return env;
}

// Blocking connect to a loopback port; gives the open descriptor, which the caller closes, or -1
// with nothing left open.
int Connect(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The ASSERT leaves only this helper when it fails, so the calling test still runs on.
// MSG_NOSIGNAL makes a send to a closed connection an error return instead of a signal that would
// end the test program.
void SendCheck(int fd, const std::wstring& key) {
    TPoolData check;
    CFileSessionHelper::MakeConfirm(check, key);
    ASSERT_EQ(send(fd, check.Bytes(), check.WireSize(), MSG_NOSIGNAL),
              static_cast<ssize_t>(check.WireSize()));
}

// What arrives until the peer closes (`closed` set) or nothing comes for ten seconds.
std::string ReadSome(int fd, bool& closed) {
    std::string out;
    closed = false;
    pollfd p{fd, POLLIN, 0};
    // The ten seconds start anew with each piece that arrives, so the whole call can last longer
    // than that.
    while (poll(&p, 1, 10000) > 0) {
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        // An orderly end (0) and a reset (-1) both count as the peer having closed.
        if (n <= 0) {
            closed = true;
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace

TEST(DirectMethods, AddressesThatMayBeConnectedAndAnnounced) {
    const struct {
        const wchar_t* ip;
        bool ok;
        bool withLoopback;
    } cases[] = {
        {L"192.168.1.5", true, true}, {L"10.0.0.1", true, false},
        {L"127.0.0.1", false, false}, {L"127.0.0.1", true, true},
        {L"0.0.0.0", false, true},    {L"255.255.255.255", false, true},
        {L"224.0.0.1", false, true},  {L"239.1.1.1", false, true},
        {L"1.2.3", false, true},      {L"::1", false, true},
        {L"10.0.0.1 ", false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsConnectableAddress(c.ip, c.withLoopback), c.ok) << c.ip << c.withLoopback;
    for (const auto& ip : GetLocalIps()) EXPECT_NE(ip.rfind(L"127.", 0), 0u) << ip;
}

TEST(DirectMethods, ThreadedConnectorWinsAtTheAcceptorAndKeepsItsFirstBytes) {
    TRecord acc, con;
    CP2PAcceptorMethodActor acceptor;
    CP2PConnectorMethodActor connector;
    acceptor.SetEnvironment(Env(acc, true));
    connector.SetEnvironment(Env(con, false));
    // The acceptor's side starts sending the moment it has its socket, so the first unit may
    // arrive in the same segment as the confirm.
    acc.onWin = [](CQzftTcpSocket& s) { s.Send("first unit follows the confirm", 30); };
    // The hook is in place before this call because the acceptor can take a connection from here
    // on. The offer is expected in the record as soon as the call returns, which is why it is
    // checked without a wait.
    acceptor.StartAction();
    EXPECT_EQ(acceptor.MethodStatus(), kMethodRunning);
    ASSERT_EQ(acc.Count(acc.addresses), 1u);
    const auto offer = acc.addresses[0];
    ASSERT_EQ(offer.items.size(), 1u);
    EXPECT_EQ(offer.items[0].Port, acceptor.GetPort());
    // The test plays the part of the signalling between the peers: the offer the acceptor
    // announced is handed to the connector as it is.
    connector.BeStartAction(offer);
    ASSERT_TRUE(
        Eventually([&] { return acc.Count(acc.sockets) == 1 && con.Count(con.sockets) == 1; }));
    std::string got;
    // A stream may deliver the 30 bytes in several pieces, so they are gathered until complete.
    // Had the connector dropped bytes that came in behind the confirm, the text would stay short
    // and the wait would run out.
    ASSERT_TRUE(Eventually([&] {
        char buf[64];
        const int n = con.sockets[0]->Recv(buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        return got.size() >= 30;
    }));
    EXPECT_EQ(got, "first unit follows the confirm");
    acceptor.CheckingBySession();
    // The connect loop marks its actor idle once the won client is gone; the session's check
    // that follows must not be overtaken by it. The actor starts out idle, so it is the loop's
    // end that is waited for, not the status.
    ASSERT_TRUE(Eventually([&] { return !connector.IsConnectThreadRunning(); }));
    // Set by hand, so that the connected status expected below has to come from the session check
    // finding the won socket.
    connector.MethodStatus(kMethodRunning);
    connector.CheckingBySession();
    EXPECT_EQ(acceptor.MethodStatus(), kMethodConnected);
    EXPECT_EQ(connector.MethodStatus(), kMethodConnected);
    EXPECT_TRUE(con.failures.empty());
    // A later connection with the same key gets its confirm and is then closed.
    const int late = Connect(acceptor.GetPort());
    SendCheck(late, offer.items[0].Key);
    bool closed = false;
    const std::string confirm = ReadSome(late, closed);
    EXPECT_TRUE(closed);
    // This is the header size of the engine's own units, from qzftlib, and not the constant of the
    // same name in the stun namespace.
    EXPECT_GE(confirm.size(), kHeaderSize);
    close(late);
    // Losing the socket restarts the methods.
    acceptor.RemoveSocketBase(acc.sockets[0]);
    connector.RemoveSocketBase(con.sockets[0]);
    EXPECT_EQ(acceptor.MethodStatus(), kMethodRestart);
    EXPECT_EQ(connector.MethodStatus(), kMethodRestart);
}

TEST(DirectMethods, ThreadedAcceptorAnswersOnlyAListenersKey) {
    TRecord acc;
    CP2PAcceptorMethodActor acceptor;
    acceptor.SetEnvironment(Env(acc, false));
    // On the receiving side the acceptor is started by the peer's request and not by StartAction.
    // The key passed in is the request's; the one the peer has to present is read from the
    // announcement.
    acceptor.BeStartAction(L"requested-key");
    ASSERT_EQ(acc.Count(acc.addresses), 1u);
    const std::wstring key = acc.addresses[0].items[0].Key;
    EXPECT_NE(key, L"requested-key");  // the peer is told a fresh key of ours
    const int wrong = Connect(acceptor.GetPort());
    SendCheck(wrong, L"not-a-listener-key");
    const int junk = Connect(acceptor.GetPort());
    // Only the first seven bytes are spelled out; the other nine are zero, and all sixteen are
    // sent.
    const char notACheck[16] = {0x40, 0, 0, 0, 0, 0, 3};
    send(junk, notACheck, sizeof notACheck, MSG_NOSIGNAL);
    bool closed = false;
    EXPECT_EQ(ReadSome(junk, closed), "");
    EXPECT_TRUE(closed);  // not a ConnCheck: closed at once
    const int right = Connect(acceptor.GetPort());
    SendCheck(right, key);
    // Stops once a header's worth of bytes is there. This connection wins and stays open, so
    // ReadSome, which reads until the close, would sit out its full ten seconds here.
    const std::string confirm = [&] {
        std::string out;
        pollfd p{right, POLLIN, 0};
        char buf[4096];
        while (out.size() < kHeaderSize && poll(&p, 1, 5000) > 0) {
            const ssize_t n = recv(right, buf, sizeof buf, 0);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }();
    ASSERT_GE(confirm.size(), kHeaderSize);
    TPoolData unit;
    // The size is capped at the unit's own, as `confirm` can hold up to a full buffer and further
    // bytes may follow the confirm in it.
    std::memcpy(&unit, confirm.data(), std::min(confirm.size(), sizeof unit));
    EXPECT_TRUE(ConnConfirmEchoesKey(unit, key));
    ASSERT_TRUE(Eventually([&] { return acc.Count(acc.sockets) == 1; }));
    // The wrong key got nothing, and its connection is still open.
    char c;
    // With MSG_DONTWAIT an open, silent connection gives -1 and EAGAIN. A closed one would give 0
    // and an answer would give 1, so this one call tells the three cases apart.
    EXPECT_EQ(recv(wrong, &c, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
    close(wrong);
    close(junk);
    close(right);
}

TEST(DirectMethods, ThreadedAnAddressAnsweringWithoutTheKeyNeverWins) {
    // A process on an announced address that answers every ConnCheck with a bare confirm.
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in `a` is still 0, so the system picks a free one; getsockname then writes it back
    // into `a`, from where the connector's address list takes it.
    bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(server, 4);
    getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);
    std::thread impostor([server] {
        const int c = accept(server, nullptr, nullptr);
        if (c < 0) return;
        TPoolData in;
        recv(c, &in, sizeof in, 0);
        TPoolData confirm;
        // The key is not among the arguments, so this confirm has nothing to echo it from.
        CFileSessionHelper::MakeConnConfirm(confirm, TCompressType{}, false);
        send(c, confirm.Bytes(), confirm.WireSize(), MSG_NOSIGNAL);
        char drain[64];
        // Reads until the connector hangs up, so the impostor never closes first. The connection
        // therefore ends by the connector's refusal and not because the peer went away.
        while (recv(c, drain, sizeof drain, 0) > 0) {
        }
        close(c);
    });
    TRecord con;
    {
        CP2PConnectorMethodActor connector;  // receiving side: failures are reported
        connector.SetEnvironment(Env(con, false));
        TInnderConnectionArgs args;
        args.items.push_back({L"127.0.0.1", ntohs(a.sin_port), L"the-key"});
        args.items.push_back({L"127.0.0.1", 1, L"the-key"});  // refused
        connector.BeStartAction(args);
        // Two addresses fail but they carry one key, and a single failure report is expected for
        // the pair.
        ASSERT_TRUE(Eventually([&] { return con.Count(con.failures) == 1; }));
        EXPECT_EQ(con.failures[0], L"the-key");
        EXPECT_EQ(connector.WonCount(), 0u);
        EXPECT_EQ(connector.ClientCount(), 0u);
    }
    // Checked after the connector is destroyed, so a win reported as late as its shutdown would be
    // noticed too.
    EXPECT_TRUE(con.sockets.empty());
    // Wakes the thread if it is still waiting in accept, which then fails and lets the thread
    // return; otherwise the join could wait forever.
    shutdown(server, SHUT_RDWR);
    impostor.join();
    close(server);
}

// The counterpart of the test before: the same kind of refused address, but with the sender flag
// set, and then no failure may be reported.
TEST(DirectMethods, ThreadedSendingConnectorAsksToListenAndReportsNoFailure) {
    TRecord con;
    CP2PConnectorMethodActor connector;
    connector.SetEnvironment(Env(con, true));
    connector.StartAction();
    ASSERT_EQ(con.Count(con.askKeys), 1u);
    // 32 hexadecimal digits and 4 hyphens make 36 characters.
    EXPECT_EQ(con.askKeys[0].size(), 36u);  // a UUID text
    TInnderConnectionArgs refused;
    refused.items.push_back({L"127.0.0.1", 1, L"k"});
    refused.items.push_back({L"224.0.0.1", 5000, L"k"});  // never connected to
    connector.BeStartAction(refused);
    ASSERT_TRUE(Eventually([&] { return connector.ClientCount() == 0; }));
    EXPECT_TRUE(con.failures.empty());
    connector.EndAction();
    EXPECT_EQ(connector.MethodStatus(), kMethodReady);
}

TEST(DirectMethods, ThreadedAcceptorStatusRules) {
    TRecord acc;
    std::int64_t now = 1000;
    CP2PAcceptorMethodActor acceptor;
    acceptor.SetEnvironment(Env(acc, true));
    // The acceptor reads time through a reference to `now`, so the test moves it by changing the
    // variable. It is set before the start, so that the start time comes from this clock as well.
    acceptor.SetClock([&now] { return now; });
    acceptor.StartAction();
    acceptor.BanConnectionByPelq(L"no-such-key");
    EXPECT_EQ(acceptor.Listeners().size(), 1u);
    now += 15;
    acceptor.CheckingBySession();
    EXPECT_EQ(acceptor.MethodStatus(), kMethodRunning);  // 15 s is not more than 15
    // 1016 - 1000 = 16, the first whole second past the limit: the acceptor gives up and drops its
    // listener.
    now += 1;
    acceptor.CheckingBySession();
    EXPECT_EQ(acceptor.MethodStatus(), kMethodIdle);
    EXPECT_TRUE(acceptor.Listeners().empty());

    acceptor.StartAction();
    const std::wstring key = acceptor.Listeners()[0]->GetAuth();
    // The banned key belongs to the only listener, so none is left to wait on and the acceptor
    // goes idle, unlike the unknown key above, which changed nothing.
    acceptor.BanConnectionByPelq(key);
    EXPECT_EQ(acceptor.MethodStatus(), kMethodIdle);

    // Backups only while connected, and never past three listeners.
    acceptor.StartAction();
    acceptor.NotifyBackupAction();
    EXPECT_EQ(acceptor.Listeners().size(), 1u);
    // Only the status is set; no peer has connected. That is enough for the backup rule, which the
    // call just before failed to pass in the running status.
    acceptor.MethodStatus(kMethodConnected);
    // One listener is there from the start, so the first two calls add one each and the last two
    // add nothing.
    for (int i = 0; i < 4; ++i) acceptor.NotifyBackupAction();
    EXPECT_EQ(acceptor.Listeners().size(), 3u);
    // Three starts (the first, the one after the time-out, the one after the ban) and two backups
    // make five announcements; the refused backup calls announce nothing.
    EXPECT_EQ(acc.Count(acc.addresses), 5u);
    EXPECT_EQ(acc.addresses[4].items[0].Port, acceptor.GetPort());  // the same port, a new key
    EXPECT_NE(acc.addresses[4].items[0].Key, acc.addresses[3].items[0].Key);
    acceptor.EndAction();
    EXPECT_EQ(acceptor.MethodStatus(), kMethodReady);
}

TEST(DirectMethods, PlaceholderKindsGoIdleAndProduceNothing) {
    CUPNPAcceptorMethodActor upnpAccept;
    CUPNPConnectorMethodActor upnpConnect;
    EXPECT_EQ(upnpAccept.GetType(), kMethodUpnpAccept);
    EXPECT_EQ(upnpConnect.GetType(), kMethodUpnpConnect);
    EXPECT_EQ(upnpAccept.GetActorStartTime(), 5);
    // Both are driven through the base class, as the race does. The status is forced to running so
    // that going idle is the work of the session check and not just the state they began in.
    for (TransferMethodEntry* m : {static_cast<TransferMethodEntry*>(&upnpAccept),
                                   static_cast<TransferMethodEntry*>(&upnpConnect)}) {
        m->StartAction();
        m->MethodStatus(kMethodRunning);  // as the race sets it
        m->CheckingBySession();
        EXPECT_EQ(m->MethodStatus(), kMethodIdle);
    }
    EXPECT_TRUE(upnpAccept.Listeners().empty());
}

// Each pair is the method's type number and its start time. The order follows the start times, 1,
// 3, 5, 5, 8, 30, and not the type numbers: types 5 and 6 stand before 3 and 4.
TEST(DirectMethods, TheRaceGetsTheSixMethodsInOrderWithTheirWindows) {
    const auto methods = MakeConnectionMethodList();
    std::vector<std::pair<int, int>> got;
    for (const auto& m : methods) got.emplace_back(m->GetType(), m->GetActorStartTime());
    EXPECT_EQ(got,
              (std::vector<std::pair<int, int>>{{1, 1}, {2, 3}, {5, 5}, {6, 5}, {3, 8}, {4, 30}}));
}
