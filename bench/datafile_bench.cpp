// MB/s (of the document's UTF-8 text) through the data-file envelope, in memory
// and to and from a file, on a contact list of the size a large account keeps.
// xml_KB reports the document's UTF-8 size with every run, so the figure and
// the size it is measured on cannot drift apart.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "qzbiz/core/Persistence.h"
#include "qzsys/TxtUtil.h"

namespace {

namespace ps = qzbiz::persistence;

// 2,000 contacts with CJK names: 197 KB of UTF-8.
std::wstring ContactsDocument() {
    std::wstring xml = L"<contacts version=\"12\">";
    for (int i = 0; i < 2000; ++i) {
        const std::wstring id = std::to_wstring(700000000 + i * 37);
        xml += L"<c i=\"" + id + L"\" u=\"sip:" + id + L"@d.example;p=" + std::to_wstring(i % 9) +
               L"\" n=\"\u5f20\u4e09" + std::to_wstring(i) + L"\" l=\"" + std::to_wstring(i % 12) +
               L"\" r=\"1\" p=\"identity=1;\" b=\"0\"/>";
    }
    return xml + L"</contacts>";
}

std::size_t Utf8Size(const std::wstring& text) {
    return static_cast<std::size_t>(qzsys::txtutil::size_of_utf8_converted_from_wcs(text));
}

void BM_EnvelopeEncode(benchmark::State& state) {
    const std::wstring xml = ContactsDocument();
    for (auto _ : state) benchmark::DoNotOptimize(ps::encode_data_file(xml));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Utf8Size(xml)));
    state.counters["xml_KB"] = static_cast<double>(Utf8Size(xml)) / 1000;
}
BENCHMARK(BM_EnvelopeEncode)->Unit(benchmark::kMillisecond);

void BM_EnvelopeDecode(benchmark::State& state) {
    const std::wstring xml = ContactsDocument();
    const std::wstring text = ps::encode_data_file(xml);
    std::wstring back;
    for (auto _ : state) {
        ps::decode_data_file(text, back);
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Utf8Size(xml)));
    state.counters["xml_KB"] = static_cast<double>(Utf8Size(xml)) / 1000;
    state.counters["file/xml"] =
        static_cast<double>(text.size()) / static_cast<double>(Utf8Size(xml));
}
BENCHMARK(BM_EnvelopeDecode)->Unit(benchmark::kMillisecond);

// Save (atomic: temporary file, its sync, the rename and the folder's sync) and
// load of one per-user file.
void BM_UserFileSaveLoad(benchmark::State& state) {
    std::string folder = (std::filesystem::temp_directory_path() / "talvex-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    ps::init_cache_path(std::wstring(folder.begin(), folder.end()) + L"/");
    const std::wstring xml = ContactsDocument();
    for (auto _ : state) {
        ps::save_persistence_user_data(ps::persistence_user_contacts, xml, L"9001");
        benchmark::DoNotOptimize(
            ps::load_persistence_user_data(ps::persistence_user_contacts, L"9001"));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Utf8Size(xml)));
    state.counters["xml_KB"] = static_cast<double>(Utf8Size(xml)) / 1000;
    std::filesystem::remove_all(folder);
    ps::init_cache_path(std::wstring());
}
BENCHMARK(BM_UserFileSaveLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
