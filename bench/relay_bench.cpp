// Transfer connections between two "machines" (network namespaces on veth pairs, as root), one
// run each beside its counterpart on the same path:
// - 1 GiB over the direct method (acceptor and connector) beside iperf3 on the same veth link;
// - 1 GiB over the TCP relay of the loopback service beside iperf3 through that relay's plain
//   forwarding port (the relay's joining without its handshake);
// - 100 MiB over the HTTP relay beside curl posting 8,192-byte bodies to it in a loop.
// Figures are MB/s (10^6 bytes a second). Without root every benchmark reports an error.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "qzftlib/DirectMethodEnvironment.h"
#include "qzftlib/HttpChannel.h"
#include "qzftlib/P2PAcceptorMethodActor.h"
#include "qzftlib/P2PConnectorMethodActor.h"
#include "qzftlib/QzftTcpSocket.h"
#include "qzftlib/TcpRelay.h"
#include "qzftlib/tests/HttpChannelProbe.h"
#include "qzftlib/tests/NetnsLab.h"
#include "qzftlib/tests/RelayFixture.h"
#include "qzftlib/tests/StreamCheck.h"

namespace {

using namespace qzftlib;
using qzftlib_test::CNetnsLab;
using qzftlib_test::Eventually;
using qzftlib_test::InNs;
using qzftlib_test::Stream;

constexpr std::uint64_t kGiB = 1ull << 30;
// 104,857,600 bytes, which is exactly 12,800 posts of 8,192 bytes, so curl sends as much as our
// channel does.
constexpr std::uint64_t kHttpBytes = 100ull << 20;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Returns all that the command prints, or an empty string if it could not be started. The exit
// status is not passed on, so callers notice a failure by the text they miss.
std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// MB/s of one iperf3 client run in namespace `ns`, against a server started in `serverNs`.
double Iperf3(const CNetnsLab& lab, const std::string& serverNs, const std::string& ns,
              const std::string& host, int port, int serverPort) {
    const std::string pid = "/tmp/talvex-relay-bench-iperf3.pid";
    // With -1 the server leaves after one client, and with -D it goes to the background, so this
    // call returns while the server runs on. Its process id is kept in the file for the kill
    // below.
    std::system(("ip netns exec " + lab.Name(serverNs) + " iperf3 -s -1 -D -p " +
                 std::to_string(serverPort) + " -I " + pid + " >/dev/null 2>&1")
                    .c_str());
    // The background server may not be listening yet when the command returns, and a client that
    // comes too early is refused. The listening sockets are therefore polled until the port shows
    // up.
    Eventually(
        [&] {
            return Output("ip netns exec " + lab.Name(serverNs) + " ss -ltn")
                       .find(":" + std::to_string(serverPort)) != std::string::npos;
        },
        5);
    const std::string text = Output("ip netns exec " + lab.Name(ns) + " iperf3 -c " + host +
                                    " -p " + std::to_string(port) + " -n 1G -f k 2>/dev/null");
    // The last rate printed is the one in the closing summary, so the search runs from the end and
    // passes over the interval lines.
    const auto at = text.rfind("Kbits/sec");
    double kbits = 0;
    if (at != std::string::npos) {
        // `at - 1` is the space between number and unit, so the search for the space in front of
        // the number starts one place further left. From "GBytes  9000000 Kbits/sec" it cuts "
        // 9000000 ", and atof skips the leading space.
        const auto from = text.rfind(' ', at - 2);
        kbits = std::atof(text.substr(from, at - from).c_str());
    }
    // Meant for a server that no client reached and that is still waiting; one that has served its
    // client has already left, and the error is discarded.
    std::system(("kill $(cat " + pid + " 2>/dev/null) 2>/dev/null").c_str());
    // Kilobits to megabytes a second: 9,000,000 Kbits/sec gives 1,125 MB/s, the same unit as our
    // own figure.
    return kbits * 1000 / 8 / 1e6;
}

// Collects what one side reports through its callbacks. The callbacks hold `this`, so a TEnd must
// outlive the actor it serves; the benchmark declares both ends ahead of the actors, which are
// therefore destroyed first.
struct TEnd {
    std::mutex mutex;
    std::vector<TInnderConnectionArgs> addresses;
    std::vector<std::shared_ptr<CQzftTcpSocket>> sockets;
    TDirectEnvironment Env(bool sender) {
        TDirectEnvironment env;
        env.sender = sender;
        env.announce = [this](const TTransferConnectionExchangeArgs& a) {
            std::lock_guard<std::mutex> lock(mutex);
            // Announcements without addresses are passed over. The others are kept as a copy,
            // because they are read after the callback has returned.
            if (a.ListenningItems) addresses.push_back(CopyListenningItems(a));
        };
        env.connected = [this](const std::shared_ptr<CQzftTcpSocket>& s) {
            std::lock_guard<std::mutex> lock(mutex);
            sockets.push_back(s);
        };
        return env;
    }
};

void BM_Direct1GiBBesideIperf3(benchmark::State& state) {
    CNetnsLab lab(CNetnsLab::kDirect);
    if (!lab.Available()) return state.SkipWithError(lab.Why().c_str());
    for (auto _ : state) {
        TEnd sender, receiver;
        CP2PAcceptorMethodActor acceptor;
        CP2PConnectorMethodActor connector;
        acceptor.SetEnvironment(sender.Env(true));
        connector.SetEnvironment(receiver.Env(false));
        // Each actor is started inside its own namespace, so the sockets it opens there belong to
        // that "machine".
        InNs(lab, "a", [&] {
            acceptor.StartAction();
            return 0;
        });
        InNs(lab, "b", [&] {
            // Relies on the acceptor having announced its address by now; at() throws if the list
            // is still empty.
            connector.BeStartAction(sender.addresses.at(0));
            return 0;
        });
        // Either side may report its socket first, so both are awaited. The locks are needed
        // because the callbacks fill the same lists.
        if (!Eventually([&] {
                std::lock_guard<std::mutex> l1(sender.mutex), l2(receiver.mutex);
                return !sender.sockets.empty() && !receiver.sockets.empty();
            }))
            return state.SkipWithError("no direct connection");
        // The clock starts once both sockets exist, so making the connection is not part of the
        // figure.
        const auto start = std::chrono::steady_clock::now();
        const bool ok = Stream(*sender.sockets[0], *receiver.sockets[0], kGiB, 7);
        const double ours = kGiB / Seconds(start) / 1e6;
        if (!ok) return state.SkipWithError("bytes differ");
        // Run after our stream has ended, so the two do not share the link. The client sits in
        // "a", the sender's side, and connects straight to the server's port.
        const double iperf = Iperf3(lab, "b", "a", "10.77.0.2", 5312, 5312);
        state.counters["ours_MBps"] = ours;
        state.counters["iperf3_MBps"] = iperf;
        state.counters["ratio"] = iperf > 0 ? ours / iperf : 0;
    }
}

void BM_TcpRelay1GiBBesideIperf3(benchmark::State& state) {
    CNetnsLab lab(CNetnsLab::kJoinedThroughR);
    if (!lab.Available()) return state.SkipWithError(lab.Why().c_str());
    std::system(("ip -n " + lab.Name("b") + " route add 10.77.1.0/24 via 10.77.2.2").c_str());
    // The last entry is where the relay's forwarding port leads: port 5313 on 10.77.1.1. The
    // iperf3 server below is started in "a" on that same port, and the two must be changed
    // together.
    qzftlib_test::CRelayFixture relay("tc-secret", {lab.Name("r"), "0.0.0.0", "10.77.1.1:5313"});
    if (!relay.Ready()) return state.SkipWithError("relay did not start");
    for (auto _ : state) {
        std::mutex mutex;
        std::vector<TTcpRelay> offers;
        // The offer callback refers to `offers` and `mutex`, so these are declared before the two
        // relays and outlive them.
        auto env = [&](std::int64_t own, std::int64_t peer) {
            TTcpRelayEnvironment e;
            e.ownId = own;
            e.peerId = peer;
            e.credential = L"tc-secret";
            e.servers = {L"10.77.1.2:" + std::to_wstring(relay.Port("tcp_relay"))};
            e.offer = [&](const std::wstring&, const TTcpRelay& o) {
                std::lock_guard<std::mutex> lock(mutex);
                offers.push_back(o);
            };
            return e;
        };
        CTcpRelay sending, receiving;
        sending.SetEnvironment(env(1, 2));
        receiving.SetEnvironment(env(2, 0));
        // The sender goes first: allocating yields the offer whose address and session key the
        // receiver needs to bind. Both use the name "p".
        InNs(lab, "a", [&] {
            sending.Allocate(L"p");
            return 0;
        });
        if (!Eventually([&] {
                std::lock_guard<std::mutex> lock(mutex);
                return !offers.empty();
            }))
            return state.SkipWithError("no relay offer");
        InNs(lab, "b", [&] {
            receiving.Bind(L"p", {offers[0].address}, offers[0].sessionKey);
            return 0;
        });
        if (!Eventually([&] { return sending.GetTcpSocket() && receiving.GetTcpSocket(); }))
            return state.SkipWithError("no relayed connection");
        const auto start = std::chrono::steady_clock::now();
        const bool ok = Stream(*sending.GetTcpSocket(), *receiving.GetTcpSocket(), kGiB, 8);
        const double ours = kGiB / Seconds(start) / 1e6;
        if (!ok) return state.SkipWithError("bytes differ");
        // The client runs in "b" and enters through the forwarding port, so its bytes cross the
        // same two links and the relay process, but travel from "b" to "a".
        const double iperf = Iperf3(lab, "a", "b", "10.77.1.2", relay.Port("forward"), 5313);
        state.counters["ours_MBps"] = ours;
        state.counters["iperf3_forwarded_MBps"] = iperf;
        state.counters["ratio"] = iperf > 0 ? ours / iperf : 0;
    }
}

void BM_HttpRelay100MiBBesideCurl(benchmark::State& state) {
    CNetnsLab lab(CNetnsLab::kJoinedThroughR);
    if (!lab.Available()) return state.SkipWithError(lab.Why().c_str());
    std::system(("ip -n " + lab.Name("b") + " route add 10.77.1.0/24 via 10.77.2.2").c_str());
    qzftlib_test::CRelayFixture relay("tc-secret", {lab.Name("r"), "0.0.0.0"});
    if (!relay.Ready()) return state.SkipWithError("relay did not start");
    const std::wstring server = L"10.77.1.2:" + std::to_wstring(relay.Port("http_relay"));
    for (auto _ : state) {
        qzftlib_test::THttpChannelProbe probe;
        auto a = std::make_shared<CHttpChannel>(), b = std::make_shared<CHttpChannel>();
        // The ids are mirrored: each channel's own id is the other one's peer.
        a->SetEnvironment(probe.Environment(L"1", L"2", server));
        b->SetEnvironment(probe.Environment(L"2", L"1", server));
        InNs(lab, "a", [&] {
            a->CreateChannel();
            return 0;
        });
        if (!Eventually([&] { return probe.Offered(); })) return state.SkipWithError("no session");
        InNs(lab, "b", [&] {
            b->PrepareChannel({probe.offers[0].server}, probe.offers[0].session);
            return 0;
        });
        // Both channels report to the one probe, so 2 means that each end has finished its
        // handshake.
        if (!Eventually([&] { return probe.connected.load() == 2; }))
            return state.SkipWithError("no handshake");
        const auto start = std::chrono::steady_clock::now();
        const bool ok = Stream(*a, *b, kHttpBytes, 9);
        const double ours = kHttpBytes / Seconds(start) / 1e6;
        // Closed before `ok` is looked at, so the error return leaves no open channel, and before
        // curl starts, so the two loads do not overlap.
        a->Close();
        b->Close();
        if (!ok) return state.SkipWithError("bytes differ");

        // curl: one session, then 12,800 POSTs of 8,192 bytes on one kept-alive connection.
        const std::string base = "http://10.77.1.2:" + std::to_string(relay.Port("http_relay"));
        const std::string created = Output("ip netns exec " + lab.Name("b") + " curl -s '" + base +
                                           "/?act=CreateSession&tc=tc-secret&s=7&pi=8'");
        // The marker is five characters long, so the key starts at k + 5, and 24 characters are
        // taken. If the marker is missing the key stays empty.
        const auto k = created.find("key=\"");
        const std::string key = k == std::string::npos ? "" : created.substr(k + 5, 24);
        // curl reads long -K lists slowly, so the posts go in batches of 256 per process, each
        // batch on one kept-alive connection.
        constexpr int kBatch = 256;
        const int posts = static_cast<int>(kHttpBytes / 8192);
        {
            // The block closes the file, and so flushes it, before curl reads it.
            std::ofstream body("/tmp/talvex-relay-bench-8k");
            body << std::string(8192, 'x');
        }
        // 50 batches: b = 0 holds posts 1 to 256 and b = 49 holds 12,545 to 12,800, so `i` counts
        // on across the files. Inside this loop `b` is the batch number and hides the channel of
        // that name.
        for (int b = 0; b * kBatch < posts; ++b) {
            std::ofstream config("/tmp/talvex-relay-bench-curl" + std::to_string(b));
            // "next" between the requests: without it curl joins every data-binary of the list
            // into each request's body (256 x 8 KiB a post), which made the relay queue tens of
            // gigabytes and the counterpart's figure wrong.
            for (int i = b * kBatch + 1; i <= std::min(posts, (b + 1) * kBatch); ++i)
                config << (i == b * kBatch + 1 ? "" : "next\n") << "url = \"" << base
                       << "/?act=Package&k=" << key << "&s=7&pi=8&i=" << i
                       << "\"\ndata-binary = \"@/tmp/talvex-relay-bench-8k\"\n"
                       << "header = \"Content-Type: text/plain\"\nsilent\n"
                       << "output = \"/dev/null\"\n";
        }
        // Writing the lists is not timed, but starting one curl process per batch is.
        const auto curlStart = std::chrono::steady_clock::now();
        std::system(("for f in /tmp/talvex-relay-bench-curl[0-9]*; do ip netns exec " +
                     lab.Name("b") + " curl -s -K $f; done")
                        .c_str());
        const double curl = kHttpBytes / Seconds(curlStart) / 1e6;
        state.counters["ours_MBps"] = ours;
        std::system("rm -f /tmp/talvex-relay-bench-curl* /tmp/talvex-relay-bench-8k");
        state.counters["curl_MBps"] = curl;
        state.counters["ratio"] = curl > 0 ? ours / curl : 0;
    }
    // Waits for the closed channels to be recycled while the relay and the namespaces still exist;
    // both are destroyed when the function returns.
    Eventually([] { return CHttpChannel::RecycleCount() == 0; });
}

// One pass each: the counters are assigned and not summed, so they hold that pass's figures.
// Wall-clock time is used because work done by child processes is not in this process's CPU time.
BENCHMARK(BM_Direct1GiBBesideIperf3)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_TcpRelay1GiBBesideIperf3)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_HttpRelay100MiBBesideCurl)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
