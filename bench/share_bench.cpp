// A 1 GiB share over a direct channel on loopback (two transports, the hello race, the data
// pump and sink, memory-backed file sessions so that the disk is not measured), beside
// `iperf3 -n 1G` on the same loopback, rounds of each interleaved in one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qzbiz/share/P2PTransport.h"
#include "qzbiz/share/tests/P2PTestSupport.h"

namespace {

using namespace qzbiz;
constexpr std::uint64_t kShareSize = 1ull << 30;
// Both sessions return this id as the share content id and as the session id, so the two ends
// describe the same share.
const std::wstring kId = L"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";

// Sending end of the share. It makes its bytes on demand instead of reading a file, and the number
// of bytes handed out so far is also the completed size it reports.
class CMemorySource : public IP2PShareSession {
public:
    int GetFileSessionType() const override { return 0; }
    TShareState GetShareState() const override {
        TShareState s;
        s.shareContentId = kId;
        s.ownServiceId = L"1";
        s.fileSize = kShareSize;
        s.completedSize = m_done.load();
        return s;
    }
    int GetTransState(bool) const override { return SenderSendingState; }
    std::wstring GetSessionId() const override { return kId; }
    bool ReadFileData(std::string& out, std::uint32_t length, EFileTransferType) override {
        // The whole chunk is one letter, picked from the 32 KiB block in which the chunk starts:
        // at m_done = 65536 the shift gives 2, so the letter is 'c'. After 26 blocks (832 KiB) the
        // letters start again at 'a'.
        out.append(length, char('a' + (m_done.load() >> 15) % 26));
        m_done += length;
        return true;
    }
    bool WriteFileData(const std::string&, EFileTransferType) override { return false; }
    void OnPeerWriteFailed() override {}

private:
    // Atomic because ReadFileData advances it and GetShareState reads it with no lock in either.
    std::atomic<std::uint64_t> m_done{0};
};

class CMemorySink : public IP2PShareSession {
public:
    int GetFileSessionType() const override { return 1; }
    TShareState GetShareState() const override {
        TShareState s;
        s.shareContentId = kId;
        s.fileSize = kShareSize;
        return s;
    }
    int GetTransState(bool) const override { return ReceiverReceivingState; }
    std::wstring GetSessionId() const override { return kId; }
    bool ReadFileData(std::string&, std::uint32_t, EFileTransferType) override { return false; }
    // Only the length is counted and the bytes are dropped, so a round shows that enough data
    // arrived, not that its content was right.
    bool WriteFileData(const std::string& bytes, EFileTransferType) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_got += bytes.size();
        if (m_got >= kShareSize) m_cv.notify_all();
        return true;
    }
    void OnPeerWriteFailed() override {}
    bool WaitAll() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is tested under the mutex before waiting, so a share that finished earlier
        // is not missed. A stalled share returns false after 120 seconds, which ShareRound turns
        // into 0.
        return m_cv.wait_for(lock, std::chrono::seconds(120), [&] { return m_got >= kShareSize; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::uint64_t m_got = 0;
};

// Seconds for one 1 GiB share, the race included; 0 on failure.
double ShareRound() {
    // Both transports are given a pointer to this loop. Declared first, it is destroyed after the
    // local references to them are gone.
    testing_share::CMainLoop main;
    auto offering = std::make_shared<CP2PTransport>(&main);
    auto accepting = std::make_shared<CP2PTransport>(&main);
    auto source = std::make_shared<CMemorySource>();
    auto sink = std::make_shared<CMemorySink>();
    const auto start = std::chrono::steady_clock::now();
    offering->Open(1, source);
    accepting->Open(1, sink);
    CP2PTransportArgs a, b;
    // The servers start before any client, because the port read from a.m_ownTcpPort below is only
    // there after this call.
    offering->StartServers(true, false, a, source);
    accepting->StartServers(false, true, b, sink);
    // The accepting side gets one address and the offering side's port. It alone starts clients,
    // so the connection is made from accepting to offering.
    b.m_peerInnerAddresses = {L"127.0.0.1"};
    b.m_peerTcpPort = a.m_ownTcpPort;
    accepting->StartClients(b);
    const bool ok = sink->WaitAll();
    // Taken before the Close calls, so that teardown is not counted.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    offering->Close();
    accepting->Close();
    return ok ? seconds : 0;
}

constexpr int kIperfPort = 5311;

// Bytes per second of one `iperf3 -n 1G` round, 0 on failure.
double Iperf3Round() {
    // "-f k" fixes the unit, so that the search for "Kbits/sec" below works at every speed, and
    // grep keeps the receiver's summary line. If iperf3 fails, nothing is printed and the round
    // gives 0.
    const std::string command = "iperf3 -c 127.0.0.1 -p " + std::to_string(kIperfPort) +
                                " -n 1G -f k 2>/dev/null | grep receiver";
    FILE* p = popen(command.c_str(), "r");
    char line[512] = {0};
    double kbits = 0;
    if (p && fgets(line, sizeof line, p)) {
        const std::string text(line);
        const auto at = text.find("Kbits/sec");
        if (at != std::string::npos) {
            // The character before the unit is a space, so the search starts at the last digit (at
            // - 2) and goes back to the space before the number. From " 8000000 Kbits/sec" it cuts
            // " 8000000", and atof skips the leading space.
            auto from = text.rfind(' ', at - 2);
            kbits = std::atof(text.substr(from, at - from).c_str());
        }
    }
    if (p) pclose(p);
    return kbits * 1000 / 8;
}

// Takes a copy, so sorting leaves the caller's order alone. With an even count it gives the upper
// of the two middle values: {1, 2, 3, 4} gives 3.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_Share1GiBBesideIperf3(benchmark::State& state) {
    const std::string pidFile = "/tmp/talvex-share-bench-iperf3.pid";
    std::system(
        ("iperf3 -s -p " + std::to_string(kIperfPort) + " -D -I " + pidFile + " > /dev/null 2>&1")
            .c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the server listen
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        const double s = ShareRound();
        // A failed round is left out instead of entering as 0, so a median may rest on fewer than
        // five values.
        if (s > 0) ours.push_back(double(kShareSize) / s);
        const double r = Iperf3Round();
        if (r > 0) theirs.push_back(r);
    }
    std::system(("kill $(cat " + pidFile + ") 2>/dev/null; rm -f " + pidFile).c_str());
    const double o = Median(ours) / 1e6;
    const double t = Median(theirs) / 1e6;
    state.counters["share_MBps"] = o;
    state.counters["iperf3_MBps"] = t;
    state.counters["ratio"] = t > 0 ? o / t : 0;
}
BENCHMARK(BM_Share1GiBBesideIperf3)->Iterations(5)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
