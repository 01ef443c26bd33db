// MB/s (of uncompressed text) through the gzip-style frame at the level every caller uses.
// bench/counterparts.py times python's zlib with the same parameters on the same data.
#include <benchmark/benchmark.h>

#include "bench/BenchData.h"
#include "qzsys/ZlibStream.h"

namespace {

using qzsys::zip::CZlibStream;

void BM_GZipCompress(benchmark::State& state) {
    const std::string xml = talvex_bench::xml_data();
    std::string frame;
    for (auto _ : state) {
        CZlibStream zs;
        zs.CompressGZip(xml, frame);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
    state.counters["ratio"] = static_cast<double>(xml.size()) / static_cast<double>(frame.size());
}
BENCHMARK(BM_GZipCompress)->Unit(benchmark::kMillisecond);

void BM_GZipDecompress(benchmark::State& state) {
    const std::string xml = talvex_bench::xml_data();
    std::string frame, back;
    CZlibStream().CompressGZip(xml, frame);
    for (auto _ : state) {
        CZlibStream zs;
        zs.DecompressGZip(frame, back);
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_GZipDecompress)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
