// The query converters from C++: every result record they build is released
// after its callback (the sanitizer build's leak check watches this), and a
// null callback converts nothing.
#include <gtest/gtest.h>

#include "qhlib/tests/HistoryTestSupport.h"

namespace {

using qhlib_test::Arg;
using qhlib_test::Sql;

// One test fills a history file with rows, sends twelve queries through the flat interface and
// compares the message ids that came back. One template serves as the callback for the differing
// result shapes and stores the ids under the request's word. They go into a static list because a
// plain function pointer carries no state of its own. Nothing is compared until the last request
// has been answered.
struct Seen {
    // Built at first use and kept in order of arrival. It is not emptied, so a word must not be
    // used twice.
    static std::vector<std::pair<uint32_t, std::vector<std::wstring>>>& All() {
        static std::vector<std::pair<uint32_t, std::vector<std::wstring>>> all;
        return all;
    }
    static bool Has(uint32_t word) {
        for (auto& s : All())
            if (s.first == word) return true;
        return false;
    }
    // A word without an entry gives an empty list, so a lost answer fails the comparison.
    static std::vector<std::wstring> Of(uint32_t word) {
        for (auto& s : All())
            if (s.first == word) return s.second;
        return {};
    }
    // Fits a result type that has count and items, whose items have messageId and peer. The ids
    // are copied into strings, so they outlast the records.
    template <class R>
    static void Ids(_QhArg arg, R result) {
        std::vector<std::wstring> ids;
        for (uint32_t i = 0; i < result.count; ++i) {
            ids.push_back(result.items[i].messageId);
            EXPECT_NE(result.items[i].peer, nullptr);
        }
        // An empty result is entered too, which lets Has tell an answer without rows from no
        // answer yet.
        All().emplace_back(arg.word, ids);
    }
};

TEST(HistoryConvertersTest, ResultsOfEveryShapeAreBuiltAndReleased) {
    qzsys_test::TempDir dir;
    std::string file = dir.file("h.dat");
    qhlib_test::OpenAgent agent(file, L"U");
    Sql(file,
        "insert into player values('A','Ann',0,'100');"
        "insert into message values('c1','A','\"Ann\"<A>','\"Me\"<U>;\"Bo\"<B>',0,'hi there','x',"
        "'2014-01-01 10:00:00.000',1,'2014-01-01');"
        "insert into message values('f1','A','\"Ann\"<A>','\"Me\"<U>',2,'file','hi',"
        "'2014-01-02 10:00:00.000',16,'2014-01-02');"
        "insert into message values('s1','SYS','\"S\"<SYS>','\"Me\"<U>',2,'hi sys','',"
        "'2014-01-03 10:00:00.000',65536,'2014-01-03');"
        "insert into groupmessage values('g1','G','Grp','nick','A','Ann','hi group',"
        "'2014-01-04',61440,'2014-01-04 10:00:00.000');"
        "insert into groupevent values('e1','\"Grp\"<G>','Ann;A;1','Bo;B;2;Cy;C;3','hi ev','',"
        "'2014-01-05 10:00:00.000','2014-01-05',5);"
        "insert into smsmessage values('m1','S','\"Me\"<U>','\"S\"<S>',0,'hi sms','',"
        "'2014-01-06 10:00:00.000',4,'2014-01-06');");
    const int32_t a = agent.id();
    EXPECT_EQ(QhQueryContactHistoryMessage(Arg(a, 1), 1, 40, L"A",
                                           &Seen::Ids<_QhContactHistoryMessageResult>),
              QH_OK);
    const wchar_t* peers[] = {L"A"};
    // The word hi is in c1's text. f1 has it only in the column after its text, so the search must
    // leave f1 out.
    EXPECT_EQ(QhSearchContactsHistoryMessage(Arg(a, 2), 1, 40, 1, peers, L"hi", nullptr,
                                             &Seen::Ids<_QhContactHistoryMessageResult>),
              QH_OK);
    // c1, g1 and m1 contain hi as well, yet the category search is expected to give just the
    // system row s1 and the group event e1.
    EXPECT_EQ(QhSearchCategoryHistoryMessage(Arg(a, 3), 1, 40, L"hi", nullptr,
                                             &Seen::Ids<_QhCategoryHistoryMessageResult>),
              QH_OK);
    EXPECT_EQ(QhQueryGroupEventHistoryMessage(Arg(a, 4), 1, 40, &Seen::Ids<_QhGroupEventResult>),
              QH_OK);
    // The context of c1 is c1 itself and f1, the later row of the same peer.
    EXPECT_EQ(QhQueryMessageContext(Arg(a, 5), L"c1", 40, &Seen::Ids<_QhMessageContextResult>),
              QH_OK);
    EXPECT_EQ(
        QhQuerySmsHistoryMessage(Arg(a, 6), L"S", 1, 40, 4, &Seen::Ids<_QhSmsHistoryMessageResult>),
        QH_OK);
    EXPECT_EQ(QhQueryGroupHistoryMessage(Arg(a, 7), 1, 40, L"G",
                                         &Seen::Ids<_QhGroupHistoryMessageResult>),
              QH_OK);
    EXPECT_EQ(
        QhQuerySystemHistoryMessage(Arg(a, 8), 1, 40, &Seen::Ids<_QhSystemHistoryMessageResult>),
        QH_OK);
    EXPECT_EQ(QhQueryTransferFilesHistoryMessage(Arg(a, 9), 1, 40,
                                                 &Seen::Ids<_QhTransferFilesHistoryMessageResult>),
              QH_OK);
    // Null callbacks: the work runs, nothing is converted.
    EXPECT_EQ(QhQueryContactHistoryMessage(Arg(a, 10), 1, 40, L"A", nullptr), QH_OK);
    EXPECT_EQ(QhQueryContactMessageDates(Arg(a, 11), L"A", nullptr), QH_OK);
    EXPECT_EQ(
        QhQuerySystemHistoryMessage(Arg(a, 12), 1, 40, &Seen::Ids<_QhSystemHistoryMessageResult>),
        QH_OK);
    // Waiting for word 12 alone relies on answers coming in the order of the requests. Words 10
    // and 11 have null callbacks and leave no entry to wait for, so a query with a callback is put
    // last.
    ASSERT_TRUE(qhlib_test::ClientThread::PumpUntil([] { return Seen::Has(12); }));
    EXPECT_EQ(Seen::Of(1), (std::vector<std::wstring>{L"c1", L"f1"}));
    EXPECT_EQ(Seen::Of(2), (std::vector<std::wstring>{L"c1"}));
    EXPECT_EQ(Seen::Of(3), (std::vector<std::wstring>{L"s1", L"e1"}));
    EXPECT_EQ(Seen::Of(4), (std::vector<std::wstring>{L"e1"}));
    EXPECT_EQ(Seen::Of(5), (std::vector<std::wstring>{L"c1", L"f1"}));
    EXPECT_EQ(Seen::Of(6), (std::vector<std::wstring>{L"m1"}));
    EXPECT_EQ(Seen::Of(7), (std::vector<std::wstring>{L"g1"}));
    EXPECT_EQ(Seen::Of(8), (std::vector<std::wstring>{L"s1"}));
    EXPECT_EQ(Seen::Of(9), (std::vector<std::wstring>{L"f1"}));
}

}  // namespace
