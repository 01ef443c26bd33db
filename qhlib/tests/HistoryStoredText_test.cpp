// What the store writes comes back as written, and rows it cannot read are
// neither returned nor counted: ids holding ">", a group message's extend
// text in its integer column, characters outside the Basic Multilingual
// Plane, and rows another program wrote with texts that do not parse.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "qhlib/DBThreadCache.h"
#include "qhlib/tests/HistoryTestSupport.h"
#include "qhlib/tests/StoreTestSupport.h"

namespace {

using namespace qhistroy;
using qhlib_test::Sql;
using qhlib_test::W;

using qhlib_test::P;

// Gives every message the same fixed time, so messages made here tie when sorted by time. A test
// that saves several must tell them apart by id or compare them without regard to order.
MessagePtr M(const std::wstring& id, int kind, ParticipantPtr sender,
             std::vector<ParticipantPtr> receivers, const std::wstring& body,
             const std::wstring& extend = L"") {
    auto m = std::make_shared<_Message>();
    m->id = id;
    m->kind = kind;
    m->body = body;
    m->extend = extend;
    m->time = _QhSimpleDateTime{2011, 3, 5, 9, 7, 3, 45};
    m->sender = std::move(sender);
    m->receivers = std::move(receivers);
    return m;
}

// Nineteen UTF-16 units, two of them surrogate pairs.
std::wstring NonBmpText() {
    // Each wchar_t holds one UTF-16 unit, so a character beyond U+FFFF takes two: 0xD83D 0xDE00 is
    // U+1F600 and 0xD840 0xDC0B is U+2000B. That makes 2 + 2 + 10 + 2 + 3 = 19 units but 17
    // characters, the two figures the test checks in memory and in the file.
    std::wstring text = L"ab";
    text += {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
    text += L"0123456789";
    text += {static_cast<wchar_t>(0xD840), static_cast<wchar_t>(0xDC0B)};
    text += L"xyz";
    return text;
}

// 46 rows of peer P in Message (kind 1) and in SmsMessage (kind 4), written
// by another program, 6 of them unreadable; every body holds "word".
std::string ForeignRows() {
    std::string sql = "begin;";
    for (int i = 0; i < 46; ++i) {
        std::string sender = "'\"N\"<P>'", receivers = "'\"Me\"<U>'";
        // Hits i = 4, 13, 22, 31 and 40. Odd rows spoil the sender and even ones the receivers;
        // rows below 20 get an empty text and later ones get text after the closing bracket, so
        // both columns and both faults occur. With row 45 that makes the 6 unreadable rows and
        // leaves 40, exactly one page of 40; counting all 46 would show as a second page.
        if (i % 9 == 4) (i % 2 ? sender : receivers) = i < 20 ? "''" : "'\"N\"<P>junk'";
        if (i == 0) receivers = "'\"Me\"<U>' || char(0) || 'junk'";  // reads as "Me"<U>
        if (i == 45) sender = "'\"N\"<P' || char(0) || '>'";         // reads as "N"<P
        char time[32];
        // Two rows share each day: i = 0 and 1 fall on the 1st, i = 45 falls on the 23rd. The
        // quotes are part of the text, so it can be pasted as an SQL literal both for the time and
        // inside substr, which cuts the date, such as 2012-01-01, out of it.
        std::snprintf(time, sizeof time, "'2012-01-%02d 10:00:00.000'", 1 + i / 2);
        const std::string t(time);
        for (const char* table : {"message", "smsmessage"})
            sql += std::string("insert into ") + table + " values('m" + std::to_string(i) +
                   "','P'," + sender + "," + receivers + ",0,'a word',''," + t + "," +
                   (table[0] == 'm' ? "1" : "4") + ",substr(" + t + ",1,10));";
    }
    return sql + "commit;";
}

// Gives each test a folder and a store of its own, with U as the current user. Q reaches the same
// file from a separate sqlite3 process while the store has it open.
class StoredTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_.SetCurrentUser(L"U");
        ASSERT_TRUE(store_.InitDB(W(file_)));
    }
    std::string Q(const std::string& sql) { return Sql(file_, sql); }
    QueryMessageResult Contact(const std::wstring& peer, int page = 1, int size = 40) {
        QueryMessageResult r;
        store_.Background_LoadContactMessages(peer, 0x7FFF0FFF, page, size, r);
        return r;
    }

    // The order of the members matters: file_ is built from dir_, and store_ is destroyed before
    // dir_ because members go in reverse order.
    qzsys_test::TempDir dir_;
    std::string file_ = dir_.file("_History.dat");
    CDBThreadCache store_;
    ParticipantPtr user_ = P(L"U", L"Me", 1);
};

// The files keep a participant as "Name"<id>. A reader that stopped at the first '>' would turn
// a>b into a and c>> into c, so the cases put '>' in the middle, at the start and at the end of an
// id, twice as sender and once as receiver.
TEST_F(StoredTextTest, IdsHoldingAngleBracketsReadBackWhole) {
    struct Case {
        std::wstring sender, receiver, peer;
    } cases[] = {
        {L"a>b", L"U", L"a>b"},
        {L"U", L">x>", L">x>"},
        {L"c>>", L"U", L"c>>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qzsys::txtutil::convert_wcs_to_utf8(c.peer));
        auto sender = c.sender == L"U" ? user_ : P(c.sender, L"S");
        auto receiver = c.receiver == L"U" ? user_ : P(c.receiver, L"R");
        ASSERT_TRUE(store_.Background_SaveMessage(M(L"m" + c.peer, 1, sender, {receiver}, L"b")));
        QueryMessageResult r = Contact(c.peer);
        ASSERT_EQ(r.items.size(), 1u);
        EXPECT_EQ(r.total, 1);
        ASSERT_TRUE(r.items[0]->sender);
        EXPECT_EQ(r.items[0]->sender->id, c.sender);
        ASSERT_EQ(r.items[0]->receivers.size(), 1u);
        EXPECT_EQ(r.items[0]->receivers[0]->id, c.receiver);
    }
    // The user's own SMS are found by the user's id inside the sender text.
    CDBThreadCache odd;
    // This needs a second store with its own file, since the current user's id must itself hold
    // the '>' and store_ belongs to U.
    odd.SetCurrentUser(L"U>1");
    ASSERT_TRUE(odd.InitDB(W(dir_.file("odd.dat"))));
    ASSERT_TRUE(odd.Background_SaveMessage(M(L"s", 4, P(L"U>1", L"Me", 1), {P(L"A", L"A")}, L"t")));
    QueryMessageResult own;
    odd.Background_LoadCurrentUserSenderSmsMessage(0x7FFFFFFF, 1, 40, own);
    ASSERT_EQ(own.items.size(), 1u);
    EXPECT_EQ(own.items[0]->sender->id, L"U>1");
}

// SQLite's integer affinity would change texts that look like numbers: 007 to 7, 1e3 to 1000, " 12
// " to 12, 3.50 to 3.5. Nick and the empty text are not numbers, and 7 reads the same either way,
// so the list covers both kinds.
TEST_F(StoredTextTest, AGroupMessagesExtendTextComesBackAsSaved) {
    auto group = P(L"G", L"Grp", 8);
    const std::wstring extends[] = {L"007", L"1e3", L" 12 ", L"-0", L"3.50", L"Nick", L"", L"7"};
    int n = 0;
    for (const auto& e : extends)
        ASSERT_TRUE(store_.Background_SaveMessage(
            M(L"g" + std::to_wstring(n++), 0xF000, P(L"A", L"Ann"), {group}, L"hi", e)));
    QueryMessageResult r;
    store_.Background_LoadGroupMessages(L"G", 8, 0xF000, 1, 40, r);
    ASSERT_EQ(r.items.size(), std::size(extends));
    std::vector<std::wstring> got;
    for (const auto& m : r.items) got.push_back(m->extend);
    // The messages all carry the one time set in M, so their order in the result is not fixed;
    // sorting both lists compares the contents alone.
    std::sort(got.begin(), got.end());
    std::vector<std::wstring> want(std::begin(extends), std::end(extends));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    // Another reader of the file sees the same texts.
    EXPECT_EQ(Q("select cast(status as text) from groupmessage where messageid = 'g0'"), "007\n");
    EXPECT_EQ(Q("select status from groupmessage where messageid = 'g5'"), "Nick\n");
}

TEST_F(StoredTextTest, CharactersOutsideTheBasicPlaneReadBackAsTheSameUnits) {
    const std::wstring text = NonBmpText();
    ASSERT_EQ(text.size(), 19u);
    auto a = P(L"A", text);
    ASSERT_TRUE(store_.Background_SaveMessage(M(L"c", 1, a, {user_}, text, text)));
    ASSERT_TRUE(store_.Background_SaveMessage(M(L"s", 4, user_, {a}, text)));
    ASSERT_TRUE(store_.Background_SaveMessage(M(L"g", 0xF000, a, {P(L"G", L"G", 8)}, text, text)));
    QueryMessageResult chat = Contact(L"A");
    ASSERT_EQ(chat.items.size(), 2u);  // the chat, and the SMS filed as a message too
    for (const auto& m : chat.items) {
        EXPECT_EQ(m->body, text);
        // Only the chat was saved with an extend text and with this participant as sender; the SMS
        // came from user_ with an empty extend.
        if (m->id == L"c") {
            EXPECT_EQ(m->extend, text);
            EXPECT_EQ(m->sender->name, text);
        }
    }
    QueryMessageResult sms;
    store_.Background_LoadSmsMessage(L"A", 0x7FFFFFFF, 1, 40, sms);
    ASSERT_EQ(sms.items.size(), 1u);
    EXPECT_EQ(sms.items[0]->body, text);
    QueryMessageResult group;
    store_.Background_LoadGroupMessages(L"G", 8, 0xF000, 1, 40, group);
    ASSERT_EQ(group.items.size(), 1u);
    EXPECT_EQ(group.items[0]->body, text);
    EXPECT_EQ(group.items[0]->extend, text);
    // The file holds the characters themselves: 17 of them.
    EXPECT_EQ(Q("select length(body) from message where messageid = 'c'"), "17\n");
}

TEST_F(StoredTextTest, RowsWhoseIdentityTextsDoNotParseAreNeitherReturnedNorCounted) {
    // The store's own files hold UTF-16 text, files another program made
    // often UTF-8: the check reads each in its own encoding, and both ways a
    // text ends at its first NUL, as the row reader reads it.
    CDBThreadCache utf8Store;
    const std::string utf8File = dir_.file("utf8.dat");
    Sql(utf8File, "pragma encoding = 'UTF-8'; create table qh_seed(a); drop table qh_seed;");
    utf8Store.SetCurrentUser(L"U");
    ASSERT_TRUE(utf8Store.InitDB(W(utf8File)));
    struct File {
        const char* encoding;
        CDBThreadCache& store;
        std::string path;
    } files[] = {{"UTF-16le", store_, file_}, {"UTF-8", utf8Store, utf8File}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.encoding);
        ASSERT_EQ(Sql(file.path, "pragma encoding"), std::string(file.encoding) + "\n");
        Sql(file.path, ForeignRows());
        // All 46 rows are in the table, so the 6 missing from the loads below were left out by the
        // store.
        ASSERT_EQ(Sql(file.path, "select count(*) from message"), "46\n");

        CDBThreadCache& store = file.store;
        struct Load {
            const char* what;
            std::function<void(int page, QueryMessageResult&)> run;
        } loads[] = {
            {"contact",
             [&](int p, QueryMessageResult& r) {
                 store.Background_LoadContactMessages(L"P", 0x7FFF0FFF, p, 40, r);
             }},
            {"contact by date",
             [&](int, QueryMessageResult& r) {
                 // This load passes page -1 in both passes and ignores the page it is given. The
                 // date lies before all the rows of 2012, so it shuts none of them out.
                 store.Background_LoadContactMessagesByDate(L"P", 0x7FFF0FFF, -1, 40, r,
                                                            L"2011-01-01");
             }},
            {"sms",
             [&](int p, QueryMessageResult& r) {
                 store.Background_LoadSmsMessage(L"P", 0x7FFFFFFF, p, 40, r);
             }},
            {"by type",
             [&](int p, QueryMessageResult& r) {
                 store.Background_LoadMessagesByType(1, p, 40, r);
             }},
        };
        for (const auto& load : loads) {
            SCOPED_TRACE(load.what);
            // Twice: the contact load answers from its position list the second time.
            for (int pass = 0; pass < 2; ++pass) {
                QueryMessageResult r;
                load.run(1, r);
                EXPECT_EQ(r.total, 40);
                EXPECT_EQ(r.pages, 1);
                ASSERT_EQ(r.items.size(), 40u);
                for (const auto& m : r.items) {
                    ASSERT_TRUE(m->sender);
                    EXPECT_EQ(m->sender->id, L"P");
                    ASSERT_EQ(m->receivers.size(), 1u);
                    // Row 0 is among the 40: its receiver text ends at the NUL, before junk, and
                    // so gives U.
                    EXPECT_EQ(m->receivers.front()->id, L"U");
                }
            }
        }
    }
}

TEST_F(StoredTextTest, SearchesAndContextsCountOnlyTheRowsTheyCanReturn) {
    Q(ForeignRows());
    // Q has no rows, so the searches over two peers must find the same 40 as the search for P
    // alone.
    const std::vector<std::wstring> one = {L"P"}, two = {L"P", L"Q"};
    struct Read {
        const char* what;
        std::function<void(QueryMessageResult&)> run;
    } reads[] = {
        {"one contact",
         [&](QueryMessageResult& r) {
             store_.Background_SearchContactMessages(one, L"word", 1, 40, L"", r);
         }},
        {"contacts",
         [&](QueryMessageResult& r) {
             store_.Background_SearchContactMessages(two, L"word", 1, 40, L"", r);
         }},
        {"dated",
         [&](QueryMessageResult& r) {
             store_.Background_SearchContactMessages(two, L"word", 1, 40, L"2011-01-01", r);
         }},
        {"by type",
         [&](QueryMessageResult& r) {
             store_.Background_SearchMessageByType(1, L"word", 1, 40, L"", r);
         }},
        {"sms",
         [&](QueryMessageResult& r) {
             store_.Background_SearchSmsMessage(one, 0x7FFFFFFF, L"word", 1, 40, L"", r);
         }},
        {"context",
         [&](QueryMessageResult& r) { store_.BeginQueryMessageContext(L"m1", L"P", 40, r); }},
        {"sms context",
         [&](QueryMessageResult& r) {
             store_.BeginSmsHistoryMessageContext(L"m1", L"sms+P", 40, r);
         }},
    };
    for (const auto& read : reads) {
        SCOPED_TRACE(read.what);
        QueryMessageResult r;
        read.run(r);
        EXPECT_FALSE(r.failed);
        // A context gives no total: its count shows in its pages.
        if (!std::strstr(read.what, "context")) {
            EXPECT_EQ(r.total, 40);
        }
        EXPECT_EQ(r.pages, 1);
        EXPECT_EQ(r.items.size(), 40u);
    }
    // The same with the keyword index narrowing the searches.
    for (int i = 0; i < 100 && !store_.SearchIndex().Sync(CHistorySearchIndex::kSliceBudget); ++i) {
    }
    // The loop above stops when Sync first returns true, and its cap of 100 turns an index that
    // never finishes into a failure instead of a hang. A plan that is not empty shows that the
    // index can narrow this keyword; otherwise the second round would only repeat the first.
    ASSERT_FALSE(store_.SearchIndex().Plan(TextTable::Message, L"word").empty());
    for (const auto& read : reads) {
        SCOPED_TRACE(read.what);
        QueryMessageResult r;
        read.run(r);
        EXPECT_EQ(r.pages, 1);
        EXPECT_EQ(r.items.size(), 40u);
    }
}

}  // namespace
