// The agents' threads: priorities, the open before everything, the drain at
// deletion, a locked file at sign-out and the result queue.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "qhlib/HistoryManager.h"
#include "qhlib/QhDispatcher.h"
#include "qhlib/tests/HistoryTestSupport.h"

namespace {

using namespace qhlib_test;
using qhistroy::CFramework;
using qhistroy::CHistoryManager;
using qhistroy::CSession;

const _QhParticipant kUser = Party(L"Me", L"U", L"", 1);
const _QhParticipant kAnn = Party(L"Ann", L"A", L"100", 0);

CHistoryManager& Manager(int32_t agent) {
    std::shared_ptr<CSession> session;
    EXPECT_TRUE(CFramework::Instance().TryGetSession(agent, session));
    return *session->GetHistoryManager();
}

// Holds the worker inside a task until released.
class Gate {
public:
    void Block(CHistoryManager& manager, qhistroy::Priority priority = qhistroy::PRIORITY_OPEN) {
        manager.PushTask(priority, [this] {
            std::unique_lock<std::mutex> lock(m_);
            entered_ = true;
            cv_.notify_all();
            cv_.wait(lock, [this] { return open_; });
        });
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return entered_; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool entered_ = false;
    bool open_ = false;
};

_QhContactHistoryMessage Chat(const wchar_t* id) {
    _QhContactHistoryMessage m{};
    m.messageId = id;
    m.time = Time(2011, 3, 5, 9, 7, 3, 45);
    m.kind = 1;
    m.sender = kAnn;
    m.receivers = &kUser;
    m.receiverCount = 1;
    m.slotA.text = L"x";
    return m;
}

class HistoryAgentThreaded : public ::testing::Test {
protected:
    void SetUp() override {
        ClientThread::Install();
        Completions::Clear();
    }
    qzsys_test::TempDir dir_;
    std::string file_ = dir_.file("_History.dat");
};

TEST_F(HistoryAgentThreaded, TasksRunLowestPriorityFirstAndInOrderAmongEquals) {
    int32_t agent = QhCreateAgent(L"U");
    CHistoryManager& manager = Manager(agent);
    Gate gate;
    gate.Block(manager);
    std::vector<int> order;  // written by the worker only, read after the drain
    auto record = [&order](int n) { return [&order, n] { order.push_back(n); }; };
    manager.PushTask(qhistroy::PRIORITY_SAVE, record(1));
    manager.PushTask(qhistroy::PRIORITY_QUERY, record(2));
    manager.PushTask(qhistroy::PRIORITY_SAVE, record(3));
    manager.PushTask(qhistroy::PRIORITY_DELETE, record(4));
    manager.PushTask(qhistroy::PRIORITY_EXPORT, record(5));
    manager.PushTask(qhistroy::PRIORITY_OPEN, record(6));
    gate.Open();
    QhDeleteAgent(agent, nullptr);
    EXPECT_EQ(order, (std::vector<int>{6, 4, 5, 2, 1, 3}));
}

TEST_F(HistoryAgentThreaded, SavesQueuedBeforeTheOpenWaitForIt) {
    int32_t agent = QhCreateAgent(L"U");
    Gate gate;
    gate.Block(Manager(agent), qhistroy::PRIORITY_SAVE);
    ASSERT_EQ(QhSaveContactHistoryMessage(Arg(agent, 2), Chat(L"early"), &Completions::Record), 0);
    std::wstring path = W(file_);
    ASSERT_EQ(QhOpenDB(Arg(agent, 1), path.c_str(), &Completions::Record), 0);
    gate.Open();
    ASSERT_TRUE(ClientThread::PumpUntil([] { return Completions::All().size() == 2; }));
    EXPECT_EQ(Completions::All()[0].word, 1u);  // the open ran first
    EXPECT_EQ(Completions::All()[1].result, 0);
    QhDeleteAgent(agent, nullptr);
    EXPECT_EQ(Sql(file_, "select messageid from message"), "early\n");
}

std::atomic<int> g_deleted{0};
std::atomic<int32_t> g_deletedAgent{0};
void OnDeleted(int32_t agent) {
    ++g_deleted;
    g_deletedAgent = agent;
}

TEST_F(HistoryAgentThreaded, DeletingAnAgentRunsEveryQueuedTaskThenCallsBackOnce) {
    g_deleted = 0;
    int32_t agent = QhCreateAgent(L"U");
    std::wstring path = W(file_);
    ASSERT_EQ(QhOpenDB(Arg(agent, 1), path.c_str(), &Completions::Record), 0);
    // A long task in the middle: it ends when the deletion has been asked for.
    std::atomic<bool> deleting{false};
    Manager(agent).PushTask(qhistroy::PRIORITY_QUERY, [&deleting] {
        while (!deleting.load()) std::this_thread::yield();
    });
    std::vector<std::wstring> ids;
    for (int i = 0; i < 200; ++i) ids.push_back(L"m" + std::to_wstring(i));
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(QhSaveContactHistoryMessage(Arg(agent, 100 + i), Chat(ids[i].c_str()),
                                              &Completions::Record),
                  0);
    deleting = true;
    EXPECT_EQ(QhDeleteAgent(agent, &OnDeleted), 0);
    EXPECT_EQ(g_deleted.load(), 1);
    EXPECT_EQ(g_deletedAgent.load(), agent);
    // The agent is gone; its results still arrive.
    EXPECT_EQ(QhSaveContactHistoryMessage(Arg(agent, 9), Chat(L"late"), nullptr), -2);
    EXPECT_EQ(QhDeleteAgent(agent, &OnDeleted), -2);
    ASSERT_TRUE(ClientThread::PumpUntil([] { return Completions::All().size() == 201; }));
    for (const auto& a : Completions::All()) EXPECT_EQ(a.result, 0) << a.word;
    EXPECT_EQ(g_deleted.load(), 1);
    EXPECT_EQ(Sql(file_, "select count(*) from message"), "200\n");
}

TEST_F(HistoryAgentThreaded, ALockedFileCannotHoldUpSignOut) {
    const auto saved = qzsys::qzsqlite3::qzDb::GetBusyTimeout();
    qzsys::qzsqlite3::qzDb::SetBusyTimeout(std::chrono::milliseconds(50));
    int32_t agent = QhCreateAgent(L"U");
    std::wstring path = W(file_);
    ASSERT_EQ(QhOpenDB(Arg(agent, 1), path.c_str(), &Completions::Record), 0);
    ASSERT_TRUE(ClientThread::PumpUntil([] { return Completions::Has(1); }));

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file_.c_str(), &other), SQLITE_OK);
    // The agent's own work after the open may hold the file for a moment: the lock is taken
    // once that is done, not raced against it.
    sqlite3_busy_timeout(other, 30000);
    ASSERT_EQ(sqlite3_exec(other, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
    std::vector<std::wstring> ids;
    for (int i = 0; i < 100; ++i) ids.push_back(L"b" + std::to_wstring(i));
    for (int i = 0; i < 100; ++i)
        QhSaveContactHistoryMessage(Arg(agent, 100 + i), Chat(ids[i].c_str()),
                                    &Completions::Record);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QhDeleteAgent(agent, nullptr), 0);
    // One bounded wait, then the rest fail at once (a generous ceiling for loaded machines).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_TRUE(ClientThread::PumpUntil([] { return Completions::All().size() == 101; }));
    for (std::size_t i = 1; i < Completions::All().size(); ++i)
        EXPECT_EQ(Completions::All()[i].result, 1);
    sqlite3_exec(other, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(Sql(file_, "select count(*) from message"), "0\n");
    qzsys::qzsqlite3::qzDb::SetBusyTimeout(saved);
}

int32_t g_chainAgent = 0;
void SaveAgainOnce(_QhArg arg) {
    Completions::Record(arg);
    if (arg.word == 1) return;
    if (arg.word == 2) {
        static const wchar_t id[] = L"chained";
        QhSaveContactHistoryMessage(Arg(g_chainAgent, 3), Chat(id), &SaveAgainOnce);
    }
}

TEST_F(HistoryAgentThreaded, ACallbackMayQueueMoreWork) {
    OpenAgent agent(file_, L"U");
    g_chainAgent = agent.id();
    ASSERT_EQ(QhSaveContactHistoryMessage(Arg(agent.id(), 2), Chat(L"first"), &SaveAgainOnce), 0);
    EXPECT_EQ(agent.Wait(3), 0);
    agent.Close();
    EXPECT_EQ(Sql(file_, "select count(*) from message"), "2\n");
}

TEST_F(HistoryAgentThreaded, AgentIdsCountUpAndAreNeverReused) {
    int32_t first = QhCreateAgent(L"U");
    EXPECT_GE(first, 17);
    QhDeleteAgent(first, nullptr);
    int32_t second = QhCreateAgent(L"U");
    EXPECT_EQ(second, first + 1);
    QhDeleteAgent(second, nullptr);
}

// Rows of the file as another connection sees them: committed work only.
int CommittedMessages(const std::string& file) {
    sqlite3* db = nullptr;
    int n = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        sqlite3_busy_timeout(db, 10000);
        if (sqlite3_prepare_v2(db, "select count(*) from message", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return n;
}

std::string g_groupFile;
std::vector<int> g_committedAtCompletion;
void RecordCommitted(_QhArg arg) {
    Completions::Record(arg);
    g_committedAtCompletion.push_back(CommittedMessages(g_groupFile));
}

TEST_F(HistoryAgentThreaded, QueuedSavesCommitTogetherAndAQueryBehindThemWaitsForOneSaveOnly) {
    OpenAgent agent(file_, L"U");
    CHistoryManager& manager = Manager(agent.id());
    g_groupFile = file_;
    g_committedAtCompletion.clear();
    Gate before;
    before.Block(manager);
    std::vector<std::wstring> ids;
    for (int i = 0; i < 20; ++i) ids.push_back(L"s" + std::to_wstring(i));
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(QhSaveContactHistoryMessage(Arg(agent.id(), 100 + i), Chat(ids[i].c_str()),
                                              &RecordCommitted),
                  0);
    // A save of its own in the middle of the queue, which holds the worker.
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, release = false;
    manager.PushSaveTask([&] {
        std::unique_lock<std::mutex> lock(m);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    for (int i = 10; i < 20; ++i)
        ASSERT_EQ(QhSaveContactHistoryMessage(Arg(agent.id(), 100 + i), Chat(ids[i].c_str()),
                                              &RecordCommitted),
                  0);
    // The same message again: its own failure only.
    ASSERT_EQ(QhSaveContactHistoryMessage(Arg(agent.id(), 120), Chat(L"s3"), &RecordCommitted), 0);
    before.Open();
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return inside; });
    }
    // Nothing of the group is committed while it runs, and a query queued now
    // runs right after the save in hand, seeing the group's rows so far.
    EXPECT_EQ(CommittedMessages(file_), 0);
    std::atomic<int> seenByQuery{-1};
    manager.PushTask(qhistroy::PRIORITY_QUERY, [&] {
        auto it = manager.GetStore().GetMainDb()->execQuery(L"select count(*) from message");
        int n = 0;
        it.getField(0, n);
        seenByQuery = n;
    });
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
        cv.notify_all();
    }
    Completions::Clear();
    g_committedAtCompletion.clear();
    ASSERT_TRUE(ClientThread::PumpUntil([] { return Completions::All().size() == 21; }));
    EXPECT_EQ(seenByQuery.load(), 10);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Completions::ResultOf(100 + i), 0) << i;
    EXPECT_EQ(Completions::ResultOf(120), 1);
    // Every completion comes after the commit of its save.
    ASSERT_EQ(g_committedAtCompletion.size(), 21u);
    for (int i = 0; i < 10; ++i) EXPECT_GE(g_committedAtCompletion[i], 10);
    for (int i = 10; i < 21; ++i) EXPECT_EQ(g_committedAtCompletion[i], 20);
    agent.Close();
    EXPECT_EQ(Sql(file_, "select count(*) from message"), "20\n");
}

TEST_F(HistoryAgentThreaded, AFullSaveQueueRefusesSavesAtOnceAndTakesThemAgainOnceThereIsRoom) {
    OpenAgent agent(file_, L"U");
    CHistoryManager& manager = Manager(agent.id());
    constexpr int kFull = static_cast<int>(qhistroy::CHistoryManagerImpl::kMaxQueuedSaves);
    Gate gate;
    gate.Block(manager, qhistroy::PRIORITY_QUERY);
    // The worker is held: the calls still return at once, the ones past the
    // bound refused, with nothing queued and no completion to come.
    int accepted = 0, refused = 0;
    for (int i = 0; i < kFull + 500; ++i) {
        const std::wstring id = L"bp" + std::to_wstring(i);
        _QhContactHistoryMessage m = Chat(id.c_str());
        m.kind = 2;  // a kind without a recent-message copy: only the save queue counts
        const int32_t code =
            QhSaveContactHistoryMessage(Arg(agent.id(), 1000 + i), m, &Completions::Record);
        accepted += code == QH_OK;
        refused += code == QH_QUEUE_FULL;
    }
    EXPECT_EQ(accepted, kFull);
    EXPECT_EQ(refused, 500);
    gate.Open();
    ASSERT_TRUE(ClientThread::PumpUntil(
        [] { return Completions::All().size() >= static_cast<size_t>(kFull); }));
    // Room again: the next save is taken.
    ASSERT_EQ(QhSaveContactHistoryMessage(Arg(agent.id(), 7), Chat(L"after"), &Completions::Record),
              QH_OK);
    EXPECT_EQ(agent.Wait(7), 0);
    int burst = 0, failed = 0;
    for (const auto& a : Completions::All()) {
        burst += a.word >= 1000;
        failed += a.word >= 1000 && a.result != 0;
    }
    EXPECT_EQ(burst, kFull) << "a refused save has no completion";
    EXPECT_EQ(failed, 0);
    agent.Close();
    EXPECT_EQ(Sql(file_, "select count(*) from message where messageid like 'bp%'"),
              std::to_string(kFull) + "\n");
}

// The history file removed, or another history put in its place, while an
// agent has it open: the next save lands in the file the path names, and that
// file holds every row the old one had.
TEST_F(HistoryAgentThreaded, AFileRemovedOrReplacedWhileOpenIsTakenOverWithEveryRow) {
    struct Case {
        const char* name;
        bool replace;
        const char* rows;
    };
    for (const Case& c : {Case{"removed", false, "after\nbefore\n"},
                          Case{"replaced", true, "after\nbefore\ntheirs\n"}}) {
        SCOPED_TRACE(c.name);
        const std::string file = dir_.file(std::string(c.name) + ".dat");
        const std::string other = dir_.file(std::string(c.name) + "-other.dat");
        if (c.replace) {
            OpenAgent theirs(other, L"U");
            ASSERT_EQ(QhSaveContactHistoryMessage(Arg(theirs.id(), 2), Chat(L"theirs"),
                                                  &Completions::Record),
                      QH_OK);
            ASSERT_EQ(theirs.Wait(2), 0);
        }
        OpenAgent agent(file, L"U");
        ASSERT_EQ(
            QhSaveContactHistoryMessage(Arg(agent.id(), 2), Chat(L"before"), &Completions::Record),
            QH_OK);
        ASSERT_EQ(agent.Wait(2), 0);
        if (c.replace)
            ASSERT_EQ(std::rename(other.c_str(), file.c_str()), 0);
        else
            ASSERT_EQ(std::remove(file.c_str()), 0);
        ASSERT_EQ(
            QhSaveContactHistoryMessage(Arg(agent.id(), 3), Chat(L"after"), &Completions::Record),
            QH_OK);
        EXPECT_EQ(agent.Wait(3), 0);
        // Seen from outside while the agent still runs: the answer came after
        // the rows were where the next start reads them.
        EXPECT_EQ(Sql(file, "select messageid from message order by messageid"), c.rows);
        agent.Close();
        EXPECT_EQ(Sql(file, "select messageid from message order by messageid"), c.rows);
    }
}

std::mutex g_announceMutex;
std::condition_variable g_announced;
int g_announcements = 0;
void AnnounceHook() {
    std::lock_guard<std::mutex> lock(g_announceMutex);
    ++g_announcements;
    g_announced.notify_all();
}

TEST_F(HistoryAgentThreaded, ResultsTheClientHasNotTakenAreAnnouncedAgain) {
    OpenAgent agent(file_, L"U");
    // A hook whose drain never came (the client's own queue refused it): the
    // result stays, and the idle worker calls the hook again for it.
    QhInit(&AnnounceHook);
    {
        std::lock_guard<std::mutex> lock(g_announceMutex);
        g_announcements = 0;
    }
    ASSERT_EQ(QhSaveContactHistoryMessage(Arg(agent.id(), 5), Chat(L"kept"), &Completions::Record),
              QH_OK);
    {
        std::unique_lock<std::mutex> lock(g_announceMutex);
        ASSERT_TRUE(g_announced.wait_for(lock, std::chrono::seconds(60),
                                         [] { return g_announcements >= 2; }));
    }
    EXPECT_FALSE(Completions::Has(5));
    ClientThread::Install();
    EXPECT_EQ(agent.Wait(5), 0);
}

std::atomic<int> g_hooked{0};
void CountingHook() { ++g_hooked; }

TEST(HistoryResultQueueThreaded, ResultsWaitForTheHookAndRunInOrderOnTheDrainingThread) {
    g_hooked = 0;
    qhistroy::async::CQzFuncDispatcher queue;
    std::vector<int> ran;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) queue.QueueQzFunction([&ran, i] { ran.push_back(i); });
    });
    worker.join();
    EXPECT_EQ(g_hooked.load(), 0);
    queue.InitializeDispatcher(&CountingHook);
    EXPECT_EQ(g_hooked.load(), 1);  // told once about what was waiting
    queue.QueueQzFunction([&] { queue.QueueQzFunction([&ran] { ran.push_back(9); }); });
    EXPECT_EQ(g_hooked.load(), 2);
    queue.ProcessQzFuncDispatcherMessage();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 9}));
    queue.QueueQzFunction([&ran] { ran.push_back(5); });
    queue.TermDispatcher();
    queue.ProcessQzFuncDispatcherMessage();
    EXPECT_EQ(ran.size(), 4u);
}

}  // namespace
