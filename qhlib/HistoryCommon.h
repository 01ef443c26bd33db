// Small text and paging helpers of the history store.
//
// Contract: pure functions, reentrant, no database access.
#pragma once

#include <string>

#include "qhlib/History.h"

namespace qhistroy {

// Which rows one page reads. Pages count from the oldest message: the newest
// page is full and a partial page is the oldest (page 1).
struct QueryHelp {
    int pages = 0;
    int page = 0;
    int offset = 0;
    int count = 0;
    // Read from the newest end (descending time); the caller reverses the rows.
    bool reverse = false;
};

// pageSize must be at least 1 (the interface refuses anything else). The
// arithmetic is done in 64 bits, so a huge page index reads the newest page
// instead of wrapping.
QueryHelp Getqueryhelp(int page, int pageSize, int total);

// Year, month, day, hour, minute, second, millisecond from the digit runs of
// a stored time text; absent or unreadable fields are 0.
_QhSimpleDateTime FromStrTime(const std::wstring& text);

// Replaces every occurrence from the left, never searching inserted text.
std::wstring& wcs_replace(std::wstring& text, const std::wstring& find,
                          const std::wstring& replacement);

bool try_parse_wcs_to_val(const std::wstring& text, int& out);

// A keyword as a LIKE pattern "%keyword%" for "like ? escape '/'": the
// escape character itself, "%" and "_" stand for themselves.
std::wstring LikeContains(const std::wstring& keyword);
// The same escaping without the wildcards around it.
std::wstring LikeEscape(const std::wstring& text);

}  // namespace qhistroy
