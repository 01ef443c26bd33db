// Two transports racing over loopback with files on disk: files arrive byte for byte, a lost
// channel gives the shares up once, timers follow the channel setting on an injected clock,
// bad packages and failed writes end cleanly, and closing mid-transfer is safe.
#include "qzbiz/share/P2PTransport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "qzbiz/share/P2PChannelProtocolHeader.h"
#include "qzbiz/share/tests/P2PTestSupport.h"

namespace qzbiz {
namespace {

using namespace std::chrono_literals;
using testing_share::CFileSink;
using testing_share::CFileSource;
using testing_share::CMainLoop;
using testing_share::Sha256;
using testing_share::TempFile;

// Both ends share one main loop, so a single RunQueued or Advance drives them together, and the
// lists collect events of either end without telling which. The loop is declared first because the
// transports are built with its address and must go before it.
struct Dialog {
    CMainLoop main;
    std::shared_ptr<CP2PTransport> offering = std::make_shared<CP2PTransport>(&main);
    std::shared_ptr<CP2PTransport> accepting = std::make_shared<CP2PTransport>(&main);
    std::vector<std::vector<std::wstring>> converted;  // per convert event, the ids
    std::vector<std::wstring> relayTries;
    int closed = 0;

    Dialog() {
        for (auto* t : {&offering, &accepting}) {
            (*t)->GetConvertToHttpRelayChannelEvent().connect(
                [this](std::int64_t, const std::vector<std::wstring>& ids) {
                    converted.push_back(ids);
                });
            (*t)->GetStartTryTcpRelayChannelEvent().connect(
                [this](std::int64_t, const std::wstring& s) { relayTries.push_back(s); });
            (*t)->GetTransportClosedEvent().connect([this](std::int64_t) { ++closed; });
        }
    }

    // The accept exchange: both sides listen and the accepting side connects to the offering
    // side's port (one path, so both ends select the same one).
    void Start(const std::shared_ptr<IP2PShareSession>& send,
               const std::shared_ptr<IP2PShareSession>& receive) {
        // The order matters: each end opens with its share, then starts its servers, and the
        // clients come last because they need the port that the offering side's StartServers wrote
        // into a.
        ASSERT_TRUE(offering->Open(-7, send));
        ASSERT_TRUE(accepting->Open(-7, receive));
        CP2PTransportArgs a, b;
        ASSERT_TRUE(offering->StartServers(true, false, a, send));
        ASSERT_TRUE(accepting->StartServers(false, true, b, receive));
        ASSERT_NE(a.m_ownTcpPort, 0);
        ASSERT_FALSE(a.m_ownInnerAddresses.empty());
        b.m_peerInnerAddresses = {L"127.0.0.1"};
        // Copied by hand from one argument set to the other, which stands in for the messages two
        // real ends would exchange.
        b.m_peerTcpPort = a.m_ownTcpPort;
        ASSERT_TRUE(accepting->StartClients(b));
    }
};

std::wstring NewId(int n) {
    // The number fills the last twelve hex digits, so NewId(11) ends in 00000000000b. The id is 36
    // characters long and fits with its terminator into 40.
    wchar_t text[40];
    std::swprintf(text, 40, L"0a1b2c3d-4e5f-6071-8293-%012x", n);
    return text;
}

TEST(P2PTransportThreaded, FilesOfEverySizeArriveIdentical) {
    Dialog d;
    std::vector<std::shared_ptr<CFileSource>> sources;
    std::vector<std::shared_ptr<CFileSink>> sinks;
    // The smallest file, one of exactly 32 KiB, one a byte longer, and 100 MiB for a long
    // transfer.
    const std::vector<std::size_t> sizes = {1, 32768, 32769, 100 * 1024 * 1024};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::wstring id = NewId(int(i) + 1);
        sources.push_back(std::make_shared<CFileSource>(TempFile::Random(sizes[i]), id));
        sinks.push_back(std::make_shared<CFileSink>(TempFile::Empty(), id, sizes[i]));
    }
    d.Start(sources[0], sinks[0]);
    // Further files of the same dialog join the running transports, the receiving end first:
    // packages for a share that end does not hold are dropped.
    for (std::size_t i = 1; i < sizes.size(); ++i) {
        ASSERT_TRUE(d.accepting->Open(-7, sinks[i]));
        // The arguments this call fills in are not used: the two ends are already being connected
        // through those from Start.
        CP2PTransportArgs ignored;
        ASSERT_TRUE(d.accepting->StartServers(false, true, ignored, sinks[i]));
        ASSERT_TRUE(d.offering->Open(-7, sources[i]));
        CP2PTransportArgs more;
        ASSERT_TRUE(d.offering->StartServers(true, false, more, sources[i]));
    }
    // The main queue has not been run up to here, so the files have to arrive without help from
    // the main thread. On a time out the message shows how far the sink got.
    for (auto& s : sinks) ASSERT_TRUE(s->WaitComplete()) << s->Written();
    EXPECT_EQ(d.offering->GetState(true), CP2PTransport::StateSelected);
    EXPECT_EQ(d.accepting->GetState(true), CP2PTransport::StateSelected);
    for (std::size_t i = 0; i < sizes.size(); ++i)
        EXPECT_EQ(Sha256(sinks[i]->Path()), Sha256(sources[i]->Path())) << sizes[i];
    // A convert event could still be waiting in the queue, so the queue is run before the list is
    // checked.
    d.main.RunQueued();
    EXPECT_TRUE(d.converted.empty());
}

TEST(P2PTransportThreaded, LosingTheSelectedChannelGivesUpOnceASecondLater) {
    Dialog d;
    auto source = std::make_shared<CFileSource>(TempFile::Random(64 * 1024 * 1024), NewId(1));
    auto sink = std::make_shared<CFileSink>(TempFile::Empty(), NewId(1), 64 * 1024 * 1024);
    // A second share that has no source and moves no bytes. It is open on the accepting side when
    // the channel is lost, so the give-up has to name it as well.
    auto other = std::make_shared<CFileSink>(TempFile::Empty(), NewId(2), 10);
    d.Start(source, sink);
    ASSERT_TRUE(d.accepting->Open(-7, other));
    CP2PTransportArgs ignored;
    ASSERT_TRUE(d.accepting->StartServers(false, true, ignored, other));
    // One byte on disk proves that the transfer is under way, and 64 MiB should leave enough still
    // to come for the close to cut it short.
    ASSERT_TRUE(sink->WaitWritten(1));
    d.offering->Close();  // the peer goes: the accepting side's channel fails
    ASSERT_TRUE(d.main.WaitState(*d.accepting, CP2PTransport::StateGivenUp));
    d.main.RunQueued();
    d.converted.clear();  // the offering side gave nothing up: it closed
    // A step of 999 ms and one of 1 ms pin the delay down: nothing at 999 ms, the event at 1000
    // ms.
    d.main.Advance(999ms);
    EXPECT_TRUE(d.converted.empty());
    d.main.Advance(1ms);
    ASSERT_EQ(d.converted.size(), 1u);
    // One event carries both shares, in the order in which they were opened.
    EXPECT_EQ(d.converted[0], (std::vector<std::wstring>{NewId(1), NewId(2)}));
    d.main.Advance(100ms);
    // A long jump lets later timers run as well. They may close the transport but must not give
    // the shares up a second time.
    d.main.Advance(300s);
    EXPECT_EQ(d.converted.size(), 1u);
    EXPECT_EQ(d.accepting->GetState(true), CP2PTransport::StateClosed);
    // The counter is shared by both ends of the dialog, hence two.
    EXPECT_EQ(d.closed, 2);
}

TEST(P2PTransportThreaded, ChannelSettingChoosesTimers) {
    struct Case {
        std::uint32_t type;
        bool sender;
        bool accepting;
        std::chrono::seconds relayAfter;  // 0: no relay try
        std::chrono::seconds giveUpAfter;
        bool listens;
    };
    // With setting 2 a sender asks for a relay after 8 s when it offers and after 10 s when it
    // accepts, and gives up at 35 s either way. Settings 1 and 3 listen, try no relay within the
    // 40 s and give up at 25 s.
    for (const Case& c : {Case{0, true, false, 0s, 7s, false}, Case{2, true, false, 8s, 35s, false},
                          Case{2, true, true, 10s, 35s, false}, Case{1, false, true, 0s, 25s, true},
                          Case{3, false, false, 0s, 25s, true}}) {
        CMainLoop main;
        main.SetShareContentType(c.type);
        // Each case has its own loop and transport, so the clock starts at zero. No peer is ever
        // connected, so nothing stops the timers from running out.
        auto t = std::make_shared<CP2PTransport>(&main);
        std::vector<std::wstring> tries;
        int converts = 0;
        t->GetStartTryTcpRelayChannelEvent().connect(
            [&](std::int64_t, const std::wstring& s) { tries.push_back(s); });
        t->GetConvertToHttpRelayChannelEvent().connect(
            [&](std::int64_t, const std::vector<std::wstring>&) { ++converts; });
        auto s = std::make_shared<CFileSource>(TempFile::Random(10), NewId(3));
        ASSERT_TRUE(t->Open(1, s));
        CP2PTransportArgs args;
        ASSERT_TRUE(t->StartServers(c.sender, c.accepting, args, s));
        // The own port stays 0 when no listener was opened, which is how the test tells the two
        // apart.
        EXPECT_EQ(args.m_ownTcpPort != 0, c.listens) << c.type;
        // Steps of one second also check the second before each timer: with a relay try due at 8
        // s, the list must still be empty at 7 s.
        for (auto second = 1s; second <= 40s; second += 1s) {
            main.Advance(1s);
            const bool triedNow = !tries.empty();
            // tries is never cleared, so once a try was made this stays true for the remaining
            // seconds.
            EXPECT_EQ(triedNow, c.relayAfter != 0s && second >= c.relayAfter)
                << c.type << " at " << second.count();
            // From the give-up on the count has to stay at 1, so a repeated event would fail the
            // next second.
            EXPECT_EQ(converts, second >= c.giveUpAfter ? 1 : 0)
                << c.type << " at " << second.count();
        }
        if (!tries.empty()) {
            EXPECT_EQ(tries[0], L"{" + NewId(3) + L"}");
        }
    }
}

TEST(P2PTransportThreaded, ForeignPackageFailsTheChannelInsteadOfGrowing) {
    CMainLoop main;
    auto t = std::make_shared<CP2PTransport>(&main);
    int converts = 0;
    t->GetConvertToHttpRelayChannelEvent().connect(
        [&](std::int64_t, const std::vector<std::wstring>&) { ++converts; });
    auto sink = std::make_shared<CFileSink>(TempFile::Empty(), NewId(4), 100);
    ASSERT_TRUE(t->Open(1, sink));
    CP2PTransportArgs args;
    ASSERT_TRUE(t->StartServers(false, true, args, sink));

    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket peer(io);
    peer.connect({asio::ip::make_address("127.0.0.1"), args.m_ownTcpPort});
    // NewId gives the bare id, while the hello carries the session in the form SessionText makes
    // of it, so the raw peer has to convert it the same way.
    const std::string session = p2p::SessionText(NewId(4));
    asio::write(peer, asio::buffer(p2p::BuildNegotiate(session)));
    std::string reply(28, '\0');
    asio::read(peer, asio::buffer(reply));
    ASSERT_TRUE(p2p::CheckNegotiateReply(reply, session));
    // A header that claims 4 GiB: refused at once, not waited for.
    asio::write(peer, asio::buffer(p2p::BuildDataHeader(session, 0xFFFFFFF0u)));
    // The header is all the peer sends, and it keeps the connection open. A transport that waited
    // for the announced bytes would not get here in time.
    ASSERT_TRUE(main.WaitState(*t, CP2PTransport::StateGivenUp));
    main.RunQueued();
    // The convert event follows the given-up state by a second of the injected clock, so the clock
    // has to be moved before the count is read.
    main.Advance(1s);
    EXPECT_EQ(converts, 1);
    EXPECT_EQ(sink->Written(), 0u);
}

TEST(P2PTransportThreaded, FailedWriteIsReportedOnceAndFeedsNoMore) {
    Dialog d;
    auto source = std::make_shared<CFileSource>(TempFile::Random(200000), NewId(5));
    auto sink = std::make_shared<CFileSink>(TempFile::Empty(), NewId(5), 200000);
    // Two writes succeed and the third fails. The file has to be long enough to leave data after
    // that, or the test could not show that no fourth write follows.
    sink->FailAfter(2);
    d.Start(source, sink);
    ASSERT_TRUE(sink->WaitWriteFailure());
    ASSERT_TRUE(source->WaitDone());  // the sender goes on; the sink just drops them
    EXPECT_EQ(sink->Failures(), 1);
    // The two good writes and the failed one. A fourth call would mean that the share was still
    // fed after its failure.
    EXPECT_EQ(sink->Calls(), 3);
}

TEST(P2PTransportThreaded, ClosingAndDroppingMidTransferIsSafe) {
    for (int round = 0; round < 5; ++round) {
        Dialog d;
        auto source = std::make_shared<CFileSource>(TempFile::Random(8 * 1024 * 1024), NewId(6));
        auto sink = std::make_shared<CFileSink>(TempFile::Empty(), NewId(6), 8 * 1024 * 1024);
        d.Start(source, sink);
        ASSERT_TRUE(sink->WaitWritten(1));
        // Rounds 1 and 3 close both ends. In rounds 0, 2 and 4 the accepting side is dropped
        // without a Close while its peer goes away.
        if (round % 2) d.accepting->Close();
        d.offering->Close();
        d.offering.reset();
        d.accepting.reset();
        // Runs what the transports queued, and then their timers, after the dialog has let go of
        // both. That work must cope with a transport that is gone.
        d.main.RunQueued();
        d.main.Advance(400s);
    }
}

// ---- two network namespaces joined by a veth pair -----------------------------------------

namespace netns {

// Returns 0 when the command succeeded, which is what the callers compare with; its output is
// thrown away.
int Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Two namespaces and the veth pair between them, gone again with the object.
class CVethPair {
public:
    CVethPair() {
        // The process id keeps runs side by side apart: process 4321 gets tvxa4321 and tvxb4321.
        // The device names use the short prefixes va and vb, because Linux allows just 15
        // characters for an interface name.
        const std::string tag = std::to_string(getpid());
        a = "tvxa" + tag;
        b = "tvxb" + tag;
        // A failure is noted in why and the constructor returns normally, so the test can skip and
        // the destructor still removes whatever was made.
        if (geteuid() != 0) {
            why = "network namespaces need root";
            return;
        }
        if (Run("ip netns add " + a) != 0 || Run("ip netns add " + b) != 0) {
            why = "ip netns add failed";
            return;
        }
        const std::string va = "va" + tag, vb = "vb" + tag;
        // The chain stops at the first command that fails. Addresses are set after the move,
        // because a device loses them when it changes its namespace.
        const bool ok = Run("ip link add " + va + " type veth peer name " + vb) == 0 &&
                        Run("ip link set " + va + " netns " + a) == 0 &&
                        Run("ip link set " + vb + " netns " + b) == 0 &&
                        Run("ip -n " + a + " addr add 10.231.7.1/24 dev " + va) == 0 &&
                        Run("ip -n " + b + " addr add 10.231.7.2/24 dev " + vb) == 0 &&
                        Run("ip -n " + a + " link set " + va + " up") == 0 &&
                        Run("ip -n " + b + " link set " + vb + " up") == 0;
        if (!ok) why = "veth pair could not be made";
    }
    ~CVethPair() {
        // Deleting a namespace destroys the veth end inside it, and with it the other end. For a
        // namespace that was never made the command just fails, and the result is ignored.
        Run("ip netns del " + a);
        Run("ip netns del " + b);
    }
    // Runs fn on a thread inside the namespace; threads it starts (a proactor's) stay there.
    template <class F>
    void In(const std::string& ns, F fn) {
        // setns moves the calling thread alone, so the test thread keeps its own namespace and
        // nothing has to be switched back.
        std::thread t([&] {
            const int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY);
            if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
                ADD_FAILURE() << "cannot enter " << ns;
            } else {
                fn();
            }
            if (fd >= 0) close(fd);
        });
        // Joined before returning, so fn may refer to locals of the caller.
        t.join();
    }
    std::string a, b, why;
};

}  // namespace netns

TEST(P2PTransportThreaded, TransportsInTwoNamespacesRaceOverVeth) {
    // Declared first and so destroyed last: the namespaces are deleted after the transports are
    // gone.
    netns::CVethPair net;
    if (!net.why.empty()) GTEST_SKIP() << net.why;
    CMainLoop main;
    std::shared_ptr<CP2PTransport> offering, accepting;
    // Just the construction happens inside the namespaces; the later calls come from the test
    // thread outside. The test therefore relies on the transports doing their network work on
    // threads started here.
    net.In(net.a, [&] { offering = std::make_shared<CP2PTransport>(&main); });
    net.In(net.b, [&] { accepting = std::make_shared<CP2PTransport>(&main); });
    int converts = 0;
    for (auto* t : {&offering, &accepting})
        (*t)->GetConvertToHttpRelayChannelEvent().connect(
            [&](std::int64_t, const std::vector<std::wstring>&) { ++converts; });

    auto source = std::make_shared<CFileSource>(TempFile::Random(3 * 1024 * 1024 + 1), NewId(9));
    auto sink = std::make_shared<CFileSink>(TempFile::Empty(), NewId(9), 3 * 1024 * 1024 + 1);
    ASSERT_TRUE(offering->Open(5, source));
    ASSERT_TRUE(accepting->Open(5, sink));
    CP2PTransportArgs a, b;
    ASSERT_TRUE(offering->StartServers(true, false, a, source));
    ASSERT_TRUE(accepting->StartServers(false, true, b, sink));
    // The accepting side tries an address of nobody's first, then the peer across the veth.
    b.m_peerInnerAddresses = {L"10.231.7.9", L"10.231.7.1"};
    b.m_peerTcpPort = a.m_ownTcpPort;
    ASSERT_TRUE(accepting->StartClients(b));
    ASSERT_TRUE(sink->WaitComplete()) << sink->Written();
    EXPECT_EQ(Sha256(sink->Path()), Sha256(source->Path()));
    EXPECT_EQ(accepting->GetState(true), CP2PTransport::StateSelected);
    main.RunQueued();
    EXPECT_EQ(converts, 0);
    offering->Close();
    accepting->Close();
}

// The relay path alone (setting 2): the offering side asks for a relay after 8 s, both ends
// reach the share relay, and the ready gate opens the channels one after the other.
TEST(P2PTransportThreaded, RelayOnlyShareCrossesTheShareRelay) {
    testing_share::CShareRelay relay({"--credential", "3.4"});
    Dialog d;
    // Set before StartServers, as in the timer test, because listeners and timers follow this
    // setting.
    d.main.SetShareContentType(2);
    auto source = std::make_shared<CFileSource>(TempFile::Random(100000), NewId(11));
    auto sink = std::make_shared<CFileSink>(TempFile::Empty(), NewId(11), 100000);
    ASSERT_TRUE(d.offering->Open(3, source));
    ASSERT_TRUE(d.accepting->Open(3, sink));
    CP2PTransportArgs a, b;
    ASSERT_TRUE(d.offering->StartServers(true, false, a, source));
    ASSERT_TRUE(d.accepting->StartServers(false, true, b, sink));
    EXPECT_EQ(a.m_ownTcpPort, 0);  // no direct channel
    d.main.Advance(8s);
    ASSERT_EQ(d.relayTries.size(), 1u);  // the offering side asks for a relay
    const auto port = std::uint16_t(relay.Port());
    // Both ends get the same relay address and the credential the relay was started with. Starting
    // them opens no data path yet, as the ready calls are still to come.
    ASSERT_TRUE(d.offering->StartRelays(L"127.0.0.1", port, L"3.4", {}));
    ASSERT_TRUE(d.accepting->StartRelays(L"127.0.0.1", port, L"3.4", {}));
    // The accepting side's relay answer is its cue to tell the peer it is ready.
    while (d.relayTries.size() < 2) ASSERT_TRUE(d.main.WaitQueued());
    int answered = 0;
    // The callback is kept, not called at once: it stands for an answer that is held back until
    // the relay channel is selected.
    ASSERT_TRUE(d.offering->SetRemoteTcpRelayReady([&] { ++answered; }));
    ASSERT_TRUE(d.main.WaitState(*d.offering, CP2PTransport::StateSelected));
    // The pending 200 goes out once the offering side's relay channel is selected.
    while (answered == 0) ASSERT_TRUE(d.main.WaitQueued());
    // Comes after the offering side's answer, because in the exchange that answer is what tells
    // the accepting side that its peer is ready.
    ASSERT_TRUE(d.accepting->SetRemoteTcpRelayReadyCallback());
    ASSERT_TRUE(sink->WaitComplete()) << sink->Written();
    EXPECT_EQ(Sha256(sink->Path()), Sha256(source->Path()));
    // Checked again after the whole transfer, so a callback called a second time would show.
    EXPECT_EQ(answered, 1);
    d.main.RunQueued();
    EXPECT_TRUE(d.converted.empty());
}

}  // namespace
}  // namespace qzbiz
