// Logging: what a caller pays per record, and how many records per second the logging thread
// writes with four producers (file logger: each record goes to its category file and to
// "Talvex.log", flushed; callback logger: rendering and hand-off only). Every run queues fewer
// records in all than the logging queue holds (CThreadLogger::kDefaultMaxQueued), so none is
// dropped and every record counted was written.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "qzsys/ClientLogger.h"
#include "qzsys/ThreadLogger.h"

namespace {

namespace fs = std::filesystem;
using qzsys::ClientLogger;

std::string MakeTempDir() {
    std::string tmpl = (fs::temp_directory_path() / "talvex-log-bench-XXXXXX").string();
    return mkdtemp(tmpl.data());
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

void IgnoreRecord(const wchar_t*) {}

// A typical record of the protocol layer.
void LogOne(int producer, int64_t n) {
    ClientLogger::CommWarning(L"CTcpPelqConnection",
                              L"request timed out, call id " + std::to_wstring(n),
                              L"producer " + std::to_wstring(producer) +
                                  L": S talvex.example P/1.1\r\nI: 12\r\nQ: 3 S\r\nL: 0\r\n");
}

bool Start(unsigned type, const std::wstring& dir) {
    return ClientLogger::InitClientLogger(
        {dir.c_str(), L"", 255, 20, type, type & qzsys::qz_log_type_api ? &IgnoreRecord : nullptr});
}

// Caller side: time per logging call while the logging thread writes to files. 16,000 calls per
// thread keep even four threads' records within the queue's bound.
void BM_CallerCostPerRecord(benchmark::State& state) {
    static std::string dir;
    if (state.thread_index() == 0) {
        dir = MakeTempDir();
        Start(qzsys::qz_log_type_file, Wide(dir));
    }
    int64_t n = 0;
    for (auto _ : state) LogOne(state.thread_index(), n++);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        ClientLogger::TermClientLogger();  // not timed: the drain happens after the loop
        fs::remove_all(dir);
    }
}
BENCHMARK(BM_CallerCostPerRecord)->Iterations(16000)->Threads(1)->Threads(4)->UseRealTime();

// The logger's own part of the caller's cost: the texts exist already (as a caller's member
// or literal would), so what is timed is the record copy, the queue lock and the hand-off.
void BM_CallerCostPrebuiltTexts(benchmark::State& state) {
    static std::string dir;
    if (state.thread_index() == 0) {
        dir = MakeTempDir();
        Start(qzsys::qz_log_type_file, Wide(dir));
    }
    const std::wstring sub = L"CTcpPelqConnection", summary = L"request timed out, call id 42",
                       detail = L"S talvex.example P/1.1\r\nI: 12\r\nQ: 3 S\r\nL: 0\r\n";
    for (auto _ : state) ClientLogger::CommWarning(sub, summary, detail);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        ClientLogger::TermClientLogger();
        fs::remove_all(dir);
    }
}
BENCHMARK(BM_CallerCostPrebuiltTexts)->Iterations(16000)->Threads(1)->Threads(4)->UseRealTime();

// End to end: four producers log `kPerProducer` records each; the time runs until
// `TermClientLogger` has written the last one.
void Throughput(benchmark::State& state, unsigned type) {
    constexpr int kProducers = 4;
    const int64_t perProducer = state.range(0);
    for (auto _ : state) {
        const std::string dir = MakeTempDir();
        Start(type, Wide(dir));
        const auto begin = std::chrono::steady_clock::now();
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([p, perProducer] {
                for (int64_t i = 0; i < perProducer; ++i) LogOne(p, i);
            });
        }
        for (auto& t : producers) t.join();
        ClientLogger::TermClientLogger();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        fs::remove_all(dir);
    }
    static_assert(kProducers * 16000 < qzsys::CThreadLogger::kDefaultMaxQueued);
    state.SetItemsProcessed(state.iterations() * kProducers * perProducer);
}

void BM_FourProducersToFiles(benchmark::State& state) {
    Throughput(state, qzsys::qz_log_type_file);
}
void BM_FourProducersToCallback(benchmark::State& state) {
    Throughput(state, qzsys::qz_log_type_api);
}
BENCHMARK(BM_FourProducersToFiles)->Arg(16000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourProducersToCallback)->Arg(16000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The logging thread's own cost per record: rendering the record XML (with masking).
void BM_RenderRecordXml(benchmark::State& state) {
    qzsys::logimpl::CLoggingInfo info(
        qzsys::logimpl::eCategoryComm, L"CTcpPelqConnection", qzsys::logimpl::eLevelWarning,
        L"request timed out, call id 7", L"S talvex.example P/1.1\r\nI: 12\r\nQ: 3 S\r\nL: 0\r\n");
    for (auto _ : state) benchmark::DoNotOptimize(info.GetXmlString());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderRecordXml);

}  // namespace

BENCHMARK_MAIN();
