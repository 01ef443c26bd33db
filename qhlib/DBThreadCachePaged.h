// The standard paged load, shared by the reading and searching source files.
// Internal to the store; include only from its source files.
#pragma once

#include <algorithm>

#include "qhlib/DBThreadCache.h"
#include "qhlib/HistoryCommon.h"

namespace qhistroy {

namespace paged_detail {
// Takes the first column of the first row; a query without rows counts as 0.
inline int CountOf(const std::shared_ptr<qzsys::qzsqlite3::qzDb>& db, const std::wstring& sql,
                   const qzsys::qzsqlite3::qzDbBinder& binder) {
    int total = 0;
    qzsys::qzsqlite3::data_iterator it = db->execQuery(sql, binder);
    if (it != qzsys::qzsqlite3::data_iterator()) it.getField(0, total);
    return total;
}
}  // namespace paged_detail

// The same args are bound to both statements, so countSql and rowSql need the same placeholders in
// the same order. Their conditions must also agree, or the page numbers will not fit the rows.
template <class Result, class Parse, class... Args>
void CDBThreadCache::PagedLoad(const std::wstring& countSql, const std::wstring& rowSql, int page,
                               int pageSize, Result& result, Parse parse, const Args&... args) {
    result.pageSize = pageSize;
    // Emptied before the checks, so a failed load leaves no old rows. The failed flag is set here
    // but not reset.
    result.items.clear();
    if (!m_db || pageSize < 1) {
        result.failed = true;
        return;
    }
    try {
        if constexpr (sizeof...(Args) == 0)
            result.total = paged_detail::CountOf(m_db, countSql, qzsys::qzsqlite3::qzDbBinder());
        else
            result.total =
                paged_detail::CountOf(m_db, countSql, qzsys::qzsqlite3::qzDbBinder(args...));
        QueryHelp help = Getqueryhelp(page, pageSize, result.total);
        result.page = help.page;
        result.pages = help.pages;
        if (help.count > 0) {
            // Offset and count are bound after args, so rowSql must end before any order or limit
            // clause; a group by may close it.
            std::wstring sql = rowSql + (help.reverse ? L" order by time desc limit ?,? "
                                                      : L" order by time asc limit ?,? ");
            if (!parse(sql, qzsys::qzsqlite3::qzDbBinder(args..., help.offset, help.count),
                       result.items)) {
                result.items.clear();
                result.failed = true;
                return;
            }
            // Rows read newest first are turned round, so items run from oldest to newest either
            // way.
            if (help.reverse) std::reverse(result.items.begin(), result.items.end());
        }
    } catch (const qzsys::qzsqlite3::qzdb_error&) {
        result.items.clear();
        result.failed = true;
    }
}

}  // namespace qhistroy
