// MB/s of one unit's payload (31,000 bytes) through the socket's LZ77 compressor and back, by
// kind of data: text compresses, noise does not, and a run of one value is the fast search's
// worst case (every earlier position is a candidate and each is counted out in full).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/BenchData.h"
#include "qzftlib/LzCompress.h"

namespace {

std::vector<unsigned char> Payload(int kind) {
    std::vector<unsigned char> p(qzftlib::kLzMaxPayload);
    std::mt19937 rng(5);
    if (kind == 0) {
        const std::string xml = talvex_bench::xml_data();
        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<unsigned char>(xml[i % xml.size()]);
    } else if (kind == 1) {
        for (auto& c : p) c = static_cast<unsigned char>(rng());
    } else if (kind == 3) {
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<unsigned char>(i % 4);
    }
    return p;  // kind 2: zeros
}

const char* Name(int kind) {
    static const char* names[] = {"text", "noise", "zeros", "period4"};
    return names[kind];
}

void BM_LzCompress(benchmark::State& state) {
    const auto in = Payload(int(state.range(0)));
    std::vector<unsigned char> out(62000);
    qzftlib::LZCompression lz;
    int n = 0;
    for (auto _ : state) {
        n = lz.Compress(in.data(), unsigned(in.size()), out.data(), unsigned(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(Name(int(state.range(0))));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    state.counters["ratio"] = double(in.size()) / double(n);
}
BENCHMARK(BM_LzCompress)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_LzUncompress(benchmark::State& state) {
    const auto in = Payload(int(state.range(0)));
    std::vector<unsigned char> packed(62000), back(qzftlib::kLzMaxPayload);
    qzftlib::LZCompression lz;
    const int n =
        lz.Compress(in.data(), unsigned(in.size()), packed.data(), unsigned(packed.size()));
    for (auto _ : state) {
        lz.UnCompress(packed.data(), unsigned(n), back.data(), unsigned(back.size()));
        benchmark::DoNotOptimize(back.data());
    }
    state.SetLabel(Name(int(state.range(0))));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_LzUncompress)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
