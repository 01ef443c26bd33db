// Keyword searches over the history file.
#include <algorithm>
#include <tuple>
#include <utility>

#include "qhlib/DBThreadCache.h"
#include "qhlib/DBThreadCachePaged.h"
#include "qhlib/HistoryCommon.h"

namespace qhistroy {

using qzsys::qzsqlite3::data_iterator;
using qzsys::qzsqlite3::qzdb_error;
using qzsys::qzsqlite3::qzDbBinder;

namespace {
constexpr int kContactSearchMask = 0x7FFF0CFF;
constexpr int kCategoryMask = 0x103F0;
constexpr int kKindSystem = 0x10000;
constexpr int kKindGroupEventEntry = 0x1000;
const wchar_t kDateFilter[] = L" and (date > ?) ";

// f(args..., with date inserted before the last one).
template <class Tuple, class F, size_t... I>
void InsertBeforeLast(const Tuple& t, const std::wstring& date, F f, std::index_sequence<I...>) {
    f(std::get<I>(t)..., date, std::get<sizeof...(I)>(t));
}
}  // namespace

std::wstring CDBThreadCache::ParseSearchString(const std::wstring& keyword) {
    std::wstring text = keyword;
    wcs_replace(text, L"/", L"//");
    wcs_replace(text, L"%", L"/%");
    wcs_replace(text, L"_", L"/_");
    return L"%" + text + L"%";
}

void CDBThreadCache::FillTempPlayer(const std::vector<std::wstring>& ids) {
    // A temporary table of the connection, never part of the user's file.
    m_db->execDML(L"create temp table if not exists tempPlayer(tempuri varchar(256))");
    m_db->execDML(L"delete from temp.tempplayer");
    for (const auto& id : ids)
        m_db->execDML(L"insert into temp.tempPlayer(tempuri) values(?)", qzDbBinder(id));
}

// Statements are written as "<head>" + [date] + "<tail>"; the date, when
// given, is bound just before the last argument.
template <class Result, class Parse, class... Args>
void CDBThreadCache::DatedLoad(const std::wstring& count, const std::wstring& rows,
                               const std::wstring& date, int page, int pageSize, Result& result,
                               Parse parse, const Args&... args) {
    auto with = [&](const std::wstring& text) {
        const size_t at = text.find(L"[date]");
        return text.substr(0, at) + (date.empty() ? L" " : kDateFilter) + text.substr(at + 6);
    };
    auto call = [&](const auto&... bound) {
        PagedLoad(with(count), with(rows), page, pageSize, result, parse, bound...);
    };
    if (date.empty())
        call(args...);
    else
        InsertBeforeLast(std::tuple<const Args&...>(args...), date, call,
                         std::make_index_sequence<sizeof...(Args) - 1>{});
}

#define QH_MAIN_PARSE                                                                  \
    [this](const std::wstring& s, const qzDbBinder& b, std::vector<MessagePtr>& out) { \
        return Background_ParseMessage(false, s, b, out);                              \
    }

void CDBThreadCache::InnerSearchContactMessages(const std::wstring& peer, int mask,
                                                const std::wstring& pattern, int page, int pageSize,
                                                const std::wstring& date,
                                                QueryMessageResult& result) {
    DatedLoad(
        L"select count(*) from message where (peer = ?) and (messageType = messageType & ?) "
        L"[date] and (body like ? escape '/') ",
        L"select * from message where (peer = ?) and (messageType = messageType & ?) [date] "
        L"and (body like ? escape '/')",
        date, page, pageSize, result, QH_MAIN_PARSE, peer, mask, pattern);
}

void CDBThreadCache::Background_SearchContactMessages(const std::vector<std::wstring>& peers,
                                                      const std::wstring& keyword, int page,
                                                      int pageSize, const std::wstring& date,
                                                      QueryMessageResult& result) {
    result = QueryMessageResult{};
    if (peers.empty() || !m_db) return;
    const std::wstring pattern = ParseSearchString(keyword);
    try {
        auto trans = m_db->beginTrans();
        if (peers.size() == 1) {
            InnerSearchContactMessages(peers.front(), kContactSearchMask, pattern, page, pageSize,
                                       date, result);
        } else {
            FillTempPlayer(peers);
            DatedLoad(
                L"select count(*) from message where peer in temp.tempplayer [date] and "
                L"messageType = messageType & ? and ( body like ? escape '/')",
                L"select * from message where peer in temp.tempplayer [date] and "
                L"messageType = messageType & ? and ( body like ? escape '/')",
                date, page, pageSize, result, QH_MAIN_PARSE, kContactSearchMask, pattern);
        }
        trans->End();
    } catch (const qzdb_error&) {
        result.items.clear();
        result.failed = true;
    }
}

void CDBThreadCache::Background_SearchGroupMessage(const std::vector<std::wstring>& groups,
                                                   const std::wstring& keyword, int page,
                                                   int pageSize, const std::wstring& date,
                                                   QueryMessageResult& result) {
    result = QueryMessageResult{};
    if (groups.empty() || !m_db) return;
    const std::wstring pattern = ParseSearchString(keyword);
    try {
        if (groups.size() == 1) {
            DatedLoad(
                L"select count(*) from groupmessage where receiveruri = ? [date] and (body "
                L"like ? escape '/') ",
                L"select * from groupmessage where receiveruri = ? [date] and (body like ? "
                L"escape '/')",
                date, page, pageSize, result, QH_MAIN_PARSE, groups.front(), pattern);
            return;
        }
        auto trans = m_db->beginTrans();
        FillTempPlayer(groups);
        DatedLoad(
            L"select count(*) from groupmessage where  receiveruri in temp.tempplayer "
            L"[date] and ( body like ? escape '/')",
            L"select * from groupmessage where receiveruri in temp.tempplayer [date] and "
            L"( body like ? escape '/')",
            date, page, pageSize, result, QH_MAIN_PARSE, pattern);
        trans->End();
    } catch (const qzdb_error&) {
        result.items.clear();
        result.failed = true;
    }
}

void CDBThreadCache::Background_SearchCurrentUserMessages(const std::wstring& keyword, int page,
                                                          int pageSize, const std::wstring& date,
                                                          QueryMessageResult& result) {
    DatedLoad(L"select count(*) from message where peer = ? [date] and (body like ? escape '/')",
              L"select * from message where peer = ? [date] and (body like ? escape '/' )", date,
              page, pageSize, result, QH_MAIN_PARSE, m_currentUser, ParseSearchString(keyword));
}

void CDBThreadCache::Background_SearchMessageByType(int mask, const std::wstring& keyword, int page,
                                                    int pageSize, const std::wstring& date,
                                                    QueryMessageResult& result) {
    const std::wstring pattern = ParseSearchString(keyword);
    // Counted per id, read per id: a page holds what the count says.
    auto test = std::wstring(L" ( (body like ? escape '/') or ( messagetype <> ") +
                std::to_wstring(kKindSystem) + L" and extend like ? escape '/') )";
    DatedLoad(
        L"select count(distinct messageid) from message where (messagetype & ? ) [date] "
        L"and" +
            test,
        L"select * from message where (messagetype & ? ) [date] and" + test +
            L" group by messageid",
        date, page, pageSize, result, QH_MAIN_PARSE, mask, pattern, pattern);
}

void CDBThreadCache::Background_SearchGroupEventMessage(const std::wstring& keyword, int page,
                                                        int pageSize, const std::wstring& date,
                                                        QueryGroupEventResult& result) {
    DatedLoad(
        L"select count(*) from GroupEvent where 1 [date] and (body like ? escape '/')",
        L"select * from GroupEvent where 1 [date] and (body like ? escape '/') ", date, page,
        pageSize, result,
        [this](const std::wstring& s, const qzDbBinder& b, std::vector<GroupEventPtr>& out) {
            return Background_ParseGroupEvent(s, b, out);
        },
        ParseSearchString(keyword));
}

void CDBThreadCache::Background_SearchSmsMessage(const std::vector<std::wstring>& peers, int mask,
                                                 const std::wstring& keyword, int page,
                                                 int pageSize, const std::wstring& date,
                                                 QueryMessageResult& result) {
    result = QueryMessageResult{};
    if (!m_db) {
        result.failed = true;
        return;
    }
    const std::wstring scope = peers.empty() ? L"" : L" peer in temp.tempplayer and ";
    try {
        auto trans = m_db->beginTrans();
        FillTempPlayer(peers);
        DatedLoad(
            L"select count(*) from smsmessage where " + scope +
                L"(messagetype = messagetype & ? ) [date] and ( body like ? escape '/')",
            L"select * from smsmessage where " + scope +
                L"(messagetype = messagetype & ? ) [date] and ( body like ? escape '/')",
            date, page, pageSize, result,
            [this](const std::wstring& s, const qzDbBinder& b, std::vector<MessagePtr>& out) {
                return Background_ParseSmsMessage(s, b, out);
            },
            mask, ParseSearchString(keyword));
        trans->End();
    } catch (const qzdb_error&) {
        result.items.clear();
        result.failed = true;
    }
}

void CDBThreadCache::Background_SearchCategoryHistoryMessage(const std::wstring& keyword, int page,
                                                             int pageSize, const std::wstring& date,
                                                             QueryMessageResult& result) {
    result = QueryMessageResult{};
    result.pageSize = pageSize;
    if (!m_db || pageSize < 1) {
        result.failed = true;
        return;
    }
    const std::wstring pattern = ParseSearchString(keyword);
    const std::wstring dated = date.empty() ? L" " : kDateFilter;
    try {
        auto trans = m_db->beginTrans();
        PrepareTempSearch();
        const std::wstring into =
            L"insert into temp.tempSearch(messageid,Peer,SenderID,ReceiverIDS,Status,Body,Extend,"
            L"Time,MessageType,Original) ";
        const std::wstring messages =
            into +
            L"select messageid,Peer,SenderID,ReceiverIDS,Status,Body,Extend,Time,MessageType,0 "
            L"from message where (messagetype = messagetype & ? ) and messagetype <> 0" +
            dated + L"and  (body like ? escape '/')";
        // Events keep their own layout by position; the full time (not only
        // the day) goes to the Time column, so they sort among the messages.
        const std::wstring events =
            into +
            L"select messageid,groupid,senderid,receiverid,body,extend,time,time,messagetype,1 "
            L"from groupevent where  (body like ? escape '/')" +
            dated;
        if (date.empty()) {
            m_db->execDML(messages, qzDbBinder(kCategoryMask, pattern));
            m_db->execDML(events, qzDbBinder(pattern));
        } else {
            m_db->execDML(messages, qzDbBinder(kCategoryMask, date, pattern));
            m_db->execDML(events, qzDbBinder(pattern, date));
        }
        int total = 0;
        {
            data_iterator it = m_db->execQuery(L"select count(*) from temp.tempSearch");
            if (it != data_iterator()) it.getField(0, total);
        }
        QueryHelp help = Getqueryhelp(page, pageSize, total);
        result.total = total;
        result.page = help.page;
        result.pages = help.pages;
        if (help.count > 0) {
            std::wstring sql = std::wstring(L"select * from temp.tempSearch order by time ") +
                               (help.reverse ? L"desc limit ?,? " : L"asc limit ?,? ");
            for (data_iterator it = m_db->execQuery(sql, qzDbBinder(help.offset, help.count));
                 it != data_iterator(); ++it) {
                int original = -1;
                it.getField(9, original);
                if (original == 1) {
                    auto e = std::make_shared<_GroupEvent>();
                    if (!InnerParseGroupEvent(m_db, it, e)) continue;
                    e->status = e->kind;
                    e->kind = kKindGroupEventEntry;
                    result.items.push_back(e);
                } else if (original == 0) {
                    auto m = std::make_shared<_Message>();
                    if (InnerParseMessage(m_db, it, m)) result.items.push_back(m);
                }
            }
            if (help.reverse) std::reverse(result.items.begin(), result.items.end());
        }
        m_db->execDML(L"delete from temp.tempSearch");
        trans->End();
    } catch (const qzdb_error&) {
        result.items.clear();
        result.failed = true;
    }
}

}  // namespace qhistroy
