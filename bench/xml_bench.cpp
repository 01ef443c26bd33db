// Loading contact-list-shaped documents of about 1 MB and 10 MB into the core's
// XML tree, beside pugixml on the same bytes. MB/s counts UTF-8 input bytes.
// "Wide" runs start from text already converted to wide (what LoadXml takes);
// "Utf8" runs load the UTF-8 bytes (LoadXmlUtf8, which decodes them into the
// document's own copy of the text), the cost a caller pays from bytes.
// peak_MB is the most heap held at once from the start of the iteration
// (UTF-8 bytes already in hand) to the loaded tree, through one counting
// allocator shared by both libraries.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"

#ifdef TALVEX_HAVE_PUGIXML
#include <pugixml.hpp>
#endif

namespace {

std::atomic<long long> g_heap{0};
std::atomic<long long> g_peak{0};
// Counting costs time of its own, so timed iterations run without it and one
// extra, untimed load measures the peak.
bool g_counting = false;

void* CountedAlloc(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (p == nullptr || !g_counting) return p;
    long long now = g_heap += static_cast<long long>(malloc_usable_size(p));
    long long peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void CountedFree(void* p) {
    if (p == nullptr) return;
    if (!g_counting) {
        std::free(p);
        return;
    }
    g_heap -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}

// The most heap that `load` holds at once, in MB. Everything it allocates
// must be freed before it returns. It runs on a thread of its own, so memory
// that the timed loads left cached for their thread's next document is not
// reused unseen.
template <typename Load>
double PeakMB(const Load& load) {
    g_heap = 0;
    g_peak = 0;
    std::thread([&] {
        g_counting = true;
        load();
        g_counting = false;
    }).join();
    return static_cast<double>(g_peak) / (1 << 20);
}

// About `bytes` of UTF-8 shaped like the service's contact list: buddy lists,
// then one element per contact with a handful of attributes, some text
// children with entities, and a share of non-ASCII and non-BMP text.
std::string ContactList(std::size_t bytes) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><results><contacts version=\"1287\">"
        "<buddy-lists>";
    for (int i = 1; i <= 20; ++i) {
        out += "<buddy-list id=\"" + std::to_string(i) + "\" name=\"Group " + std::to_string(i) +
               "\"/>";
    }
    out += "</buddy-lists><buddies>";
    for (long id = 300000001; out.size() < bytes; ++id) {
        std::string sid = std::to_string(id);
        out += "<b i=\"" + sid + "\" u=\"sip:" + sid +
               "@talvex.example;p=" + std::to_string(id % 9973) + "\" l=\"" +
               std::to_string(id % 20 + 1) + ";3\" r=\"" + std::to_string(id % 2) + "\" o=\"1\">";
        switch (id % 4) {
            case 0:
                out += "<n>Contact " + sid + "</n><m>on &amp; off</m>";
                break;
            case 1:
                out += "<n>M\xC3\xBCller \xE5\xBC\xA0\xE4\xB8\x89</n><p v=\"400\" d=\"\"/>";
                break;
            case 2:
                out += "<n>\xF0\x9F\x98\x80 Smile</n><m><![CDATA[<b>busy</b>]]></m>";
                break;
            default:
                out += "<p v=\"100\" d=\"away &lt;lunch&gt;\"/>";
        }
        out += "</b>";
    }
    return out + "</buddies></contacts></results>";
}

const std::string& Document(int mb) {
    static const std::string one = ContactList(1 << 20);
    static const std::string ten = ContactList(10 << 20);
    return mb == 1 ? one : ten;
}

void BM_TalvexLoadWide(benchmark::State& state) {
    const std::string& utf8 = Document(static_cast<int>(state.range(0)));
    const std::wstring wide = qzsys::txtutil::convert_utf8_to_wcs(utf8);
    auto load = [&] {
        qzsys::xml::CXmlDocument doc;
        doc.LoadXml(wide);
        benchmark::DoNotOptimize(doc.RootElement());
    };
    for (auto _ : state) load();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
    state.counters["peak_MB"] = PeakMB(load);
}

void BM_TalvexLoadUtf8(benchmark::State& state) {
    const std::string& utf8 = Document(static_cast<int>(state.range(0)));
    auto load = [&] {
        qzsys::xml::CXmlDocument doc;
        doc.LoadXmlUtf8(utf8);
        benchmark::DoNotOptimize(doc.RootElement());
    };
    for (auto _ : state) load();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
    state.counters["peak_MB"] = PeakMB(load);
}

#ifdef TALVEX_HAVE_PUGIXML
void BM_PugixmlLoadUtf8(benchmark::State& state) {
    const std::string& utf8 = Document(static_cast<int>(state.range(0)));
    pugi::set_memory_management_functions(CountedAlloc, CountedFree);
    bool ok = true;
    auto load = [&] {
        pugi::xml_document doc;
        ok = doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8);
        benchmark::DoNotOptimize(doc.first_child());
    };
    for (auto _ : state) load();
    if (!ok) state.SkipWithError("pugixml rejected the document");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
    state.counters["peak_MB"] = PeakMB(load);
}
BENCHMARK(BM_PugixmlLoadUtf8)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// Both loaders from the same UTF-8 bytes, as a real load starts: ours includes the UTF-8 to
// wide decoding. Each iteration times one round of each, separately,
// and the order alternates between iterations, so neither gains from the other's warm caches and
// a machine whose load changes over the run affects both alike. pugixml_MBps and talvex_MBps are
// each loader's own rate over the UTF-8 bytes; speed_ratio is pugixml's time over ours (1: as
// fast, 0.5: ours takes twice as long).
void BM_SideBySide(benchmark::State& state) {
    const std::string& utf8 = Document(static_cast<int>(state.range(0)));
    using Clock = std::chrono::steady_clock;
    Clock::duration pugiTime{}, ourTime{};
    auto pugiRound = [&] {
        const auto start = Clock::now();
        {
            pugi::xml_document doc;
            doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8);
            benchmark::DoNotOptimize(doc.first_child());
        }
        pugiTime += Clock::now() - start;
    };
    auto ourRound = [&] {
        const auto start = Clock::now();
        {
            qzsys::xml::CXmlDocument doc;
            doc.LoadXmlUtf8(utf8);
            benchmark::DoNotOptimize(doc.RootElement());
        }
        ourTime += Clock::now() - start;
    };
    bool pugiFirst = true;
    for (auto _ : state) {
        if (pugiFirst) {
            pugiRound();
            ourRound();
        } else {
            ourRound();
            pugiRound();
        }
        pugiFirst = !pugiFirst;
    }
    const double mb = static_cast<double>(utf8.size()) * state.iterations() / 1e6;
    state.counters["pugixml_MBps"] = mb / std::chrono::duration<double>(pugiTime).count();
    state.counters["talvex_MBps"] = mb / std::chrono::duration<double>(ourTime).count();
    state.counters["speed_ratio"] =
        static_cast<double>(pugiTime.count()) / static_cast<double>(ourTime.count());
}
BENCHMARK(BM_SideBySide)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_TalvexLoadWide)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TalvexLoadUtf8)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// Writing the loaded tree back (what every cache and data file save does).
void BM_TalvexToString(benchmark::State& state) {
    qzsys::xml::CXmlDocument doc;
    doc.LoadXml(qzsys::txtutil::convert_utf8_to_wcs(Document(static_cast<int>(state.range(0)))));
    for (auto _ : state) benchmark::DoNotOptimize(doc.ToString());
    state.SetBytesProcessed(static_cast<int64_t>(
        state.iterations() * Document(static_cast<int>(state.range(0))).size()));
}
BENCHMARK(BM_TalvexToString)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = CountedAlloc(size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }

BENCHMARK_MAIN();
