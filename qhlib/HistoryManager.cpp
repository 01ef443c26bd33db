/*
 * Runs the history store on two background threads, so that a caller queues work instead of
 * waiting for the database. The worker thread takes tasks from a map ordered by priority and runs
 * adjacent saves inside one transaction, while the cache thread empties a first-in, first-out
 * batch against a separate recent-message cache file. Saves and deletions report through the
 * dispatcher queue, with 0 for success and 1 for failure. Each queue has its own mutex, held while
 * tasks are moved in or out but not while they run. Shutdown ends the cache thread first, then
 * lets the worker finish what is queued. Sessions own one manager apiece and are looked up by
 * number in a process-wide registry.
 */
#include "qhlib/HistoryManager.h"

#include "qhlib/QhDispatcher.h"

namespace qhistroy {

namespace {

// Kinds whose saves also go to the recent-message cache.
bool IsContactCacheKind(int kind) {
    // Compares whole values, not bits: a kind of 5, which has the bits of both 1 and 4, does not
    // match.
    return kind == 1 || kind == 4 || kind == 0x20000 || kind == 0x1000000 || kind == 0x2000000;
}
constexpr int kKindGroupMessage = 0xF000;

}  // namespace

// ---- implementation ----

CHistoryManagerImpl::CHistoryManagerImpl(int agent, CSession* session, CHistoryManager* facade)
    : m_agentId(agent), m_session(session), m_facade(facade) {
    // The threads start in the constructor body, when every member they touch has been
    // initialized.
    m_worker = std::thread([this] { WorkThread(); });
    m_cacheThread = std::thread([this] { CacheWorkThread(); });
    // Lets the store queue follow-up work for the worker. The hook captures this object, which
    // owns the store, so the pointer stays valid as long as the store does.
    m_store.SetPushTask([this](std::pair<Priority, Task> task) { PushTask(std::move(task)); });
}

// Queued tasks hold raw pointers to this object, so both threads must have ended before its
// members go. Stop ends the cache thread, and the join here waits until the worker has run its
// remaining tasks. A std::thread destroyed while still joinable would terminate the program.
CHistoryManagerImpl::~CHistoryManagerImpl() {
    Stop();
    if (m_worker.joinable()) m_worker.join();
}

// Asks both threads to end but waits for the cache thread alone; the worker may still be draining
// its queue on return. A second call, as when the destructor follows UnInitialize, finds the cache
// thread already joined and just sets the flags again.
void CHistoryManagerImpl::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        m_cacheStop = true;
        m_cacheCondition.notify_all();
    }
    // Joined with the cache mutex released, because the thread needs that mutex to see the stop
    // flag. Joining before m_stop is set means the worker's final drain starts after the cache
    // thread has ended.
    if (m_cacheThread.joinable()) m_cacheThread.join();
    std::lock_guard<std::mutex> lock(m_workMutex);
    m_stop = true;
    m_workCondition.notify_all();
}

// The worker takes the front of the map, so the lowest priority value runs first and equal values
// run in the order they were queued. With keys 1, 3, 3 waiting, a new 3 goes behind both others.
void CHistoryManagerImpl::PushTask(std::pair<Priority, Task> task) {
    std::lock_guard<std::mutex> lock(m_workMutex);
    // multimap keeps equal keys in insertion order when inserting at upper_bound.
    m_work.emplace_hint(m_work.upper_bound(task.first), task.first,
                        WorkEntry{std::move(task.second), false});
    m_workCondition.notify_one();
}

// Queues a save for the main file and, if cacheTask is set, its counterpart for the cache. Both
// limits are checked before anything is queued, so a refused save leaves nothing behind in either
// queue. False means refused, and the tasks are dropped unrun.
bool CHistoryManagerImpl::PushSaveTask(Task task, Task cacheTask) {
    // A save queued from the worker itself is exempt from both limits, so m_queuedSaves can rise
    // above kMaxQueuedSaves.
    const bool worker = std::this_thread::get_id() == m_worker.get_id();
    if (cacheTask && !worker) {
        // Only the client's thread queues saves, and the cache thread only
        // empties the batch: room seen here is still there below.
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        // Deletions waiting in the batch count towards this size too, although PushCacheTask does
        // not refuse them.
        if (m_cacheBatch.size() >= kMaxQueuedSaves) return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_workMutex);
        if (m_queuedSaves >= kMaxQueuedSaves && !worker) return false;
        // Counts saves waiting in m_work, not those running. It must change together with the map
        // under m_workMutex: it goes down when a save is taken out and to zero when shutdown
        // empties the map.
        ++m_queuedSaves;
        m_work.emplace_hint(m_work.upper_bound(PRIORITY_SAVE), PRIORITY_SAVE,
                            WorkEntry{std::move(task), true});
        m_workCondition.notify_one();
    }
    if (cacheTask) PushCacheTask(std::move(cacheTask));
    return true;
}

// Reports a save at once, or holds the result while a group is open, because the row is not
// durable until the group commits. It runs inside save tasks on the worker, the same thread that
// opens and closes groups, so m_groupOpen and m_heldCompletions need no lock.
void CHistoryManagerImpl::CompleteSave(const CompletionFunction& callback, bool saved) {
    if (m_groupOpen) {
        m_heldCompletions.emplace_back(callback, saved);
        return;
    }
    if (callback) FireCallback([callback, saved] { callback(saved ? 0 : 1); });
}

void CHistoryManagerImpl::PushCacheTask(Task task) {
    // Never waits: the saves' share is bounded by PushSaveTask, and the
    // deletions' share is one task per deletion the user asked for.
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    // Order is kept within the batch, so a cache deletion queued after a save also runs after it.
    m_cacheBatch.push_back(std::move(task));
    m_cacheCondition.notify_one();
}

// Hands the result to the dispatcher's queue instead of calling the client here, so a slow
// callback does not hold up the worker.
void CHistoryManagerImpl::FireCallback(std::function<void()> result) {
    async::CQzFuncDispatcher::Instance().QueueQzFunction(std::move(result));
}

// Waits for work, runs one entry at a time outside the lock, and on stop drains the queue before
// leaving. The condition is tested again after every wake-up, so a spurious one does no harm.
void CHistoryManagerImpl::WorkThread() {
    for (;;) {
        std::unique_lock<std::mutex> lock(m_workMutex);
        while (!m_stop && m_work.empty()) {
            // Results the client has not taken yet may be waiting for a drain
            // its notify hook could not arrange (a full queue of its own):
            // they are announced again until taken, so none is stranded.
            if (!async::CQzFuncDispatcher::Instance().HasQueued()) {
                m_workCondition.wait(lock);
            } else if (m_workCondition.wait_for(lock, kRenotifyPeriod) == std::cv_status::timeout &&
                       !m_stop && m_work.empty()) {
                // Renotify runs without the lock, so whatever it reaches can queue new work;
                // m_workMutex is not recursive and would block a push from this same thread.
                lock.unlock();
                async::CQzFuncDispatcher::Instance().Renotify();
                lock.lock();
            }
        }
        if (m_stop) {
            // Everything still queued is moved out in priority order and run here. Saves in it
            // skip RunSaveGroup, so each one is written and reported by itself.
            std::vector<Task> rest;
            for (auto& entry : m_work) rest.push_back(std::move(entry.second.task));
            m_work.clear();
            m_queuedSaves = 0;
            lock.unlock();
            TakeOverMovedFile();
            for (auto& task : rest) task();
            // Checked once more after the last task, since the file can be moved while the
            // remaining tasks run and no later pass would notice it.
            TakeOverMovedFile();
            m_store.FinishBackgroundWork();
            // Called on the worker thread as its last act, after the store has finished. Nothing
            // is called if no function was registered by then.
            if (AgentDeleteFun fun = m_deleteFun.load()) fun(m_agentId);
            return;
        }
        // The entry leaves the map before it runs, so other threads can queue work meanwhile, and
        // a save gives its place back as soon as it starts.
        WorkEntry entry = std::move(m_work.begin()->second);
        m_work.erase(m_work.begin());
        if (entry.save) --m_queuedSaves;
        lock.unlock();
        TakeOverMovedFile();
        if (entry.save)
            RunSaveGroup(std::move(entry.task));
        else
            entry.task();
        // Runs once per entry taken here, so a whole save group counts as one task.
        m_store.AfterTask();
    }
}

// Called on the worker before each task, so that the task works on the file the path names. The
// outcome of the recovery is not used here, unlike in RunSaveGroup, where it decides what the
// callbacks report.
void CHistoryManagerImpl::TakeOverMovedFile() {
    // SQLite refuses to write a file removed or replaced under its connection,
    // and what that file holds goes when the connection closes.
    if (m_store.MainFileMoved()) m_store.RecoverMovedFile();
}

// Runs the given save and then those directly behind it in the queue inside one transaction, which
// costs one commit instead of one per save. The results are held until the commit is known and
// then sent together.
void CHistoryManagerImpl::RunSaveGroup(Task first) {
    // Without a group (the file not open, a transaction it cannot begin) the
    // saves run and report one by one.
    m_groupOpen = m_store.BeginSaveGroup();
    first();
    // The count starts at 1 for the save already run, so a limit of 3 would allow two more. The
    // loop also ends once the transaction is no longer intact, leaving the remaining saves in the
    // queue for a later group.
    for (size_t count = 1; m_groupOpen && m_store.SaveGroupIntact(); ++count) {
        Task next;
        {
            // The lock covers the choice and removal of the next save, not its execution. On stop
            // the group closes here, and WorkThread drains what is left.
            std::lock_guard<std::mutex> lock(m_workMutex);
            // The lowest key first: a save at the front means nothing more
            // urgent waits.
            if (m_stop || count >= kMaxSaveGroup || m_work.empty() || !m_work.begin()->second.save)
                break;
            next = std::move(m_work.begin()->second.task);
            m_work.erase(m_work.begin());
            --m_queuedSaves;
        }
        next();
    }
    // Without a group, CompleteSave has already reported the result, so nothing is held.
    if (!m_groupOpen) return;
    // A transaction that SQLite ended by itself (a full disk) took every save
    // of the group with it.
    bool committed = m_store.EndSaveGroup();
    // A file removed or replaced since the group began holds its rows (or
    // refused them): they count once they are in the file the path names.
    if (committed && m_store.MainFileMoved()) committed = m_store.RecoverMovedFile();
    // Must be cleared before another save completes. The shutdown drain runs saves outside this
    // method, and with the flag still set their results would be held and not sent.
    m_groupOpen = false;
    // One result for the whole group: its callbacks run in their saves' order.
    FireCallback([held = std::move(m_heldCompletions), committed] {
        // A save succeeds if both its own write and the commit did. Results true, false, true give
        // 0, 1, 0 after a good commit and 1, 1, 1 after a failed one.
        for (const auto& [callback, saved] : held)
            if (callback) callback(saved && committed ? 0 : 1);
    });
    // A moved-from vector has an unspecified content; clearing it gives the next group an empty
    // list.
    m_heldCompletions.clear();
}

// Takes the whole batch in one swap and runs it unlocked, so a thread adding cache tasks does not
// wait for disk work. The stop flag is read before each wait: a batch already taken is finished,
// but tasks queued behind it are not started.
void CHistoryManagerImpl::CacheWorkThread() {
    for (;;) {
        std::vector<Task> batch;
        {
            std::unique_lock<std::mutex> lock(m_cacheMutex);
            if (m_cacheStop) return;
            m_cacheCondition.wait(lock, [this] { return m_cacheStop || !m_cacheBatch.empty(); });
            batch.swap(m_cacheBatch);
        }
        // One transaction of the cache file per batch.
        const bool grouped = batch.size() > 1 && m_store.Cache_BeginBatch();
        for (auto& task : batch) task();
        if (grouped) m_store.Cache_EndBatch();
    }
}

// ---- facade ----

CHistoryManager::CHistoryManager(int agent, CSession* session)
    : m_agentId(agent),
      m_session(session),
      m_impl(std::make_unique<CHistoryManagerImpl>(agent, session, this)) {}

// Destroying m_impl joins both threads, so this can block until the queued work has run.
CHistoryManager::~CHistoryManager() = default;

// Reaches the store directly on the caller's thread, without taking a place in the queue behind
// waiting tasks.
void CHistoryManager::SetCurrentUser(const std::wstring& id) { m_impl->m_store.SetCurrentUser(id); }

int CHistoryManager::GetCurrentVersion() const { return m_impl->m_store.GetCurrentVersion(); }

// The worker reads this when it exits, so the function has to be registered before shutdown gets
// that far.
void CHistoryManager::RegisterAgentDeleteFun(AgentDeleteFun fun) { m_impl->m_deleteFun.store(fun); }

// Returns once the cache thread has ended; the worker may still be running queued tasks, and the
// destructor is what waits for it.
int CHistoryManager::UnInitialize() {
    m_impl->Stop();
    return 0;
}

void CHistoryManager::PushTask(Priority priority, Task task) {
    m_impl->PushTask({priority, std::move(task)});
}

bool CHistoryManager::PushSaveTask(Task task) { return m_impl->PushSaveTask(std::move(task)); }

// Opens both files asynchronously, each on the thread that uses it. The cache path is the main
// path with "cache" appended, so "history.db" gives "history.dbcache". The callback reports the
// main file alone.
void CHistoryManager::Initialize(const std::wstring& path, CompletionFunction callback) {
    CHistoryManagerImpl* impl = m_impl.get();
    impl->PushCacheTask(
        [impl, cachePath = path + L"cache"] { impl->m_store.InitCache(cachePath); });
    impl->PushTask({PRIORITY_OPEN, [impl, path, callback = std::move(callback)] {
                        const bool ok = impl->m_store.InitDB(path);
                        // Queued after InitCache in the same ordered batch, and only once the main
                        // file is open, so it cannot run before either.
                        if (ok) impl->PushCacheTask([impl] { impl->m_store.Cache_FirstTask(); });
                        if (callback)
                            CHistoryManagerImpl::FireCallback(
                                [callback, ok] { callback(ok ? 0 : 1); });
                    }});
}

// On false the queue was full, nothing is saved and the callback does not run. On true the
// callback, if set, gets the result of the main file; the cache write reports nothing.
bool CHistoryManager::SaveMessage(const MessagePtr& message, CompletionFunction callback) {
    CHistoryManagerImpl* impl = m_impl.get();
    // Stays empty for a null message or a kind outside both tests, such as 8. PushSaveTask then
    // skips the cache limit, and the save goes to the main file alone.
    Task cache;
    if (message && IsContactCacheKind(message->kind))
        cache = [impl, message] { impl->m_store.Cache_SaveMessage(message); };
    else if (message && message->kind == kKindGroupMessage)
        cache = [impl, message] { impl->m_store.Cache_SaveGroupMessage(message); };
    return impl->PushSaveTask(
        [impl, message, callback = std::move(callback)] {
            impl->CompleteSave(callback, impl->m_store.Background_SaveMessage(message));
        },
        std::move(cache));
}

// The whole vector is one queue entry with one result, so it uses one place of the save limit
// however many messages it holds. No cache task is queued for it.
bool CHistoryManager::SaveMessage(const std::vector<MessagePtr>& messages,
                                  CompletionFunction callback) {
    CHistoryManagerImpl* impl = m_impl.get();
    return impl->PushSaveTask([impl, messages, callback = std::move(callback)] {
        impl->CompleteSave(callback, impl->m_store.Background_SaveMessages(messages));
    });
}

bool CHistoryManager::SaveGroupEvent(const GroupEventPtr& event, CompletionFunction callback) {
    CHistoryManagerImpl* impl = m_impl.get();
    return impl->PushSaveTask([impl, event, callback = std::move(callback)] {
        impl->CompleteSave(callback, impl->m_store.Background_SaveGroupEvent(event));
    });
}

// ---- paged queries ----

namespace {
// The kinds a contact's history shows, and the group load's fixed arguments.
constexpr int kContactQueryMask = 0x7FFF0FFF;
}  // namespace

void CHistoryManager::BeginQueryContactMessage(const std::wstring& uri, int page, int pageSize,
                                               MessageResultFunction callback) {
    QueueQuery<QueryMessageResult>(
        PRIORITY_QUERY,
        [uri, page, pageSize](CDBThreadCache& s, QueryMessageResult& r) {
            s.Background_LoadContactMessages(uri, kContactQueryMask, page, pageSize, r);
        },
        std::move(callback));
}

void CHistoryManager::BeginQueryContactMessagebyDate(const std::wstring& uri, int page,
                                                     int pageSize, const std::wstring& date,
                                                     MessageResultFunction callback) {
    QueueQuery<QueryMessageResult>(
        PRIORITY_QUERY,
        [uri, page, pageSize, date](CDBThreadCache& s, QueryMessageResult& r) {
            s.Background_LoadContactMessagesByDate(uri, kContactQueryMask, page, pageSize, r, date);
        },
        std::move(callback));
}

void CHistoryManager::BeginQueryMessageByType(int mask, int page, int pageSize,
                                              MessageResultFunction callback) {
    QueueQuery<QueryMessageResult>(
        PRIORITY_QUERY,
        [mask, page, pageSize](CDBThreadCache& s, QueryMessageResult& r) {
            s.Background_LoadMessagesByType(mask, page, pageSize, r);
        },
        std::move(callback));
}

void CHistoryManager::BeginQueryGroupMessage(const std::wstring& uri, int page, int pageSize,
                                             MessageResultFunction callback) {
    QueueQuery<QueryMessageResult>(
        PRIORITY_QUERY,
        [uri, page, pageSize](CDBThreadCache& s, QueryMessageResult& r) {
            // The 0xF000 here equals kKindGroupMessage, the kind that SaveMessage sends to the
            // group part of the cache.
            s.Background_LoadGroupMessages(uri, 8, 0xF000, page, pageSize, r);
        },
        std::move(callback));
}

void CHistoryManager::BeginQueryGroupEventMessage(int page, int pageSize,
                                                  GroupEventResultFunction callback) {
    QueueQuery<QueryGroupEventResult>(
        PRIORITY_QUERY,
        [page, pageSize](CDBThreadCache& s, QueryGroupEventResult& r) {
            s.Background_LoadGroupEventMessage(page, pageSize, r);
        },
        std::move(callback));
}

void CHistoryManager::BeginQueryCurrentUserMessage(int page, int pageSize,
                                                   MessageResultFunction callback) {
    QueueQuery<QueryMessageResult>(
        PRIORITY_QUERY,
        [page, pageSize](CDBThreadCache& s, QueryMessageResult& r) {
            s.Background_LoadCurrentUserMessage(page, pageSize, r);
        },
        std::move(callback));
}

void CHistoryManager::BeginQueryCurrentUserSenderSmsMessage(int mask, int page, int pageSize,
                                                            MessageResultFunction callback) {
    QueueQuery<QueryMessageResult>(
        PRIORITY_QUERY,
        [mask, page, pageSize](CDBThreadCache& s, QueryMessageResult& r) {
            s.Background_LoadCurrentUserSenderSmsMessage(mask, page, pageSize, r);
        },
        std::move(callback));
}

void CHistoryManager::BeginQuerySmsMessage(const std::wstring& peer, int mask, int page,
                                           int pageSize, MessageResultFunction callback) {
    QueueQuery<QueryMessageResult>(
        PRIORITY_QUERY,
        [peer, mask, page, pageSize](CDBThreadCache& s, QueryMessageResult& r) {
            s.Background_LoadSmsMessage(peer, mask, page, pageSize, r);
        },
        std::move(callback));
}

void CHistoryManager::BeginQueryGroupInfo(ResultFunction<GroupInfoResult> callback) {
    QueueQuery<GroupInfoResult>(
        PRIORITY_QUERY,
        [](CDBThreadCache& s, GroupInfoResult& r) {
            // This load returns a bool, which must be inverted into failed; the paged loads above
            // are handed the whole result object instead. It lets a client tell an empty list from
            // a load that failed.
            r.failed = !s.Background_LoadGroupInfo(r.items);
        },
        std::move(callback));
}

void CHistoryManager::BeginQueryContactInfo(ResultFunction<ContactInfoResult> callback) {
    QueueQuery<ContactInfoResult>(
        PRIORITY_QUERY,
        [](CDBThreadCache& s, ContactInfoResult& r) {
            r.failed = !s.Background_LoadContactInfo(r.items);
        },
        std::move(callback));
}

// ---- days, recent lists and contexts ----

void CHistoryManager::BeginQueryDates(std::function<bool(CDBThreadCache&, DateList&)> load,
                                      ResultFunction<DateResult> callback) {
    QueueQuery<DateResult>(
        PRIORITY_QUERY,
        [load = std::move(load)](CDBThreadCache& s, DateResult& r) {
            r.failed = !load(s, r.items);
        },
        std::move(callback));
}

void CHistoryManager::BeginQueryRecentPeers(
    std::function<bool(CDBThreadCache&, RecentPeerList&)> load,
    ResultFunction<RecentPeerResult> callback) {
    QueueQuery<RecentPeerResult>(
        PRIORITY_QUERY,
        [load = std::move(load)](CDBThreadCache& s, RecentPeerResult& r) {
            r.failed = !load(s, r.items);
        },
        std::move(callback));
}

void CHistoryManager::BeginQueryRecentTimes(
    std::function<bool(CDBThreadCache&, RecentTimeList&)> load,
    ResultFunction<RecentTimeResult> callback) {
    QueueQuery<RecentTimeResult>(
        PRIORITY_QUERY,
        [load = std::move(load)](CDBThreadCache& s, RecentTimeResult& r) {
            r.failed = !load(s, r.items);
        },
        std::move(callback));
}

void CHistoryManager::BeginQueryMessageContext(const std::wstring& id, const std::wstring& peer,
                                               int count, MessageResultFunction callback) {
    QueueQuery<QueryMessageResult>(
        PRIORITY_QUERY,
        [id, peer, count](CDBThreadCache& s, QueryMessageResult& r) {
            s.BeginQueryMessageContext(id, peer, count, r);
        },
        std::move(callback));
}

void CHistoryManager::BeginQuerySmsHistoryMessageContext(const std::wstring& id,
                                                         const std::wstring& peer, int count,
                                                         MessageResultFunction callback) {
    QueueQuery<QueryMessageResult>(
        PRIORITY_QUERY,
        [id, peer, count](CDBThreadCache& s, QueryMessageResult& r) {
            s.BeginSmsHistoryMessageContext(id, peer, count, r);
        },
        std::move(callback));
}

void CHistoryManager::BeginQueryGroupEventContext(const std::wstring& id,
                                                  const std::wstring& second, int count,
                                                  GroupEventResultFunction callback) {
    QueueQuery<QueryGroupEventResult>(
        PRIORITY_QUERY,
        [id, second, count](CDBThreadCache& s, QueryGroupEventResult& r) {
            s.BeginQueryGroupEventContext(id, second, count, r);
        },
        std::move(callback));
}

// ---- deletions ----

namespace {
// Runs a deletion on the main file and reports its result. The cache is not covered: callers queue
// the matching cache task themselves, and the callback neither waits for it nor reflects its
// outcome.
void QueueDelete(CHistoryManagerImpl* impl, std::function<bool(CDBThreadCache&)> run,
                 CompletionFunction callback) {
    impl->PushTask({PRIORITY_DELETE, [impl, run = std::move(run), callback = std::move(callback)] {
                        const bool ok = run(impl->m_store);
                        if (callback)
                            CHistoryManagerImpl::FireCallback(
                                [callback, ok] { callback(ok ? 0 : 1); });
                    }});
}
}  // namespace

// Main file and cache are cleaned by different threads, with no fixed order between the two. Each
// lambda copies the list, so the caller's vector may go away and the threads share no data. The
// other deletions with a cache task follow the same pattern.
void CHistoryManager::BeginDeleteContactsMessage(const std::vector<std::wstring>& peers,
                                                 CompletionFunction callback) {
    CHistoryManagerImpl* impl = m_impl.get();
    QueueDelete(
        impl, [peers](CDBThreadCache& s) { return s.Background_DeleteContactsMessage(peers); },
        std::move(callback));
    impl->PushCacheTask([impl, peers] { impl->m_store.Cache_DeleteContactsMsg(peers); });
}

void CHistoryManager::BeginDeleteGroupMessage(const std::vector<std::wstring>& groups,
                                              CompletionFunction callback) {
    CHistoryManagerImpl* impl = m_impl.get();
    QueueDelete(
        impl, [groups](CDBThreadCache& s) { return s.Background_DeleteGroupMessage(groups); },
        std::move(callback));
    impl->PushCacheTask([impl, groups] { impl->m_store.Cache_DeleteGroupsMsg(groups); });
}

void CHistoryManager::BeginDeleteSelfMessage(CompletionFunction callback) {
    CHistoryManagerImpl* impl = m_impl.get();
    QueueDelete(
        impl, [](CDBThreadCache& s) { return s.Background_DeleteSelfMessage(); },
        std::move(callback));
    impl->PushCacheTask([impl] { impl->m_store.Cache_DeleteSelf(); });
}

void CHistoryManager::BeginDeleteCurrentUserSendSmsHistoryMessage(
    const std::vector<std::wstring>& ids, CompletionFunction callback) {
    CHistoryManagerImpl* impl = m_impl.get();
    QueueDelete(
        impl,
        [ids](CDBThreadCache& s) {
            return s.Background_DeleteCurrentUserSendSmsHistoryMessage(ids);
        },
        std::move(callback));
    impl->PushCacheTask([impl, ids] { impl->m_store.Cache_DeleteByIds(ids); });
}

void CHistoryManager::BeginDeleteContactSmsHistoryMessage(const std::vector<std::wstring>& peers,
                                                          int mask, CompletionFunction callback) {
    CHistoryManagerImpl* impl = m_impl.get();
    QueueDelete(
        impl,
        [peers, mask](CDBThreadCache& s) {
            return s.Background_DeleteContactSmsHistoryMessage(peers, mask);
        },
        std::move(callback));
    // The cache task gets the same peers and mask as the main deletion; narrowing just one of them
    // would leave the two files disagreeing.
    impl->PushCacheTask([impl, peers, mask] { impl->m_store.Cache_DeleteContactSms(peers, mask); });
}

void CHistoryManager::BeginDeleteMessageByID(
    const std::vector<std::pair<std::wstring, std::wstring>>& pairs, CompletionFunction callback) {
    CHistoryManagerImpl* impl = m_impl.get();
    QueueDelete(
        impl, [pairs](CDBThreadCache& s) { return s.Background_DeleteMessageByID(pairs); },
        std::move(callback));
    impl->PushCacheTask([impl, pairs] { impl->m_store.Cache_MessageByID(pairs); });
}

void CHistoryManager::BeginDeleteMessageByType(int mask, CompletionFunction callback) {
    CHistoryManagerImpl* impl = m_impl.get();
    QueueDelete(
        impl, [mask](CDBThreadCache& s) { return s.Background_DeleteMessageByType(mask); },
        std::move(callback));
    impl->PushCacheTask([impl, mask] { impl->m_store.Cache_DeleteByType(mask); });
}

void CHistoryManager::BeginClearAllHistoryMessage(CompletionFunction callback) {
    CHistoryManagerImpl* impl = m_impl.get();
    QueueDelete(
        impl, [](CDBThreadCache& s) { return s.Background_ClearAllHistoryMessage(); },
        std::move(callback));
    impl->PushCacheTask([impl] { impl->m_store.Cache_ClearAllHistoryMessage(); });
}

// Needs no cache task, because SaveGroupEvent does not queue one either.
void CHistoryManager::BeginDeleteGroupEventHistoryMessage(CompletionFunction callback) {
    QueueDelete(
        m_impl.get(),
        [](CDBThreadCache& s) { return s.Background_DeleteGroupEventHistoryMessage(); },
        std::move(callback));
}

// ---- session and registry ----

CSession::~CSession() = default;

// Calling this again replaces the manager. The new one is built first, and the old one's
// destructor then waits for its queued work. The manager's pointer back to this session stays
// valid, since the session owns it.
int CSession::Initialize(int agent) {
    m_manager = std::make_unique<CHistoryManager>(agent, this);
    return 0;
}

void CSession::UnInitialize() {
    // Null until Initialize has been called. The manager is stopped but kept, and its worker is
    // joined when the session is destroyed.
    if (m_manager) m_manager->UnInitialize();
}

CFramework& CFramework::Instance() {
    // Never destroyed: a caller's own static objects may still end their agents while the
    // program exits, after a static registry here would already be gone.
    static CFramework& instance = *new CFramework;
    return instance;
}

// Numbers go up and are not reused after a removal: with 1 and 2 handed out, removing 2 and adding
// again gives 3. A stale number therefore does not find somebody else's session.
int CFramework::AddSession(std::shared_ptr<CSession> session) {
    m_sessions[++m_lastId] = std::move(session);
    return m_lastId;
}

// Drops the registry's share. A caller still holding the pointer from TryGetSession keeps the
// session alive; otherwise it is destroyed here, which waits for its worker. An unknown number is
// ignored.
void CFramework::RemoveSession(int agent) { m_sessions.erase(agent); }

// On failure out keeps its previous value, so the return value has to be checked first.
bool CFramework::TryGetSession(int agent, std::shared_ptr<CSession>& out) const {
    auto it = m_sessions.find(agent);
    if (it == m_sessions.end()) return false;
    out = it->second;
    return true;
}

// Stops the managers but leaves the entries in the map, so the numbers still resolve until
// RemoveSession is called. Waiting for the workers is likewise left to the sessions' destruction.
void CFramework::Clear() {
    for (auto& entry : m_sessions) entry.second->UnInitialize();
}

}  // namespace qhistroy
