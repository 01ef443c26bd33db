// Reading history: one page of the largest peer (newest, middle, oldest; the
// first page read of the peer apart, as it fills the peer's position list), a
// keyword search of one peer, of all contacts and of the categories with the
// keyword index built (and with LIKE alone, the index switched off), each
// timed from the interface call to its callback, beside the same SQL run by
// the sqlite3 command on the same file in the same run (the command's start-up
// is measured apart and taken off): the plain count-and-limit and LIKE
// statements, and for the searches also the narrowed statements the store
// runs, against the attached index file. The time the index takes to build
// for the whole file is reported too. Fixture:
// TALVEX_HISTORY_READ_BENCH_MESSAGES messages (1,000,000) over 500 peers, one
// of them holding a tenth.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bench/HistoryBenchAgent.h"
#include "qhlib/History.h"
#include "qhlib/HistoryManager.h"
#include "qzsys/TxtUtil.h"

namespace {

using namespace history_bench;

// Times page reads and keyword searches of one history file by three routes. Interface benchmarks
// queue a request and wait until its callback has stored the row count and raised g_seen. Store
// benchmarks use OnWorker to run the load on the worker thread and time it there, without the
// queues. Command benchmarks write SQL to a script and time sqlite3 on it through RunCommand.
// Agent() supplies the file and the open agent, ReadyAgent() also the finished index. The order of
// registration at the end matters, as the first read of the largest peer must come before its
// other reads.
constexpr int kPeers = 500;
constexpr int kPageSize = 40;

// At least 1,000, which gives the largest peer 100 messages and leaves 900 to go round the other
// 499, so that no peer is empty.
int MessageCount() {
    const char* text = std::getenv("TALVEX_HISTORY_READ_BENCH_MESSAGES");
    return text ? std::max(kPeers * 2, std::atoi(text)) : 1000000;
}

std::string Folder() {
    static std::string dir = [] {
        auto d = std::filesystem::temp_directory_path() /
                 ("talvex-history-read-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return dir;
}

std::string File() { return Folder() + "/h.dat"; }

// The fixture, written by python's sqlite3 with the history file's schema.
void MakeFixture() {
    const std::string script = Folder() + "/make.py";
    // The first tenth of the messages all go to P0, so it holds the oldest ones: with 1,000,000
    // messages, i = 99,999 is the last of P0, at 00:01:39.999. From there on the peer is 1 + i %
    // 499, so i = 100,000 goes to P201. Times are one millisecond apart, which leaves no ties to
    // upset the order of a page. The stream closes at the end of the statement, before python3
    // reads the script.
    std::ofstream(script) << R"PY(
import sqlite3, sys
path, total, peers = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
con = sqlite3.connect(path)
for s in [
 "CREATE TABLE Player(Uri VARCHAR(256) PRIMARY KEY, Name VARCHAR(256), Type INTEGER,TalvexNum VARCHAR(256))",
 "CREATE TABLE Message (messageid VARCHAR(64),Peer VARCHAR(256),SenderID VARCHAR(256),ReceiverIDS VARCHAR(256),Status INTEGER,Body VARCHAR(1000),Extend VARCHAR(1000),Time DATETIME,MessageType INTEGER,Date DATETIME,PRIMARY KEY(messageid,Peer))",
 "CREATE TABLE GroupMessage (messageid VARCHAR(64),ReceiverUri VARCHAR(256),ReceiverName VARCHAR(256),Status INTEGER,SenderUri VARCHAR(256),SenderName VARCHAR(256),Body VARCHAR(1000),date DATETIME,MessageType INTEGER,Time DATETIME,PRIMARY KEY(messageid,receiveruri))",
 "CREATE TABLE SmsMessage (messageid VARCHAR(64),Peer VARCHAR(256),SenderID VARCHAR(256),ReceiverIDS VARCHAR(256),Status INTEGER,Body VARCHAR(1000),Extend VARCHAR(1000),Time DATETIME,MessageType INTEGER,Date DATETIME,PRIMARY KEY(messageid,Peer))",
 "create table GroupEvent(messageid varchar(64),groupid varchar(256),senderid varchar(256),receiverid varchar(256),body varchar(1000),extend varchar(1000),time datetime,date datetime,messagetype integer,primary key(messageid))",
 "CREATE TABLE Version(Version INTEGER)", "INSERT INTO Version VALUES(12)",
 "create table Latest(Uri VARCHAR(256) PRIMARY KEY, Name VARCHAR(256), Type INTEGER,TalvexNum VARCHAR(256),latest VARCHAR(256) default '')"]:
    con.execute(s)
big = total // 10
def rows():
    for i in range(total):
        peer = 0 if i < big else 1 + i % (peers - 1)
        s, ms = divmod(i, 1000)
        t = '2012-%02d-%02d %02d:%02d:%02d.%03d' % (1 + s // 2419200 % 12, 1 + s // 86400 % 28, s // 3600 % 24, s // 60 % 60, s % 60, ms)
        yield ('m%d' % i, 'P%d' % peer, '"N"<P%d>' % peer, '"Me"<U>', 0,
               'message number %d about topic %d with some words' % (i, i % 977), '', t, 1, t[:10])
con.executemany("insert into message values(?,?,?,?,?,?,?,?,?,?)", rows())
for p in range(peers):
    con.execute("insert into player values(?,?,?,?)", ('P%d' % p, 'N', 0, ''))
con.execute("CREATE INDEX Index_Message ON Message(Peer,Time)")
con.execute("CREATE INDEX Index_Time ON Message(Time)")
con.execute("create index index_type on message(messagetype)")
con.commit()
)PY";
    const std::string command = "python3 " + script + " " + File() + " " +
                                std::to_string(MessageCount()) + " " + std::to_string(kPeers);
    if (std::system(command.c_str()) != 0) std::abort();
}

// Rows in the latest answer, reported as the rows counter. Both callbacks set it before raising
// g_seen, so it is current when WaitFor returns.
int g_last = 0;
void GotContacts(_QhArg, _QhContactHistoryMessageResult r) {
    g_last = static_cast<int>(r.count);
    ++g_seen;
}
void GotCategory(_QhArg, _QhCategoryHistoryMessageResult r) {
    g_last = static_cast<int>(r.count);
    ++g_seen;
}

// The file and the agent without the keyword index. OnWorker, the command benchmarks and the index
// build start from this one.
int32_t Agent() {
    static int32_t agent = [] {
        MakeFixture();
        return OpenAgent(File());
    }();
    return agent;
}

// Builds the keyword index to its end on the worker (the store does it in
// background slices, which would otherwise run between the timed reads);
// the seconds it took.
double g_indexSeconds = -1;
// Declared ahead because ReadyAgent calls it, while its body needs OnWorker, which is defined
// further down.
void EnsureIndex();

// EnsureIndex comes back through OnWorker to Agent(), not to this function. Calling ReadyAgent
// from OnWorker would enter this static again while it is still being initialised.
int32_t ReadyAgent() {
    static int32_t agent = [] {
        int32_t a = Agent();
        EnsureIndex();
        return a;
    }();
    return agent;
}

// Runs f on the agent's worker, ahead of queued queries, and waits for it.
void OnWorker(const std::function<void(qhistroy::CDBThreadCache&)>& f) {
    // Holds the session until the task is done, so the manager taken from it below stays valid.
    std::shared_ptr<qhistroy::CSession> session;
    if (!qhistroy::CFramework::Instance().TryGetSession(Agent(), session)) std::abort();
    std::mutex m;
    std::condition_variable c;
    bool done = false;
    qhistroy::CHistoryManager* manager = session->GetHistoryManager();
    // The task refers to f, m, c and done on the caller's stack, so this function must not return
    // before done is set. The notify is made under the lock: the waiter cannot wake, return and
    // destroy the condition variable while it is still being notified. f itself must not call
    // OnWorker, as the worker would then wait for a task that only it can run.
    manager->PushTask(qhistroy::PRIORITY_OPEN, [&] {
        f(manager->GetStore());
        std::lock_guard<std::mutex> lock(m);
        done = true;
        c.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    c.wait(lock, [&] { return done; });
}

// Builds once; later calls return at once because the time is no longer negative. The clock runs
// inside the task, so waiting for the worker is left out.
void EnsureIndex() {
    if (g_indexSeconds >= 0) return;
    OnWorker([](qhistroy::CDBThreadCache& store) {
        auto start = std::chrono::steady_clock::now();
        // Sync does a part at a time and is repeated until it returns true. An index that is off
        // ends the loop too, and the check after it then aborts, so no benchmark can pass off a
        // search without the index as one with it.
        while (store.SearchIndex().IsOn() && !store.SearchIndex().Sync(1000000)) {
        }
        g_indexSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!store.SearchIndex().IsOn()) std::abort();
    });
}

// Switched on the worker, so it cannot change in the middle of a query, and it has taken effect
// before the next search is queued.
void SetIndexEnabled(bool on) {
    OnWorker([on](qhistroy::CDBThreadCache& store) { store.SearchIndex().SetEnabled(on); });
}

// Pages of the largest peer, rounded up: 100,000 messages make 2,500 pages of 40, while 1,005
// would make 26, one of them with 5 rows.
int Pages() {
    const int big = MessageCount() / 10;
    return big / kPageSize + (big % kPageSize ? 1 : 0);
}

// Seconds the sqlite3 command takes for `sql` run `times` times.
double CommandSeconds(const std::string& sql, int times, const std::string& prefix = "") {
    const std::string script = Folder() + "/q.sql";
    {
        // The inner block closes the script, and so flushes it, before the command reads it. Each
        // call overwrites the last script.
        std::ofstream out(script);
        out << prefix;
        for (int i = 0; i < times; ++i) out << sql << ";\n";
    }
    const std::string command = "sqlite3 -batch " + File() + " < " + script + " > /dev/null";
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void RunCommand(benchmark::State& state, const std::string& sql, const std::string& prefix = "") {
    Agent();
    constexpr int kTimes = 20;
    for (auto _ : state) {
        double with = CommandSeconds(sql, kTimes, prefix);
        // Run with the same prefix, so the cost of attaching the index file is taken off along
        // with start-up. With 2.02 s for 20 runs and 0.02 s here, one run comes to 0.1 s.
        double without = CommandSeconds("select 1", 1, prefix);
        if (with < 0 || without < 0) std::abort();
        state.SetIterationTime(std::max(0.0, with - without) / kTimes);
    }
}

// Pages count from 1, the oldest, and -1 asks for the newest. ReadyAgent is called before the
// loop, which keeps the fixture and the index build out of the measured time.
void Page(benchmark::State& state, int page) {
    const int32_t agent = ReadyAgent();
    for (auto _ : state) {
        QhQueryContactHistoryMessage(_QhArg{agent, 0, 0}, page, kPageSize, L"P0", &GotContacts);
        WaitFor(g_seen + 1);
    }
    state.counters["rows"] = g_last;
    state.counters["peak_MB"] = PeakMB();
}

std::string PageSql(int page) {
    // The paging rule's offsets for the largest peer, as the store reads them.
    const int total = MessageCount() / 10;
    const int rem = total % kPageSize;
    // Rows left over after the full pages go to page 1, the oldest. With 1,005 rows, rem is 5:
    // page 2 starts at 5, and page 1 comes to -35, which the next step turns into 5 rows from
    // offset 0.
    int offset = rem + kPageSize * (page - (rem > 0 ? 1 : 0) - 1);
    int count = kPageSize;
    if (offset < 0) {
        count += offset;
        offset = 0;
    }
    // Past the middle the rows are counted from the newest end, so that fewer are skipped. Page
    // 2,500 of 100,000 rows has offset 99,960 and becomes `desc limit 0,40`; page 1,250 has 49,960
    // and stays ascending.
    const bool reverse = offset > total / 2;
    if (reverse) offset = total - offset - count;
    // The mask test passes a row whose kind has no bit outside the mask. The fixture's kind is 1
    // and the mask is odd, so every row passes.
    return "select count(*) from message where (peer = 'P0') and (messagetype = messagetype & "
           "2147418111); select * from message where (peer = 'P0') and (messagetype = "
           "messagetype & 2147418111) order by time " +
           std::string(reverse ? "desc" : "asc") + " limit " + std::to_string(offset) + "," +
           std::to_string(count);
}

// The store's own share of a page: the load run on the worker, without the
// queues and the conversion to the interface's records.
void BM_PageMiddleInStore(benchmark::State& state) {
    ReadyAgent();
    for (auto _ : state) {
        double seconds = 0;
        // The clock starts inside the task, once the worker has picked it up.
        OnWorker([&](qhistroy::CDBThreadCache& store) {
            auto start = std::chrono::steady_clock::now();
            qhistroy::QueryMessageResult r;
            store.Background_LoadContactMessages(L"P0", 0x7FFF0FFF, Pages() / 2, kPageSize, r);
            seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The middle page must be a full one, as page 1,250 of the default 2,500 is. Anything
            // else means that a different amount of work was timed.
            if (r.items.size() != kPageSize) std::abort();
        });
        state.SetIterationTime(seconds);
    }
}

// Counts only the calling thread, so both readings of a difference must be taken on the same one.
// 2 s and 500,000,000 ns give 2.5.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The first read's store share, repeated: each iteration asks with a mask no
// earlier one used (all pass the fixture's kind), so each fills a new position
// list as a peer's first read does.
void BM_FirstReadInStore(benchmark::State& state) {
    ReadyAgent();
    int mask = 0x7FFF0FFF;
    double cpu = 0;
    for (auto _ : state) {
        // Taking off 2 keeps the lowest bit set, which the fixture's kind 1 needs in order to
        // pass. The first mask used ends in FFD, the next in FFB, and 60 iterations never repeat
        // one.
        mask -= 2;
        double seconds = 0;
        OnWorker([&](qhistroy::CDBThreadCache& store) {
            const double cpuStart = ThreadCpuSeconds();
            auto start = std::chrono::steady_clock::now();
            qhistroy::QueryMessageResult r;
            store.Background_LoadContactMessages(L"P0", mask, -1, kPageSize, r);
            seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            cpu += ThreadCpuSeconds() - cpuStart;
            if (r.items.size() != kPageSize) std::abort();
        });
        state.SetIterationTime(seconds);
    }
    // The worker's own processor time: what the read costs with the other
    // programs of a shared machine taken out.
    state.counters["cpu_ms"] = cpu * 1000 / static_cast<double>(state.iterations());
}

// The same call as BM_PageNewest. Only its place in the registration and its single iteration make
// it the first read of P0 through the interface.
void BM_PageNewestFirstRead(benchmark::State& s) { Page(s, -1); }
void BM_PageNewest(benchmark::State& s) { Page(s, -1); }
void BM_PageMiddle(benchmark::State& s) { Page(s, Pages() / 2); }
void BM_PageOldest(benchmark::State& s) { Page(s, 1); }
// The SQL needs a real page number for its offset, so the newest page is given as Pages() and not
// as -1.
void BM_Sqlite3PageNewest(benchmark::State& s) { RunCommand(s, PageSql(Pages())); }
void BM_Sqlite3PageMiddle(benchmark::State& s) { RunCommand(s, PageSql(Pages() / 2)); }
void BM_Sqlite3PageOldest(benchmark::State& s) { RunCommand(s, PageSql(1)); }

// Topics run from 0 to 976, so this finds one message in 977: 102 of P0's 100,000 and 1,023 of the
// whole 1,000,000, enough to fill a page of 40 in both. kLike holds the same words and must change
// with it.
const wchar_t kKeyword[] = L"topic 976 ";

// Reports the stored time of the one build, so the figure holds even if something else had already
// built the index.
void BM_IndexBuild(benchmark::State& state) {
    Agent();
    for (auto _ : state) {
        EnsureIndex();
        state.SetIterationTime(g_indexSeconds);
    }
}

void SearchOnePeer(benchmark::State& state) {
    const int32_t agent = ReadyAgent();
    const wchar_t* peers[] = {L"P0"};
    for (auto _ : state) {
        QhSearchContactsHistoryMessage(_QhArg{agent, 0, 0}, -1, kPageSize, 1, peers, kKeyword,
                                       nullptr, &GotContacts);
        WaitFor(g_seen + 1);
    }
    state.counters["rows"] = g_last;
    state.counters["peak_MB"] = PeakMB();
}

void SearchAllContacts(benchmark::State& state) {
    const int32_t agent = ReadyAgent();
    std::vector<std::wstring> ids;
    for (int i = 0; i < kPeers; ++i) ids.push_back(L"P" + std::to_wstring(i));
    std::vector<const wchar_t*> peers;
    // The pointers are taken only once ids is complete, since growing it could move the strings
    // they point to.
    for (auto& id : ids) peers.push_back(id.c_str());
    for (auto _ : state) {
        QhSearchContactsHistoryMessage(_QhArg{agent, 0, 0}, -1, kPageSize,
                                       static_cast<uint32_t>(peers.size()), peers.data(), kKeyword,
                                       nullptr, &GotContacts);
        WaitFor(g_seen + 1);
    }
    state.counters["rows"] = g_last;
    state.counters["peak_MB"] = PeakMB();
}

void SearchCategory(benchmark::State& state) {
    const int32_t agent = ReadyAgent();
    for (auto _ : state) {
        QhSearchCategoryHistoryMessage(_QhArg{agent, 0, 0}, -1, kPageSize, kKeyword, nullptr,
                                       &GotCategory);
        WaitFor(g_seen + 1);
    }
    state.counters["rows"] = g_last;
    state.counters["peak_MB"] = PeakMB();
}

// With the index built; with LIKE alone.
#define QH_SEARCH_PAIR(name)                         \
    void BM_##name(benchmark::State& s) {            \
        EnsureIndex();                               \
        name(s);                                     \
    }                                                \
    void BM_##name##LikeAlone(benchmark::State& s) { \
        EnsureIndex();                               \
        SetIndexEnabled(false);                      \
        name(s);                                     \
        SetIndexEnabled(true);                       \
    }
// Each line defines two benchmarks. The LIKE one still builds the index first, because EnsureIndex
// aborts on an index that is off, and then switches it off for its own run. It switches it on
// again for the benchmarks that follow. All of this happens outside the timed loop.
QH_SEARCH_PAIR(SearchOnePeer)
QH_SEARCH_PAIR(SearchAllContacts)
QH_SEARCH_PAIR(SearchCategory)

// The narrowed FROM text the store runs for the keyword, for the command.
std::string NarrowedFrom(qhistroy::TextTable table) {
    std::wstring match;
    OnWorker([&](qhistroy::CDBThreadCache& store) {
        match = store.SearchIndex().Plan(table, kKeyword);
    });
    if (match.empty()) std::abort();
    std::string from =
        qzsys::txtutil::convert_wcs_to_utf8(qhistroy::CHistorySearchIndex::Source(table));
    // Made into an SQL string by doubling each single quote: it's becomes 'it''s'.
    std::string literal = "'";
    for (char c : qzsys::txtutil::convert_wcs_to_utf8(match))
        literal += c == '\'' ? "''" : std::string(1, c);
    literal += "'";
    // Replaces the first question mark only. A source text without one would make replace throw.
    from.replace(from.find('?'), 1, literal);
    return from;
}
// The index file lies beside the history file under a longer name: h.dat has h.datsearch. Passed
// as the prefix, it is attached once per process and not once per repeat.
std::string Attach() { return "attach '" + File() + "search' as qhsearch;\n"; }

const char kLike[] = "(body like '%topic 976 %' escape '/')";
// Two statements, as for a page: the count of all matches, then the newest 40. A pattern that
// starts with a wildcard cannot use an ordinary index, so the body of each of P0's rows has to be
// tested.
void BM_Sqlite3SearchOnePeer(benchmark::State& s) {
    RunCommand(s, std::string("select count(*) from message where (peer = 'P0') and (messageType "
                              "= messageType & 2147421439) and ") +
                      kLike +
                      "; select * from message where (peer = 'P0') and (messageType = "
                      "messageType & 2147421439) and " +
                      kLike + " order by time desc limit 0,40");
}
void BM_Sqlite3SearchAllContacts(benchmark::State& s) {
    std::string in = "(";
    // Gives ('P0','P1', and so on up to 'P499'), with the comma before every item but the first.
    for (int i = 0; i < kPeers; ++i) in += (i ? ",'P" : "'P") + std::to_string(i) + "'";
    in += ")";
    RunCommand(s, "select count(*) from message where peer in " + in +
                      " and messageType = messageType & 2147421439 and " + kLike +
                      "; select * from message where peer in " + in +
                      " and messageType = messageType & 2147421439 and " + kLike +
                      " order by time desc limit 0,40");
}
// The fixture's messages are all of kind 1, and 1 & 66544 is 0, so none passes, and groupevent has
// no rows. Both counts are 0, and the time is that of finding this out.
void BM_Sqlite3SearchCategory(benchmark::State& s) {
    RunCommand(s, std::string("select count(*) from message where (messagetype = messagetype & "
                              "66544) and messagetype <> 0 and ") +
                      kLike + "; select count(*) from groupevent where " + kLike);
}

void BM_Sqlite3NarrowedSearchOnePeer(benchmark::State& s) {
    // The index has to be complete before the command opens its file, which is a separate process
    // reading what the worker wrote.
    EnsureIndex();
    const std::string from = NarrowedFrom(qhistroy::TextTable::Message);
    // The LIKE test stays in the narrowed statement, so the index can only cut down the rows to be
    // tested, not decide the matches. Naming message.* keeps the output to the message columns
    // whatever else the FROM text brings in.
    RunCommand(s,
               "select count(*) from " + from +
                   " where (peer = 'P0') and (messageType = messageType & 2147421439) and " +
                   kLike + "; select message.* from " + from +
                   " where (peer = 'P0') and (messageType = messageType & 2147421439) and " +
                   kLike + " order by time desc limit 0,40",
               Attach());
}
void BM_Sqlite3NarrowedSearchAllContacts(benchmark::State& s) {
    EnsureIndex();
    const std::string from = NarrowedFrom(qhistroy::TextTable::Message);
    std::string in = "(";
    for (int i = 0; i < kPeers; ++i) in += (i ? ",'P" : "'P") + std::to_string(i) + "'";
    in += ")";
    RunCommand(s,
               "select count(*) from " + from + " where peer in " + in +
                   " and messageType = messageType & 2147421439 and " + kLike +
                   "; select message.* from " + from + " where peer in " + in +
                   " and messageType = messageType & 2147421439 and " + kLike +
                   " order by time desc limit 0,40",
               Attach());
}
void BM_Sqlite3NarrowedSearchCategory(benchmark::State& s) {
    EnsureIndex();
    // Each table has its own FROM text with its own match, worked out before RunCommand starts
    // timing.
    RunCommand(s,
               "select count(*) from " + NarrowedFrom(qhistroy::TextTable::Message) +
                   " where (messagetype = messagetype & 66544) and messagetype <> 0 and " + kLike +
                   "; select count(*) from " + NarrowedFrom(qhistroy::TextTable::Event) +
                   " where " + kLike,
               Attach());
}

#define QH_BENCH(f) BENCHMARK(f)->Unit(benchmark::kMillisecond)
// Benchmarks run in the order they are registered. The index build comes first, and the first read
// of P0 before every other read of it.
QH_BENCH(BM_IndexBuild)->Iterations(1)->UseManualTime();
// Real time, because the work is done on the worker while this thread waits: this thread's
// processor time would miss it. The store and command benchmarks set their own time instead.
QH_BENCH(BM_PageNewestFirstRead)->Iterations(1)->UseRealTime();
QH_BENCH(BM_PageNewest)->Iterations(200)->UseRealTime();
QH_BENCH(BM_FirstReadInStore)->Iterations(60)->UseManualTime();
QH_BENCH(BM_Sqlite3PageNewest)->Iterations(3)->UseManualTime();
QH_BENCH(BM_PageMiddle)->Iterations(200)->UseRealTime();
QH_BENCH(BM_Sqlite3PageMiddle)->Iterations(3)->UseManualTime();
QH_BENCH(BM_PageMiddleInStore)->Iterations(200)->UseManualTime();
QH_BENCH(BM_PageOldest)->Iterations(200)->UseRealTime();
QH_BENCH(BM_Sqlite3PageOldest)->Iterations(3)->UseManualTime();
QH_BENCH(BM_SearchOnePeer)->Iterations(50)->UseRealTime();
QH_BENCH(BM_Sqlite3NarrowedSearchOnePeer)->Iterations(3)->UseManualTime();
QH_BENCH(BM_SearchOnePeerLikeAlone)->Iterations(5)->UseRealTime();
QH_BENCH(BM_Sqlite3SearchOnePeer)->Iterations(1)->UseManualTime();
QH_BENCH(BM_SearchAllContacts)->Iterations(50)->UseRealTime();
QH_BENCH(BM_Sqlite3NarrowedSearchAllContacts)->Iterations(3)->UseManualTime();
QH_BENCH(BM_SearchAllContactsLikeAlone)->Iterations(3)->UseRealTime();
QH_BENCH(BM_Sqlite3SearchAllContacts)->Iterations(1)->UseManualTime();
QH_BENCH(BM_SearchCategory)->Iterations(50)->UseRealTime();
QH_BENCH(BM_Sqlite3NarrowedSearchCategory)->Iterations(3)->UseManualTime();
QH_BENCH(BM_SearchCategoryLikeAlone)->Iterations(5)->UseRealTime();
QH_BENCH(BM_Sqlite3SearchCategory)->Iterations(1)->UseManualTime();

}  // namespace

// The agent is deleted before its folder, so the files are not removed under an agent still in
// use. This needs a main of its own in place of the library's macro.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (Agent()) QhDeleteAgent(Agent(), nullptr);
    std::filesystem::remove_all(Folder());
    return 0;
}
