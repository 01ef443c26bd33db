// The recent-message cache: the newest messages per peer and per group, kept
// in the companion file for the recent-message panes.
#include <algorithm>
#include <cwchar>

#include "qhlib/DBThreadCache.h"
#include "qhlib/HistoryCommon.h"

namespace qhistroy {

using qzsys::qzsqlite3::data_iterator;
using qzsys::qzsqlite3::qzdb_error;
using qzsys::qzsqlite3::qzDbBinder;

namespace {
// Counts distinct message ids, not rows: one message stored for three receivers is three rows but
// takes one of the 20 places. The group limit below counts rows.
constexpr int kContactCacheIds = 20;
constexpr int kGroupCacheRows = 30;
constexpr int kKindGroupMessage = 0xF000;

// A plain cast of 0xFFFFFFFF would give -1, which SQLite's limit reads as "no limit"; clamped, the
// bound value stays a non-negative int.
int Limit(unsigned count) { return count > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(count); }

// A text shorter than the prefix compares unequal, so after a match a substr by the prefix length
// stays inside the text.
bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}
}  // namespace

// Runs under m_cacheLock, held by the caller; the mutex is not recursive, so it must not be taken
// here. A qzdb_error goes up to the caller's handler. In the delete, "limit -1 offset 20" skips
// the 20 newest ids and yields the rest: with 23 ids, 3 go.
void CDBThreadCache::CacheSelfClear(const ParticipantPtr& p) {
    if (!p || p->type == HISTORY_PARTICIPANT_USER || !m_cacheDb) return;
    // Every save adds at most one id for the peer: the bound grows by one
    // and the cache is read only when it may hold too many.
    auto known = m_cachePeerBound.find(p->id);
    // The test itself grows the bound. A peer at 19 goes to 20 and returns; a peer at 20 goes to
    // 21 and falls through to the delete.
    if (known != m_cachePeerBound.end() && ++known->second <= kContactCacheIds) return;
    if (known == m_cachePeerBound.end()) {
        // The caller has already inserted the new row, so this count includes it and needs no
        // extra one. It stays 0 if the query gives no row.
        int n = 0;
        data_iterator it = m_cacheDb->execQuery(
            L"select count(distinct id) from cache where receiveruri = ? or senderuri = ?",
            qzDbBinder(p->id, p->id));
        if (it != data_iterator()) it.getField(0, n);
        known = m_cachePeerBound.emplace(p->id, n).first;
        if (n <= kContactCacheIds) return;
    }
    // The oldest message ids go, each with all its rows for this peer: a
    // message stored for several receivers takes one place, not several.
    m_cacheDb->execDML(
        L"delete from cache where id in ( select id from cache where (receiveruri = ? or "
        L"senderuri = ?) group by id order by max(time) desc limit -1 offset ?) and "
        L"(receiveruri = ? or senderuri = ?)",
        qzDbBinder(p->id, p->id, kContactCacheIds, p->id, p->id));
    // The delete leaves at most 20 ids for this peer, so the bound restarts at the limit and the
    // next save trims again.
    known->second = kContactCacheIds;
}

// The lock covers only the begin, not the whole batch: each save in between takes it again. False
// means that no batch was begun.
bool CDBThreadCache::Cache_BeginBatch() {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    return m_cacheDb && m_cacheDb->beginPlain();
}

// Belongs after a Cache_BeginBatch that returned true; nothing here records whether one did.
void CDBThreadCache::Cache_EndBatch() {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    if (m_cacheDb) m_cacheDb->commitPlain();
}

// Writes one row per stored receiver, all under the same id, then trims the peers concerned. The
// message must have a sender, since its fields go into each row. A database error ends the save
// quietly: rows already inserted are not removed here, and the caller is not told.
void CDBThreadCache::Cache_SaveMessage(const MessagePtr& m) {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    if (!m_cacheDb || !m) return;
    try {
        Background_SavePlayer(m_cacheDb, m->sender);
        const std::wstring timeText = FormatTimeText(m->time);
        const bool own = IsCurrentUser(m->sender);
        for (const auto& r : m->receivers) {
            // An own message to three peers gives three rows. One received together with two
            // others gives a single row, the one whose receiver is the current user.
            if (!r || (!own && !IsCurrentUser(r))) continue;
            Background_SavePlayer(m_cacheDb, r);
            m_cacheDb->execDML(
                L"insert into [cache]([id],[receiveruri],[receivername],[status],[senderuri],"
                L"[sendername],\t\t\t\t\t\t\t\t[body],[extend],[messagetype],[time]) "
                L"values(?,?,?,?,?,?,?,?,?,?)",
                qzDbBinder(m->id, r->id, r->name, m->status, m->sender->id, m->sender->name,
                           m->body, m->extend, m->kind, timeText));
        }
        // Trimming must follow the inserts, because the first count for a peer is read from the
        // file. Receivers are trimmed only for own messages; otherwise the one stored receiver is
        // the current user, not a peer.
        CacheSelfClear(m->sender);
        if (own)
            for (const auto& r : m->receivers) CacheSelfClear(r);
    } catch (const qzdb_error&) {
    }
}

// Takes only messages whose kind is exactly 0xF000 and whose first receiver is a group; further
// receivers are ignored. One message is one row here, so the bound can count rows.
void CDBThreadCache::Cache_SaveGroupMessage(const MessagePtr& m) {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    if (!m_cacheDb || !m || m->kind != kKindGroupMessage || m->receivers.empty()) return;
    const ParticipantPtr& group = m->receivers.front();
    if (!group ||
        (group->type != HISTORY_PARTICIPANT_GROUP && group->type != HISTORY_PARTICIPANT_GROUP_FLAG))
        return;
    try {
        Background_SavePlayer(m_cacheDb, m->sender);
        Background_SavePlayer(m_cacheDb, group);
        m_cacheDb->execDML(
            L"insert into [GroupCache]([id],[receiveruri],[receivername],[status],[senderuri],"
            L"[sendername],\t\t\t\t\t\t\t\t\t\t[body],[extend],[messagetype],[time]) "
            L"values(?,?,?,?,?,?,?,?,?,?)",
            qzDbBinder(m->id, group->id, group->name, m->status, m->sender->id, m->sender->name,
                       m->body, m->extend, m->kind, FormatTimeText(m->time)));
        // As for peers: a bound that grows by one a save, the file read only past it.
        auto known = m_cacheGroupBound.find(group->id);
        // A group at 29 rows goes to 30 and returns; at 30 it goes to 31 and is trimmed back to
        // the newest 30.
        if (known != m_cacheGroupBound.end() && ++known->second <= kGroupCacheRows) return;
        if (known == m_cacheGroupBound.end()) {
            int n = 0;
            data_iterator it = m_cacheDb->execQuery(
                L"select count(*) from GroupCache where receiveruri = ? ", qzDbBinder(group->id));
            if (it != data_iterator()) it.getField(0, n);
            known = m_cacheGroupBound.emplace(group->id, n).first;
            if (n <= kGroupCacheRows) return;
        }
        // Trimmed within this group only: another group's row with the same
        // message id stays.
        m_cacheDb->execDML(
            L"delete from GroupCache where receiveruri = ? and id in ( select id from "
            L"GroupCache where receiveruri = ?  order by time desc limit -1 offset ?)",
            qzDbBinder(group->id, group->id, kGroupCacheRows));
        known->second = kGroupCacheRows;
    } catch (const qzdb_error&) {
    }
}

// The descending order makes the limit keep the newest rows; the reverse then puts the oldest
// first. With times 1 to 5 and a count of 3, the query reads 5, 4, 3 and the caller gets 3, 4, 5.
// If reading fails the result is empty, not partial.
std::vector<MessagePtr> CDBThreadCache::QueryContactRecentlyHistoryMessage(const std::wstring& peer,
                                                                           unsigned count) {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    std::vector<MessagePtr> out;
    if (!m_cacheDb || count == 0) return out;
    if (!Background_ParseMessage(true,
                                 L"select * from cache where (senderuri = ? or receiveruri = ?)  "
                                 L"order by time desc limit 0,?",
                                 qzDbBinder(peer, peer, Limit(count)), out))
        out.clear();
    std::reverse(out.begin(), out.end());
    return out;
}

// Same order as for contacts, oldest first, but matched on the receiver alone, since a group's
// rows hold the group there.
std::vector<MessagePtr> CDBThreadCache::QueryGroupRecentlyHistoryMessage(const std::wstring& group,
                                                                         unsigned count) {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    std::vector<MessagePtr> out;
    if (!m_cacheDb || count == 0) return out;
    if (!Background_ParseMessage(
            true, L"select * from GroupCache where receiveruri = ? order by time desc limit 0,?",
            qzDbBinder(group, Limit(count)), out))
        out.clear();
    std::reverse(out.begin(), out.end());
    return out;
}

// Each peer has its own try, so one failed delete does not stop the others. The peer's bound is
// left as it was: too high a bound only makes the next trim run early and find nothing to remove.
void CDBThreadCache::Cache_DeleteContactsMsg(const std::vector<std::wstring>& peers) {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    if (!m_cacheDb) return;
    for (const auto& peer : peers) {
        try {
            m_cacheDb->execDML(L"delete from Cache where (senderuri = ? or receiveruri = ?)",
                               qzDbBinder(peer, peer));
        } catch (const qzdb_error&) {
        }
    }
}

void CDBThreadCache::Cache_DeleteGroupsMsg(const std::vector<std::wstring>& groups) {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    if (!m_cacheDb) return;
    for (const auto& group : groups) {
        try {
            m_cacheDb->execDML(L"delete from GroupCache where receiveruri = ?", qzDbBinder(group));
        } catch (const qzdb_error&) {
        }
    }
}

// Deletes the cached rows for pairs of message id and prefixed peer. The prefix picks the table:
// "g+12" removes from the group cache under "12", "sms+12" from the contact cache under "12".
void CDBThreadCache::Cache_MessageByID(
    const std::vector<std::pair<std::wstring, std::wstring>>& pairs) {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    if (!m_cacheDb) return;
    for (const auto& [id, peer] : pairs) {
        try {
            // The peers as read back carry a prefix for SMS and group rows; the
            // cache stores the bare ids.
            if (StartsWith(peer, L"g+")) {
                m_cacheDb->execDML(L"delete from groupcache where id = ? and receiveruri = ?",
                                   qzDbBinder(id, peer.substr(2)));
                continue;
            }
            std::wstring bare = peer;
            // Both prefixes are four characters long, so one substr serves them.
            if (StartsWith(peer, L"sms+") || StartsWith(peer, L"mms+"))
                bare = peer.substr(4);
            else if (StartsWith(peer, L"ge+"))
                continue;  // events are never cached
            m_cacheDb->execDML(
                L"delete from Cache where id = ? and (senderuri = ? or receiveruri = ?)",
                qzDbBinder(id, bare, bare));
        } catch (const qzdb_error&) {
        }
    }
}

// Removes the id's rows for whichever peers they were stored; the group cache is not touched.
void CDBThreadCache::Cache_DeleteByIds(const std::vector<std::wstring>& ids) {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    if (!m_cacheDb) return;
    for (const auto& id : ids) {
        try {
            m_cacheDb->execDML(L"delete from Cache where id = ?", qzDbBinder(id));
        } catch (const qzdb_error&) {
        }
    }
}

// Both deletes share one try: if the first throws, the second is not run.
void CDBThreadCache::Cache_ClearAllHistoryMessage() {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    if (!m_cacheDb) return;
    try {
        m_cacheDb->execDML(L"delete from cache");
        m_cacheDb->execDML(L"delete from groupcache");
    } catch (const qzdb_error&) {
    }
}

}  // namespace qhistroy

namespace qhistroy {

// Only rows with the current user on both sides go, that is, messages sent to oneself.
void CDBThreadCache::Cache_DeleteSelf() {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    if (!m_cacheDb) return;
    try {
        m_cacheDb->execDML(L"delete from Cache where senderuri = ? and receiveruri = ?",
                           qzDbBinder(m_currentUser, m_currentUser));
    } catch (const qzdb_error&) {
    }
}

// The test holds when all bits of a row's type lie inside the mask: with mask 3, type 1 goes but
// type 5 stays, as 5 & 3 is 1. Type 0 would pass with every mask, so it is excluded.
void CDBThreadCache::Cache_DeleteByType(int mask) {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    if (!m_cacheDb) return;
    try {
        m_cacheDb->execDML(
            L"delete from Cache where messagetype = messagetype & ? and messagetype <> 0",
            qzDbBinder(mask));
        // The group cache is emptied as a whole, and only when all four of these bits are set; a
        // mask of 0x7000 leaves it alone.
        if ((mask & 0xF000) == 0xF000) m_cacheDb->execDML(L"delete from GroupCache");
    } catch (const qzdb_error&) {
    }
}

// The mask is first cut to the bits of 0x700000C. A mask of 0xF becomes 0xC, so type 4 goes and
// type 1 stays; if no bits remain, nothing is deleted.
void CDBThreadCache::Cache_DeleteContactSms(const std::vector<std::wstring>& peers, int mask) {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    if (!m_cacheDb) return;
    for (const auto& peer : peers) {
        try {
            m_cacheDb->execDML(
                L"delete from Cache where (senderuri = ? or receiveruri = ?) and "
                L"messagetype = messagetype & ? and messagetype <> 0",
                qzDbBinder(peer, peer, mask & 0x700000C));
        } catch (const qzdb_error&) {
        }
    }
}

}  // namespace qhistroy
