// A history agent: its session, its manager and the manager's two threads.
//
// Contract:
// - The registry (CFramework) and every call on a manager come from the
//   client's one thread; the registry has no lock.
// - Queued operations copy their arguments and return at once. The worker runs
//   the agent's main-database tasks one at a time, lowest priority first and
//   first in, first out among equals (the open before deletions before exports
//   before queries before saves). The cache thread runs the cache tasks in the
//   order they came.
// - Each task reports by handing its bound callback to the result queue
//   (QhDispatcher.h); no callback runs on a worker.
// - Memory stays bounded however fast saves come, and no caller ever waits:
//   while kMaxQueuedSaves saves wait for the worker (or as many tasks for the
//   cache thread), a further save is refused (SaveMessage returns false,
//   nothing queued, no callback), so whoever brought the record can push
//   back on its own sender. A save queued by the worker itself is never
//   refused.
// - A history file removed or replaced while open is taken over before the
//   next task: the file the path names (made when there is none) receives
//   every row of the old one (CDBThreadCache::RecoverMovedFile), and a save
//   group is reported saved only once its rows are there.
// - Results left undelivered (a notify hook that could not arrange a drain)
//   are announced again by the idle worker every kRenotifyPeriod until the
//   client has taken them.
// - Stopping: UnInitialize ends the cache thread (after its current batch) and
//   asks the worker to stop. The worker finishes its task, runs every task
//   still queued, then calls the agent-delete callback once, on the worker.
//   Destroying the manager waits for that.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qhlib/DBThreadCache.h"

namespace qhistroy {

class CSession;
class CHistoryManager;
using AgentDeleteFun = void (*)(int agent);
using CompletionFunction = std::function<void(int code)>;
template <class R>
using ResultFunction = std::function<void(const std::shared_ptr<R>& result)>;
using MessageResultFunction = ResultFunction<QueryMessageResult>;
using GroupEventResultFunction = ResultFunction<QueryGroupEventResult>;
struct GroupInfoResult {
    std::vector<_GroupArg> items;
    bool failed = false;
};
struct ContactInfoResult {
    std::vector<ParticipantPtr> items;
    bool failed = false;
};

class CHistoryManagerImpl {
public:
    CHistoryManagerImpl(int agent, CSession* session, CHistoryManager* facade);
    CHistoryManagerImpl(const CHistoryManagerImpl&) = delete;
    CHistoryManagerImpl& operator=(const CHistoryManagerImpl&) = delete;
    ~CHistoryManagerImpl();

    void PushTask(std::pair<Priority, Task> task);
    // A save at the saving priority: saves queued together run in one
    // transaction of the main file, and their completions wait for its commit.
    // False, with nothing queued, while the queue (or the cache batch, when
    // the save brings a cache task) is full.
    bool PushSaveTask(Task task, Task cacheTask = {});
    void PushCacheTask(Task task);
    static void FireCallback(std::function<void()> result);
    // Worker only: a save's completion, held back while its group is open.
    void CompleteSave(const CompletionFunction& callback, bool saved);
    void Stop();

    int m_agentId;
    CSession* m_session;
    CHistoryManager* m_facade;
    CDBThreadCache m_store;
    std::atomic<AgentDeleteFun> m_deleteFun{nullptr};

private:
    struct WorkEntry {
        Task task;
        bool save = false;
    };
    // Most saves one group commits; a query or deletion queued meanwhile ends
    // the group after the save that is running.
    static constexpr size_t kMaxSaveGroup = 1000;

public:
    // Saves (and cache tasks) that may wait at once: about 1 KB each.
    static constexpr size_t kMaxQueuedSaves = 1 << 15;
    static constexpr std::chrono::milliseconds kRenotifyPeriod{100};

private:
    void WorkThread();
    void RunSaveGroup(Task first);
    // Worker only, between tasks: the file the path names takes over from one
    // removed or replaced under the connection, with every row it held.
    void TakeOverMovedFile();
    void CacheWorkThread();

    bool m_stop = false;
    std::mutex m_workMutex;
    std::condition_variable m_workCondition;
    std::multimap<Priority, WorkEntry> m_work;
    size_t m_queuedSaves = 0;  // saves in m_work
    std::thread m_worker;
    // Worker only.
    bool m_groupOpen = false;
    std::vector<std::pair<CompletionFunction, bool>> m_heldCompletions;

    bool m_cacheStop = false;
    std::mutex m_cacheMutex;
    std::condition_variable m_cacheCondition;
    std::vector<Task> m_cacheBatch;
    std::thread m_cacheThread;
};

class CHistoryManager {
public:
    CHistoryManager(int agent, CSession* session);
    ~CHistoryManager();
    CHistoryManager(const CHistoryManager&) = delete;
    CHistoryManager& operator=(const CHistoryManager&) = delete;

    // Immediate operations (client's thread).
    void SetCurrentUser(const std::wstring& id);
    int GetCurrentVersion() const;
    void RegisterAgentDeleteFun(AgentDeleteFun fun);
    int UnInitialize();

    // Queued operations.
    void Initialize(const std::wstring& path, CompletionFunction callback);
    // False, with nothing queued and no callback to come, while the save
    // queue is full.
    bool SaveMessage(const MessagePtr& message, CompletionFunction callback);
    bool SaveMessage(const std::vector<MessagePtr>& messages, CompletionFunction callback);
    bool SaveGroupEvent(const GroupEventPtr& event, CompletionFunction callback);
    // Paged queries (priority 3): the store fills a fresh result on the worker,
    // the callback gets it on the client's thread.
    void BeginQueryContactMessage(const std::wstring& uri, int page, int pageSize,
                                  MessageResultFunction callback);
    void BeginQueryContactMessagebyDate(const std::wstring& uri, int page, int pageSize,
                                        const std::wstring& date, MessageResultFunction callback);
    void BeginQueryMessageByType(int mask, int page, int pageSize, MessageResultFunction callback);
    void BeginQueryGroupMessage(const std::wstring& uri, int page, int pageSize,
                                MessageResultFunction callback);
    void BeginQueryGroupEventMessage(int page, int pageSize, GroupEventResultFunction callback);
    void BeginQueryCurrentUserMessage(int page, int pageSize, MessageResultFunction callback);
    void BeginQueryCurrentUserSenderSmsMessage(int mask, int page, int pageSize,
                                               MessageResultFunction callback);
    void BeginQuerySmsMessage(const std::wstring& peer, int mask, int page, int pageSize,
                              MessageResultFunction callback);
    void BeginQueryGroupInfo(ResultFunction<GroupInfoResult> callback);
    void BeginQueryContactInfo(ResultFunction<ContactInfoResult> callback);

    // Days, recent lists and contexts (priority 3).
    struct DateResult {
        DateList items;
        bool failed = false;
    };
    struct RecentPeerResult {
        RecentPeerList items;
        bool failed = false;
    };
    struct RecentTimeResult {
        RecentTimeList items;
        bool failed = false;
    };
    // A date query: load fills the list on the worker.
    void BeginQueryDates(std::function<bool(CDBThreadCache&, DateList&)> load,
                         ResultFunction<DateResult> callback);
    void BeginQueryRecentPeers(std::function<bool(CDBThreadCache&, RecentPeerList&)> load,
                               ResultFunction<RecentPeerResult> callback);
    void BeginQueryRecentTimes(std::function<bool(CDBThreadCache&, RecentTimeList&)> load,
                               ResultFunction<RecentTimeResult> callback);
    void BeginQueryMessageContext(const std::wstring& id, const std::wstring& peer, int count,
                                  MessageResultFunction callback);
    void BeginQuerySmsHistoryMessageContext(const std::wstring& id, const std::wstring& peer,
                                            int count, MessageResultFunction callback);
    void BeginQueryGroupEventContext(const std::wstring& id, const std::wstring& second, int count,
                                     GroupEventResultFunction callback);

    // Deletions (priority 1); the cache's share goes to the cache thread.
    void BeginDeleteContactsMessage(const std::vector<std::wstring>& peers,
                                    CompletionFunction callback);
    void BeginDeleteGroupMessage(const std::vector<std::wstring>& groups,
                                 CompletionFunction callback);
    void BeginDeleteSelfMessage(CompletionFunction callback);
    void BeginDeleteCurrentUserSendSmsHistoryMessage(const std::vector<std::wstring>& ids,
                                                     CompletionFunction callback);
    void BeginDeleteContactSmsHistoryMessage(const std::vector<std::wstring>& peers, int mask,
                                             CompletionFunction callback);
    void BeginDeleteMessageByID(const std::vector<std::pair<std::wstring, std::wstring>>& pairs,
                                CompletionFunction callback);
    void BeginDeleteMessageByType(int mask, CompletionFunction callback);
    void BeginClearAllHistoryMessage(CompletionFunction callback);
    void BeginDeleteGroupEventHistoryMessage(CompletionFunction callback);
    // Client's thread: a running contact or group deletion stops before its
    // next element.
    void AbortDeleteHistoryMessage() { m_impl->m_store.AbortDeleteHistoryMessage(); }

    // Recent messages from the cache file, on the caller's thread.
    std::vector<MessagePtr> QueryContactRecentlyHistoryMessage(const std::wstring& uri,
                                                               unsigned count) {
        return m_impl->m_store.QueryContactRecentlyHistoryMessage(uri, count);
    }
    std::vector<MessagePtr> QueryGroupRecentlyHistoryMessage(const std::wstring& uri,
                                                             unsigned count) {
        return m_impl->m_store.QueryGroupRecentlyHistoryMessage(uri, count);
    }

    // Queues load(store, result) on the worker at the given priority and hands
    // the result to callback on the client's thread.
    template <class R, class Load>
    void QueueQuery(Priority priority, Load load, ResultFunction<R> callback) {
        CHistoryManagerImpl* impl = m_impl.get();
        impl->PushTask({priority, [impl, load = std::move(load), callback = std::move(callback)] {
                            auto result = std::make_shared<R>();
                            load(impl->m_store, *result);
                            if (callback)
                                CHistoryManagerImpl::FireCallback(
                                    [callback, result] { callback(result); });
                        }});
    }

    // Any task at any priority (the later operations and tests queue through it).
    void PushTask(Priority priority, Task task);
    // A task that runs with the queued saves, inside their group's transaction;
    // false while the save queue is full.
    bool PushSaveTask(Task task);

    CDBThreadCache& GetStore() { return m_impl->m_store; }
    int GetAgentId() const { return m_agentId; }
    CSession* GetSession() const { return m_session; }

private:
    int m_agentId;
    CSession* m_session;
    std::unique_ptr<CHistoryManagerImpl> m_impl;
};

class CSession {
public:
    CSession() = default;
    ~CSession();
    int Initialize(int agent);
    CHistoryManager* GetHistoryManager() const { return m_manager.get(); }
    void UnInitialize();

private:
    std::unique_ptr<CHistoryManager> m_manager;
};

class CFramework {
public:
    static CFramework& Instance();

    int AddSession(std::shared_ptr<CSession> session);
    void RemoveSession(int agent);
    bool TryGetSession(int agent, std::shared_ptr<CSession>& out) const;
    void Clear();

private:
    std::map<int, std::shared_ptr<CSession>> m_sessions;
    int m_lastId = 16;
};

}  // namespace qhistroy
