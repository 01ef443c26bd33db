// One chat window taking a burst of 10,000 received messages, beside the core's reduction of
// the same bodies to text with its tag parser alone. Reports messages per second (wall time)
// and the resident-memory growth of the burst (kB). Then one message of 50,000 typed ":)" (as
// plain text and inside markup) into a shown window: the wall time the main thread is held,
// from the message's arrival until the view has laid it out. Runs on the offscreen platform.
#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QTextBlock>
#include <string>
#include <vector>

#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/bench/BenchSupport.h"
#include "Classes/tests/QuietChatHost.h"
#include "qztagparser/TagParser.h"

namespace {

constexpr int kBurst = 10000;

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
    double growth = 0;
    for (auto _ : state) {
        chatwnd::ImChatWindow window(std::make_unique<QuietHost>());
        window.InitConversation(5, 0);
        const double before = shellbench::ResidentMiB();
        for (const auto& body : texts) {
            _QzMessageReceivedArgs m{};
            m.dialog = 9;
            m.sender = 5;
            m.body = body.c_str();
            m.contentType = 1;
            window.OnMessageReceived(m);
        }
        growth = shellbench::ResidentMiB() - before;
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
    state.counters["rss_growth_kB"] = growth * 1024;
}
BENCHMARK(BM_ChatWindowBurst)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CoreReceiveReduction(benchmark::State& state) {
    const auto texts = bodies();
    for (auto _ : state)
        for (const auto& body : texts)
            benchmark::DoNotOptimize(
                qztagparser::CTagParser::CreateInstance(body, true)->GetText());
    state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_CoreReceiveReduction)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// arg 0: the body as plain text (content type 0); 1: the same text inside a font element.
void BM_EmoticonFloodMessage(benchmark::State& state) {
    std::wstring text;
    for (int i = 0; i < 50000; ++i) text += L":)";
    const std::wstring body =
        state.range(0) == 0 ? text
                            : L"<Font Face='Helvetica' Color='0' Size='10'>" + text + L"</Font>";
    for (auto _ : state) {
        state.PauseTiming();
        chatwnd::ImChatWindow window(std::make_unique<QuietHost>());
        window.InitConversation(5, 0);
        window.Show();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        _QzMessageReceivedArgs m{};
        m.dialog = 9;
        m.sender = 5;
        m.body = body.c_str();
        m.contentType = static_cast<int>(state.range(0));
        window.OnMessageReceived(m);
        // The view lays the message out and paints before the main thread is free again.
        QTextDocument* doc = window.receivedView()->document();
        benchmark::DoNotOptimize(doc->documentLayout()->blockBoundingRect(doc->lastBlock()));
        QCoreApplication::processEvents();
        state.PauseTiming();
        window.Close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EmoticonFloodMessage)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

TALVEX_OFFSCREEN_BENCHMARK_MAIN()
