// Messages a second saved into the history file: through the history
// library's flat interface (one call a message, as the client makes them; the
// worker commits the saves it finds queued together),
// beside the same statements run by the sqlite3 command, once in one
// transaction and once each statement on its own (autocommit), in the same run
// on the same disk. TALVEX_HISTORY_BENCH_MESSAGES sets the count (100,000).
//
// BM_QueuedSaveBurst is the memory side: a burst of saves made faster than the
// worker can write them, as a flood of received messages would make them; the
// full queue turns saves away (refused) and the burst makes them again once
// results come, as a pushed-back sender would; peak_MB is the process's peak
// resident memory (the high-water mark of the whole run, so it runs first),
// and per_save_B what the burst added per save. TALVEX_HISTORY_BENCH_BURST
// sets its count (2,000,000); the ids are made one at a time, so only the
// library's own copies count.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/HistoryBenchAgent.h"
#include "qhlib/History.h"
#include "qzsys/TxtUtil.h"

namespace {

int MessageCount() {
    const char* text = std::getenv("TALVEX_HISTORY_BENCH_MESSAGES");
    return text ? std::max(1, std::atoi(text)) : 100000;
}

std::string Folder() {
    auto dir = std::filesystem::temp_directory_path() /
               ("talvex-history-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir.string();
}

_QhSimpleDateTime TimeOf(int i) {
    // One message a millisecond from 2012-06-07 08:00:00.
    int ms = i % 1000, s = i / 1000;
    return _QhSimpleDateTime{2012, 6, 7, 8 + s / 3600, (s / 60) % 60, s % 60, ms};
}

std::string TimeText(int i) {
    _QhSimpleDateTime t = TimeOf(i);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, t.millisecond);
    return buffer;
}

std::mutex g_mutex;
std::condition_variable g_wake;
bool g_pending = false;
int g_done = 0;
int g_failed = 0;
void Hook() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_pending = true;
    g_wake.notify_all();
}
void Done(_QhArg arg) {
    ++g_done;
    if (arg.result != 0) ++g_failed;
}
void PumpUntil(int count) {
    for (;;) {
        QhProcessNotify();
        if (g_done >= count) return;
        std::unique_lock<std::mutex> lock(g_mutex);
        g_wake.wait(lock, [] { return g_pending; });
        g_pending = false;
    }
}

int BurstCount() {
    const char* text = std::getenv("TALVEX_HISTORY_BENCH_BURST");
    return text ? std::max(1, std::atoi(text)) : 2000000;
}

// One agent on a fresh file in a folder of its own, for one iteration.
class SaveRun {
public:
    explicit SaveRun(benchmark::State& state) : m_state(state) {
        m_state.PauseTiming();
        QhInit(&Hook);
        m_dir = Folder();
        const std::wstring path = qzsys::txtutil::convert_utf8_to_wcs(m_dir + "/_History.dat");
        m_agent = QhCreateAgent(L"U");
        g_done = g_failed = 0;
        QhOpenDB(_QhArg{m_agent, 0, 0}, path.c_str(), &Done);
        PumpUntil(1);
        g_done = 0;
        m_state.ResumeTiming();
    }
    ~SaveRun() {
        m_state.PauseTiming();
        std::filesystem::remove_all(m_dir);
        m_state.ResumeTiming();
    }

    // A received message's save as the client makes it. A full queue (of
    // saves, or of recent-message copies) is met as a refused sender meets
    // it: the results that came are taken and the save is made again a
    // moment later.
    void Save(const std::wstring& id, int i) {
        static const _QhParticipant user{L"Me", L"U", L"", 1};
        static const _QhParticipant ann{L"Ann", L"A", L"100", 0};
        _QhContactHistoryMessage m{};
        m.messageId = id.c_str();
        m.time = TimeOf(i);
        m.kind = 1;
        m.sender = ann;
        m.receivers = &user;
        m.receiverCount = 1;
        m.slotA.text = L"a message of typical length, about forty characters";
        while (QhSaveContactHistoryMessage(_QhArg{m_agent, 0, 0}, m, &Done) == QH_QUEUE_FULL) {
            ++m_refused;
            QhProcessNotify();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Every result taken and the agent deleted.
    void Finish(int n) {
        PumpUntil(n);
        QhDeleteAgent(m_agent, nullptr);
        if (g_failed) m_state.SkipWithError("saves failed");
    }
    long refused() const { return m_refused; }

private:
    benchmark::State& m_state;
    std::string m_dir;
    int32_t m_agent = 0;
    long m_refused = 0;
};

void BM_QueuedSaveBurst(benchmark::State& state) {
    const int n = BurstCount();
    double before = 0;
    long refused = 0;
    for (auto _ : state) {
        SaveRun run(state);
        before = history_bench::PeakMB();
        std::wstring id;
        for (int i = 0; i < n; ++i) {
            id = L"m" + std::to_wstring(i);
            run.Save(id, i);
        }
        run.Finish(n);
        refused += run.refused();
    }
    const double peak = history_bench::PeakMB();
    state.counters["msgs_per_s"] =
        benchmark::Counter(double(n) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peak_MB"] = peak;
    state.counters["per_save_B"] = (peak - before) * 1024.0 * 1024.0 / n;
    // Saves turned away by the full queue (each made again after results came).
    state.counters["refused"] = double(refused);
}

void BM_SaveThroughInterface(benchmark::State& state) {
    const int n = MessageCount();
    std::vector<std::wstring> ids;
    for (int i = 0; i < n; ++i) ids.push_back(L"m" + std::to_wstring(i));
    for (auto _ : state) {
        SaveRun run(state);
        for (int i = 0; i < n; ++i) run.Save(ids[i], i);
        run.Finish(n);
    }
    state.counters["msgs_per_s"] =
        benchmark::Counter(double(n) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peak_MB"] = history_bench::PeakMB();
}

// The statements one save runs once its peers are known: two Player lookups,
// the Latest lookup and update, the Message row.
std::string SaveScript(int n, bool oneTransaction) {
    std::string sql =
        "PRAGMA encoding = 'UTF-16le';\n"
        "CREATE TABLE Player(Uri VARCHAR(256) PRIMARY KEY, Name VARCHAR(256), Type "
        "INTEGER,TalvexNum "
        "VARCHAR(256));\n"
        "CREATE TABLE Message (messageid VARCHAR(64),Peer VARCHAR(256),SenderID VARCHAR(256),"
        "ReceiverIDS VARCHAR(256),Status INTEGER,Body VARCHAR(1000),Extend VARCHAR(1000),Time "
        "DATETIME,MessageType INTEGER,Date DATETIME,PRIMARY KEY(messageid,Peer));\n"
        "CREATE INDEX Index_Message ON Message(Peer,Time);\nCREATE INDEX Index_Time ON "
        "Message(Time);\ncreate index index_type on message(messagetype);\n"
        "create table Latest(Uri VARCHAR(256) PRIMARY KEY, Name VARCHAR(256), Type "
        "INTEGER,TalvexNum VARCHAR(256),latest VARCHAR(256) default '');\n"
        "INSERT INTO Player VALUES('A','Ann',0,'100');\nINSERT INTO Player VALUES('U','Me',1,'');\n"
        "insert into latest values('A','Ann',0,'100','');\n";
    if (oneTransaction) sql += "BEGIN;\n";
    for (int i = 0; i < n; ++i) {
        const std::string t = TimeText(i), id = "m" + std::to_string(i);
        sql +=
            "SELECT * FROM [Player] WHERE Uri = 'A';\nSELECT * FROM [Player] WHERE Uri = 'U';\n"
            "select count(*) from latest where uri = 'A';\n"
            "update Latest set latest = '" +
            t + "' where uri = 'A' and latest < '" + t +
            "';\n"
            "insert into message(messageid,peer,senderid,receiverids,status,body,extend,time,"
            "messagetype,date) values('" +
            id +
            "','A','\"Ann\"<A>','\"Me\"<U>',0,'a message of "
            "typical length, about forty characters','','" +
            t + "',1,'" + t.substr(0, 10) + "');\n";
    }
    if (oneTransaction) sql += "COMMIT;\n";
    return sql;
}

void RunCli(benchmark::State& state, bool oneTransaction) {
    const int n = MessageCount();
    const std::string dir = Folder();
    const std::string script = dir + "/save.sql";
    {
        std::FILE* f = std::fopen(script.c_str(), "w");
        const std::string sql = SaveScript(n, oneTransaction);
        std::fwrite(sql.data(), 1, sql.size(), f);
        std::fclose(f);
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(dir + "/cli.db");
        state.ResumeTiming();
        const std::string command =
            "sqlite3 -batch " + dir + "/cli.db < " + script + " > /dev/null";
        if (std::system(command.c_str()) != 0) state.SkipWithError("sqlite3 failed");
    }
    std::filesystem::remove_all(dir);
    state.counters["msgs_per_s"] =
        benchmark::Counter(double(n) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Sqlite3CommandOneTransaction(benchmark::State& state) { RunCli(state, true); }
void BM_Sqlite3CommandAutocommit(benchmark::State& state) { RunCli(state, false); }

}  // namespace

BENCHMARK(BM_QueuedSaveBurst)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveThroughInterface)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sqlite3CommandOneTransaction)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Sqlite3CommandAutocommit)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
