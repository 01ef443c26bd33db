// Exporting history: the text export of every contact through the interface
// (call to callback) beside the sqlite3 command writing the same rows to a
// CSV file, and the database copy beside the command's .backup of the same
// file, all in the same run on the same fixture: TALVEX_HISTORY_EXPORT_BENCH_MESSAGES
// messages (1,000,000) over 1,000 contacts, in a UTF-16 file as the store
// makes it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench/HistoryBenchAgent.h"
#include "qhlib/History.h"
#include "qzsys/TxtUtil.h"

namespace {

using namespace history_bench;

// Measures the two exports of the history interface against the sqlite3 command doing like work on
// one shared file. Agent() writes that file and opens it on first use, and every benchmark calls
// it first, so the command-line ones find the file there too. An interface benchmark makes a
// request and waits in WaitFor until Exported has stored the result and raised g_seen. A
// command-line one times a whole process with Seconds and takes off the time of a trivial query.
// All of them report their own measured time, so building the fixture never enters a figure.
constexpr int kPeers = 1000;

// Never below kPeers: messages go to the contacts in turn, so 1,000 is the least that gives each
// contact one. Text that is not a number reads as 0 and so becomes 1,000.
int MessageCount() {
    const char* text = std::getenv("TALVEX_HISTORY_EXPORT_BENCH_MESSAGES");
    return text ? std::max(kPeers, std::atoi(text)) : 1000000;
}

// Made once, on the first call, and the same path after that. The process id keeps two runs at
// once out of each other's files.
std::string Folder() {
    static std::string dir = [] {
        auto d = std::filesystem::temp_directory_path() /
                 ("talvex-history-export-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return dir;
}

std::string File() { return Folder() + "/h.dat"; }

// Must run only once per file: the CREATE TABLE statements fail on a file that already has the
// tables, and that aborts the run. Message i goes to contact i % 1000 at i milliseconds past
// midnight, so i = 999,999 is P999 at 00:16:39.999. As 1,000 is even, odd contacts hold only sent
// messages and even ones only received. The encoding is set before the first table because SQLite
// fixes it once the database is created.
void MakeFixture() {
    const std::string script = Folder() + "/make.py";
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before python3 opens it.
    std::ofstream(script) << R"PY(
import sqlite3, sys
path, total, peers = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
con = sqlite3.connect(path)
con.execute("pragma encoding = 'UTF-16le'")
for s in [
 "CREATE TABLE Player(Uri VARCHAR(256) PRIMARY KEY, Name VARCHAR(256), Type INTEGER,TalvexNum VARCHAR(256))",
 "CREATE TABLE Message (messageid VARCHAR(64),Peer VARCHAR(256),SenderID VARCHAR(256),ReceiverIDS VARCHAR(256),Status INTEGER,Body VARCHAR(1000),Extend VARCHAR(1000),Time DATETIME,MessageType INTEGER,Date DATETIME,PRIMARY KEY(messageid,Peer))",
 "CREATE TABLE GroupMessage (messageid VARCHAR(64),ReceiverUri VARCHAR(256),ReceiverName VARCHAR(256),Status INTEGER,SenderUri VARCHAR(256),SenderName VARCHAR(256),Body VARCHAR(1000),date DATETIME,MessageType INTEGER,Time DATETIME,PRIMARY KEY(messageid,receiveruri))",
 "CREATE TABLE SmsMessage (messageid VARCHAR(64),Peer VARCHAR(256),SenderID VARCHAR(256),ReceiverIDS VARCHAR(256),Status INTEGER,Body VARCHAR(1000),Extend VARCHAR(1000),Time DATETIME,MessageType INTEGER,Date DATETIME,PRIMARY KEY(messageid,Peer))",
 "create table GroupEvent(messageid varchar(64),groupid varchar(256),senderid varchar(256),receiverid varchar(256),body varchar(1000),extend varchar(1000),time datetime,date datetime,messagetype integer,primary key(messageid))",
 "CREATE TABLE Version(Version INTEGER)", "INSERT INTO Version VALUES(12)",
 "create table Latest(Uri VARCHAR(256) PRIMARY KEY, Name VARCHAR(256), Type INTEGER,TalvexNum VARCHAR(256),latest VARCHAR(256) default '')"]:
    con.execute(s)
def rows():
    for i in range(total):
        peer = i % peers
        s, ms = divmod(i, 1000)
        t = '2012-%02d-%02d %02d:%02d:%02d.%03d' % (1 + s // 2419200 % 12, 1 + s // 86400 % 28, s // 3600 % 24, s // 60 % 60, s % 60, ms)
        mine = i % 2
        a, b = ('"Me"<U>', '"Name %d"<P%d>' % (peer, peer))
        yield ('m%d' % i, 'P%d' % peer, a if mine else b, b if mine else a, 0,
               'message number %d about topic %d with some words' % (i, i % 977), '', t, 1, t[:10])
con.executemany("insert into message values(?,?,?,?,?,?,?,?,?,?)", rows())
for p in range(peers):
    con.execute("insert into player values(?,?,?,?)", ('P%d' % p, 'Name %d' % p, 0, '%d' % (10000 + p)))
con.execute("CREATE INDEX Index_Message ON Message(Peer,Time)")
con.execute("CREATE INDEX Index_Time ON Message(Time)")
con.execute("create index index_type on message(messagetype)")
con.commit()
)PY";
    const std::string command = "python3 " + script + " " + File() + " " +
                                std::to_string(MessageCount()) + " " + std::to_string(kPeers);
    if (std::system(command.c_str()) != 0) std::abort();
}

// Result of the latest export, 0 for success. It is set before g_seen moves, so it is already
// current when the wait ends.
int32_t g_result = 0;
void Exported(_QhArg arg, const char*) {
    g_result = arg.result;
    ++g_seen;
}

// The static makes the fixture and the open agent common to all benchmarks, whichever runs first.
// The file must be written in full before it is opened.
int32_t Agent() {
    static int32_t agent = [] {
        MakeFixture();
        return OpenAgent(File());
    }();
    return agent;
}

// Wall-clock seconds of the command, shell and process start included, or -1 when it exits with
// anything but 0.
double Seconds(const std::string& command) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_TextExportAllContacts(benchmark::State& state) {
    const int32_t agent = Agent();
    std::vector<std::wstring> uris;
    for (int p = 0; p < kPeers; ++p) uris.push_back(L"P" + std::to_wstring(p));
    std::vector<_QhParticipant> contacts;
    // Each record points into a string of uris, so uris is filled before this loop and must not
    // change while the export runs. Growing it could move short strings and leave the pointers
    // dangling.
    for (auto& u : uris) contacts.push_back(_QhParticipant{L"", u.c_str(), L"", 0});
    int run = 0;
    for (auto _ : state) {
        // Each iteration writes to a folder name of its own, txt0, txt1 and so on, and never meets
        // the output of the one before.
        const std::string out = Folder() + "/txt" + std::to_string(run++);
        const std::wstring folder = qzsys::txtutil::convert_utf8_to_wcs(out);
        auto start = std::chrono::steady_clock::now();
        QhExportHistoryToTxt(_QhArg{agent, 0, 0}, 0, contacts.data(), kPeers, nullptr, 0, 0,
                             nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, folder.c_str(), 1,
                             &Exported);
        WaitFor(g_seen + 1);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (g_result != 0) state.SkipWithError("export failed");
        // Deleted after the time has been set, so removing the exported files is not counted.
        std::filesystem::remove_all(out);
    }
    state.counters["rows_per_s"] = benchmark::Counter(double(MessageCount()) * state.iterations(),
                                                      benchmark::Counter::kIsRate);
}

void BM_Sqlite3CsvSameRows(benchmark::State& state) {
    Agent();
    const std::string csv = Folder() + "/rows.csv";
    for (auto _ : state) {
        const double with = Seconds("sqlite3 -batch -csv " + File() +
                                    " 'select * from message order by peer, time' > " + csv);
        // Start-up and opening the file, measured by a query that reads no rows. With 3.02 s for
        // the export and 0.02 s here, 3.00 s is reported. Noise could make the difference
        // negative, hence the floor at 0.
        const double without = Seconds("sqlite3 -batch " + File() + " 'select 1' > /dev/null");
        state.SetIterationTime(std::max(0.0, with - without));
        std::filesystem::remove(csv);
    }
    state.counters["rows_per_s"] = benchmark::Counter(double(MessageCount()) * state.iterations(),
                                                      benchmark::Counter::kIsRate);
}

void BM_DatabaseCopy(benchmark::State& state) {
    const int32_t agent = Agent();
    const std::wstring target = qzsys::txtutil::convert_utf8_to_wcs(Folder() + "/copy.dat");
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        QhExportHistoryToQdb(_QhArg{agent, 0, 0}, target.c_str(), &Exported);
        WaitFor(g_seen + 1);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (g_result != 0) state.SkipWithError("copy failed");
    }
    // The size of the source file in millions of bytes, not a rate: divide it by the reported time
    // to get one.
    state.counters["MB"] = double(std::filesystem::file_size(File())) / 1e6;
}

void BM_Sqlite3Backup(benchmark::State& state) {
    Agent();
    const std::string target = Folder() + "/backup.dat";
    for (auto _ : state) {
        // The inner quotes keep the dot command and its target together as one argument to
        // sqlite3.
        const double with = Seconds("sqlite3 -batch " + File() + " '.backup " + target + "'");
        const double without = Seconds("sqlite3 -batch " + File() + " 'select 1' > /dev/null");
        state.SetIterationTime(std::max(0.0, with - without));
        std::filesystem::remove(target);
    }
}

}  // namespace

BENCHMARK(BM_TextExportAllContacts)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite3CsvSameRows)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatabaseCopy)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite3Backup)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Written out in place of the library's macro so that the folder can be removed after the last
// benchmark. The error code keeps a failed removal from throwing.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::error_code ignored;
    std::filesystem::remove_all(Folder(), ignored);
    return 0;
}
