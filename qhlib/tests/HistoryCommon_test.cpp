/*
 * Checks the pure helpers behind the history queries, with no database or agent: the paging
 * arithmetic, the parsing of time text, and the text replacement and escaping used for LIKE
 * patterns.
 */
#include "qhlib/HistoryCommon.h"

#include <gtest/gtest.h>

#include <climits>

namespace qhistroy {
namespace {

TEST(HistoryCommonTest, PagingRuleKeepsTheNewestPageFull) {
    // Page, size and total go in and the rest is expected back. Pages count from the oldest, so 45
    // rows at 40 a page put the 5 odd rows on page 1, and page 2 starts at offset 5. Pages 0, -1
    // and 3 all read page 2.
    struct Case {
        int page, size, total;
        int pages, read, offset, count;
        bool reverse;
    } cases[] = {
        {1, 40, 0, 0, 0, 0, 0, false},
        {1, 40, 45, 2, 1, 0, 5, false},
        {2, 40, 45, 2, 2, 5, 40, false},
        {3, 40, 45, 2, 2, 5, 40, false},
        {0, 40, 45, 2, 2, 5, 40, false},
        {-1, 40, 45, 2, 2, 5, 40, false},
        {25, 40, 1000, 25, 25, 0, 40, true},
        {1, 40, 1000, 25, 1, 0, 40, false},
        {13, 40, 1000, 25, 13, 480, 40, false},
        // A page index whose product overflows 32 bits reads the newest page.
        {INT_MAX, 40, 1000, 25, 25, 0, 40, true},
        {INT_MAX / 2, 3, 10, 4, 4, 0, 3, true},
    };
    for (const Case& c : cases) {
        QueryHelp h = Getqueryhelp(c.page, c.size, c.total);
        EXPECT_EQ(h.pages, c.pages) << c.page << "/" << c.total;
        EXPECT_EQ(h.page, c.read) << c.page << "/" << c.total;
        EXPECT_EQ(h.offset, c.offset) << c.page << "/" << c.total;
        EXPECT_EQ(h.count, c.count) << c.page << "/" << c.total;
        EXPECT_EQ(h.reverse, c.reverse) << c.page << "/" << c.total;
    }
    QueryHelp none = Getqueryhelp(1, 0, 10);
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(Getqueryhelp(1, -5, 10).count, 0);
}

TEST(HistoryCommonTest, TimeTextGivesTheFieldsItHolds) {
    auto t = FromStrTime(L"2013-04-05 06:07:08.009");
    EXPECT_EQ(t.year, 2013);
    EXPECT_EQ(t.millisecond, 9);
    auto d = FromStrTime(L"2013-04-05");
    EXPECT_EQ(d.day, 5);
    EXPECT_EQ(d.hour, 0);
    // Text without a date part leaves the date fields at 0.
    auto z = FromStrTime(L"12:30");
    EXPECT_EQ(z.year, 0);
    EXPECT_EQ(z.month, 0);
}

TEST(HistoryCommonTest, ReplaceNeverSearchesInsertedTextAndLikeEscapes) {
    // Rescanning inserted text would never finish here, since each replacement contains the search
    // text again.
    std::wstring s = L"aaa";
    EXPECT_EQ(wcs_replace(s, L"a", L"aa"), L"aaaaaa");
    // The slash is the escape character, so it is doubled itself; only the outer percent signs
    // stay wildcards.
    EXPECT_EQ(LikeContains(L"50%"), L"%50/%%");
    EXPECT_EQ(LikeContains(L"a_b/c"), L"%a/_b//c%");
}

}  // namespace
}  // namespace qhistroy
