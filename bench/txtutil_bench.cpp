// MB/s of the text conversions on hot paths: UTF-8 <-> wide text over XML-like text, and Base64
// over random bytes. bench/counterparts.py times coreutils base64 on the same data.
#include <benchmark/benchmark.h>

#include "bench/BenchData.h"
#include "qzsys/TxtUtil.h"

namespace {

using namespace qzsys::txtutil;

// The first `size` bytes of the XML data, cut back to a whole character. At 10 MiB the wide
// result (40 MiB) no longer fits any cache and its page faults dominate; 64 KiB is the size of
// a large message or data file.
std::string xml_prefix(std::size_t size) {
    std::string text = talvex_bench::xml_data().substr(0, size);
    talvex_bench::cut_to_whole_characters(text);
    return text;
}

void BM_Utf8ToWide(benchmark::State& state) {
    const std::string utf8 = xml_prefix(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(convert_utf8_to_wcs(utf8));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
}
BENCHMARK(BM_Utf8ToWide)->Arg(64 << 10)->Arg(10 << 20);

void BM_Utf8ToWideLenient(benchmark::State& state) {
    const std::string utf8 = xml_prefix(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(convert_utf8_to_wcs_lenient(utf8));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
}
BENCHMARK(BM_Utf8ToWideLenient)->Arg(64 << 10)->Arg(10 << 20);

// Chat text: short ASCII words between Chinese words and emoji, so runs of either kind are a
// few bytes long and the decoder turns between them all the time.
std::string chat_text(std::size_t size) {
    static const char* const words[] = {"hello", "\xE4\xBD\xA0\xE5\xA5\xBD", "meeting", "at",
                                        "ten",   "\xE6\x98\x8E\xE5\xA4\xA9", "ok",      "see",
                                        "you",   "\xF0\x9F\x98\x80"};
    std::string text;
    for (unsigned i = 0; text.size() < size; ++i) {
        text += words[i * 7919u % 10];
        text += ' ';
    }
    return text;
}

void BM_Utf8ToWideChatText(benchmark::State& state) {
    const std::string utf8 = chat_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(convert_utf8_to_wcs(utf8));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
}
BENCHMARK(BM_Utf8ToWideChatText)->Arg(600)->Arg(64 << 10);

void BM_WideToUtf8(benchmark::State& state) {
    const std::string utf8 = xml_prefix(static_cast<std::size_t>(state.range(0)));
    const std::wstring wide = convert_utf8_to_wcs(utf8);
    for (auto _ : state) benchmark::DoNotOptimize(convert_wcs_to_utf8(wide));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
}
BENCHMARK(BM_WideToUtf8)->Arg(64 << 10)->Arg(10 << 20);

void BM_Base64Encode(benchmark::State& state) {
    const std::string data = talvex_bench::random_data();
    for (auto _ : state) benchmark::DoNotOptimize(convert_to_base64(data));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond);

// Counted in decoded bytes, as `base64 -d` of the same data is.
void BM_Base64Decode(benchmark::State& state) {
    const std::string data = talvex_bench::random_data();
    const std::string text = convert_to_base64(data);
    for (auto _ : state) benchmark::DoNotOptimize(convert_from_base64(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
