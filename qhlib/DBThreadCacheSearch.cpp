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
// Used in a test that wants all of a type's bits inside the mask, so a type with any other bit,
// such as 0x100 or 0x1000, is left out of contact searches.
constexpr int kContactSearchMask = 0x7FFF0CFF;
constexpr int kCategoryMask = 0x103F0;
constexpr int kKindSystem = 0x10000;
// The kind given to group events in the mixed category result, so a caller can tell them from
// messages.
constexpr int kKindGroupEventEntry = 0x1000;
// Brings its own "and" and outer spaces, so it can be dropped in after a complete condition. The
// comparison is strict: rows dated exactly at the given value are not found.
const wchar_t kDateFilter[] = L" and (date > ?) ";

// A search's FROM text: the table itself, or the table's rows narrowed by the
// keyword index (one more bound value, the match text, which comes first).
struct Narrowed {
    // Empty when the search is not narrowed; WithMatch goes by this to decide whether there is one
    // more value to bind.
    std::wstring match;
    std::wstring from;
    // When narrowed, the star is qualified with the table's name, so only the table's own columns
    // are read from the index source.
    std::wstring star;
};

// Lets the index decide whether the keyword can be narrowed; an empty plan leaves the plain table.
// The statements built on this keep their LIKE test in both cases, so the index only reduces the
// rows that test has to look at.
Narrowed Narrow(CHistorySearchIndex& index, TextTable table, const std::wstring& keyword) {
    Narrowed n;
    n.match = index.Plan(table, keyword);
    const std::wstring name = CHistorySearchIndex::TableName(table);
    n.from = n.match.empty() ? name : CHistorySearchIndex::Source(table);
    n.star = n.match.empty() ? std::wstring(L"*") : name + L".*";
    return n;
}

// f(values...), with the match text first when the search is narrowed.
template <class F, class... A>
void WithMatch(const Narrowed& n, F f, const A&... values) {
    // Parameters are bound by position and the FROM text stands before the WHERE tests, so the
    // match text must lead. f has to accept both argument counts, hence the generic lambdas at the
    // calls.
    if (n.match.empty())
        f(values...);
    else
        f(n.match, values...);
}

// The keyword a pattern was made from, when it holds none of LIKE's own
// characters (only such keywords are narrowed); empty otherwise.
std::wstring KeywordOfPattern(const std::wstring& pattern) {
    // The length test keeps a lone "%" from counting as both the opening and the closing one.
    if (pattern.size() < 2 || pattern.front() != L'%' || pattern.back() != L'%') return {};
    std::wstring inner = pattern.substr(1, pattern.size() - 2);
    // ParseSearchString marks special characters with "/", so text holding one is no longer the
    // keyword as typed. "%abc%" gives "abc"; "%a/_b%" gives an empty keyword.
    if (inner.find_first_of(L"%_/") != std::wstring::npos) return {};
    return inner;
}

// f(args..., with date inserted before the last one).
template <class Tuple, class F, size_t... I>
void InsertBeforeLast(const Tuple& t, const std::wstring& date, F f, std::index_sequence<I...>) {
    f(std::get<I>(t)..., date, std::get<sizeof...(I)>(t));
}
}  // namespace

// Makes a LIKE pattern that finds the keyword anywhere in a text, with "/" as the escape
// character, so each statement using it must say escape '/'. "50%_a" becomes "%50/%/_a%". An empty
// keyword gives "%%", which matches every text that is not null.
std::wstring CDBThreadCache::ParseSearchString(const std::wstring& keyword) {
    std::wstring text = keyword;
    // The slash must be doubled first; done later, it would also double the slashes put before "%"
    // and "_" and undo their escaping.
    wcs_replace(text, L"/", L"//");
    wcs_replace(text, L"%", L"/%");
    wcs_replace(text, L"_", L"/_");
    return L"%" + text + L"%";
}

void CDBThreadCache::FillTempPlayer(const std::vector<std::wstring>& ids) {
    // A temporary table of the connection, never part of the user's file.
    m_db->execDML(L"create temp table if not exists tempPlayer(tempuri varchar(256))");
    // The table outlives the call, so the ids of an earlier search would otherwise widen this one.
    // It must keep its single column, because the searches use it directly as the right side of
    // "in".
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
    // Replaces the first "[date]", six characters long, with the filter or a blank. Both
    // statements must contain the marker, because the position found is used unchecked.
    auto with = [&](const std::wstring& text) {
        const size_t at = text.find(L"[date]");
        return text.substr(0, at) + (date.empty() ? L" " : kDateFilter) + text.substr(at + 6);
    };
    // The same values go to the count and to the rows statement, so both need the same parameters
    // in the same order.
    auto call = [&](const auto&... bound) {
        PagedLoad(with(count), with(rows), page, pageSize, result, parse, bound...);
    };
    // At least one argument is needed, the one the date goes in front of. The tuple holds
    // references only; they stay valid because the call ends within this statement.
    if (date.empty())
        call(args...);
    else
        InsertBeforeLast(std::tuple<const Args&...>(args...), date, call,
                         std::make_index_sequence<sizeof...(Args) - 1>{});
}

// Captures this, so it can be used only inside member functions. The false is where the
// recent-message cache queries pass true.
#define QH_MAIN_PARSE                                                                  \
    [this](const std::wstring& s, const qzDbBinder& b, std::vector<MessagePtr>& out) { \
        return Background_ParseMessage(false, s, b, out);                              \
    }

// Receives the finished pattern, not the keyword, and so recovers the keyword from it for the
// index; one with LIKE characters searches the whole table. It opens no transaction and catches
// nothing: the contact search that calls it does both.
void CDBThreadCache::InnerSearchContactMessages(const std::wstring& peer, int mask,
                                                const std::wstring& pattern, int page, int pageSize,
                                                const std::wstring& date,
                                                QueryMessageResult& result) {
    const Narrowed n = Narrow(m_searchIndex, TextTable::Message, KeywordOfPattern(pattern));
    WithMatch(
        n,
        [&](const auto&... bound) {
            // Fully bound, the order is match text, peer, mask, date, pattern, which is the order
            // of the question marks in the text.
            DatedLoad(L"select count(*) from " + n.from +
                          L" where (peer = ?) and (messageType = messageType & ?) [date] and "
                          L"(body like ? escape '/') " +
                          kReadableRow,
                      L"select " + n.star + L" from " + n.from +
                          L" where (peer = ?) and (messageType = messageType & ?) [date] and "
                          L"(body like ? escape '/')" +
                          kReadableRow,
                      date, page, pageSize, result, QH_MAIN_PARSE, bound...);
        },
        peer, mask, pattern);
}

// One peer is compared directly, several go through the temporary table. An empty list of peers
// gives an empty result that is not marked as failed.
void CDBThreadCache::Background_SearchContactMessages(const std::vector<std::wstring>& peers,
                                                      const std::wstring& keyword, int page,
                                                      int pageSize, const std::wstring& date,
                                                      QueryMessageResult& result) {
    result = QueryMessageResult{};
    if (peers.empty() || !m_db) return;
    const std::wstring pattern = ParseSearchString(keyword);
    try {
        // For a single peer the plan stays empty and is not used, because
        // InnerSearchContactMessages makes its own.
        const Narrowed n =
            peers.size() == 1 ? Narrowed{} : Narrow(m_searchIndex, TextTable::Message, keyword);
        // Filling the temporary table, counting and reading share one transaction, so the total
        // and the page describe the same state of the file.
        auto trans = m_db->beginTrans();
        if (peers.size() == 1) {
            InnerSearchContactMessages(peers.front(), kContactSearchMask, pattern, page, pageSize,
                                       date, result);
        } else {
            FillTempPlayer(peers);
            WithMatch(
                n,
                [&](const auto&... bound) {
                    // The date test stands just before the body test, where
                    // its value is bound.
                    DatedLoad(L"select count(*) from " + n.from +
                                  L" where peer in temp.tempplayer and messageType = "
                                  L"messageType & ? [date] and ( body like ? escape '/')" +
                                  kReadableRow,
                              L"select " + n.star + L" from " + n.from +
                                  L" where peer in temp.tempplayer and messageType = "
                                  L"messageType & ? [date] and ( body like ? escape '/')" +
                                  kReadableRow,
                              date, page, pageSize, result, QH_MAIN_PARSE, bound...);
                },
                kContactSearchMask, pattern);
        }
        trans->End();
    } catch (const qzdb_error&) {
        // Items read before the error are dropped, so a failed result never carries half a page.
        result.items.clear();
        result.failed = true;
    }
}

// Groups are matched on receiveruri and without a type mask, so the bound values are the match
// text if any, the single group if there is just one, the date if given, and the pattern.
void CDBThreadCache::Background_SearchGroupMessage(const std::vector<std::wstring>& groups,
                                                   const std::wstring& keyword, int page,
                                                   int pageSize, const std::wstring& date,
                                                   QueryMessageResult& result) {
    result = QueryMessageResult{};
    if (groups.empty() || !m_db) return;
    const std::wstring pattern = ParseSearchString(keyword);
    try {
        const Narrowed n = Narrow(m_searchIndex, TextTable::Group, keyword);
        if (groups.size() == 1) {
            WithMatch(
                n,
                [&](const auto&... bound) {
                    DatedLoad(L"select count(*) from " + n.from +
                                  L" where receiveruri = ? [date] and (body like ? escape '/') ",
                              L"select " + n.star + L" from " + n.from +
                                  L" where receiveruri = ? [date] and (body like ? escape '/')",
                              date, page, pageSize, result, QH_MAIN_PARSE, bound...);
                },
                groups.front(), pattern);
            // A single group needs neither the temporary table nor the transaction around filling
            // it.
            return;
        }
        auto trans = m_db->beginTrans();
        FillTempPlayer(groups);
        // The groups are in the temporary table, so the pattern is the only fixed value; a date is
        // placed in front of it by DatedLoad.
        WithMatch(
            n,
            [&](const auto&... bound) {
                DatedLoad(L"select count(*) from " + n.from +
                              L" where  receiveruri in temp.tempplayer [date] and ( body like ? "
                              L"escape '/')",
                          L"select " + n.star + L" from " + n.from +
                              L" where receiveruri in temp.tempplayer [date] and ( body like ? "
                              L"escape '/')",
                          date, page, pageSize, result, QH_MAIN_PARSE, bound...);
            },
            pattern);
        trans->End();
    } catch (const qzdb_error&) {
        result.items.clear();
        result.failed = true;
    }
}

// Finds the messages whose peer is the current user. Unlike the contact and group searches it
// neither resets the result nor catches errors itself; both are left to PagedLoad or the caller.
void CDBThreadCache::Background_SearchCurrentUserMessages(const std::wstring& keyword, int page,
                                                          int pageSize, const std::wstring& date,
                                                          QueryMessageResult& result) {
    const Narrowed n = Narrow(m_searchIndex, TextTable::Message, keyword);
    WithMatch(
        n,
        [&](const auto&... bound) {
            DatedLoad(L"select count(*) from " + n.from +
                          L" where peer = ? [date] and (body like ? escape '/')" + kReadableRow,
                      L"select " + n.star + L" from " + n.from +
                          L" where peer = ? [date] and (body like ? escape '/' )" + kReadableRow,
                      date, page, pageSize, result, QH_MAIN_PARSE, bound...);
        },
        m_currentUser, ParseSearchString(keyword));
}

// Here a single common bit is enough, unlike the subset test of the other searches: with mask 6,
// type 3 is found, as 3 & 6 is 2. The keyword may stand in the body or, except for rows of type
// 0x10000, in the extend text.
void CDBThreadCache::Background_SearchMessageByType(int mask, const std::wstring& keyword, int page,
                                                    int pageSize, const std::wstring& date,
                                                    QueryMessageResult& result) {
    const std::wstring pattern = ParseSearchString(keyword);
    // Counted per id, read per id: a page holds what the count says.
    auto test = std::wstring(L" ( (body like ? escape '/') or ( messagetype <> ") +
                std::to_wstring(kKindSystem) + L" and extend like ? escape '/') )" + kReadableRow;
    // The index holds both texts, so it narrows the extend test too.
    const Narrowed n = Narrow(m_searchIndex, TextTable::Message, keyword);
    // The date's value goes between the mask and the two patterns, where its
    // test stands.
    const std::wstring where = L" where (messagetype & ? ) " +
                               std::wstring(date.empty() ? L" " : kDateFilter) + L"and" + test;
    // DatedLoad does not fit, since it puts the date before the last value, which here would be
    // between the two patterns. The filter is already in the text, so PagedLoad is called
    // directly.
    auto load = [&](const auto&... bound) {
        PagedLoad(L"select count(distinct messageid) from " + n.from + where,
                  L"select " + n.star + L" from " + n.from + where + L" group by messageid", page,
                  pageSize, result, QH_MAIN_PARSE, bound...);
    };
    // The pattern is given twice, once for body and once for extend; the date must come right
    // after the mask, as its test does.
    if (date.empty())
        WithMatch(n, load, mask, pattern, pattern);
    else
        WithMatch(n, load, mask, date, pattern, pattern);
}

// The "where 1" gives the date filter, which begins with "and", a condition to follow, so the text
// is valid with and without a date.
void CDBThreadCache::Background_SearchGroupEventMessage(const std::wstring& keyword, int page,
                                                        int pageSize, const std::wstring& date,
                                                        QueryGroupEventResult& result) {
    const Narrowed n = Narrow(m_searchIndex, TextTable::Event, keyword);
    WithMatch(
        n,
        [&](const auto&... bound) {
            DatedLoad(
                L"select count(*) from " + n.from + L" where 1 [date] and (body like ? escape '/')",
                L"select " + n.star + L" from " + n.from +
                    L" where 1 [date] and (body like ? escape '/') ",
                date, page, pageSize, result,
                [this](const std::wstring& s, const qzDbBinder& b,
                       std::vector<GroupEventPtr>& out) {
                    return Background_ParseGroupEvent(s, b, out);
                },
                bound...);
        },
        ParseSearchString(keyword));
}

// An empty list of peers searches the messages of all peers, whereas the contact search returns
// nothing for it. A missing database is reported as failed.
void CDBThreadCache::Background_SearchSmsMessage(const std::vector<std::wstring>& peers, int mask,
                                                 const std::wstring& keyword, int page,
                                                 int pageSize, const std::wstring& date,
                                                 QueryMessageResult& result) {
    result = QueryMessageResult{};
    if (!m_db) {
        result.failed = true;
        return;
    }
    // The scope holds no parameter of its own, so the bound values are the same with and without
    // peers.
    const std::wstring scope = peers.empty() ? L"" : L" peer in temp.tempplayer and ";
    try {
        const Narrowed n = Narrow(m_searchIndex, TextTable::Sms, keyword);
        auto trans = m_db->beginTrans();
        // With no peers this only empties the table, which the statements then do not mention.
        FillTempPlayer(peers);
        WithMatch(
            n,
            [&](const auto&... bound) {
                DatedLoad(
                    L"select count(*) from " + n.from + L" where " + scope +
                        L"(messagetype = messagetype & ? ) [date] and ( body like ? escape "
                        L"'/')" +
                        kReadableRow,
                    L"select " + n.star + L" from " + n.from + L" where " + scope +
                        L"(messagetype = messagetype & ? ) [date] and ( body like ? escape "
                        L"'/')" +
                        kReadableRow,
                    date, page, pageSize, result,
                    [this](const std::wstring& s, const qzDbBinder& b,
                           std::vector<MessagePtr>& out) {
                        // Rows of the Sms table go through their own parser, though the result
                        // type is the same as for other messages.
                        return Background_ParseSmsMessage(s, b, out);
                    },
                    bound...);
            },
            mask, ParseSearchString(keyword));
        trans->End();
    } catch (const qzdb_error&) {
        result.items.clear();
        result.failed = true;
    }
}

// Searches messages and group events together. Matches from both are copied into one temporary
// table, which is then counted and read page by page in time order, so the two kinds are mixed by
// time and share one total. A page size below 1 is refused as failed.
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
        const Narrowed nm = Narrow(m_searchIndex, TextTable::Message, keyword);
        const Narrowed ne = Narrow(m_searchIndex, TextTable::Event, keyword);
        auto trans = m_db->beginTrans();
        // Must come before the inserts, which rely on the temporary table being there.
        PrepareTempSearch();
        const std::wstring into =
            L"insert into temp.tempSearch(messageid,Peer,SenderID,ReceiverIDS,Status,Body,Extend,"
            L"Time,MessageType,Original) ";
        // The last value fills Original, 0 for messages and 1 for events; the read loop chooses
        // the parser by it. Type 0 is shut out separately because it would pass the mask test.
        const std::wstring messages =
            into +
            L"select messageid,Peer,SenderID,ReceiverIDS,Status,Body,Extend,Time,MessageType,0 "
            L"from " +
            nm.from + L" where (messagetype = messagetype & ? ) and messagetype <> 0" + dated +
            L"and  (body like ? escape '/')" + kReadableRow;
        // Events keep their own layout by position; the full time (not only
        // the day) goes to the Time column, so they sort among the messages.
        const std::wstring events =
            into +
            L"select messageid,groupid,senderid,receiverid,body,extend,time,time,messagetype,1 "
            L"from " +
            ne.from + L" where  (body like ? escape '/')" + dated;
        // The returned lambda refers to the statement instead of copying it. That works for
        // messages and events, locals that outlive the calls; a temporary string must not be
        // passed.
        auto run = [this](const std::wstring& sql) {
            return [this, &sql](const auto&... bound) { m_db->execDML(sql, qzDbBinder(bound...)); };
        };
        // The two statements place the date differently: before the body test for messages, after
        // it for events. The values must follow suit, or the date would be used as the pattern and
        // the pattern as the date.
        if (date.empty()) {
            WithMatch(nm, run(messages), kCategoryMask, pattern);
            WithMatch(ne, run(events), pattern);
        } else {
            WithMatch(nm, run(messages), kCategoryMask, date, pattern);
            WithMatch(ne, run(events), pattern, date);
        }
        int total = 0;
        {
            // The inner block ends the count's iterator before the table is queried again.
            data_iterator it = m_db->execQuery(L"select count(*) from temp.tempSearch");
            if (it != data_iterator()) it.getField(0, total);
        }
        // The page in the result is the one worked out here from the total, which need not be the
        // one asked for.
        QueryHelp help = Getqueryhelp(page, pageSize, total);
        result.total = total;
        result.page = help.page;
        result.pages = help.pages;
        if (help.count > 0) {
            // When help.reverse is set, the page is read from the newest end and turned round
            // after the loop, so items come out oldest first either way. With offset 0 and count
            // 10 this reads the ten newest rows.
            std::wstring sql = std::wstring(L"select * from temp.tempSearch order by time ") +
                               (help.reverse ? L"desc limit ?,? " : L"asc limit ?,? ");
            for (data_iterator it = m_db->execQuery(sql, qzDbBinder(help.offset, help.count));
                 it != data_iterator(); ++it) {
                // Field 9 counts from zero: the tenth column, Original in the insert list.
                // Starting at -1 makes a row whose marker is not read match neither branch.
                int original = -1;
                it.getField(9, original);
                if (original == 1) {
                    auto e = std::make_shared<_GroupEvent>();
                    // A row that does not parse is skipped, for events and messages alike, so a
                    // page can hold fewer items than its count while the total still includes
                    // them.
                    if (!InnerParseGroupEvent(m_db, it, e)) continue;
                    // The event's own kind moves to status before kind is overwritten; in the
                    // other order it would be lost.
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
        // The copied rows are needed for this page only; the next call collects its matches anew.
        m_db->execDML(L"delete from temp.tempSearch");
        trans->End();
    } catch (const qzdb_error&) {
        result.items.clear();
        result.failed = true;
    }
}

}  // namespace qhistroy
