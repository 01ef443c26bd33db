// Deletions on files filled with the sqlite3 command, counted with it again.
#include <gtest/gtest.h>

#include "qhlib/DBThreadCache.h"
#include "qhlib/tests/HistoryTestSupport.h"

namespace {

using namespace qhistroy;
using qhlib_test::Sql;
using qhlib_test::W;

// The fixture gives each of its tests a new file and a store opened on it. Rows go in through the
// sqlite3 command, a deletion runs on the store, and the command shows what is left. Q works on
// the main file and C on the cache file beside it, whose path is the main one with "cache" added.
// The last test does without the fixture: it calls the flat interface and waits for the agent's
// completions.
class DeleteTest : public ::testing::Test {
protected:
    // The user is U, the receiver that Row writes. A failed assertion here keeps the test body
    // from running on a store that is not open.
    void SetUp() override {
        store_.SetCurrentUser(L"U");
        ASSERT_TRUE(store_.InitDB(W(file_)));
        ASSERT_TRUE(store_.InitCache(W(file_ + "cache")));
    }
    // Gives back what the command prints: columns parted by | and a newline at the end, which the
    // expected texts include.
    std::string Q(const std::string& sql) { return Sql(file_, sql); }
    std::string C(const std::string& sql) { return Sql(file_ + "cache", sql); }
    // A Message (or other table's) row with the given id, peer and kind.
    void Row(const std::string& table, const std::string& id, const std::string& peer, int kind) {
        // Serves message and smsmessage, which take the same ten values. The texts are put into
        // the statement unescaped, so they must hold no single quote.
        Q("insert into " + table + " values('" + id + "','" + peer + "','\"N\"<" + peer +
          ">','\"Me\"<U>',0,'b','','2014-01-01 00:00:00.000'," + std::to_string(kind) +
          ",'2014-01-01')");
    }

    // The order matters: the file's path is made from the directory, and the store goes first when
    // the fixture is destroyed.
    qzsys_test::TempDir dir_;
    std::string file_ = dir_.file("h.dat");
    CDBThreadCache store_;
};

// The mask 0x8 takes the rows of kind 8 from both tables. Kind 1 shares no bit with it and kind 0
// has no bits at all, so m0, m1 and s0 stay.
TEST_F(DeleteTest, AMaskDeletesItsKindsAndSparesKindZero) {
    Row("message", "m0", "A", 0);
    Row("message", "m8", "A", 8);
    Row("message", "m1", "A", 1);
    Row("smsmessage", "s0", "A", 0);
    Row("smsmessage", "s8", "A", 8);
    EXPECT_TRUE(store_.Background_DeleteMessageByType(0x8));
    // The inner select sorts the ids, since group_concat alone promises no order.
    EXPECT_EQ(Q("select group_concat(messageid) from (select messageid from message union all "
                "select messageid from smsmessage order by 1)"),
              "m0,m1,s0\n");
    Q("insert into groupmessage values('g','G','Grp','','A','Ann','b','2014-01-01',61440,'t')");
    Q("insert into groupevent values('e','\"G\"<G>','','','b','','t','d',5)");
    // The group row's 61440 is 0xF000, the mask itself. The event's 5 shares no bit with the mask,
    // yet the event goes too. The two rows left are m0 and m1.
    EXPECT_TRUE(store_.Background_DeleteMessageByType(0xF000));
    EXPECT_EQ(Q("select (select count(*) from groupmessage), (select count(*) from groupevent), "
                "(select count(*) from message)"),
              "0|0|2\n");
}

TEST_F(DeleteTest, ByIdPrefixesCountOnlyAtTheStartAndGroupsKeepTheirOwn) {
    Row("message", "1", "tel:+8613", 1);
    Row("message", "2", "A", 4);
    Row("message", "3", "A", 1);
    Row("smsmessage", "4", "S", 4);
    Row("message", "5", "G", 0x8000);
    // The same id stands in two groups, so an id alone does not name a group row; the peer in the
    // key must decide.
    Q("insert into groupmessage values('6','G','Grp','','A','Ann','b','d',61440,'t')");
    Q("insert into groupmessage values('6','G2','Grp2','','A','Ann','b','d',61440,'t')");
    Q("insert into groupevent values('7','\"G\"<G>','','','b','','t','d',5)");
    // The plus inside tel:+8613 does not make a prefix, so row 1 goes by its whole peer. mms+
    // reaches message, sms+ smsmessage, g+ groupmessage, and ge+ both the event 7 and the message
    // row 5. x+ is no prefix: the key is taken as the peer "x+A", which row 3 does not have.
    EXPECT_TRUE(store_.Background_DeleteMessageByID({{L"1", L"tel:+8613"},
                                                     {L"2", L"mms+A"},
                                                     {L"4", L"sms+S"},
                                                     {L"5", L"ge+G"},
                                                     {L"6", L"g+G"},
                                                     {L"7", L"ge+G"},
                                                     {L"3", L"x+A"}}));
    EXPECT_EQ(Q("select group_concat(messageid) from message"), "3\n");
    EXPECT_EQ(Q("select count(*) from smsmessage"), "0\n");
    EXPECT_EQ(Q("select receiveruri from groupmessage"), "G2\n");
    EXPECT_EQ(Q("select count(*) from groupevent"), "0\n");
}

// Ten peers each get a message, a player and a latest row; P0 has an SMS besides.
TEST_F(DeleteTest, ContactsGoWithLatestAndKeepPlayersWithSmsAndAbortStopsAfterTheCurrentOne) {
    for (int i = 0; i < 10; ++i) {
        std::string p = "P" + std::to_string(i);
        Row("message", "m" + p, p, 1);
        Q("insert into player values('" + p + "','n',0,'')");
        Q("insert into latest values('" + p + "','n',0,'','t')");
    }
    Row("smsmessage", "sP0", "P0", 4);
    std::vector<std::wstring> peers;
    for (int i = 0; i < 10; ++i) peers.push_back(L"P" + std::to_wstring(i));
    // An abort asked for before the deletion starts is cleared by it.
    store_.AbortDeleteHistoryMessage();
    // The function is called with the number of contacts done. Asking for the abort at 3 leaves
    // P0, P1 and P2 deleted and the other seven untouched.
    store_.SetDeleteProgress([this](size_t done) {
        if (done == 3) store_.AbortDeleteHistoryMessage();
    });
    // A deletion that was aborted still returns true.
    EXPECT_TRUE(store_.Background_DeleteContactsMessage(peers));
    EXPECT_EQ(Q("select group_concat(peer) from (select peer from message order by 1)"),
              "P3,P4,P5,P6,P7,P8,P9\n");
    EXPECT_EQ(Q("select count(*) from latest"), "7\n");
    // P1 and P2 lose their player rows, while P0 keeps its own because an SMS row still has that
    // peer. The like keeps other players out of the result.
    EXPECT_EQ(Q("select group_concat(uri) from (select uri from player where uri like 'P%' order "
                "by 1)"),
              "P0,P3,P4,P5,P6,P7,P8,P9\n");
    // Left in place, the function would abort the second run at 3 as well. That run gets the full
    // list again, so peers without messages must do no harm.
    store_.SetDeleteProgress(nullptr);
    EXPECT_TRUE(store_.Background_DeleteContactsMessage(peers));
    EXPECT_EQ(Q("select count(*) from message"), "0\n");
}

TEST_F(DeleteTest, DirectSmsOfPeersGoAndTheirChatsStay) {
    Row("message", "chat", "A", 1);
    Row("smsmessage", "d1", "A", 0x1000000);
    Row("smsmessage", "d2", "A", 0x2000000);
    Row("smsmessage", "plain", "A", 4);
    // 0x3000000 joins the bits of d1 and d2. Kind 4 lies outside it, so the plain SMS stays.
    EXPECT_TRUE(store_.Background_DeleteContactSmsHistoryMessage({L"A"}, 0x3000000));
    EXPECT_EQ(Q("select group_concat(messageid) from smsmessage"), "plain\n");
    EXPECT_EQ(Q("select count(*) from message"), "1\n");
}

TEST_F(DeleteTest, AFailingClearAllSaysSoAndLeavesTheFileAsItWas) {
    Row("message", "m", "A", 1);
    Row("smsmessage", "s", "A", 4);
    // The trigger below fires per row, so latest needs a row for the clearing to fail.
    Q("insert into latest values('A','n',0,'','t')");
    Q("insert into player values('A','n',0,'')");
    Q("create trigger keep before delete on latest begin select raise(abort, 'kept'); end");
    EXPECT_FALSE(store_.Background_ClearAllHistoryMessage());
    // Both counts are still 1, so whatever was deleted before the failure has been rolled back.
    EXPECT_EQ(Q("select (select count(*) from message), (select count(*) from smsmessage)"),
              "1|1\n");
    Q("drop trigger keep");
    EXPECT_TRUE(store_.Background_ClearAllHistoryMessage());
    EXPECT_EQ(Q("select (select count(*) from message) + (select count(*) from latest)"), "0\n");
    EXPECT_EQ(Q("select count(*) from player where uri = 'A'"), "1\n");
}

TEST_F(DeleteTest, TheCacheLosesWhatEachDeletionTakes) {
    // A message has its sender from construction, but its receivers must be made and added.
    auto m = [](const std::wstring& id, int kind, const std::wstring& from,
                const std::wstring& to) {
        auto msg = std::make_shared<_Message>();
        msg->id = id;
        msg->kind = kind;
        msg->sender->id = from;
        auto r = std::make_shared<_Participant>();
        r->id = to;
        msg->receivers.push_back(r);
        return msg;
    };
    store_.Cache_SaveMessage(m(L"chat", 1, L"A", L"U"));
    store_.Cache_SaveMessage(m(L"direct", 0x1000000, L"A", L"U"));
    store_.Cache_SaveMessage(m(L"sms", 4, L"B", L"U"));
    store_.Cache_SaveMessage(m(L"note", 1, L"U", L"U"));
    // Each of the three calls takes one entry: the mask takes direct, type 4 takes sms, and the
    // self deletion takes note, which U sent to U. The chat from A fits none of them.
    store_.Cache_DeleteContactSms({L"A"}, 0x3000000);
    store_.Cache_DeleteByType(4);
    store_.Cache_DeleteSelf();
    EXPECT_EQ(C("select group_concat(id) from cache"), "chat\n");
}

// The interface: refusals, and a direct-SMS delete that reaches SMS rows only.
TEST(DeleteInterfaceTest, RefusalsAndTheDirectSmsDelete) {
    qzsys_test::TempDir dir;
    std::string file = dir.file("h.dat");
    qhlib_test::OpenAgent agent(file, L"U");
    // With a count of 2 the null is reached and the call refused; with a count of 1 the same array
    // is valid.
    const wchar_t* peers[] = {L"A", nullptr};
    EXPECT_EQ(QhDeleteContactsHistoryMessage(qhlib_test::Arg(agent.id(), 1), 2, peers, nullptr),
              QH_BAD_ARGUMENT);
    EXPECT_EQ(QhDeleteContactsHistoryMessage(qhlib_test::Arg(agent.id(), 1), 1, nullptr, nullptr),
              QH_BAD_ARGUMENT);
    EXPECT_EQ(QhDeleteHistoryMessage(qhlib_test::Arg(agent.id(), 1), 0, nullptr, nullptr),
              QH_BAD_ARGUMENT);
    // One null peer refuses the whole call, even with a good key before it.
    _QhMessageKey bad[] = {{L"x", L"A"}, {L"y", nullptr}};
    EXPECT_EQ(QhDeleteHistoryMessage(qhlib_test::Arg(agent.id(), 1), 2, bad, nullptr),
              QH_BAD_ARGUMENT);
    // The peers are valid here, so the refusal comes from the kind 1, which the chat rows have.
    EXPECT_EQ(
        QhDeleteContactSmsHistoryMessage(qhlib_test::Arg(agent.id(), 1), 1, peers, 1, nullptr),
        QH_BAD_ARGUMENT);
    EXPECT_EQ(QhAbortDeleteHistoryMessage(99999), QH_NO_AGENT);
    // An abort with no deletion running is accepted, and the deletes below still do their work.
    EXPECT_EQ(QhAbortDeleteHistoryMessage(agent.id()), QH_OK);

    Sql(file,
        "insert into message values('chat','A','\"N\"<A>','\"Me\"<U>',0,'b','','t',1,'d');"
        "insert into smsmessage "
        "values('d1','A','\"N\"<A>','\"Me\"<U>',0,'b','','t',16777216,'d');");
    // The record of completions is static, so it is emptied before word 7 is waited for.
    qhlib_test::Completions::Clear();
    EXPECT_EQ(QhDeleteDirectSmsHistoryMessage(qhlib_test::Arg(agent.id(), 7), 1, peers,
                                              &qhlib_test::Completions::Record),
              QH_OK);
    EXPECT_EQ(agent.Wait(7), 0);
    // The chat has the same peer A and stays. The SMS row's 16777216 is 0x1000000.
    EXPECT_EQ(Sql(file, "select (select count(*) from message), (select count(*) from smsmessage)"),
              "1|0\n");
    EXPECT_EQ(
        QhClearAllHistoryMessage(qhlib_test::Arg(agent.id(), 8), &qhlib_test::Completions::Record),
        QH_OK);
    EXPECT_EQ(agent.Wait(8), 0);
    EXPECT_EQ(Sql(file, "select count(*) from message"), "0\n");
}

}  // namespace
