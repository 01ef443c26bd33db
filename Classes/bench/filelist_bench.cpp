// A chat window with its file drawer open taking the progress reports of a 1 GiB transfer, one
// report per 31,000-byte unit (34,637 reports) fed at 21,000 reports a second (the direct
// method's 655 MB/s of relay_bench), beside the same reports with the row told at every report,
// as a list that reloads on each one would. Reports the list's repaints per second, the worst
// lateness of a 10 ms timer on the main thread while the reports come, and the main thread's
// time per report. Runs on the offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

#include "Classes/ChatWindow/FileListDrawer.h"
#include "Classes/ChatWindow/FileListTableDelegate.h"
#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/bench/PeakMemory.h"
#include "Classes/tests/QuietChatHost.h"

namespace {

constexpr uint64_t kSize = 1ull << 30, kUnit = 31000;
constexpr int kReportsPerSecond = 21000;

using QuietHost = shelltest::QuietChatHost;

// Counts the list's paints.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void Run(benchmark::State& state, bool everyReport) {
    chatwnd::ImChatWindow window(std::make_unique<QuietHost>());
    window.InitConversation(5, 0);
    window.drawer()->setAnimated(false);
    window.Show();
    window.drawer()->open();
    PaintCounter counter;
    window.drawer()->tableView()->viewport()->installEventFilter(&counter);
    TTransferReport r;
    r.transferId = L"big";
    r.fileName = L"disk.img";
    r.kind = 3;
    r.endType = 1;
    r.started = true;
    r.status = 1;
    r.fileSize = kSize;
    double paintsPerSecond = 0, worstLateMs = 0, usPerReport = 0;
    for (auto _ : state) {
        window.fileList()->UpFileList({r}, 1);
        QCoreApplication::processEvents();
        counter.paints = 0;
        // A 10 ms timer on the main thread: how late does it fire while the reports come?
        QElapsedTimer sinceTick;
        qint64 late = 0;
        QTimer tick;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout,
                         [&] { late = std::max(late, sinceTick.restart() - 10); });
        sinceTick.start();
        tick.start();
        QElapsedTimer clock, inReports;
        clock.start();
        qint64 reportNs = 0;
        uint64_t done = 0;
        int reports = 0;
        while (done < kSize) {
            // The reports due by now, as the engine's main-thread hand-over delivers them.
            const qint64 due = clock.nsecsElapsed() * kReportsPerSecond / 1000000000;
            inReports.start();
            while (reports < due && done < kSize) {
                TTransferReport p = r;
                done = std::min(kSize, done + kUnit);
                p.currentRecv = done;
                p.deltaRecv = kUnit * kReportsPerSecond;
                p.status = done == kSize ? 2 : 1;
                window.OnTransferProcess(p);
                if (everyReport) window.fileList()->TimerMethod();
                ++reports;
            }
            reportNs += inReports.nsecsElapsed();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        const double seconds = clock.nsecsElapsed() / 1e9;
        tick.stop();
        paintsPerSecond = counter.paints / seconds;
        worstLateMs = static_cast<double>(late);
        usPerReport = reportNs / 1e3 / reports;
        state.SetIterationTime(seconds);
    }
    state.counters["list_paints_per_s"] = paintsPerSecond;
    state.counters["timer_worst_late_ms"] = worstLateMs;
    state.counters["us_per_report"] = usPerReport;
    state.counters["peak_MiB"] = shellbench::PeakMiB();
}

void BM_DrawerCoalescedProgress(benchmark::State& state) { Run(state, false); }
BENCHMARK(BM_DrawerCoalescedProgress)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseManualTime();

void BM_DrawerTellsEveryReport(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_DrawerTellsEveryReport)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
