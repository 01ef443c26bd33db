// The history window over a history of 100,000 messages with one buddy (written by python's
// sqlite3 with the history file's schema): the newest page shown (refresh), and each later page
// turn (the previous-page button's query to the page shown in the page view, laid out and
// scrolled), beside the history store's page query alone (the interface call to its callback)
// for the newest page and for the same pages in the same run. Beside them, pages that hold one
// large stored message (one line of 1 MiB of words, one of 1 MiB without a blank, and 100,000
// ":)" shortcuts), from the refresh to the page painted, against the store's query of that page
// alone. Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QToolButton>

#include "Classes/HistoryWindow/IMHistoryWndController.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/IMMainThreadQueue.h"
#include "Classes/bench/BenchSupport.h"
#include "Classes/tests/ContactTableSource.h"

namespace {

constexpr int kMessages = 100000;

void Hook() {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QhProcessNotify(); }, Qt::QueuedConnection);
}

int g_answers = 0;
void Done(_QhArg) { ++g_answers; }
void Counted(_QhArg, _QhContactHistoryMessageResult r) {
    benchmark::DoNotOptimize(r.count);
    ++g_answers;
}

// The store, the contact tree and the window, made once for every benchmark.
struct TFixture {
    QTemporaryDir dir;
    int32_t agent = 0;
    shelltest::CTableSource source;
    IMHistoryWndController* window = nullptr;

    TFixture() {
        const QString file = dir.path() + "/_History.dat";
        QProcess python;
        python.start(
            "python3",
            {"-c",
             "import sys; sys.path.insert(0, sys.argv[1]); "
             "from history_fixture import make\n"
             "con = make(sys.argv[2], [('11', int(sys.argv[3]))])\n"
             "big = {'12': 'talvex ' * 149797, '13': 'x' * 1048576, '14': ':)' * 100000,\n"
             "       '15': 'talvex ' * 14980, '16': 'x' * 104858, '17': ':)' * 10000}\n"
             "for peer, body in big.items():\n"
             "    con.execute('insert into player values(?,?,?,?)', (peer, 'N' + peer, 0, peer))\n"
             "    ts = '2026-12-01 09:00:00.000'\n"
             "    con.execute('insert into message values(?,?,?,?,?,?,?,?,?,?)', ('b' + peer, "
             "peer, '\"N%s\"<%s>' % (peer, peer), '\"Me\"<U>', 0, body, 'x', ts, 1, ts[:10]))\n"
             "con.commit()\n",
             QString(TALVEX_SOURCE_DIR) + "/qhlib/tests", file, QString::number(kMessages)});
        python.waitForFinished(600000);
        source.groups = {{3, QString::fromUtf8("朋友")}};
        source.contacts[11] = shelltest::TableBuddy(11, "Bob", {3});
        for (int id : {12, 13, 14, 15, 16, 17})
            source.contacts[id] =
                shelltest::TableBuddy(id, QString("N%1").arg(id).toUtf8().constData(), {3});
        IMContactReader* reader = IMContactReader::getContactReader();
        reader->setContactSource(&source);
        reader->initializeContactReader();
        reader->updateContactData();
        shellbench::Pump([&] { return !reader->isBuddyImageThreadRun(); });

        QhInit(&Hook);
        agent = QhCreateAgent(L"U");
        const std::wstring path = ApplicationUtility::toWide(file);
        const int before = g_answers;
        QhOpenDB(_QhArg{agent, 0, 0}, path.c_str(), &Done);
        shellbench::Pump([&] { return g_answers > before; });

        window = IMHistoryWndController::GetInstance();
        window->setHistoryAgentProvider([this] { return agent; });
        Shown([&] { window->StartUp(11); });  // the first read fills the store's page memo
        // The first pages also warm the fonts and the text layout's caches.
        for (int i = 0; i < 20; ++i) Shown([&] { window->previousButton()->click(); });
    }
    template <class Step>
    void Shown(Step step) {
        const int before = window->answersSeen();
        step();
        shellbench::Pump([&] { return window->answersSeen() > before; });
    }
};

TFixture& Fixture() {
    static TFixture* f = new TFixture;
    return *f;
}

void BM_HistoryWindowNewestPage(benchmark::State& state) {
    TFixture& f = Fixture();
    for (auto _ : state) f.Shown([&] { f.window->doRefreshHistory(); });
    if (f.window->totalPage() != kMessages / IMHistoryWndController::kPageSize)
        state.SkipWithError("wrong page count");
    state.counters["peak_MiB"] = shellbench::PeakMiB();
}
BENCHMARK(BM_HistoryWindowNewestPage)->Unit(benchmark::kMillisecond);

// From the newest page backwards, one page a turn; back at page 1 the newest page is read
// again with the clock stopped.
void BM_HistoryWindowPageTurn(benchmark::State& state) {
    TFixture& f = Fixture();
    f.Shown([&] { f.window->doRefreshHistory(); });
    for (auto _ : state) {
        if (f.window->currentPage() <= 1) {
            state.PauseTiming();
            f.Shown([&] { f.window->doRefreshHistory(); });
            state.ResumeTiming();
        }
        f.Shown([&] { f.window->previousButton()->click(); });
    }
    state.counters["peak_MiB"] = shellbench::PeakMiB();
}
BENCHMARK(BM_HistoryWindowPageTurn)->Unit(benchmark::kMillisecond);

// The newest page (page -1, as the window asks for it) through the store's interface alone.
void BM_HistoryStoreNewestPageAlone(benchmark::State& state) {
    TFixture& f = Fixture();
    for (auto _ : state) {
        const int before = g_answers;
        QhQueryContactHistoryMessage(_QhArg{f.agent, 0, 0}, -1, IMHistoryWndController::kPageSize,
                                     L"11", &Counted);
        shellbench::Pump([&] { return g_answers > before; });
    }
}
BENCHMARK(BM_HistoryStoreNewestPageAlone)->Unit(benchmark::kMillisecond);

// The same pages the page turns read, through the store's interface alone.
void BM_HistoryStorePageQueryAlone(benchmark::State& state) {
    TFixture& f = Fixture();
    const int pages = kMessages / IMHistoryWndController::kPageSize;
    int page = pages;
    for (auto _ : state) {
        const int before = g_answers;
        QhQueryContactHistoryMessage(_QhArg{f.agent, 0, 0}, page, IMHistoryWndController::kPageSize,
                                     L"11", &Counted);
        shellbench::Pump([&] { return g_answers > before; });
        page = page > 1 ? page - 1 : pages;
    }
}
BENCHMARK(BM_HistoryStorePageQueryAlone)->Unit(benchmark::kMillisecond);

// The messages of the contacts whose one stored message is large.
const char* LargeMessage(int64_t id) {
    switch (id) {
        case 12:
            return "one line of 1 MiB of words";
        case 13:
            return "one line of 1 MiB without a blank";
        case 14:
            return "100,000 :) in one line";
        case 15:
            return "one line of 100 KiB of words";
        case 16:
            return "one line of 100 KiB without a blank";
        case 17:
            return "10,000 :) in one line";
        default:
            return "";
    }
}

// The page of such a contact: the refresh's query, the page built, loaded, laid out and
// scrolled to its end, then painted.
void BM_HistoryWindowLargeMessage(benchmark::State& state) {
    TFixture& f = Fixture();
    const int id = static_cast<int>(state.range(0));
    f.Shown([&] { f.window->StartUp(id); });
    for (auto _ : state) {
        f.Shown([&] { f.window->doRefreshHistory(); });
        f.window->showView()->viewport()->repaint();
    }
    if (f.window->totalPage() != 1) state.SkipWithError("no page");
    state.SetLabel(LargeMessage(id));
    state.counters["html_KiB"] = f.window->pageHtml().size() * 2 / 1024.0;
    state.counters["peak_MiB"] = shellbench::PeakMiB();
    f.Shown([&] { f.window->StartUp(11); });
}
BENCHMARK(BM_HistoryWindowLargeMessage)
    ->DenseRange(12, 17)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same large pages through the store's interface alone.
void BM_HistoryStoreLargeMessageAlone(benchmark::State& state) {
    TFixture& f = Fixture();
    const std::wstring id = std::to_wstring(state.range(0));
    for (auto _ : state) {
        const int before = g_answers;
        QhQueryContactHistoryMessage(_QhArg{f.agent, 0, 0}, -1, IMHistoryWndController::kPageSize,
                                     id.c_str(), &Counted);
        shellbench::Pump([&] { return g_answers > before; });
    }
    state.SetLabel(LargeMessage(state.range(0)));
}
BENCHMARK(BM_HistoryStoreLargeMessageAlone)
    ->DenseRange(12, 17)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    IMMainThreadQueue::initialize();
    // The windows reach each other through the application's navigation, as in the program.
    TalvexNavigator::install();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
