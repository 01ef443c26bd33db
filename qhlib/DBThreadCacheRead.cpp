// The paged reads of the history file and the parsers of its rows.
#include <sqlite3.h>

#include <algorithm>

#include "qhlib/DBThreadCache.h"
#include "qhlib/DBThreadCachePaged.h"
#include "qhlib/HistoryCommon.h"

namespace qhistroy {

using qzsys::qzsqlite3::data_iterator;
using qzsys::qzsqlite3::qzDb;
using qzsys::qzsqlite3::qzdb_error;
using qzsys::qzsqlite3::qzDbBinder;
using DbPtr = std::shared_ptr<qzDb>;

namespace {

// Rows of this kind have the GroupMessage column order; Background_ParseMessage picks the row
// parser by it.
constexpr int kKindGroupMessage = 0xF000;
constexpr int kKindInviteGroup = 0x8000;

// The prefix lets Background_DeleteMessageByID find the row again: kind 4 with peer "123" becomes
// "mms+123". Other kinds keep the bare peer, which that method looks up in message.
std::wstring PeerOfMessageRow(int kind, const std::wstring& peer) {
    if (kind == 4 || kind == 8) return L"mms+" + peer;
    if (kind == kKindInviteGroup) return L"ge+" + peer;
    return peer;
}

int CountOf(const DbPtr& db, const std::wstring& sql, const qzDbBinder& binder) {
    int total = 0;
    data_iterator it = db->execQuery(sql, binder);
    if (it != data_iterator()) it.getField(0, total);
    return total;
}

// A participant of an identity entry: the Player record of its id, with id
// and name taken from the entry.
ParticipantPtr EntryParticipant(const DbPtr& db, const std::pair<std::wstring, std::wstring>& e,
                                std::map<std::wstring, _Participant>* players) {
    ParticipantPtr p;
    // With a map, a player is looked up once per id and then reused; without one, each call asks
    // the database.
    if (players) {
        auto it = players->find(e.second);
        if (it == players->end())
            it = players->emplace(e.second, *CDBThreadCache::Background_GetPlayer(db, e.second))
                     .first;
        // A copy, so the name and id set below change this participant and not the record kept in
        // the map.
        p = std::make_shared<_Participant>(it->second);
    } else {
        p = CDBThreadCache::Background_GetPlayer(db, e.second);
    }
    // The entry holds the name first and the id second. Both replace what the player record says,
    // so the message shows the name stored with it.
    p->name = e.first;
    p->id = e.second;
    return p;
}

// The GroupMessage layout, or in cache mode the cache tables' layout.
void ParseGroupRow(const DbPtr& db, const data_iterator& row, bool cacheMode, _Message& m) {
    std::wstring receiver, senderId, senderName;
    row.getField(0, m.id);
    row.getField(1, receiver);
    // The two layouts differ in columns 3 and 7: the cache tables have the status in 3 and the
    // extend text in 7, while GroupMessage has the extend text in 3 and no status is read from it.
    if (cacheMode) {
        row.getField(3, m.status);
        row.getField(7, m.extend);
    } else {
        row.getField(3, m.extend);
        m.status = 0;
    }
    row.getField(4, senderId);
    row.getField(5, senderName);
    row.getField(6, m.body);
    row.getField(8, m.kind);
    m.time = FromStrTime(row.getField(9));
    // Background_DeleteMessageByID strips this "g+" to get receiveruri back.
    m.peer = L"g+" + receiver;
    m.receivers.push_back(CDBThreadCache::Background_GetPlayer(db, receiver));
    m.sender = CDBThreadCache::Background_GetPlayer(db, senderId);
    // Set after the lookup, so the sender's id and name come from the row whatever the player
    // record holds.
    m.sender->id = senderId;
    m.sender->name = senderName;
}

}  // namespace

// ---- parsers ----

namespace {
// The row check in the file's own encoding: SQLite gives a text value's units
// as they are stored, where asking for the other encoding would convert each
// value into a buffer of its own (half the time of a first page read). A
// value of another type reads as the row reader would read it.
void IdentitiesReadable16(sqlite3_context* context, int, sqlite3_value** values) {
    // The text is fetched before its length, because fetching may convert the value and the length
    // must be that of the converted form. A SQL null gives a null pointer and counts as
    // unreadable. Bytes are halved to get units: 20 bytes are 10 units.
    auto parses = [](sqlite3_value* v) {
        const auto* units = static_cast<const char16_t*>(sqlite3_value_text16(v));
        const int bytes = sqlite3_value_bytes16(v);
        return units && IdentityTextParses(units, static_cast<std::size_t>(bytes) / 2);
    };
    // Both values must parse for the answer 1; one bad identity text is enough to leave the row
    // out.
    sqlite3_result_int(context, parses(values[0]) && parses(values[1]) ? 1 : 0);
}

// The bytes are asked for as a blob: the same bytes as the text, without the
// text accessor's checks, in the function every counted row calls.
void IdentitiesReadable8(sqlite3_context* context, int, sqlite3_value** values) {
    auto parses = [](sqlite3_value* v) {
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_value_blob(v));
        const int length = sqlite3_value_bytes(v);
        return bytes && IdentityTextParses(bytes, static_cast<std::size_t>(length));
    };
    // Must give the same verdict as the 16-bit form, since both answer to one SQL name.
    sqlite3_result_int(context, parses(values[0]) && parses(values[1]) ? 1 : 0);
}
}  // namespace

// Offers one two-argument function in two text encodings. SQLite functions belong to a connection,
// so this must run on a connection before a statement there uses qh_identities.
void CDBThreadCache::RegisterRowChecks(const qzDb& db) {
    db.createFunction("qh_identities", 2, &IdentitiesReadable16, &IdentitiesReadable8);
}

// Expects the column order id, peer, sender, receivers, status, body, extend, time, type, so a
// statement read through here must select in that order. On false the message is only partly
// filled, and the callers drop it.
bool CDBThreadCache::InnerParseMessage(const DbPtr& db, const data_iterator& row,
                                       const MessagePtr& m,
                                       std::map<std::wstring, _Participant>* players) {
    // The kind is read first because the peer's prefix depends on it.
    row.getField(8, m->kind);
    m->peer = PeerOfMessageRow(m->kind, row.getField(1));
    row.getField(0, m->id);
    row.getField(4, m->status);
    row.getField(5, m->body);
    row.getField(6, m->extend);
    m->time = FromStrTime(row.getField(7));
    // A row whose identity texts do not parse is left out; the paged reads
    // count only rows that parse (kReadableRow), so their pages stay full.
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    // A message needs a sender, so an empty list fails as well; of several entries only the first
    // is used.
    if (!ParseIdentify(row.getField(2), entries) || entries.empty()) return false;
    m->sender = EntryParticipant(db, entries.front(), players);
    // The vector is used again for the receivers, so the sender's entry must not remain in it.
    entries.clear();
    // Unlike the sender, an empty receiver list is accepted as long as the text parses.
    if (!ParseIdentify(row.getField(3), entries)) return false;
    for (const auto& e : entries) m->receivers.push_back(EntryParticipant(db, e, players));
    return true;
}

// Identity texts that do not parse leave their fields as they were, and the row is still kept.
// That fits Background_LoadGroupEventMessage, which counts all rows without a readability check.
// The group and sender objects must already exist in the event passed in.
bool CDBThreadCache::InnerParseGroupEvent(const DbPtr&, const data_iterator& row,
                                          const GroupEventPtr& e) {
    row.getField(0, e->id);
    std::vector<std::pair<std::wstring, std::wstring>> group;
    if (ParseIdentify(row.getField(1), group) && !group.empty()) {
        e->group->name = group.front().first;
        e->group->id = group.front().second;
    }
    e->group->type = HISTORY_PARTICIPANT_GROUP;
    std::vector<std::wstring> sender;
    // The sender is a list of name, id and number; a shorter list fills only the fields it has.
    if (ParseIdCSV(row.getField(2), sender)) {
        if (sender.size() > 0) e->sender->name = sender[0];
        if (sender.size() > 1) e->sender->id = sender[1];
        if (sender.size() > 2) e->sender->number = sender[2];
    }
    std::vector<std::wstring> receivers;
    if (ParseIdCSV(row.getField(3), receivers)) {
        // Receivers come as flat groups of three. The condition drops an incomplete tail: with 7
        // values the loop runs at 0 and 3, and the seventh value is ignored.
        for (size_t i = 0; i + 3 <= receivers.size(); i += 3) {
            auto r = std::make_shared<_Participant>();
            r->name = receivers[i];
            r->id = receivers[i + 1];
            r->number = receivers[i + 2];
            e->receivers.push_back(r);
        }
    }
    row.getField(4, e->body);
    row.getField(5, e->extend);
    e->time = FromStrTime(row.getField(6));
    row.getField(8, e->kind);
    // Built after the group id is set; if the group text did not parse, only the id's initial
    // value follows the prefix.
    e->peer = L"ge+" + e->group->id;
    e->status = 0;
    return true;
}

// cacheMode selects both the database and the row layout. Rows are appended to out, and a false
// return can leave the rows read before the error in it, so the paged loads clear their items on
// failure.
bool CDBThreadCache::Background_ParseMessage(bool cacheMode, const std::wstring& statement,
                                             const qzDbBinder& binder,
                                             std::vector<MessagePtr>& out) {
    const DbPtr& db = cacheMode ? m_cacheDb : m_db;
    if (!db) return false;
    // Lives for one call, so messages on a page that share participants do not repeat the lookup,
    // and a later call sees changed player records.
    std::map<std::wstring, _Participant> players;
    try {
        for (data_iterator it = db->execQuery(statement, binder); it != data_iterator(); ++it) {
            auto m = std::make_shared<_Message>();
            int kind = 0;
            // The kind sits in column 8 in both layouts, so it can be read before the layout is
            // chosen.
            it.getField(8, kind);
            if (cacheMode || kind == kKindGroupMessage) {
                ParseGroupRow(db, it, cacheMode, *m);
            } else if (!InnerParseMessage(db, it, m, &players)) {
                // An unreadable row is skipped without failing the whole read.
                continue;
            }
            out.push_back(m);
        }
        return true;
    } catch (const qzdb_error&) {
        return false;
    }
}

// smsmessage rows share the column order of message, so InnerParseMessage serves for both.
bool CDBThreadCache::Background_ParseSmsMessage(const std::wstring& statement,
                                                const qzDbBinder& binder,
                                                std::vector<MessagePtr>& out) {
    if (!m_db) return false;
    std::map<std::wstring, _Participant> players;
    try {
        for (data_iterator it = m_db->execQuery(statement, binder); it != data_iterator(); ++it) {
            auto m = std::make_shared<_Message>();
            if (!InnerParseMessage(m_db, it, m, &players)) continue;
            // Replaces the peer after parsing, because InnerParseMessage would give kinds 4 and 8
            // the "mms+" prefix and a later delete by id would then go to the wrong table.
            m->peer = L"sms+" + it.getField(1);
            out.push_back(m);
        }
        return true;
    } catch (const qzdb_error&) {
        return false;
    }
}

// Appends to out like the message parsers; on an error, events already read stay there for the
// caller to clear.
bool CDBThreadCache::Background_ParseGroupEvent(const std::wstring& statement,
                                                const qzDbBinder& binder,
                                                std::vector<GroupEventPtr>& out) {
    if (!m_db) return false;
    try {
        for (data_iterator it = m_db->execQuery(statement, binder); it != data_iterator(); ++it) {
            auto e = std::make_shared<_GroupEvent>();
            if (InnerParseGroupEvent(m_db, it, e)) out.push_back(e);
        }
        return true;
    } catch (const qzdb_error&) {
        return false;
    }
}

// ---- paged loads ----

namespace {
// Parsers as the paged load calls them.
#define QH_MAIN_PARSE                                                                  \
    [this](const std::wstring& s, const qzDbBinder& b, std::vector<MessagePtr>& out) { \
        return Background_ParseMessage(false, s, b, out);                              \
    }
}  // namespace

// Tries the memo of row ids first and falls back to PagedLoad when it has no list for this peer
// and mask. In both ways kind 0 rows fit any mask, since 0 & mask is 0.
void CDBThreadCache::Background_LoadContactMessages(const std::wstring& peer, int mask, int page,
                                                    int pageSize, QueryMessageResult& result) {
    // A long history is paged by position from the memo; the rows and the
    // counts are those of the count and limited read below.
    if (m_db && pageSize >= 1) {
        if (const std::vector<long long>* rows = m_pageMemo.Rows(peer, mask)) {
            result.pageSize = pageSize;
            result.items.clear();
            result.total = static_cast<int>(rows->size());
            QueryHelp help = Getqueryhelp(page, pageSize, result.total);
            result.page = help.page;
            result.pages = help.pages;
            // Nothing to show is a success with an empty page, not a failure.
            if (help.count <= 0) return;
            // Guards the indexing below: the slice must lie wholly inside the list. The cast makes
            // the sum and comparison unsigned and wide.
            if (static_cast<size_t>(help.offset) + help.count > rows->size()) {
                result.failed = true;
                return;
            }
            // The rule's offset counts from the newest end when it reverses.
            const size_t first = help.reverse ? rows->size() - help.offset - help.count
                                              : static_cast<size_t>(help.offset);
            // The ids travel as one JSON array, such as [12,15,19], so the statement has one
            // parameter whatever the page size.
            std::wstring ids = L"[";
            for (size_t i = first; i < first + help.count; ++i)
                ids += (i == first ? L"" : L",") + std::to_wstring((*rows)[i]);
            ids += L"]";
            // json_each gives the array position as key, and ordering by it keeps the order of the
            // list. SQLite keeps the table order of a cross join, so it walks the ids and looks up
            // each row by rowid. Selecting message.* keeps the json columns from shifting the
            // positions the parser reads.
            if (!Background_ParseMessage(false,
                                         L"select message.* from json_each(?) as qh_j cross join "
                                         L"message on message.rowid = qh_j.value order by qh_j.key",
                                         qzDbBinder(ids), result.items)) {
                result.items.clear();
                result.failed = true;
            }
            return;
        }
    }
    PagedLoad(L"select count(*) from message where (peer = ?) and (messagetype = messagetype & ?)" +
                  std::wstring(kReadableRow),
              L"select * from message where (peer = ?) and (messagetype = messagetype & ?)" +
                  std::wstring(kReadableRow),
              page, pageSize, result, QH_MAIN_PARSE, peer, mask);
}

// Uses the SMS parser instead of the shared macro so that peers get the "sms+" prefix.
void CDBThreadCache::Background_LoadSmsMessage(const std::wstring& peer, int mask, int page,
                                               int pageSize, QueryMessageResult& result) {
    PagedLoad(
        L"select count(*) from smsmessage where peer = ? and messagetype = messagetype & ?" +
            std::wstring(kReadableRow),
        L"select * from smsmessage where peer = ? and messagetype = messagetype & ?" +
            std::wstring(kReadableRow),
        page, pageSize, result,
        [this](const std::wstring& s, const qzDbBinder& b, std::vector<MessagePtr>& out) {
            return Background_ParseSmsMessage(s, b, out);
        },
        peer, mask);
}

// A row fits when its type has no bit outside the mask: mask 0xC takes types 4 and 8. The count is
// of distinct ids and the rows are grouped by id, so an id stored several times takes one place on
// a page.
void CDBThreadCache::Background_LoadMessagesByType(int mask, int page, int pageSize,
                                                   QueryMessageResult& result) {
    // Kind 0 is none of the categories a mask names here.
    PagedLoad(
        L"select count(distinct messageid) from message  where (messagetype = messagetype & "
        L"? ) and messagetype <> 0" +
            std::wstring(kReadableRow),
        L"select * from message where (messagetype = messagetype & ? ) and messagetype <> 0" +
            std::wstring(kReadableRow) + L" group by messageid",
        page, pageSize, result, QH_MAIN_PARSE, mask);
}

// The two unnamed parameters have no effect. No readability condition is needed for rows of kind
// 0xF000, since ParseGroupRow does not reject any.
void CDBThreadCache::Background_LoadGroupMessages(const std::wstring& groupId, unsigned char, int,
                                                  int page, int pageSize,
                                                  QueryMessageResult& result) {
    PagedLoad(L"select count(*) from groupmessage where receiveruri = ?",
              L"select * from groupmessage where receiveruri = ?", page, pageSize, result,
              QH_MAIN_PARSE, groupId);
}

// Takes no mask: rows of any kind stored under the current user's own peer value are read.
void CDBThreadCache::Background_LoadCurrentUserMessage(int page, int pageSize,
                                                       QueryMessageResult& result) {
    // Counted per message id, so the rows are read one per id too: a page
    // then holds what the count says.
    PagedLoad(L"select count(distinct messageid) from message where peer = ?" +
                  std::wstring(kReadableRow),
              L"select * from message where peer = ?" + std::wstring(kReadableRow) +
                  L" group by messageid",
              page, pageSize, result, QH_MAIN_PARSE, m_currentUser);
}

// There are no filter values, so the row statement binds just the offset and the count.
void CDBThreadCache::Background_LoadGroupEventMessage(int page, int pageSize,
                                                      QueryGroupEventResult& result) {
    PagedLoad(L"select count(*) from GroupEvent", L"select * from GroupEvent", page, pageSize,
              result,
              [this](const std::wstring& s, const qzDbBinder& b, std::vector<GroupEventPtr>& out) {
                  return Background_ParseGroupEvent(s, b, out);
              });
}

// Opens the history at a date: the page comes from how many messages are dated on or after it, and
// the page argument is ignored. Both counts use the same filter as the row read, so the page
// numbers fit the rows.
void CDBThreadCache::Background_LoadContactMessagesByDate(const std::wstring& peer, int mask,
                                                          int page, int pageSize,
                                                          QueryMessageResult& result,
                                                          const std::wstring& date) {
    (void)page;
    result.pageSize = pageSize;
    result.items.clear();
    if (!m_db || pageSize < 1) {
        result.failed = true;
        return;
    }
    try {
        const int total = CountOf(
            m_db,
            L"select count(*) from message where (peer = ?) and (messagetype = messagetype & ?)" +
                std::wstring(kReadableRow),
            qzDbBinder(peer, mask));
        result.total = total;
        const int later = CountOf(m_db,
                                  L"select count(*) from message where (peer = ?) and "
                                  L"(messagetype = messagetype & ?) and (Date >= ?)" +
                                      std::wstring(kReadableRow),
                                  qzDbBinder(peer, mask, date));
        // Rounds up without adding to total first: 95 rows at 10 a page give 9 + 1 = 10 pages, and
        // 90 rows give 9.
        const int pages = total / pageSize + (total % pageSize > 0 ? 1 : 0);
        int target = pages;
        // Counts pages back from the end. With 95 rows, 10 a page and 23 on or after the date,
        // those fill 3 pages, so the target is 10 - 3 + 1 = 8. If nothing is that late, the last
        // page is used. As later is part of total, the target does not fall below 1.
        if (later > 0) target = pages - (later / pageSize + (later % pageSize > 0 ? 1 : 0)) + 1;
        QueryHelp help = Getqueryhelp(target, pageSize, total);
        result.page = target;
        result.pages = pages;
        if (help.count > 0) {
            std::wstring sql =
                std::wstring(
                    L"select * from message where (peer = ?) and (messagetype = messagetype & ?)") +
                kReadableRow +
                (help.reverse ? L" order by time desc limit ?,? "
                              : L" order by time asc limit ?,? ");
            if (!Background_ParseMessage(
                    false, sql, qzDbBinder(peer, mask, help.offset, help.count), result.items)) {
                result.items.clear();
                result.failed = true;
                return;
            }
            // A page read newest first is put back into ascending order, as in PagedLoad.
            if (help.reverse) std::reverse(result.items.begin(), result.items.end());
        }
    } catch (const qzdb_error&) {
        result.items.clear();
        result.failed = true;
    }
}

// The first nine columns follow the order InnerParseMessage reads, so the ordinary parser can read
// copied rows; Original comes last and does not shift them.
void CDBThreadCache::PrepareTempSearch() {
    // A temporary table of the connection: copies of bodies never reach the
    // user's file, so nothing deleted from history survives in it.
    m_db->execDML(
        L"create temp table if not exists tempSearch (messageid VARCHAR(64),Peer "
        L"VARCHAR(256),SenderID VARCHAR(256),ReceiverIDS VARCHAR(256),Status INTEGER,Body "
        L"VARCHAR(1000),Extend VARCHAR(1000),Time DATETIME,MessageType INTEGER,Original INTEGER)");
    // The table stays for the life of the connection, so rows left by a call that ended early must
    // go before new ones are copied.
    m_db->execDML(L"delete from temp.tempSearch");
}

// Merges two sources, SMS rows sent by the current user and message rows under that user's own
// peer. They are copied into one temporary table so that a single count, order and limit cover
// both.
void CDBThreadCache::Background_LoadCurrentUserSenderSmsMessage(int mask, int page, int pageSize,
                                                                QueryMessageResult& result) {
    result.pageSize = pageSize;
    result.items.clear();
    if (!m_db || pageSize < 1) {
        result.failed = true;
        return;
    }
    result.page = page;
    try {
        auto trans = m_db->beginTrans();
        PrepareTempSearch();
        // Ends in "from ", so each use adds its table and condition. The literal 0 fills Original.
        const wchar_t* copy =
            L"insert into temp.tempSearch(messageid,Peer,SenderID,ReceiverIDS,Status,Body,Extend,"
            L"Time,MessageType,Original) select messageid,Peer,SenderID,ReceiverIDS,Status,Body,"
            L"Extend,Time,MessageType,0 from ";
        // The sender text must end with the id in angle brackets. The "<" in the pattern keeps out
        // longer ids that merely end in the same characters, and the escape lets wildcard
        // characters in the id be matched literally.
        m_db->execDML(std::wstring(copy) +
                          L"smsmessage where messagetype = messagetype & ? and SenderID like ? "
                          L"escape '/'" +
                          kReadableRow + L" group by messageid",
                      qzDbBinder(mask, L"%<" + LikeEscape(IdentityIdText(m_currentUser)) + L">"));
        m_db->execDML(std::wstring(copy) +
                          L"message where peer = ? and messagetype = messagetype & ?" +
                          kReadableRow,
                      qzDbBinder(m_currentUser, mask));
        // Counted after both copies and by distinct id, matching the grouped read below, so an id
        // found in both sources counts once.
        const int total =
            CountOf(m_db, L"select count(distinct messageid) from temp.tempSearch", qzDbBinder());
        result.total = total;
        const int64_t pages = total / pageSize + (total % pageSize > 0 ? 1 : 0);
        result.pages = static_cast<int>(pages);
        // Page 0, a negative page, or one not completely filled leads to the last page. With 25
        // rows at 10 a page, page 2 stays (20 <= 25), while 3 and 7 both become 3. The 64-bit type
        // keeps the product from overflowing for a large page number.
        int64_t read = page;
        if (read <= 0 || read * pageSize > total) read = pages;
        // The page actually read is the one reported.
        result.page = static_cast<int>(read);
        // With no rows there are no pages, read is 0 and the query is skipped; the offset would
        // otherwise be negative.
        if (read > 0) {
            // Page 1 starts at offset 0 and page 2 at 10 for a size of 10. The order is newest
            // first and the items are not reversed, so page 1 holds the newest messages, unlike
            // the loads that return ascending order.
            const int offset = static_cast<int>((read - 1) * pageSize);
            if (!Background_ParseMessage(false,
                                         L"select * from temp.tempsearch group by messageid "
                                         L"order by time desc limit ?,? ",
                                         qzDbBinder(offset, pageSize), result.items)) {
                result.items.clear();
                result.failed = true;
            }
        }
        // Reached after a failed parse too, so the copied bodies do not wait in the table for the
        // next call.
        m_db->execDML(L"delete from temp.tempSearch");
        trans->End();
    } catch (const qzdb_error&) {
        result.items.clear();
        result.failed = true;
    }
}

// Reads player records of types 8 and 6 as groups and sets groupFlag for type 6. Entries are
// appended to what the caller passes in.
bool CDBThreadCache::Background_LoadGroupInfo(std::vector<_GroupArg>& groups) {
    if (!m_db) return false;
    try {
        for (data_iterator it = m_db->execQuery(
                 L"select uri,name,type from player where type = ? or type = ? ", qzDbBinder(8, 6));
             it != data_iterator(); ++it) {
            _GroupArg g;
            int type = 0;
            it.getField(0, g.id);
            it.getField(1, g.name);
            it.getField(2, type);
            g.groupFlag = type == 6;
            groups.push_back(g);
        }
        return true;
    } catch (const qzdb_error&) {
        // Empties the whole vector, including entries it held before the call, so a failure leaves
        // no partial list.
        groups.clear();
        return false;
    }
}

// Lists contacts from latest, the table that contact deletion and clearing all history also remove
// rows from, so contacts deleted there no longer appear here.
bool CDBThreadCache::Background_LoadContactInfo(std::vector<ParticipantPtr>& contacts) {
    if (!m_db) return false;
    try {
        for (data_iterator it = m_db->execQuery(L"select uri,name,type,TalvexNum from latest");
             it != data_iterator(); ++it) {
            auto p = std::make_shared<_Participant>();
            it.getField(0, p->id);
            it.getField(1, p->name);
            it.getField(2, p->type);
            it.getField(3, p->number);
            contacts.push_back(p);
        }
        return true;
    } catch (const qzdb_error&) {
        // As with groups, a failure also drops entries that were in the vector before the call.
        contacts.clear();
        return false;
    }
}

}  // namespace qhistroy
