// Pelq round trips through the whole client path (stack, TCP connection, proactor, parser,
// matching, main-thread hand-off) against a minimal answering peer, and bulk bytes through the
// proactor on loopback, with iperf3 measured on the same loopback in the same run.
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

// A proactor owner that writes one chunk after another, or counts what it reads.
struct Pump : qzsys::proactor::CStreamBase {
    std::string chunk = std::string(64 * 1024, 'x');
    std::atomic<std::uint64_t> received{0};
    std::atomic<bool> connected{false};
    bool sending = false;
    void handle_connect() {
        connected = true;
        if (sending) write(chunk);
    }
    void handle_accept(std::shared_ptr<Pump>) { connected = true; }
    void handle_read(const std::string& b) { received += b.size(); }
    void handle_write() { write(chunk); }
    void handle_timer() {}
    void handle_accept_fail(const boost::system::error_code&) {}
    void handle_read_fail(const boost::system::error_code&) {}
    void handle_write_fail(const boost::system::error_code&) {}
};

void BM_ProactorBulkBytes(benchmark::State& state) {
    qzsys::proactor::tcp_proactor server, client;
    std::uint16_t port = 0;
    auto sink = server.start_listen<Pump>(port);
    auto source = std::make_shared<Pump>();
    source->sending = true;
    client.connect("127.0.0.1", std::to_string(port), source);
    while (!sink->connected) std::this_thread::yield();
    for (auto _ : state) {
        const std::uint64_t before = sink->received;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        state.SetIterationTime(0.1);
        state.SetBytesProcessed(state.bytes_processed() + (sink->received - before));
    }
    source->close();
}
BENCHMARK(BM_ProactorBulkBytes)->UseManualTime()->Iterations(20);

// The same loopback measured by iperf3, reported as bytes per second.
void BM_Iperf3Loopback(benchmark::State& state) {
    for (auto _ : state) {
        std::system("iperf3 -s -1 -p 5299 -D > /dev/null 2>&1");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        FILE* p = popen("iperf3 -c 127.0.0.1 -p 5299 -t 2 -f k 2>/dev/null | grep receiver", "r");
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
        state.SetIterationTime(1.0);
        state.counters["iperf3_bytes_per_second"] = kbits * 1000 / 8;
    }
}
BENCHMARK(BM_Iperf3Loopback)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
