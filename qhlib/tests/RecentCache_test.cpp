// The recent-message cache: bursts of saves straight on the store, the file
// read back with the sqlite3 command, and the synchronous copies of the
// interface (built and released under LSan in the sanitizer build).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "qhlib/DBThreadCache.h"
#include "qhlib/tests/HistoryTestSupport.h"
#include "qhlib/tests/StoreTestSupport.h"

namespace {

using namespace qhistroy;
using qhlib_test::Sql;
using qhlib_test::W;

using qhlib_test::P;

// The counter n fixes the sending time, and a larger n gives a later time in these tests: n = 61
// becomes 01:01:01.061 on 1 January. Body and extend are derived from the id, so a row read back
// can be matched to its message.
MessagePtr M(const std::wstring& id, int kind, ParticipantPtr sender,
             std::vector<ParticipantPtr> receivers, int n) {
    auto m = std::make_shared<_Message>();
    m->id = id;
    m->kind = kind;
    m->body = L"body " + id;
    m->extend = L"ext " + id;
    m->status = 3;
    m->time = _QhSimpleDateTime{2012, 1, 1 + n / 1000, (n / 60) % 24, n % 60, n % 60, n % 1000};
    m->sender = std::move(sender);
    m->receivers = std::move(receivers);
    return m;
}

// Each test gets its own cache file in a temporary directory. The store is filled through its own
// methods, while Q reads the file from outside it, so the checks see what was really written.
class RecentCacheTest : public ::testing::Test {
protected:
    // The user id matches me_, which is how the tests tell inbound from sent messages. A failed
    // assertion here keeps the test body from running on a cache that did not open.
    void SetUp() override {
        store_.SetCurrentUser(L"U");
        ASSERT_TRUE(store_.InitCache(W(cache_)));
    }
    std::string Q(const std::string& sql) { return Sql(cache_, sql); }

    // Declaration order matters: cache_ is built from dir_, and store_ is destroyed before the
    // directory that holds its file.
    qzsys_test::TempDir dir_;
    std::string cache_ = dir_.file("h.datcache");
    CDBThreadCache store_;
    ParticipantPtr me_ = P(L"U", L"Me", 1);
    ParticipantPtr a_ = P(L"A", L"Ann");
    ParticipantPtr b_ = P(L"B", L"Bob");
    ParticipantPtr c_ = P(L"C", L"Cy");
    ParticipantPtr g_ = P(L"G", L"Grp", 8);
    ParticipantPtr g2_ = P(L"G2", L"Grp2", 6);
};

TEST_F(RecentCacheTest, BurstsKeepTwentyIdsAPeerAndThirtyRowsAGroup) {
    int n = 0;
    for (int i = 0; i < 35; ++i)
        store_.Cache_SaveMessage(M(L"in" + std::to_wstring(i), 1, a_, {me_, b_}, ++n));
    // Sent to two peers at once: one id, two rows, one place each.
    for (int i = 0; i < 25; ++i)
        store_.Cache_SaveMessage(M(L"out" + std::to_wstring(i), 1, me_, {a_, c_}, ++n));
    // G receives g0 to g44 while G2 receives g0 to g9 in between, so the two groups share ids and
    // only G passes its limit.
    for (int i = 0; i < 45; ++i) {
        store_.Cache_SaveGroupMessage(M(L"g" + std::to_wstring(i), 0xF000, a_, {g_}, ++n));
        if (i < 10)
            store_.Cache_SaveGroupMessage(M(L"g" + std::to_wstring(i), 0xF000, b_, {g2_}, ++n));
    }
    // Only the row for the current user of a message from someone else.
    EXPECT_EQ(Q("select count(*) from cache where receiveruri = 'B'"), "0\n");
    // Counted by distinct id because one message to several receivers fills several rows.
    EXPECT_EQ(Q("select count(distinct id) from cache where senderuri = 'A' or receiveruri = 'A'"),
              "20\n");
    EXPECT_EQ(Q("select count(distinct id) from cache where senderuri = 'C' or receiveruri = 'C'"),
              "20\n");
    // The newest 20 with A are the 20 newest sent ones: none of its inbound.
    EXPECT_EQ(Q("select count(*) from cache where id like 'in%'"), "0\n");
    // A's limit leaves out5 to out24 of the 25 sent messages, so the oldest survivor is out5.
    EXPECT_EQ(Q("select id from cache where receiveruri = 'A' order by time limit 1"), "out5\n");
    EXPECT_EQ(Q("select receiveruri, count(*), min(time) < max(time) from groupcache group by 1"),
              "G|30|1\nG2|10|1\n");
    // The trim of G left G2's rows of the same ids alone.
    EXPECT_EQ(Q("select count(*) from groupcache where receiveruri = 'G2' and id = 'g0'"), "1\n");
    // With 45 saved and 30 kept, g15 to g44 remain; g14 is the newest row that had to go.
    EXPECT_EQ(Q("select count(*) from groupcache where receiveruri = 'G' and id = 'g14'"), "0\n");

    // The limit picks the newest five, yet they come back oldest first: out20 at the front, out24
    // at the back.
    auto recent = store_.QueryContactRecentlyHistoryMessage(L"A", 5);
    ASSERT_EQ(recent.size(), 5u);
    EXPECT_EQ(recent.front()->id, L"out20");
    EXPECT_EQ(recent.back()->id, L"out24");
    EXPECT_EQ(recent.back()->status, 3);
    EXPECT_EQ(recent.back()->extend, L"ext out24");
    EXPECT_TRUE(store_.QueryContactRecentlyHistoryMessage(L"A", 0).empty());
    // A limit above the stored number returns just what is there.
    EXPECT_EQ(store_.QueryGroupRecentlyHistoryMessage(L"G2", 100).size(), 10u);
    EXPECT_EQ(store_.QueryGroupRecentlyHistoryMessage(L"G", 100).front()->id, L"g15");
}

TEST_F(RecentCacheTest, SavingTwiceStoresOnceAndNonGroupReceiversAreNotCached) {
    store_.Cache_SaveMessage(M(L"x", 1, a_, {me_}, 1));
    store_.Cache_SaveMessage(M(L"x", 1, a_, {me_}, 1));
    EXPECT_EQ(Q("select count(*) from cache"), "1\n");
    // Two ways to miss the group cache: a group kind sent to a plain participant, then a plain
    // kind sent to a group.
    store_.Cache_SaveGroupMessage(M(L"y", 0xF000, a_, {b_}, 2));
    store_.Cache_SaveGroupMessage(M(L"z", 1, a_, {g_}, 3));
    EXPECT_EQ(Q("select count(*) from groupcache"), "0\n");
}

TEST_F(RecentCacheTest, DeletionsReachPrefixedPeersAndLeaveOtherGroupsAlone) {
    // The peer is the sender of s1 but the receiver of s2, so the deletion below has to match
    // either side.
    store_.Cache_SaveMessage(M(L"s1", 4, a_, {me_}, 1));
    store_.Cache_SaveMessage(M(L"s2", 0x1000000, me_, {b_}, 2));
    store_.Cache_SaveMessage(M(L"c1", 1, a_, {me_}, 3));
    store_.Cache_SaveGroupMessage(M(L"g1", 0xF000, a_, {g_}, 4));
    store_.Cache_SaveGroupMessage(M(L"g1", 0xF000, a_, {g2_}, 5));
    // Each pair is a message id and a prefixed peer. Since g1 is stored under both groups, the id
    // alone would also remove G2's row.
    store_.Cache_MessageByID({{L"s1", L"mms+A"}, {L"s2", L"sms+B"}, {L"g1", L"g+G"}});
    EXPECT_EQ(Q("select id from cache"), "c1\n");
    EXPECT_EQ(Q("select receiveruri from groupcache"), "G2\n");
    store_.Cache_ClearAllHistoryMessage();
    EXPECT_EQ(Q("select (select count(*) from cache) + (select count(*) from groupcache)"), "0\n");
}

// The interface's copies during saves: the cache lock serialises the client's
// queries with the cache thread.
TEST(RecentCacheThreadedTest, CopiesDuringSavesAreWholeAndFreed) {
    // Declared before the agent so that the directory is removed only after the agent has gone.
    qzsys_test::TempDir dir;
    qhlib_test::OpenAgent agent(dir.file("h.dat"), L"U");
    _QhParticipant me = qhlib_test::Party(L"Me", L"U", L"1", 1);
    _QhParticipant ann = qhlib_test::Party(L"Ann", L"A", L"100", 0);
    const int kSaves = 60;
    for (int i = 0; i < kSaves; ++i) {
        std::wstring id = L"m" + std::to_wstring(i);
        // The record borrows its texts: messageId points into id, which lives until the end of
        // this iteration.
        _QhContactHistoryMessage m{};
        m.messageId = id.c_str();
        m.time = qhlib_test::Time(2012, 1, 1, 0, i / 60, i % 60, 0);
        m.kind = 1;
        m.sender = ann;
        m.receivers = &me;
        m.receiverCount = 1;
        m.slotA.text = L"hello";
        // The context word 1000 + i tells the completions apart.
        ASSERT_EQ(QhSaveContactHistoryMessage(qhlib_test::Arg(agent.id(), 1000 + i), m,
                                              &qhlib_test::Completions::Record),
                  QH_OK);
        // No wait comes between save and query, so the list may still be null or lack the newest
        // messages.
        _QhRecentlyHistoryMessageList* list =
            QhQueryContactRecentlyHistoryMessage(agent.id(), L"A", 50);
        if (list) {
            // Fifty are asked for, but the cache keeps at most 20 ids a peer.
            ASSERT_LE(list->count, 20);
            auto* items = static_cast<_QhContactRecentlyHistoryMessage*>(list->items);
            EXPECT_STREQ(items[0].sender.uri, L"A");
            EXPECT_STREQ(items[0].body, L"hello");
            EXPECT_EQ(items[0].kind, 1);
        }
        // Also reached with a null list, which the free function has to accept.
        QzFreeContactRecentlyHistoryMessage(list);
    }
    // 1059 is the context word of the last save, i = 59.
    agent.Wait(1000 + kSaves - 1);
    // An unknown agent and a peer without messages both give null, not an empty list.
    EXPECT_EQ(QhQueryContactRecentlyHistoryMessage(99999, L"A", 5), nullptr);
    EXPECT_EQ(QhQueryGroupRecentlyHistoryMessage(agent.id(), L"none", 5), nullptr);
    QzFreeGroupRecentlyHistoryMessage(nullptr);
    QzFreeContactRecentlyHistoryMessage(nullptr);
}

}  // namespace
