// A chat window with its file drawer open taking the progress reports of a 1 GiB transfer, one
// report per 31,000-byte unit (34,637 reports) fed at 21,000 reports a second (the direct
// method's 655 MB/s of relay_bench), beside the same reports with the row told at every report,
// as a list that reloads on each one would. Reports the list's repaints per second, the worst
// lateness of a 10 ms timer on the main thread while the reports come, and the main thread's
// time per report. A third run moves a real 1 GiB through the transfer engine between two
// sessions of this process over loopback, its receiver's reports handed to the main thread as
// the transfer manager hands them and on to the window's list: the engine's rate beside the
// same window figures. TALVEX_ENGINE_BENCH_BYTES overrides its size. Runs on the offscreen
// platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Classes/ChatWindow/FileListDrawer.h"
#include "Classes/ChatWindow/FileListTableDelegate.h"
#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/bench/BenchSupport.h"
#include "Classes/tests/QuietChatHost.h"
#include "qzftlib/FileTransferManager.h"
#include "qzftlib/FileTransferV5.h"
#include "qzftlib/tests/EngineTestSupport.h"
#include "qzftlib/tests/LoopbackMethod.h"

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

// A chat window with its drawer open and one running row, and what the main thread shows while
// reports come: the list's paints and the worst lateness of a 10 ms timer.
struct Window {
    chatwnd::ImChatWindow window{std::make_unique<QuietHost>()};
    PaintCounter counter;
    TTransferReport row;
    QElapsedTimer sinceTick;
    qint64 late = 0;
    QTimer tick;

    Window() {
        window.InitConversation(5, 0);
        window.drawer()->setAnimated(false);
        window.Show();
        window.drawer()->open();
        window.drawer()->tableView()->viewport()->installEventFilter(&counter);
        row.transferId = L"big";
        row.fileName = L"disk.img";
        row.kind = 3;
        row.endType = 1;
        row.started = true;
        row.status = 1;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout,
                         [this] { late = std::max(late, sinceTick.restart() - 10); });
    }
    void start(uint64_t size) {
        row.fileSize = size;
        window.fileList()->UpFileList({row}, 1);
        QCoreApplication::processEvents();
        counter.paints = 0;
        late = 0;
        sinceTick.start();
        tick.start();
    }
    void stop(benchmark::State& state, double seconds) {
        tick.stop();
        state.counters["list_paints_per_s"] = counter.paints / seconds;
        state.counters["timer_worst_late_ms"] = static_cast<double>(late);
        state.counters["peak_MiB"] = shellbench::PeakMiB();
    }
};

void Run(benchmark::State& state, bool everyReport) {
    Window w;
    double seconds = 0, usPerReport = 0;
    for (auto _ : state) {
        w.start(kSize);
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
                TTransferReport p = w.row;
                done = std::min(kSize, done + kUnit);
                p.currentRecv = done;
                p.deltaRecv = kUnit * kReportsPerSecond;
                p.status = done == kSize ? 2 : 1;
                w.window.OnTransferProcess(p);
                if (everyReport) w.window.fileList()->TimerMethod();
                ++reports;
            }
            reportNs += inReports.nsecsElapsed();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        seconds = clock.nsecsElapsed() / 1e9;
        usPerReport = reportNs / 1e3 / reports;
        state.SetIterationTime(seconds);
    }
    w.stop(state, seconds);
    state.counters["us_per_report"] = usPerReport;
}

// ---- the engine's own transfer feeding the window

namespace fs = std::filesystem;
using namespace qzftlib;

const std::wstring kToPeer = L"orv:2@bench";
const std::wstring kFromPeer = L"orv:1@bench";
std::atomic<int> g_finished{0}, g_errors{0};
Window* g_window = nullptr;
int g_reports = 0;  // main thread only

// On the engine's threads: the report is copied and queued to the main thread, nothing else.
// Both ends' reports go to the one list, the sender's as a second row.
void Queue(bool sending, const TransferStatusChangedResult& r) {
    const uint64_t bytes = r.value;
    const bool finished = r.status == kTransferFinished;
    QMetaObject::invokeMethod(
        &g_window->tick,
        [sending, bytes, finished] {
            static uint64_t before[2];
            TTransferReport p = g_window->row;
            if (sending) {
                p.transferId = L"big-out";
                p.endType = 0;
            }
            p.currentRecv = finished ? p.fileSize : bytes;
            uint64_t& last = before[sending ? 1 : 0];
            p.deltaRecv = p.currentRecv > last ? p.currentRecv - last : 0;
            last = finished ? 0 : p.currentRecv;
            p.status = finished ? 2 : 1;
            g_window->window.OnTransferProcess(p);
            ++g_reports;
        },
        Qt::QueuedConnection);
    // Counted once queued, so the main thread's last look finds the finished report; the wake
    // ends its wait for the count, which no main-thread event announces.
    if (finished) {
        ++g_finished;
        shellbench::WakeMainThread();
    }
}
void OnReceiver(const std::wstring&, const std::wstring&, const TransferStatusChangedResult& r) {
    Queue(false, r);
}
void OnSender(const std::wstring&, const std::wstring&, const TransferStatusChangedResult& r) {
    Queue(true, r);
}
void OnError(const std::wstring&, const std::wstring&, const TransferStatusErrorResult&) {
    ++g_errors;
    shellbench::WakeMainThread();
}
void OnExchange(const std::wstring&, const TTransferConnectionExchangeArgs& args) {
    ReceiverCreateConnector(kFromPeer, args);
}

uint64_t EngineBytes() {
    const char* env = std::getenv("TALVEX_ENGINE_BENCH_BYTES");
    return env ? std::strtoull(env, nullptr, 10) : kSize;
}

void WriteSource(const fs::path& path, uint64_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::vector<uint64_t> block(1 << 17);
    uint64_t x = 88172645463325252ull;
    for (uint64_t done = 0; done < bytes;) {
        for (auto& v : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            v = x;
        }
        const uint64_t n = std::min<uint64_t>(bytes - done, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        done += n;
    }
}

void BM_DrawerUnderTheEngine(benchmark::State& state) {
    const uint64_t bytes = EngineBytes();
    std::string pattern = (fs::temp_directory_path() / "talvex-filelist-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        state.SkipWithError("no temp folder");
        return;
    }
    const fs::path dir = pattern;
    CFileTransferManager::GetInstance().SetTempPath(qzftlib_test::W(dir.string() + "/"));
    WriteSource(dir / "src.bin", bytes);
    qzftlib_test::InstallLoopbackMethods();
    TSignalSet signals;
    signals.senderStatusChanged = &OnSender;
    signals.receiverStatusChanged = &OnReceiver;
    signals.senderStatusError = &OnError;
    signals.receiverStatusError = &OnError;
    signals.senderConnectionExchange = &OnExchange;
    RegisterSignals(signals);
    Window w;
    g_window = &w;
    double seconds = 0;
    for (auto _ : state) {
        g_finished = 0;
        g_reports = 0;
        fs::remove(dir / "dst.bin");
        w.start(bytes);
        TTransferReport out = w.row;
        out.transferId = L"big-out";
        out.endType = 0;
        w.window.fileList()->UpFileList({w.row, out}, 1);
        TTransferQueryInfo info;
        info.size = bytes;
        info.orgName = L"dst.bin";
        info.path = qzftlib_test::W((dir / "dst.bin").string());
        QElapsedTimer clock;
        clock.start();
        ReceiverStartTransfer(kFromPeer, L"bench", info);
        SenderStartTransfer(kToPeer, L"bench", qzftlib_test::W((dir / "src.bin").string()));
        // The main thread sleeps between the queued reports instead of looking every 5 ms.
        if (!shellbench::Pump([] { return g_finished.load() >= 2 || g_errors.load() != 0; }))
            state.SkipWithError("the transfer did not finish");
        seconds = clock.nsecsElapsed() / 1e9;
        QCoreApplication::processEvents();  // the last reports queued
        state.SetIterationTime(seconds);
    }
    if (g_errors.load() != 0) state.SkipWithError("the transfer reported an error");
    w.stop(state, seconds);
    state.counters["engine_MB_per_s"] = static_cast<double>(bytes) / seconds / 1e6;
    state.counters["reports_per_s"] = g_reports / seconds;
    state.counters["row_finished"] = w.window.fileList()->UnfinishedTransferCount() == 0;
    RegisterSignals(TSignalSet{});
    CTransferConnectManager::SetMethodFactory(nullptr);
    g_window = nullptr;
    std::error_code ec;
    fs::remove_all(dir, ec);
}

void BM_DrawerCoalescedProgress(benchmark::State& state) { Run(state, false); }
BENCHMARK(BM_DrawerCoalescedProgress)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseManualTime();

void BM_DrawerTellsEveryReport(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_DrawerTellsEveryReport)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

BENCHMARK(BM_DrawerUnderTheEngine)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

TALVEX_OFFSCREEN_BENCHMARK_MAIN()
