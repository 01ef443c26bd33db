// One chat window taking a burst of 10,000 received messages, beside the core's reduction of
// the same bodies to text with its tag parser alone. Reports messages per second and the
// resident-memory growth of the burst (kB). Runs on the offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/tests/QuietChatHost.h"
#include "qztagparser/TagParser.h"

namespace {

constexpr int kBurst = 10000;

long residentKb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * 4;
}

std::vector<std::wstring> bodies() {
    std::vector<std::wstring> out;
    out.reserve(kBurst);
    for (int i = 0; i < kBurst; ++i)
        out.push_back(
            L"<Font Face='Helvetica' Color='16777216' weight = '5' Size='10'><B>message " +
            std::to_wstring(i) +
            L" &amp; more text<OBJECT TYPE=\"CE\" NAME=\"s\" ID=\"e1\">/:)</OBJECT></B></Font>");
    return out;
}

using QuietHost = shelltest::QuietChatHost;

void BM_ChatWindowBurst(benchmark::State& state) {
    const auto texts = bodies();
    long growth = 0;
    for (auto _ : state) {
        chatwnd::ImChatWindow window(std::make_unique<QuietHost>());
        window.InitConversation(5, 0);
        const long before = residentKb();
        for (const auto& body : texts) {
            _QzMessageReceivedArgs m{};
            m.dialog = 9;
            m.sender = 5;
            m.body = body.c_str();
            m.contentType = 1;
            window.OnMessageReceived(m);
        }
        growth = residentKb() - before;
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
    state.counters["rss_growth_kB"] = static_cast<double>(growth);
}
BENCHMARK(BM_ChatWindowBurst)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CoreReceiveReduction(benchmark::State& state) {
    const auto texts = bodies();
    for (auto _ : state)
        for (const auto& body : texts)
            benchmark::DoNotOptimize(
                qztagparser::CTagParser::CreateInstance(body, true)->GetText());
    state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_CoreReceiveReduction)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
