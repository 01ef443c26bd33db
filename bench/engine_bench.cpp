// One file through the transfer engine over one loopback TCP socket, sender and receiver
// sessions in one process joined by the connection handshake, beside iperf3 moving the same
// number of bytes over loopback in the same run. Reports both rates in MB/s and their ratio.
// The receiver syncs its file and saves its resume index and byte count once a second, which
// the rate includes. Measured twice: kernel socket buffers fixed at 64 KiB (argument 65536)
// and left to the kernel's auto-tuning (argument 0, the engine's default).
// TALVEX_ENGINE_BENCH_BYTES overrides the size (default 1 GiB).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qzftlib/FileTransferManager.h"
#include "qzftlib/FileTransferV5.h"
#include "qzftlib/QzftTcpSocket.h"
#include "qzftlib/SysHelper.h"
#include "qzftlib/tests/EngineTestSupport.h"
#include "qzftlib/tests/LoopbackMethod.h"

namespace {

namespace fs = std::filesystem;
using namespace qzftlib;

const std::wstring kToPeer = L"orv:2@bench";
const std::wstring kFromPeer = L"orv:1@bench";
std::atomic<int> g_finished{0};
std::atomic<int> g_errors{0};

void OnSender(const std::wstring&, const std::wstring&, const TransferStatusChangedResult& r) {
    if (r.status == kTransferFinished) ++g_finished;
}
void OnReceiver(const std::wstring&, const std::wstring&, const TransferStatusChangedResult& r) {
    if (r.status == kTransferFinished) ++g_finished;
}
void OnError(const std::wstring&, const std::wstring&, const TransferStatusErrorResult&) {
    ++g_errors;
}
void OnExchange(const std::wstring&, const TTransferConnectionExchangeArgs& args) {
    ReceiverCreateConnector(kFromPeer, args);
}

using qzftlib_test::W;

std::uint64_t Bytes() {
    const char* env = std::getenv("TALVEX_ENGINE_BENCH_BYTES");
    return env ? std::strtoull(env, nullptr, 10) : (1ull << 30);
}

// Runs a command line (fixed text and our own temp paths only) and returns its output.
std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

double Iperf3MBps(std::uint64_t bytes) {
    const std::string port = std::to_string(20000 + ::getpid() % 20000);
    // The server serves one client and never outlives the measurement.
    std::thread server(
        [&] { Capture("timeout 120 iperf3 -s -1 -p " + port + " > /dev/null 2>&1"); });
    std::string json;
    for (int i = 0; i < 50 && json.find("\"sum_received\"") == std::string::npos; ++i) {
        json = Capture("iperf3 -c 127.0.0.1 -p " + port + " -n " + std::to_string(bytes) +
                       " -J 2>/dev/null");
        if (json.find("\"sum_received\"") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // server not up yet
    }
    server.join();
    const auto at = json.find("\"sum_received\"");
    const auto bps = json.find("\"bits_per_second\"", at);
    if (at == std::string::npos || bps == std::string::npos) return 0;
    return std::strtod(json.c_str() + json.find(':', bps) + 1, nullptr) / 8 / 1e6;
}

void BM_EngineOneSocket(benchmark::State& state) {
    const std::uint64_t bytes = Bytes();
    std::string pattern = (fs::temp_directory_path() / "talvex-engine-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        state.SkipWithError("no temp folder");
        return;
    }
    const fs::path dir = pattern;
    CFileTransferManager::GetInstance().SetTempPath(W(dir.string() + "/"));
    {
        std::ofstream out(dir / "src.bin", std::ios::binary);
        std::vector<std::uint64_t> block(1 << 17);
        std::uint64_t x = 88172645463325252ull;
        for (std::uint64_t done = 0; done < bytes;) {
            for (auto& v : block) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                v = x;
            }
            const std::uint64_t n = std::min<std::uint64_t>(bytes - done, block.size() * 8);
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
            done += n;
        }
    }
    {
        // On the disk before the clock starts: a gigabyte of the fixture still waiting to be
        // written would be written back during the transfer and throttle the receiver's writes.
        const int fd = ::open((dir / "src.bin").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            (void)::fsync(fd);
            ::close(fd);
        }
    }
    qzftlib_test::InstallLoopbackMethods();
    TSignalSet signals;
    signals.senderStatusChanged = &OnSender;
    signals.receiverStatusChanged = &OnReceiver;
    signals.senderStatusError = &OnError;
    signals.receiverStatusError = &OnError;
    signals.senderConnectionExchange = &OnExchange;
    RegisterSignals(signals);

    const int engineDefault = CQzftTcpSocket::KernelBufferSize();
    CQzftTcpSocket::SetKernelBufferSize(static_cast<int>(state.range(0)));
    double engine = 0;
    for (auto _ : state) {
        g_finished = 0;
        fs::remove(dir / "dst.bin");
        TTransferQueryInfo info;
        info.size = bytes;
        info.orgName = L"dst.bin";
        info.path = W((dir / "dst.bin").string());
        const auto start = std::chrono::steady_clock::now();
        ReceiverStartTransfer(kFromPeer, L"bench", info);
        SenderStartTransfer(kToPeer, L"bench", W((dir / "src.bin").string()));
        while (g_finished.load() < 2 && g_errors.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        engine = static_cast<double>(bytes) / seconds / 1e6;
    }
    if (g_errors.load() != 0) state.SkipWithError("the transfer reported an error");
    const bool same = Capture("cmp -s '" + (dir / "src.bin").string() + "' '" +
                              (dir / "dst.bin").string() + "' && echo same") == "same\n";
    if (!same) state.SkipWithError("the received file differs");
    const double iperf = Iperf3MBps(bytes);
    state.counters["engine_MB_per_s"] = engine;
    state.counters["iperf3_MB_per_s"] = iperf;
    state.counters["ratio"] = iperf > 0 ? engine / iperf : 0;
    RegisterSignals(TSignalSet{});
    CQzftTcpSocket::SetKernelBufferSize(engineDefault);
    CTransferConnectManager::SetMethodFactory(nullptr);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_EngineOneSocket)
    ->ArgName("kernel_buffer")
    ->Arg(65536)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
