/*
 * Checks the log filters in two stages: first each filter's own Decide on a single record, then a
 * chain of filters inside an appender. Record builds the input for both. In the second stage
 * CCountingAppender shows whether a record got through and CFixedFilter shows how far along the
 * chain the question went. The order of AppendFilter calls is the order of asking, so it decides
 * the result as soon as a filter answers something other than neutral.
 */
#include "qzsys/Filter.h"

#include <gtest/gtest.h>

#include "qzsys/Appender.h"

namespace {

using namespace qzsys::logimpl;

// The level is a plain int so that a test can also pass a value that is no single level, such as
// 3. The summary and detail have non-empty defaults.
CLoggingInfo Record(ELogCategory category, int level, std::wstring sub = L"",
                    std::wstring summary = L"s", std::wstring detail = L"d") {
    return CLoggingInfo(category, std::move(sub), static_cast<ELogLevel>(level), std::move(summary),
                        std::move(detail));
}

TEST(LogFilter, LevelMask) {
    // The five levels are single bits and 255 contains them all, so none may be denied.
    for (int level : {1, 2, 4, 8, 16}) {
        EXPECT_EQ(CLevelMatchFilter(255).Decide(Record(eCategoryBiz, level)), eFilterNeutral);
    }
    EXPECT_EQ(CLevelMatchFilter(8).Decide(Record(eCategoryBiz, eLevelInfo)), eFilterDeny);
    // 12 is 4 | 8, and one shared bit is enough to pass. The mask 0 below shares no bit with
    // anything, so it denies even a fatal record.
    EXPECT_EQ(CLevelMatchFilter(12).Decide(Record(eCategoryBiz, eLevelWarning)), eFilterNeutral);
    EXPECT_EQ(CLevelMatchFilter(0).Decide(Record(eCategoryBiz, eLevelFatal)), eFilterDeny);
    // An undefined level of two bits shares a bit with either of them.
    EXPECT_EQ(CLevelMatchFilter(2).Decide(Record(eCategoryBiz, 3)), eFilterNeutral);
}

TEST(LogFilter, Category) {
    // A match is neutral, not accept: it leaves the decision to the filters that follow, which is
    // what lets several conditions combine as "and".
    EXPECT_EQ(CCategoryMatchFilter(eCategoryComm).Decide(Record(eCategoryComm, 1)), eFilterNeutral);
    EXPECT_EQ(CCategoryMatchFilter(eCategoryComm).Decide(Record(eCategoryBiz, 1)), eFilterDeny);
    EXPECT_EQ(CCategoryMatchFilter(eCategoryUI).Decide(Record(eCategoryUI, 1)), eFilterNeutral);
}

TEST(LogFilter, TextFiltersPassEmptyTextsAndExactSubstrings) {
    struct Case {
        const wchar_t* pattern;
        const wchar_t* text;
        EFilterDecision decision;
    };
    // An empty text passes whatever the pattern is, and an empty pattern is found in every text.
    // "Logi" is denied because the pattern must lie within the text, not the other way round.
    const Case cases[] = {
        {L"Login", L"", eFilterNeutral},      {L"Login", L"XLoginY", eFilterNeutral},
        {L"Login", L"Login", eFilterNeutral}, {L"Login", L"login", eFilterDeny},
        {L"Login", L"Logi", eFilterDeny},     {L"", L"anything", eFilterNeutral},
    };
    // The three filters share one set of rules, so each case runs through all of them with the
    // text placed in the field that the filter reads.
    for (const Case& c : cases) {
        EXPECT_EQ(CSubCategoryMatchFilter(c.pattern).Decide(Record(eCategoryBiz, 1, c.text)),
                  c.decision)
            << "sub-category " << c.pattern << " / " << c.text;
        EXPECT_EQ(CSummaryMatchFilter(c.pattern).Decide(Record(eCategoryBiz, 1, L"", c.text)),
                  c.decision)
            << "summary";
        EXPECT_EQ(CDetailMatchFilter(c.pattern).Decide(Record(eCategoryBiz, 1, L"", L"s", c.text)),
                  c.decision)
            << "detail";
    }
    // Each filter looks at its own field only.
    EXPECT_EQ(CSummaryMatchFilter(L"x").Decide(Record(eCategoryBiz, 1, L"x", L"y", L"x")),
              eFilterDeny);
}

TEST(LogFilter, DenyAll) {
    EXPECT_EQ(CDenyAllFilter().Decide(Record(eCategoryBiz, 1)), eFilterDeny);
}

// Counts what passes an appender's filters.
class CCountingAppender : public CAppenderSkeleton {
public:
    int written = 0;

protected:
    // Append reaches this hook only for records that the filters let through on an open appender.
    void DoAppend(const CLoggingInfo&) override { ++written; }
};

class CFixedFilter : public CFilterSkeleton {
public:
    explicit CFixedFilter(EFilterDecision d) : m_decision(d) {}
    EFilterDecision Decide(const CLoggingInfo&) const override {
        ++asked;
        return m_decision;
    }
    // Mutable because Decide is const and still has to count its calls.
    mutable int asked = 0;

private:
    EFilterDecision m_decision;
};

TEST(AppenderFilters, CategoryAndLevelMaskCombineAsAnd) {
    CCountingAppender appender;
    appender.AppendFilter(std::make_shared<CCategoryMatchFilter>(eCategoryComm));
    appender.AppendFilter(std::make_shared<CLevelMatchFilter>(12));
    int expected = 0;
    for (ELogCategory category : {eCategoryBiz, eCategoryComm, eCategoryUI}) {
        for (int level : {1, 2, 4, 8, 16}) {
            appender.Append(Record(category, level));
            // Of the 15 records only category Comm with level 4 or 8 meets both filters. The fixed
            // 2 at the end guards this condition itself, so that it cannot agree with the appender
            // by counting nothing.
            if (category == eCategoryComm && (level == 4 || level == 8)) ++expected;
        }
    }
    EXPECT_EQ(appender.written, expected);
    EXPECT_EQ(expected, 2);
}

TEST(AppenderFilters, FirstDecisionThatIsNotNeutralIsFinal) {
    struct Case {
        std::vector<EFilterDecision> filters;
        bool written;
        size_t asked;  // how many filters were asked
    };
    // In the third case the deny stops the walk after two filters, so the accept behind it is not
    // reached. A chain that is empty or neutral to its end lets the record be written.
    const Case cases[] = {
        {{}, true, 0},
        {{eFilterNeutral, eFilterNeutral}, true, 2},
        {{eFilterNeutral, eFilterDeny, eFilterAccept}, false, 2},
        {{eFilterAccept, eFilterDeny}, true, 1},
    };
    for (const Case& c : cases) {
        CCountingAppender appender;
        std::vector<std::shared_ptr<CFixedFilter>> filters;
        for (EFilterDecision d : c.filters) {
            // The test keeps its own reference to each filter so that the counters can be read
            // after the append.
            filters.push_back(std::make_shared<CFixedFilter>(d));
            appender.AppendFilter(filters.back());
        }
        appender.Append(Record(eCategoryBiz, 1));
        EXPECT_EQ(appender.written, c.written ? 1 : 0);
        size_t asked = 0;
        for (auto& f : filters) asked += f->asked;
        EXPECT_EQ(asked, c.asked);
    }
}

TEST(AppenderFilters, ClearedFiltersAndClosedAppender) {
    CCountingAppender appender;
    appender.AppendFilter(std::make_shared<CDenyAllFilter>());
    // This record is denied and the one after ClearFilters is written, which makes one.
    appender.Append(Record(eCategoryBiz, 1));
    appender.ClearFilters();
    appender.Append(Record(eCategoryBiz, 1));
    EXPECT_EQ(appender.written, 1);
    appender.Close();
    // Closing twice must do no harm. The record appended afterwards is dropped, so the count
    // remains at one.
    appender.Close();
    appender.Append(Record(eCategoryBiz, 1));
    EXPECT_EQ(appender.written, 1);
}

}  // namespace
