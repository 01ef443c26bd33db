// Days with messages, the most recent peers and kinds, and the page around
// one message.
#include <algorithm>
#include <cwchar>

#include "qhlib/DBThreadCache.h"
#include "qhlib/HistoryCommon.h"

namespace qhistroy {

using qzsys::qzsqlite3::data_iterator;
using qzsys::qzsqlite3::qzDb;
using qzsys::qzsqlite3::qzdb_error;
using qzsys::qzsqlite3::qzDbBinder;
using DbPtr = std::shared_ptr<qzDb>;

namespace {

// Compared with the kind of the message found, to decide whether its page is counted and read in
// groupmessage or in message.
constexpr int kKindGroupMessage = 0xF000;

// Keeps only the calendar day of a stored time text; the time of day is dropped.
_QhSimpleDate DateOf(const std::wstring& text) {
    _QhSimpleDateTime t = FromStrTime(text);
    return _QhSimpleDate{t.year, t.month, t.day};
}

// Gives 0 when the statement returns no row. Database errors pass through, so callers run it
// inside their own try block.
int CountOf(const DbPtr& db, const std::wstring& sql, const qzDbBinder& binder) {
    int total = 0;
    data_iterator it = db->execQuery(sql, binder);
    if (it != data_iterator()) it.getField(0, total);
    return total;
}

// Gives an empty string when no row matches, so callers can test for "nothing there" without a
// second query. Database errors pass through.
std::wstring TextOf(const DbPtr& db, const std::wstring& sql, const qzDbBinder& binder) {
    data_iterator it = db->execQuery(sql, binder);
    return it != data_iterator() ? it.getField(0) : std::wstring();
}

// A text shorter than the prefix is no match: compare() cuts the range at the end of the text, and
// position 0 is valid even for an empty one.
bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// Each day's entry names the newest message of the day: with max() SQLite
// takes the bare columns from that row, so the choice is defined.
std::wstring Days(const std::wstring& inner) {
    // The inner select has to provide columns named time, messageid and date.
    // Background_ParseMessageDates reads the result by position, time first and id second, so the
    // column order here must stay.
    return L"select max(time),messageid from (" + inner + L") group by date order by date";
}

// Which page holds a message that has `later` newer rows of `total`.
int PageHolding(int total, int later, int pageSize) {
    // Pages are counted back from the newest row, so page 1 is the oldest and may be the short
    // one. With 45 rows and a page size of 20 there are 3 pages: 0 to 19 newer rows give page 3,
    // 25 give 3 - 1 = 2, and 44 give 3 - 2 = 1. The size must be at least 1, and later must stay
    // below total for the result to be a real page.
    const int pages = total / pageSize + (total % pageSize > 0 ? 1 : 0);
    return pages - later / pageSize;
}

}  // namespace

// ---- date lists ----

bool CDBThreadCache::Background_ParseMessageDates(const std::wstring& statement,
                                                  const qzDbBinder& binder, const std::wstring& key,
                                                  DateList& out) {
    // Without an open file the list is left as it was and the call reports failure.
    if (!m_db) return false;
    try {
        // Entries are appended in the order of the statement, and each carries the same key, which
        // names the conversation or category the days belong to.
        for (data_iterator it = m_db->execQuery(statement, binder); it != data_iterator(); ++it)
            out.push_back(DayEntry{DateOf(it.getField(0)), it.getField(1), key});
        return true;
    } catch (const qzdb_error&) {
        // Drops the days read before the error, and also anything the caller already had in the
        // list, so a cut-off list is never taken for a full one.
        out.clear();
        return false;
    }
}

bool CDBThreadCache::Background_QueryContactMessageDates(const std::wstring& peer, DateList& out) {
    return Background_ParseMessageDates(
        Days(L"select time,messageid,date from message where peer = ?"), qzDbBinder(peer), peer,
        out);
}

// Group messages are found by their receiver column, since here the group takes the place the peer
// has in the message table.
bool CDBThreadCache::Background_QueryGroupMessageDates(const std::wstring& groupId, DateList& out) {
    return Background_ParseMessageDates(
        Days(L"select time,messageid,date from groupmessage where receiveruri = ?"),
        qzDbBinder(groupId), groupId, out);
}

// Reads the message table, not smsmessage: these are the days of rows whose peer is the current
// user. The entries are therefore keyed with the plain user id, without an "sms+" prefix.
bool CDBThreadCache::Background_QuerySelfSmsMessageDates(DateList& out) {
    return Background_QueryContactMessageDates(m_currentUser, out);
}

// The test keeps a kind only if it has no bit outside the mask. With mask 0xF00, kind 0x300 stays
// because 0x300 & 0xF00 is 0x300, while 0x310 is dropped because the result differs. Kind 0 would
// pass with any mask, hence the extra condition. BeginQueryMessageContext also treats the key
// "type" specially, as a request to page by kind.
bool CDBThreadCache::Background_QueryTypeMessageDates(int mask, DateList& out) {
    // Kind 0 belongs to none of the categories a mask names here.
    return Background_ParseMessageDates(
        Days(L"select time,messageid,date from message where (messagetype = messagetype & ?) "
             L"and messagetype <> 0"),
        qzDbBinder(mask), mask == 0x10000 ? L"0" : L"type", out);
}

// The "sms+" put before the peer in the key is the form BeginSmsHistoryMessageContext demands and
// strips again. Kind 0 is not excluded here, so such rows count under any mask.
bool CDBThreadCache::Background_QuerySmsHistoryMessageDates(const std::wstring& peer, int mask,
                                                            DateList& out) {
    return Background_ParseMessageDates(
        Days(L"select time,messageid,date from smsmessage where peer = ? and ( messagetype = "
             L"messagetype & ? )"),
        qzDbBinder(peer, mask), L"sms+" + peer, out);
}

// Has its own loop because the key differs per row: it comes from the group stored with the day's
// newest event, not from an argument.
bool CDBThreadCache::Background_QueryGroupEventDates(DateList& out) {
    if (!m_db) return false;
    try {
        for (data_iterator it = m_db->execQuery(
                 L"select max(time),messageid,groupid from groupevent group by date order by date");
             it != data_iterator(); ++it) {
            std::vector<std::pair<std::wstring, std::wstring>> group;
            // That one row stands for the whole day, so a day whose newest event has no readable
            // group gets no entry. The empty check also protects the access to group[0] below.
            if (!ParseIdentify(it.getField(2), group) || group.empty()) continue;
            out.push_back(
                DayEntry{DateOf(it.getField(0)), it.getField(1), L"ge+" + group[0].second});
        }
        return true;
    } catch (const qzdb_error&) {
        out.clear();
        return false;
    }
}

// ---- recent lists ----

namespace {
// Columns are read by position: id, name, type, then the number if withNumber is set, and the time
// at timeColumn. A change to a caller's select list must be matched in these two arguments.
bool RecentPeers(const DbPtr& db, const std::wstring& sql, const qzDbBinder& binder,
                 bool withNumber, int timeColumn, RecentPeerList& out) {
    if (!db) return false;
    try {
        for (data_iterator it = db->execQuery(sql, binder); it != data_iterator(); ++it) {
            std::wstring time = it.getField(timeColumn);
            // A row without a time cannot be placed in a list of recent peers. The SQL limit has
            // already been applied by then, so the list may hold fewer entries than asked for.
            if (time.empty()) continue;
            auto p = std::make_shared<_Participant>();
            it.getField(0, p->id);
            it.getField(1, p->name);
            it.getField(2, p->type);
            if (withNumber) it.getField(3, p->number);
            out.emplace_back(p, FromStrTime(time));
        }
        return true;
    } catch (const qzdb_error&) {
        out.clear();
        return false;
    }
}

// Unlike RecentPeers, this neither checks for a missing database nor catches errors; both callers
// do that and clear the list.
bool RecentTimes(const DbPtr& db, const std::wstring& sql, RecentTimeList& out) {
    for (data_iterator it = db->execQuery(sql); it != data_iterator(); ++it) {
        int kind = 0;
        it.getField(0, kind);
        out.emplace_back(kind, FromStrTime(it.getField(1)));
    }
    return true;
}

// SQLite takes a negative limit as no limit at all. A plain cast would typically turn 0xFFFFFFFF
// into -1, so larger values are cut to the greatest int.
int Limit(unsigned limit) { return limit > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(limit); }
}  // namespace

bool CDBThreadCache::Background_QueryRecentlyContactInfo(unsigned limit, RecentPeerList& out) {
    return RecentPeers(m_db,
                       L"select uri,name,type,talvexnum,latest from latest order by latest desc "
                       L"limit 0,?",
                       qzDbBinder(Limit(limit)), true, 4, out);
}

// The bare time in "order by" is that of each group's newest row, because SQLite takes bare
// columns from the row that max() picked. Adding another aggregate to the select could undo that.
// Groups without a matching Player row do not appear.
bool CDBThreadCache::Background_QueryRecentlyGroupInfo(unsigned limit, RecentPeerList& out) {
    return RecentPeers(m_db,
                       L"select player.uri,player.name,type, max(time) from player,groupmessage "
                       L"where receiveruri = player.uri and (player.type = ? or player.type = ?) "
                       L"group by uri order by time desc limit 0,?",
                       qzDbBinder(8, 6, Limit(limit)), false, 3, out);
}

// The time is expected at position 4, which holds only while player.* yields exactly four columns
// in the order id, name, type, number. A column added to Player would shift it.
bool CDBThreadCache::Background_QueryRecentlySmsContactInfo(unsigned limit, int mask,
                                                            unsigned char type,
                                                            RecentPeerList& out) {
    return RecentPeers(m_db,
                       L"select player.*,max(time) from player,smsmessage where peer = uri and "
                       L"type = ? and MessageType = MessageType & ? group by uri order by time "
                       L"desc limit 0,?",
                       qzDbBinder(static_cast<int>(type), mask, Limit(limit)), true, 4, out);
}

bool CDBThreadCache::Background_QueryRecentlyCategorytimeInfo(RecentTimeList& out) {
    if (!m_db) return false;
    try {
        // The return value can be ignored, as a failure arrives as an exception and is handled
        // below.
        RecentTimes(m_db,
                    L"select messagetype,max(time) from message group by messagetype order by "
                    L"time desc",
                    out);
        std::wstring events = TextOf(m_db, L"select max(time) from groupevent", qzDbBinder());
        // Group events live in their own table, so their newest time is added by hand under kind
        // 0x1000. It goes last whatever its time, so the list as a whole is not sorted by time.
        if (!events.empty()) out.emplace_back(0x1000, FromStrTime(events));
        return true;
    } catch (const qzdb_error&) {
        out.clear();
        return false;
    }
}

bool CDBThreadCache::Background_QueryRecentlySmstimeInfo(RecentTimeList& out) {
    if (!m_db) return false;
    try {
        return RecentTimes(m_db,
                           L"select messagetype,max(time) from smsmessage group by messagetype "
                           L"order by time desc",
                           out);
    } catch (const qzdb_error&) {
        out.clear();
        return false;
    }
}

// ---- contexts ----

namespace {
// Reads the page of `total` rows that holds a message with `later` newer rows.
template <class Result, class Parse, class... Args>
bool ReadContextPage(Result& result, int total, int later, int pageSize, const std::wstring& rows,
                     Parse parse, const Args&... args) {
    // The caller's statement must end in "order by time " because the direction and limit are
    // appended to it, and its own parameters must come first in args, before offset and count.
    // Page numbers are filled in even when there are no rows to read.
    const int page = PageHolding(total, later, pageSize);
    QueryHelp help = Getqueryhelp(page, pageSize, total);
    result.page = page;
    result.pages = help.pages;
    result.pageSize = pageSize;
    if (help.count <= 0) return true;
    // With two values SQLite's limit takes the offset first and then the count, which is the order
    // they are bound in.
    std::wstring sql = rows + (help.reverse ? L"desc limit ?,? " : L"asc limit ?,? ");
    if (!parse(sql, qzDbBinder(args..., help.offset, help.count), result.items)) return false;
    // Rows read newest first are turned round, so the items come out oldest first whichever
    // direction was used.
    if (help.reverse) std::reverse(result.items.begin(), result.items.end());
    return true;
}
}  // namespace

void CDBThreadCache::BeginQueryGroupEventContext(const std::wstring& id, const std::wstring&,
                                                 int pageSize, QueryGroupEventResult& result) {
    if (!m_db || pageSize < 1) return;
    try {
        const int total = CountOf(m_db, L"select count(*) from groupevent", qzDbBinder());
        result.total = total;
        const std::wstring time =
            TextOf(m_db, L"select time from groupevent where messageid = ?", qzDbBinder(id));
        // The strict comparison leaves the event itself out: the newest one has 0 later rows and
        // lands on the last page.
        const int later =
            CountOf(m_db, L"select count(*) from groupevent where time > ?", qzDbBinder(time));
        if (!ReadContextPage(result, total, later, pageSize,
                             L"select * from groupevent order by time ",
                             [this](const std::wstring& s, const qzDbBinder& b,
                                    std::vector<GroupEventPtr>& out) {
                                 return Background_ParseGroupEvent(s, b, out);
                             })) {
            // The parser keeps the rows it built before an error, so they have to be removed here
            // to leave a failed result empty.
            result.items.clear();
            result.failed = true;
        }
    } catch (const qzdb_error&) {
        result.items.clear();
        result.failed = true;
    }
}

void CDBThreadCache::BeginSmsHistoryMessageContext(const std::wstring& id, const std::wstring& peer,
                                                   int pageSize, QueryMessageResult& result) {
    // A peer without the "sms+" prefix leaves the result untouched and does not mark it as failed.
    // The prefix is four characters long, hence substr(4) below.
    if (!m_db || pageSize < 1 || !StartsWith(peer, L"sms+")) return;
    const std::wstring stored = peer.substr(4);
    try {
        data_iterator k =
            m_db->execQuery(L"select MessageType from smsmessage where messageid = ? and peer = ?",
                            qzDbBinder(id, stored));
        // An id unknown for this peer is not an error either; the result simply stays as it was
        // passed in.
        if (k == data_iterator()) return;
        int kind = 0;
        k.getField(0, kind);
        // Lets go of the row cursor before further statements run; the kind has already been
        // copied out.
        k = data_iterator();
        // The context covers only messages of exactly the same kind with this peer. This count,
        // the count of later rows and the row read must share the same conditions, or the computed
        // page would no longer hold the message.
        const int total =
            CountOf(m_db,
                    L"select count(*) from smsmessage where peer = ? and MessageType = ?" +
                        std::wstring(kReadableRow),
                    qzDbBinder(stored, kind));
        const std::wstring time =
            TextOf(m_db, L"select time from smsmessage where messageid = ? and peer = ?",
                   qzDbBinder(id, stored));
        const int later = CountOf(
            m_db,
            L"select count(*) from smsmessage where peer = ? and time > ? and MessageType = ?" +
                std::wstring(kReadableRow),
            qzDbBinder(stored, time, kind));
        if (!ReadContextPage(
                result, total, later, pageSize,
                L"select * from smsmessage where peer = ? and MessageType = ?" +
                    std::wstring(kReadableRow) + L" order by time ",
                [this](const std::wstring& s, const qzDbBinder& b, std::vector<MessagePtr>& out) {
                    return Background_ParseSmsMessage(s, b, out);
                },
                stored, kind)) {
            result.items.clear();
            result.failed = true;
        }
    } catch (const qzdb_error&) {
        result.items.clear();
        result.failed = true;
    }
}

void CDBThreadCache::BeginQueryMessageContext(const std::wstring& id, const std::wstring& peer,
                                              int pageSize, QueryMessageResult& result) {
    if (!m_db || pageSize < 1) return;
    // "mms+" is only a marker on the caller's side; the tables are searched for the bare peer.
    const std::wstring p = StartsWith(peer, L"mms+") ? peer.substr(4) : peer;
    auto main = [this](const std::wstring& s, const qzDbBinder& b, std::vector<MessagePtr>& out) {
        return Background_ParseMessage(false, s, b, out);
    };
    try {
        // One transaction around the lookup, the counts and the page read makes them all see the
        // same state of the file, so the page number fits the rows read.
        auto trans = m_db->beginTrans();
        std::vector<MessagePtr> found;
        std::wstring conversation;
        // An empty peer or the word "type" names no conversation, so the message is then searched
        // by id alone. In both cases the message table is tried first, and groupmessage only when
        // that finds nothing.
        const bool byPeer = !p.empty() && p != L"type";
        if (byPeer) {
            main(L"select * from message where peer = ? and messageid = ?", qzDbBinder(p, id),
                 found);
            if (found.empty())
                main(L"select * from groupmessage where receiveruri = ? and messageid = ?",
                     qzDbBinder(p, id), found);
            conversation = p;
        } else {
            main(L"select * from message where messageid = ?", qzDbBinder(id), found);
            if (found.empty())
                main(L"select * from groupmessage where messageid = ?", qzDbBinder(id), found);
        }
        if (found.empty()) return;
        const MessagePtr& m = found.front();
        if (!byPeer) {
            conversation = m->sender->id;
            // For a message the user sent, and for a group message, the conversation is the first
            // receiver; otherwise it is the sender. So a message from the user to B and one from B
            // to the user both lead to B. Without receivers the sender remains. This matters for
            // an empty peer only, since the "type" branch pages by kind.
            const bool own = m->sender->type == HISTORY_PARTICIPANT_USER ||
                             m->kind == kKindGroupMessage || m->sender->id == m_currentUser;
            if (own && !m->receivers.empty()) conversation = m->receivers.front()->id;
        }
        // The time is compared with the Time column as text, so it has to be formatted back into
        // the form that is stored.
        const std::wstring time = FormatTimeText(m->time);
        bool ok = true;
        if (p == L"type") {
            const int k = m->kind;
            // Picks the group of kinds to page through, by testing which mask covers all bits of
            // this kind: 0x200 gives 0xF00, 0x20 gives 0xF0, and whatever fits neither gives
            // 0x8000. Kind 0 has no bits and so falls to 0xF00.
            const int cls = (k & ~0xF00) == 0 ? 0xF00 : (k & ~0xF0) == 0 ? 0xF0 : 0x8000;
            const int total =
                CountOf(m_db,
                        L"select count(*) from message where messagetype = messagetype & ?" +
                            std::wstring(kReadableRow),
                        qzDbBinder(cls));
            const int later = CountOf(m_db,
                                      L"select count(*) from message where messagetype = "
                                      L"messagetype & ? and Time > ?" +
                                          std::wstring(kReadableRow),
                                      qzDbBinder(cls, time));
            ok = ReadContextPage(result, total, later, pageSize,
                                 L"select * from message where messagetype = messagetype & ?" +
                                     std::wstring(kReadableRow) + L" order by time ",
                                 main, cls);
        } else if (m->kind == kKindGroupMessage) {
            const int total =
                CountOf(m_db, L"select count(*) from groupmessage where receiveruri = ?",
                        qzDbBinder(conversation));
            const int later = CountOf(
                m_db, L"select count(*) from groupmessage where receiveruri = ? and Time > ?",
                qzDbBinder(conversation, time));
            ok = ReadContextPage(result, total, later, pageSize,
                                 L"select * from groupmessage where receiveruri = ? order by time ",
                                 main, conversation);
        } else {
            // The same id can occur in several rows of one peer, so ids are counted, not rows:
            // three rows of which two share an id count as 2. The count of later messages and the
            // grouped read below follow the same rule, which keeps offsets and pages in step.
            const int total =
                CountOf(m_db,
                        L"select count( distinct messageid ) from message where peer = ?" +
                            std::wstring(kReadableRow),
                        qzDbBinder(conversation));
            const int later = CountOf(
                m_db,
                L"select count(distinct messageid) from message where peer = ? and Time > ?" +
                    std::wstring(kReadableRow),
                qzDbBinder(conversation, time));
            // One row per id, as counted.
            ok = ReadContextPage(result, total, later, pageSize,
                                 L"select * from message where peer = ?" +
                                     std::wstring(kReadableRow) +
                                     L" group by messageid order by time ",
                                 main, conversation);
        }
        // Reached when the page read stopped early; the page numbers already set stay in the
        // result, only the items are dropped.
        if (!ok) {
            result.items.clear();
            result.failed = true;
        }
        trans->End();
    } catch (const qzdb_error&) {
        result.items.clear();
        result.failed = true;
    }
}

}  // namespace qhistroy
