// One history agent's database files and the statements that write them.
//
// Contract:
// - Owned by the agent's manager implementation. The main file is used from
//   the agent's worker thread only; the cache file from its cache thread,
//   under the cache lock. The current user id is set before the first task
//   and never changes while tasks run.
// - Every operation catches the database layer's errors itself and reports
//   through its result; nothing here raises.
// - A save reports true only when every row it meant to write is in the file
//   (a batch: only when its transaction committed). Player and Latest
//   bookkeeping failures alone do not fail a single save.
// - Values from outside (ids, names, bodies) reach SQL only as bound parameters.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qhlib/HistoryPageMemo.h"
#include "qhlib/HistoryRecords.h"
#include "qhlib/HistorySearchIndex.h"
#include "qhlib/qhDb/QzDb.h"

namespace qhistroy {

// Work-queue priorities: lowest first.
enum Priority : int {
    PRIORITY_OPEN = 0,
    PRIORITY_DELETE = 1,
    PRIORITY_EXPORT = 2,
    PRIORITY_QUERY = 3,
    PRIORITY_SAVE = 4,
    // Upkeep that waits for an idle queue (the keyword index's catching up).
    PRIORITY_BACKGROUND = 5,
};
using Task = std::function<void()>;
using PushTaskFunction = std::function<void(std::pair<Priority, Task>)>;

class CDBThreadCache {
public:
    static constexpr int kSchemaVersion = 12;

    CDBThreadCache() = default;
    CDBThreadCache(const CDBThreadCache&) = delete;
    CDBThreadCache& operator=(const CDBThreadCache&) = delete;

    // Opens, creates and upgrades the main file; false when it cannot be used.
    bool InitDB(const std::wstring& path);
    bool OpenDB();
    void UpdateVersion();
    void ConvertFrom10to11();
    void RefreshRecently();
    // Opens and creates the cache file (cache thread).
    bool InitCache(const std::wstring& path);

    // Saves queued together share one transaction of the main file (worker
    // only): Begin false means none was opened and each save stands alone;
    // Intact is false once SQLite has ended the transaction by itself; End
    // is true when the group's work was committed. A batch save inside a
    // group takes a savepoint of its own.
    bool BeginSaveGroup();
    bool SaveGroupIntact() const;
    bool EndSaveGroup();
    // The main file was removed or another file put at its path while it was
    // open: what the connection writes goes nowhere that will be read again.
    bool MainFileMoved() const;
    // Opens the file the path names now (created when there is none) and
    // copies into it every row of the old file it lacks, so nothing kept in
    // either is lost; true once the copy is committed there. On failure the
    // old file stays the one written (worker only, outside a transaction).
    bool RecoverMovedFile();

    bool Background_SaveMessage(const MessagePtr& message);
    bool Background_SaveMessages(const std::vector<MessagePtr>& messages);
    bool Background_SaveGroupEvent(const GroupEventPtr& event);
    static void Background_SavePlayer(const std::shared_ptr<qzsys::qzsqlite3::qzDb>& db,
                                      const ParticipantPtr& participant);
    // Lets database errors through.
    static ParticipantPtr Background_GetPlayer(const std::shared_ptr<qzsys::qzsqlite3::qzDb>& db,
                                               const std::wstring& id);
    bool IsCurrentUser(const ParticipantPtr& participant) const;
    bool NewSaveMessage(const MessagePtr& message, std::wstring timeText);
    bool Inner_SaveMessage(const MessagePtr& message, const std::wstring& timeText,
                           const std::wstring& dateText);
    bool Inner_SaveSmsMessage(const MessagePtr& message, const std::wstring& timeText,
                              const std::wstring& dateText);
    bool Inner_SaveGroupMessage(const MessagePtr& message, const std::wstring& timeText,
                                const std::wstring& dateText);

    // ---- the recent-message cache (cache file) ----
    // Writes run on the cache thread, the two queries on the client's thread;
    // every one holds the cache lock from start to end. The cache keeps the 20
    // newest message ids exchanged with each peer and the 30 newest messages
    // of each group. Errors end the operation quietly (queries: empty list).
    // Reads nothing and changes nothing; kept as the cache thread's first task.
    void Cache_FirstTask() {}
    // One transaction around a batch of cache tasks (cache thread); Begin
    // false means none was opened.
    bool Cache_BeginBatch();
    void Cache_EndBatch();
    void Cache_SaveMessage(const MessagePtr& message);
    void Cache_SaveGroupMessage(const MessagePtr& message);
    // Call with the cache lock held.
    void CacheSelfClear(const ParticipantPtr& participant);
    std::vector<MessagePtr> QueryContactRecentlyHistoryMessage(const std::wstring& peer,
                                                               unsigned count);
    std::vector<MessagePtr> QueryGroupRecentlyHistoryMessage(const std::wstring& group,
                                                             unsigned count);
    void Cache_DeleteContactsMsg(const std::vector<std::wstring>& peers);
    void Cache_DeleteGroupsMsg(const std::vector<std::wstring>& groups);
    // Pairs of (message id, peer as read back, prefixes included).
    void Cache_MessageByID(const std::vector<std::pair<std::wstring, std::wstring>>& pairs);
    void Cache_DeleteByIds(const std::vector<std::wstring>& ids);
    void Cache_ClearAllHistoryMessage();
    // The cache's share of the other deletions.
    void Cache_DeleteSelf();
    void Cache_DeleteByType(int mask);
    void Cache_DeleteContactSms(const std::vector<std::wstring>& peers, int mask);

    // ---- paged reads (worker thread, main file) ----
    // Each fills the result in place; a database error empties its list and
    // sets its failed flag. pageSize must be at least 1.
    void Background_LoadContactMessages(const std::wstring& peer, int mask, int page, int pageSize,
                                        QueryMessageResult& result);
    void Background_LoadContactMessagesByDate(const std::wstring& peer, int mask, int page,
                                              int pageSize, QueryMessageResult& result,
                                              const std::wstring& date);
    void Background_LoadSmsMessage(const std::wstring& peer, int mask, int page, int pageSize,
                                   QueryMessageResult& result);
    void Background_LoadCurrentUserSenderSmsMessage(int mask, int page, int pageSize,
                                                    QueryMessageResult& result);
    void Background_LoadMessagesByType(int mask, int page, int pageSize,
                                       QueryMessageResult& result);
    void Background_LoadGroupMessages(const std::wstring& groupId, unsigned char, int, int page,
                                      int pageSize, QueryMessageResult& result);
    void Background_LoadCurrentUserMessage(int page, int pageSize, QueryMessageResult& result);
    void Background_LoadGroupEventMessage(int page, int pageSize, QueryGroupEventResult& result);
    // False when a database error cut the list short (it is then empty).
    bool Background_LoadGroupInfo(std::vector<_GroupArg>& groups);
    bool Background_LoadContactInfo(std::vector<ParticipantPtr>& contacts);

    // ---- keyword searches (worker thread, main file) ----
    // The keyword matches as a literal substring (LIKE with '/' as escape);
    // a non-empty date keeps rows of later days only.
    static std::wstring ParseSearchString(const std::wstring& keyword);
    void Background_SearchContactMessages(const std::vector<std::wstring>& peers,
                                          const std::wstring& keyword, int page, int pageSize,
                                          const std::wstring& date, QueryMessageResult& result);
    void InnerSearchContactMessages(const std::wstring& peer, int mask, const std::wstring& pattern,
                                    int page, int pageSize, const std::wstring& date,
                                    QueryMessageResult& result);
    void Background_SearchGroupMessage(const std::vector<std::wstring>& groups,
                                       const std::wstring& keyword, int page, int pageSize,
                                       const std::wstring& date, QueryMessageResult& result);
    void Background_SearchCurrentUserMessages(const std::wstring& keyword, int page, int pageSize,
                                              const std::wstring& date, QueryMessageResult& result);
    void Background_SearchMessageByType(int mask, const std::wstring& keyword, int page,
                                        int pageSize, const std::wstring& date,
                                        QueryMessageResult& result);
    void Background_SearchCategoryHistoryMessage(const std::wstring& keyword, int page,
                                                 int pageSize, const std::wstring& date,
                                                 QueryMessageResult& result);
    void Background_SearchGroupEventMessage(const std::wstring& keyword, int page, int pageSize,
                                            const std::wstring& date,
                                            QueryGroupEventResult& result);
    void Background_SearchSmsMessage(const std::vector<std::wstring>& peers, int mask,
                                     const std::wstring& keyword, int page, int pageSize,
                                     const std::wstring& date, QueryMessageResult& result);

    // ---- deletions (worker thread, main file) ----
    // True when the operation ran to its end. A list deletion runs in one
    // transaction: a failure rolls all of it back; an abort (checked before
    // each element) keeps the elements done.
    bool Background_DeleteContactsMessage(const std::vector<std::wstring>& peers);
    bool Background_DeleteGroupMessage(const std::vector<std::wstring>& groups);
    bool Background_DeleteSelfMessage();
    bool Background_DeleteCurrentUserSendSmsHistoryMessage(const std::vector<std::wstring>& ids);
    bool Background_DeleteMessageByID(
        const std::vector<std::pair<std::wstring, std::wstring>>& pairs);
    bool Background_DeleteMessageByType(int mask);
    bool Background_DeleteContactSmsHistoryMessage(const std::vector<std::wstring>& peers,
                                                   int mask);
    bool Background_ClearAllHistoryMessage();
    bool Background_DeleteGroupEventHistoryMessage();
    // Any thread.
    void AbortDeleteHistoryMessage() { m_abortDelete.store(true); }
    // Test seam: called on the worker after each element of a list deletion.
    void SetDeleteProgress(std::function<void(size_t done)> progress) {
        m_deleteProgress = std::move(progress);
    }

    // ---- days, recent peers and contexts (worker thread, main file) ----
    // The lists return false (and are empty) after a database error.
    bool Background_QueryContactMessageDates(const std::wstring& peer, DateList& out);
    bool Background_QueryGroupMessageDates(const std::wstring& groupId, DateList& out);
    bool Background_QuerySelfSmsMessageDates(DateList& out);
    bool Background_QueryTypeMessageDates(int mask, DateList& out);
    bool Background_QuerySmsHistoryMessageDates(const std::wstring& peer, int mask, DateList& out);
    bool Background_QueryGroupEventDates(DateList& out);
    bool Background_ParseMessageDates(const std::wstring& statement,
                                      const qzsys::qzsqlite3::qzDbBinder& binder,
                                      const std::wstring& key, DateList& out);
    bool Background_QueryRecentlyContactInfo(unsigned limit, RecentPeerList& out);
    bool Background_QueryRecentlyGroupInfo(unsigned limit, RecentPeerList& out);
    bool Background_QueryRecentlySmsContactInfo(unsigned limit, int mask, unsigned char type,
                                                RecentPeerList& out);
    bool Background_QueryRecentlyCategorytimeInfo(RecentTimeList& out);
    bool Background_QueryRecentlySmstimeInfo(RecentTimeList& out);
    void BeginQueryMessageContext(const std::wstring& id, const std::wstring& peer, int pageSize,
                                  QueryMessageResult& result);
    void BeginSmsHistoryMessageContext(const std::wstring& id, const std::wstring& peer,
                                       int pageSize, QueryMessageResult& result);
    void BeginQueryGroupEventContext(const std::wstring& id, const std::wstring& peer, int pageSize,
                                     QueryGroupEventResult& result);

    // Row parsers: append one record per row; a database error stops the read,
    // keeps what was built and returns false.
    bool Background_ParseMessage(bool cacheMode, const std::wstring& statement,
                                 const qzsys::qzsqlite3::qzDbBinder& binder,
                                 std::vector<MessagePtr>& out);
    bool Background_ParseSmsMessage(const std::wstring& statement,
                                    const qzsys::qzsqlite3::qzDbBinder& binder,
                                    std::vector<MessagePtr>& out);
    bool Background_ParseGroupEvent(const std::wstring& statement,
                                    const qzsys::qzsqlite3::qzDbBinder& binder,
                                    std::vector<GroupEventPtr>& out);
    // players, when given, remembers the Player rows looked up for one read.
    static bool InnerParseMessage(const std::shared_ptr<qzsys::qzsqlite3::qzDb>& db,
                                  const qzsys::qzsqlite3::data_iterator& row,
                                  const MessagePtr& message,
                                  std::map<std::wstring, _Participant>* players = nullptr);
    static bool InnerParseGroupEvent(const std::shared_ptr<qzsys::qzsqlite3::qzDb>& db,
                                     const qzsys::qzsqlite3::data_iterator& row,
                                     const GroupEventPtr& event);

    // ---- the keyword index (worker thread) ----
    // Called by the worker after each task: queues a background slice of
    // index upkeep when there is some.
    void AfterTask();
    // Called by the worker once the queue has run out at shutdown.
    void FinishBackgroundWork();
    // For code that changed the main file other than through this object's
    // connection (a file copied over it, say): the index is built again.
    // Call outside a transaction.
    void InvalidateSearchIndex();
    CHistorySearchIndex& SearchIndex() { return m_searchIndex; }

    void SetCurrentUser(const std::wstring& id) { m_currentUser = id; }
    const std::wstring& GetCurrentUser() const { return m_currentUser; }
    // Read on the client's thread while the worker may be opening the file.
    int GetCurrentVersion() const { return m_version.load(); }
    void SetPushTask(PushTaskFunction push) { m_pushTask = std::move(push); }
    const std::shared_ptr<qzsys::qzsqlite3::qzDb>& GetMainDb() const { return m_db; }

    // The condition every paged read of the Message layout adds, so that its
    // counts are of the rows it can return: sender and receiver texts that
    // parse (an SQL function of the main connection).
    static constexpr const wchar_t* kReadableRow = L" and qh_identities(senderid, receiverids)";

private:
    static void RegisterRowChecks(const qzsys::qzsqlite3::qzDb& db);
    // The standard paged load: count, paging rule, one limited row read.
    // (Defined and used in the reading source file only.)
    template <class Result, class Parse, class... Args>
    void PagedLoad(const std::wstring& countSql, const std::wstring& rowSql, int page, int pageSize,
                   Result& result, Parse parse, const Args&... args);
    void PrepareTempSearch();
    void FillTempPlayer(const std::vector<std::wstring>& ids);
    // The paged load with an optional date bound placed before the last
    // parameter (the pattern).
    template <class Result, class Parse, class... Args>
    void DatedLoad(const std::wstring& count, const std::wstring& rows, const std::wstring& date,
                   int page, int pageSize, Result& result, Parse parse, const Args&... args);
    bool SaveMessageRows(const MessagePtr& message);
    void SaveLatest(const MessagePtr& message, const std::vector<ParticipantPtr>& receivers,
                    const std::wstring& timeText);
    bool InsertMessageRow(const wchar_t* table, const MessagePtr& message, const std::wstring& peer,
                          const std::wstring& sender, const std::wstring& receivers,
                          const std::wstring& timeText, const std::wstring& dateText);

    std::wstring m_path;
    std::atomic<int> m_version{-1};
    std::shared_ptr<qzsys::qzsqlite3::qzDb> m_db;
    std::shared_ptr<qzsys::qzsqlite3::qzDb> m_cacheDb;
    std::wstring m_currentUser;
    std::mutex m_cacheLock;
    // Under the cache lock: for each peer and group met since the cache file
    // opened, no fewer ids than the cache holds for it, so the trim runs
    // only when there may be something to trim.
    std::map<std::wstring, int> m_cachePeerBound;
    std::map<std::wstring, int> m_cacheGroupBound;
    PushTaskFunction m_pushTask;
    std::atomic<bool> m_abortDelete{false};
    std::function<void(size_t)> m_deleteProgress;
    CPageMemo m_pageMemo;
    CHistorySearchIndex m_searchIndex;
    bool m_searchSyncQueued = false;
};

}  // namespace qhistroy
