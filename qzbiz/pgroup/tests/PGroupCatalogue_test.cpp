// The catalogues: the category tree fetched from nginx (its access log shows
// the query), the recommended groups and the topics over Pelq.
#include <fstream>
#include <memory>

#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/NavConfiguration.h"
#include "qzbiz/pgroup/tests/PGroupTestSupport.h"
#include "testing/ChildProcess.h"

namespace pgroup_test {
namespace {

// Category answers come over HTTP from a child nginx, so the tests wait for them with RunUntil,
// whereas Pelq requests are answered by hand with AnswerAt.
class PGroupCatalogueThreaded : public PGroupTest {
protected:
    PGroupCatalogueThreaded()
        : nginx_(std::make_unique<talvex::testing::CChildProcess>(
              "qzbiz/pgroup/tests/category_nginx.py", std::vector<std::string>{})) {
        // The script prints its port first and the path of its access log second, so the two reads
        // must keep this order.
        std::string port;
        EXPECT_TRUE(nginx_->ReadLine(port));
        EXPECT_TRUE(nginx_->ReadLine(log_));
        base_ = "http://127.0.0.1:" + port;
    }

    // Call this before signing in, because the sign-in is what sends the category request to the
    // address configured here.
    void UseAddress(const std::string& path) {
        qzsys::xml::CXmlDocument servers;
        servers.LoadXml(
            W("<servers><group-category>" + base_ + path + "</group-category></servers>"));
        session_.GetConfigurationManager()
            .GetConfiguration()
            .GetNavConfiguration()
            .GetServersConfiguration()
            .LoadFromXml(*servers.RootElement());
    }

    // The access log's lines once nginx has written `count` of them.
    std::vector<std::string> LogLines(size_t count) {
        std::vector<std::string> lines;
        RunUntil([&] {
            // Each poll reads the log from its start, so the lines of the poll before must go or
            // they would count twice.
            lines.clear();
            std::ifstream in(log_);
            for (std::string l; std::getline(in, l);) lines.push_back(l);
            return lines.size() >= count;
        });
        // When the wait ends without enough lines, those found so far are returned and the
        // caller's comparison shows the shortfall.
        return lines;
    }

    // Signs in and waits until the category answer was handled.
    void SignInAndFetch() {
        // Taken before the sign-in so that the answer cannot slip by uncounted. Waiting for a
        // rise, not a fixed number, lets one test call this several times; failed answers raise
        // the counter as well.
        const int answers = pg().GetImplementation()->m_categoryAnswers;
        LoginStatus(2, 4);
        EXPECT_TRUE(
            RunUntil([&] { return pg().GetImplementation()->m_categoryAnswers > answers; }));
    }

    std::unique_ptr<talvex::testing::CChildProcess> nginx_;
    std::string log_;
    std::string base_;
};

// Follows one good answer from the logged query through the tree to the id look-up, the stored
// version and the event.
TEST_F(PGroupCatalogueThreaded, CategoriesComeFromTheConfiguredAddressTwoLevelsDeep) {
    UseAddress("/cat");
    SignInAndFetch();
    EXPECT_EQ(LogLines(1), std::vector<std::string>{"/cat?T=PGCategory&p1=Imps&p2=L 200"});
    const auto& categories = pg().GetCategorys();
    ASSERT_EQ(categories.size(), 2u);
    EXPECT_EQ(categories[0]->Name(), L"Hobbies");
    ASSERT_EQ(categories[0]->ChildList().size(), 2u);
    EXPECT_EQ(categories[0]->ChildList()[0]->ChildList().size(), 0u) << "a third level is dropped";
    EXPECT_EQ(categories[0]->ChildList()[1]->Name(), L"\u65C5\u884C");
    EXPECT_EQ(categories[0]->ChildList()[1]->Parent(), categories[0]);
    EXPECT_EQ(categories[1]->Id(), L"2");
    auto* impl = pg().GetImplementation();
    // The path is built from the parent's name and the child's, joined by a slash; the id 12 here
    // has nothing to do with the version 12 checked below.
    EXPECT_EQ(impl->GroupCategoryIdToStr(L"12"), L"Hobbies/\u65C5\u884C");
    EXPECT_EQ(impl->GroupCategoryIdToStr(L"1"), L"") << "top-level ids are never matched";
    EXPECT_EQ(impl->m_categoryVersion, L"12");
    const auto lines = plog_->Take();
    // Searches for the one event instead of comparing the whole log, so other events raised during
    // the sign-in do not matter.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "load 0 5"), lines.end());
}

TEST_F(PGroupCatalogueThreaded, FailedCategoryAnswersChangeNothingAndRaiseNothing) {
    for (const char* path : {"/error", "/missing", "/notxml"}) {
        SCOPED_TRACE(path);
        // Each address starts from a cleared manager and an emptied event log, so neither a tree
        // nor an event from the previous pass can affect the checks.
        pg().Clear();
        plog_->Take();
        UseAddress(path);
        // Returning from here means the answer was handled, so the empty tree below is a result
        // and not just an answer still on its way.
        SignInAndFetch();
        EXPECT_TRUE(pg().GetCategorys().empty());
        const auto lines = plog_->Take();
        EXPECT_EQ(std::find(lines.begin(), lines.end(), "load 0 5"), lines.end());
    }
}

TEST_F(PGroupCatalogueThreaded, RecommendedGroupsAndTopics) {
    SignInWithGroups({3});
    plog_->Take();
    // Collects the codes of all three requests in order; the last check compares them together,
    // which also proves that each completion ran once.
    std::vector<int> codes;
    auto* impl = pg().GetImplementation();
    impl->AsyncGetCommendGroup([&](const CAsyncResult& r) { codes.push_back(r.GetStatusCode()); });
    AnswerAt(SentCount() - 1, 200,
             "<results><group-list><group name=\"no address\"/>"
             "<group uri=\"sip:PG7@d.example\" name=\"Seven\" introduce=\"hi\" portrait-crc=\"5\" "
             "current-member-count=\"3\" limit-member-count=\"50\"/>"
             "<group uri=\"sip:PG8@d.example\"/></group-list></results>");
    // Three groups were sent and two stay: the one with only an address is kept, as a name is not
    // required.
    ASSERT_EQ(pg().GetRecommendGroupList().size(), 2u) << "a group without uri is skipped";
    auto seven = pg().GetRecommendGroupList()[0];
    EXPECT_EQ(seven->GetDisplayName(), L"Seven");
    EXPECT_EQ(seven->Introduce(), L"hi");
    EXPECT_EQ(seven->PortraitCrc(), 5);
    EXPECT_EQ(seven->GetCurMemCount(), 3);
    EXPECT_EQ(seven->GetLimitMemCount(), 50);
    EXPECT_EQ(seven->GetHandle(), 0) << "recommended groups are not joined";
    EXPECT_EQ(plog_->Take(), (std::vector<std::string>{"load 0 4"}));

    impl->AsyncGetCommendGroup([&](const CAsyncResult& r) { codes.push_back(r.GetStatusCode()); });
    AnswerAt(SentCount() - 1, 200, "<results/>");
    EXPECT_EQ(pg().GetRecommendGroupList().size(), 2u) << "no list, no change";
    impl->AsyncGetGroupTopic(L"3",
                             [&](const CAsyncResult& r) { codes.push_back(r.GetStatusCode()); });
    EXPECT_EQ(Body(), "<args><topic-list version=\"3\" /></args>");
    // A body that is not XML still completes the topic request with 0, while the recommended
    // groups turned a 200 without a list into Code(5025, 2, 200).
    AnswerAt(SentCount() - 1, 200, "whatever");
    EXPECT_EQ(codes, (std::vector<int>{0, Code(5025, 2, 200), 0}));
}

TEST_F(PGroupCatalogueThreaded, TheTopicListDocumentReadsBackWhatItWrites) {
    auto* impl = pg().GetImplementation();
    EXPECT_FALSE(impl->LoadRecommendTopicsFromLocal()) << "no copy is kept";
    EXPECT_TRUE(impl->LoadRecommendTopics(
        L"<topic-list version=\"4\" max-count=\"9\"><topic title=\"T\" url=\"http://t\" "
        L"create-date=\"2011-5-1\" id=\"t1\" topic-type=\"2\"/></topic-list>"));
    ASSERT_EQ(impl->m_recommendTopics.size(), 1u);
    EXPECT_EQ(impl->m_topicMaxCount, 9);
    // The version, the count and the topic's fields all come back from what was loaded, and the
    // date keeps its form without leading zeros. Only the space before the closing slash differs
    // from the input.
    EXPECT_EQ(impl->SaveCommendTopicsFile(),
              L"<topic-list version=\"4\" max-count=\"9\"><topic title=\"T\" url=\"http://t\" "
              L"create-date=\"2011-5-1\" id=\"t1\" topic-type=\"2\" /></topic-list>");
}

}  // namespace
}  // namespace pgroup_test
