// Pelq round trips through the whole client path (stack, TCP connection, proactor, parser,
// matching, main-thread hand-off) against a minimal answering peer, and bulk bytes through the
// proactor on loopback beside iperf3 on the same loopback: rounds of one and of the other
// interleaved in one run (so a change in machine load hits both), iperf3 reading in blocks of
// the proactor's read size.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "qzprotocol/PelqStack.h"
#include "qzprotocol/tests/BusinessLoop.h"
#include "qzsys/TcpProactor.h"

using namespace qzprotocol::pelq;

namespace {

// Answers every request with a bare 200 carrying its I and Q lines; one thread per peer.
class CAnsweringPeer {
public:
    CAnsweringPeer() {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 4);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~CAnsweringPeer() {
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        if (peer_ >= 0) ::shutdown(peer_, SHUT_RDWR);
        thread_.join();
        if (peer_ >= 0) ::close(peer_);
    }
    int Port() const { return port_; }

private:
    static std::string Line(const std::string& head, const char* name) {
        auto at = head.find(name);
        if (at == std::string::npos) return {};
        return head.substr(at, head.find("\r\n", at + 2) + 2 - at);
    }
    void Serve() {
        peer_ = ::accept(listen_, nullptr, nullptr);
        if (peer_ < 0) return;
        std::string buffer;
        char chunk[65536];
        for (;;) {
            ssize_t n = ::recv(peer_, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            buffer.append(chunk, static_cast<std::size_t>(n));
            std::string out;
            std::size_t end;
            while ((end = buffer.find("\r\n\r\n")) != std::string::npos) {
                const std::string head = buffer.substr(0, end + 2);
                const std::string length = Line(head, "\r\nL: ");
                const std::size_t body = length.empty() ? 0 : std::stoul(length.substr(5));
                if (buffer.size() < end + 4 + body) break;
                buffer.erase(0, end + 4 + body);
                out += "PELQ/4.0 200 OK\r\n" + Line(head, "\r\nI: ").substr(2) +
                       Line(head, "\r\nQ: ").substr(2) + "\r\n";
            }
            if (!out.empty()) ::send(peer_, out.data(), out.size(), MSG_NOSIGNAL);
        }
    }

    int listen_ = -1;
    int peer_ = -1;
    int port_ = 0;
    std::thread thread_;
};

void BM_PelqRoundTrip(benchmark::State& state) {
    CAnsweringPeer peer;
    talvex::testing::CBusinessLoop loop;
    CPelqStack stack(loop.Post());
    TPelqConnectionConfig config;
    config.server = L"127.0.0.1";
    config.port = peer.Port();
    std::shared_ptr<CPelqUserAgent> agent;
    stack.ConnectServer(config, [&](const TPelqConnectionResult& r) { agent = r.agent; });
    loop.RunUntil([&] { return agent != nullptr; });
    if (!agent) {
        state.SkipWithError("no connection");
        return;
    }
    std::vector<double> latencies;
    for (auto _ : state) {
        bool answered = false;
        auto request = agent->CreatePelqRequest(L"M", L"pelq.bench", L"100");
        request->SetBody(L"<message>hello</message>");
        const auto started = std::chrono::steady_clock::now();
        agent->SendPackage(
            request, [&](const TUplinkPelqPackage& p) { answered = p.type == eUplinkReceive; });
        loop.RunUntil([&] { return answered; });
        latencies.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started)
                .count());
    }
    std::sort(latencies.begin(), latencies.end());
    state.SetItemsProcessed(state.iterations());
    if (!latencies.empty()) {
        state.counters["p50_us"] = latencies[latencies.size() / 2];
        state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    }
    agent->Disconnect();
}
BENCHMARK(BM_PelqRoundTrip)->UseRealTime()->MinTime(1.0);

// A proactor owner that writes one chunk after another (until paused), or counts what it reads.
struct Pump : qzsys::proactor::CStreamBase {
    std::string chunk = std::string(64 * 1024, 'x');
    std::atomic<std::uint64_t> received{0};
    std::atomic<bool> connected{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> idle{false};  // paused with no write in flight
    bool sending = false;
    void handle_connect() {
        connected = true;
        if (sending) write(chunk);
    }
    void handle_accept(std::shared_ptr<Pump>) { connected = true; }
    void handle_read(const std::string& b) { received += b.size(); }
    void handle_write() {
        if (paused) {
            idle = true;
            return;
        }
        write(chunk);
    }
    void resume() {
        paused = false;
        if (idle.exchange(false)) write(chunk);
    }
    void handle_timer() {}
    void handle_accept_fail(const boost::system::error_code&) {}
    void handle_read_fail(const boost::system::error_code&) {}
    void handle_write_fail(const boost::system::error_code&) {}
};

constexpr int kIperfPort = 5299;

// One iperf3 round against the server started below; bytes per second received, 0 on failure.
double Iperf3Round(std::size_t readSize) {
    const std::string command = "iperf3 -c 127.0.0.1 -p " + std::to_string(kIperfPort) +
                                " -t 1 -l " + std::to_string(readSize) +
                                " -f k 2>/dev/null | grep receiver";
    FILE* p = popen(command.c_str(), "r");
    char line[512] = {0};
    double kbits = 0;
    if (p && fgets(line, sizeof line, p)) {
        const std::string text(line);
        const auto at = text.find("Kbits/sec");
        if (at != std::string::npos) {
            auto start = text.rfind(' ', at - 2);
            kbits = std::atof(text.substr(start, at - start).c_str());
        }
    }
    if (p) pclose(p);
    return kbits * 1000 / 8;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Each iteration is one round of each: a second of proactor bulk bytes (the proactor reads in
// blocks of kReadSize), then a second of iperf3 with that read size, the pump paused meanwhile.
void BM_BulkBytesBesideIperf3(benchmark::State& state) {
    const std::string pidFile = "/tmp/talvex-bench-iperf3.pid";
    std::system(
        ("iperf3 -s -p " + std::to_string(kIperfPort) + " -D -I " + pidFile + " > /dev/null 2>&1")
            .c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the server listen

    qzsys::proactor::tcp_proactor server, client;
    std::uint16_t port = 0;
    auto sink = server.start_listen<Pump>(port);
    auto source = std::make_shared<Pump>();
    source->sending = true;
    client.connect("127.0.0.1", std::to_string(port), source);
    while (!sink->connected) std::this_thread::yield();
    constexpr std::size_t kReadSize = qzsys::proactor::tcp_stream_ctrl<Pump>::kReadSize;

    std::vector<double> ours, theirs;
    for (auto _ : state) {
        source->resume();
        const std::uint64_t before = sink->received;
        const auto started = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ours.push_back(static_cast<double>(sink->received - before) / seconds);
        source->paused = true;
        theirs.push_back(Iperf3Round(kReadSize));
        state.SetIterationTime(seconds);
    }
    source->close();
    state.counters["proactor_bytes_per_second"] = Median(ours);
    state.counters["iperf3_bytes_per_second"] = Median(theirs);
    state.counters["read_size"] = static_cast<double>(kReadSize);
    std::system(("kill $(cat " + pidFile + ") 2>/dev/null; rm -f " + pidFile).c_str());
}
BENCHMARK(BM_BulkBytesBesideIperf3)->UseManualTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
