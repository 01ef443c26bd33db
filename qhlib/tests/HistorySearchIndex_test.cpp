// The keyword index beside the history file: every search narrowed by it
// gives what LIKE alone gives, on a python-made file of mixed texts (Latin
// with case, Chinese, characters above U+FFFF, LIKE's and the index's own
// special characters); it stays in step through every save and deletion
// path, counted by the sqlite3 command; and a changed, missing, damaged or
// unusable companion never gives a wrong result.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "qhlib/DBThreadCache.h"
#include "qhlib/HistoryManager.h"
#include "qhlib/tests/HistoryTestSupport.h"

namespace {

using namespace qhistroy;
using qhlib_test::Sql;
using qhlib_test::W;

// Bodies drawn from a small alphabet, so that short keywords hit many rows;
// the keywords are substrings of them (and case changes of those), one a line.
const char kFixtureScript[] = R"PY(
import sys, os, random, sqlite3
sys.path.insert(0, sys.argv[1])
from history_fixture import SCHEMA, tstr
path, words = sys.argv[2], sys.argv[3]
rnd = random.Random(24)
alphabet = ['a', 'b', 'c', 'A', 'B', 'x', ' ', '%', '_', '/', '\u00e4', '\u00c4', '\u00e9', '\u00c9',
            '\u00df', '\u4f60', '\u597d', '\u4e16', '\u754c', '\U0001F600', '\U0001F601', '"',
            "'", '*', '(', ':', '-', '^', 'NEAR', 'AND']
def text():
    return ''.join(rnd.choice(alphabet) for _ in range(rnd.randint(2, 14)))
con = sqlite3.connect(path)
for s in SCHEMA:
    con.execute(s)
kinds = [1, 1, 1, 4, 0x10, 0x100, 0x10000, 0x20000, 0x8000]
bodies = []
n = 0
def ts():
    global n
    n += 1
    t = tstr(n * 37)
    return t, t[:10]
for peer in ('A', 'B', 'C', 'U', 'SYS'):
    for i in range(60):
        t, d = ts()
        b, e = text(), (text() if rnd.random() < 0.3 else '')
        bodies += [b, e]
        con.execute("insert into message values(?,?,?,?,?,?,?,?,?,?)",
                    ('%s-%d' % (peer, i), peer, '"N"<%s>' % peer, '"Me"<U>', 0, b, e, t,
                     rnd.choice(kinds), d))
for g in ('G1', 'G2'):
    for i in range(40):
        t, d = ts()
        b = text()
        bodies.append(b)
        con.execute("insert into groupmessage values(?,?,?,?,?,?,?,?,?,?)",
                    ('%s-%d' % (g, i), g, 'Grp', '', 'A', 'Ann', b, d, 0xF000, t))
for s in ('S1', 'S2'):
    for i in range(30):
        t, d = ts()
        b = text()
        bodies.append(b)
        con.execute("insert into smsmessage values(?,?,?,?,?,?,?,?,?,?)",
                    ('%s-%d' % (s, i), s, '"Me"<U>' if i % 2 else '"N"<%s>' % s, '"S"<%s>' % s, 0, b,
                     '', t, rnd.choice([4, 8, 0x1000000]), d))
for i in range(40):
    t, d = ts()
    b = text()
    bodies.append(b)
    con.execute("insert into groupevent values(?,?,?,?,?,?,?,?,?)",
                ('ev%d' % i, '"Grp"<G1>', 'Ann;A;1', '', b, '', t, d, 5))
con.commit()
keys = set(['50%', 'a_b', 'x/y', '\u4e16\u754c', '\u4f60\u597d\u4e16', 'a\U0001F600', 'a\U0001F600b',
            '\U0001F600\U0001F601\U0001F600', 'NEAR', 'AND a', '"a"', 'ab*', 'A:B', 'ABC',
            '\u00c4\u00e4\u00c4', 'zzz', ''])
bodies = [b for b in bodies if b]
while len(keys) < 70:
    b = rnd.choice(bodies)
    i = rnd.randrange(len(b))
    k = b[i:i + rnd.randint(1, 6)]
    keys.add(k)
    keys.add(k.swapcase())
with open(words, 'w', encoding='utf-8') as f:
    for k in sorted(keys):
        f.write(k + '\n')
)PY";

// Flattens a result into one comparable text: failure flag, total, paging and the hits in their
// order. A wrong count, a wrong page or a changed order therefore shows up as a difference, and
// the peer tells apart equal ids of different conversations.
std::string Signature(const QueryMessageResult& r) {
    std::ostringstream out;
    out << r.failed << "|" << r.total << "|" << r.page << "|" << r.pages << "|";
    for (const auto& m : r.items)
        out << qzsys::txtutil::convert_wcs_to_utf8(m->id + L"@" + m->peer) << ",";
    return out.str();
}
// Same form for group events, whose hits are told apart by id alone.
std::string Signature(const QueryGroupEventResult& r) {
    std::ostringstream out;
    out << r.failed << "|" << r.total << "|" << r.page << "|" << r.pages << "|";
    for (const auto& m : r.items) out << qzsys::txtutil::convert_wcs_to_utf8(m->id) << ",";
    return out.str();
}

// Builds a message from the given peer to the user U. The time differs between messages just in
// its seconds, so the caller must keep second within 0 to 59. With peer U it becomes a message of
// the user to itself.
MessagePtr Chat(const std::wstring& id, const std::wstring& peer, const std::wstring& body,
                int kind, int second) {
    auto m = std::make_shared<_Message>();
    m->id = id;
    m->body = body;
    m->kind = kind;
    m->time = _QhSimpleDateTime{2020, 1, 2, 3, 4, second, 0};
    m->sender->id = peer;
    m->sender->name = L"N";
    auto me = std::make_shared<_Participant>();
    me->id = L"U";
    me->name = L"Me";
    me->type = HISTORY_PARTICIPANT_USER;
    m->receivers.push_back(me);
    return m;
}

// Gives a test its own history file and keyword list in a temporary directory. The store is not
// opened here: a test calls Open() itself, and may close the store, change the files and open it
// again. Build() brings the index up to date, AllSearches() collects results, and the two Expect
// helpers compare them with LIKE and the companion with the main file.
class SearchIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The script takes the directory of history_fixture, the database path and the word list
        // path, in this order.
        auto r = qzsys_test::run(
            {TALVEX_PYTHON, "-c", kFixtureScript, QHLIB_TEST_DIR, file_, dir_.file("words")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::ifstream in(dir_.file("words"));
        // The script's empty keyword is written as a blank line, which getline keeps, so searching
        // without a keyword is covered too.
        for (std::string line; std::getline(in, line);) keywords_.push_back(W(line));
        // The script goes on until it has at least 70 keywords; fewer here would mean the list was
        // not read properly.
        ASSERT_GT(keywords_.size(), 60u);
    }

    void Open() {
        store_ = std::make_unique<CDBThreadCache>();
        store_->SetCurrentUser(L"U");
        ASSERT_TRUE(store_->InitDB(W(file_)));
    }
    // Runs the index's upkeep to its end, as the worker's idle slices would.
    bool Build() {
        // Sync returns true once nothing is left to do. The limit of 100 slices turns upkeep that
        // does not come to an end into a failed test instead of a hang.
        for (int i = 0; i < 100; ++i)
            if (store_->SearchIndex().Sync(CHistorySearchIndex::kSliceBudget)) return true;
        return false;
    }
    // Runs the SQL on the main file outside the store's own connection, so a write through it
    // looks like one by another program.
    std::string Q(const std::string& sql) { return Sql(file_, sql); }

    // Every search of the store, as one text per (page, date).
    std::vector<std::string> AllSearches(const std::wstring& k) {
        // Yields 48 texts per keyword: 12 searches for each of two pages and two date settings.
        // The order is fixed, so two runs can be compared entry by entry.
        std::vector<std::string> out;
        CDBThreadCache& s = *store_;
        for (const std::wstring date : {L"", L"2014-01-03"}) {
            for (int page : {-1, 1}) {
                // Gives each search a fresh result, so nothing carries over from the one before.
                auto m = [&](const std::function<void(QueryMessageResult&)>& f) {
                    QueryMessageResult r;
                    f(r);
                    out.push_back(Signature(r));
                };
                // A small page makes the results span several pages, so that paging and order are
                // compared along with the totals.
                const int size = 7;
                m([&](auto& r) {
                    s.Background_SearchContactMessages({L"A"}, k, page, size, date, r);
                });
                m([&](auto& r) {
                    s.Background_SearchContactMessages({L"A", L"B", L"C"}, k, page, size, date, r);
                });
                m([&](auto& r) {
                    s.Background_SearchGroupMessage({L"G1"}, k, page, size, date, r);
                });
                m([&](auto& r) {
                    s.Background_SearchGroupMessage({L"G1", L"G2"}, k, page, size, date, r);
                });
                m([&](auto& r) { s.Background_SearchCurrentUserMessages(k, page, size, date, r); });
                for (int mask : {0x10, 0x10000, 0x7FFFFFFF})
                    m([&](auto& r) {
                        s.Background_SearchMessageByType(mask, k, page, size, date, r);
                    });
                m([&](auto& r) {
                    s.Background_SearchCategoryHistoryMessage(k, page, size, date, r);
                });
                m([&](auto& r) {
                    s.Background_SearchSmsMessage({L"S1"}, 0x7FFFFFFF, k, page, size, date, r);
                });
                m([&](auto& r) {
                    s.Background_SearchSmsMessage({}, 0x1000000, k, page, size, date, r);
                });
                // Group events have a result type of their own and cannot go through the helper
                // above.
                QueryGroupEventResult e;
                s.Background_SearchGroupEventMessage(k, page, size, date, e);
                out.push_back(Signature(e));
            }
        }
        return out;
    }

    // Each keyword's searches equal with the index and with LIKE alone;
    // returns how many keywords the index narrowed.
    int ExpectSameAsLikeAlone(const std::vector<std::wstring>& keywords) {
        // The count lets callers prove that the index took part. Without it the comparison would
        // also pass if each search quietly fell back to LIKE.
        int narrowed = 0;
        for (const auto& k : keywords) {
            if (!store_->SearchIndex().Plan(TextTable::Message, k).empty()) ++narrowed;
            const auto with = AllSearches(k);
            // Plan and the first run need the index on, the second run needs it off. It is
            // switched on again before the next keyword, and stays on for whatever the test does
            // afterwards.
            store_->SearchIndex().SetEnabled(false);
            const auto without = AllSearches(k);
            store_->SearchIndex().SetEnabled(true);
            EXPECT_EQ(with, without) << qzsys::txtutil::convert_wcs_to_utf8(k);
        }
        return narrowed;
    }

    // The companion holds exactly the main file's texts, row for row.
    void ExpectInStep() {
        // Saves and deletions are logged first and applied to the companion by upkeep, so pending
        // work has to be finished before the two files can be compared.
        ASSERT_TRUE(Build());
        const std::string attach = "attach '" + file_ + "search' as s; ";
        // EXCEPT finds rows of one side that the other lacks, so it is run in both directions and
        // the counts are added. A row whose text differs between the files counts twice, once from
        // either side; 0 means equal sets. Comparing the rowid as well catches a right text stored
        // under the wrong row.
        auto diff = [&](const char* main, const char* text, const char* cols) {
            return "select (select count(*) from (select rowid, " + std::string(cols) +
                   " from main." + main + " except select rowid, " + cols + " from s." + text +
                   ")) + (select count(*) from (select rowid, " + cols + " from s." + text +
                   " except select rowid, " + cols + " from main." + main + "));";
        };
        EXPECT_EQ(
            Q(attach + diff("message", "MessageText", "body, extend") +
              diff("smsmessage", "SmsText", "body") + diff("groupmessage", "GroupText", "body") +
              diff("groupevent", "GroupEventText", "body")),
            "0\n0\n0\n0\n");
    }

    // The order of these members matters: file_ is built from dir_, and store_, declared last, is
    // destroyed first, which closes the databases before the directory object goes away.
    qzsys_test::TempDir dir_;
    std::string file_ = dir_.file("h.dat");
    std::vector<std::wstring> keywords_;
    std::unique_ptr<CDBThreadCache> store_;
};

// Length is counted in code points. The pair 0xD83D 0xDE00 is the one character U+1F600, so "a"
// plus the pair is three units but two code points and is refused, while a further "b" makes three
// and is accepted. Half a pair, a control character or a NUL rules the keyword out, as do LIKE's
// %, _ and the escape character /. The index's own operators, as in "*(, do not.
TEST(SearchIndexKeywords, OnlyKeywordsOfThreeCodePointsWithoutLikesCharactersAreNarrowed) {
    const std::vector<std::pair<std::wstring, bool>> cases = {
        {L"abc", true},
        {L"ab", false},
        {L"\u4f60\u597d", false},
        {L"\u4f60\u597d\u5417", true},
        // One character above U+FFFF is two units but one code point.
        {std::wstring(L"a") + wchar_t(0xD83D) + wchar_t(0xDE00), false},
        {std::wstring(L"a") + wchar_t(0xD83D) + wchar_t(0xDE00) + L"b", true},
        {std::wstring(L"ab") + wchar_t(0xD83D), false},
        {std::wstring(L"a") + wchar_t(0xDE00) + L"bc", false},
        {L"50%x", false},
        {L"a_bc", false},
        {L"x/yz", false},
        {std::wstring(L"ab") + wchar_t(1), false},
        {std::wstring(L"ab\0c", 4), false},
        {L"\"*(", true},
    };
    for (const auto& [k, expected] : cases)
        EXPECT_EQ(CHistorySearchIndex::Narrowable(k), expected)
            << qzsys::txtutil::convert_wcs_to_utf8(k);
}

TEST_F(SearchIndexTest, NarrowedSearchesEqualLikeAloneOnEveryTableWithCaseChineseAndWideChars) {
    Open();
    ASSERT_TRUE(store_->SearchIndex().IsOn());
    // A small file is indexed while it opens.
    ASSERT_TRUE(store_->SearchIndex().Sync(0));
    // The list also holds keywords that are too short or contain LIKE's characters, so the
    // fallback is compared as well.
    const int narrowed = ExpectSameAsLikeAlone(keywords_);
    // Guards against a hollow pass in which hardly a keyword was narrowed.
    EXPECT_GT(narrowed, 20);
}

// The filter is strict: rows of the given day itself are left out. Expected totals come from SQL
// run by the sqlite3 command, so an error shared by the indexed and the plain search would still
// be noticed.
TEST_F(SearchIndexTest, ADateFilterKeepsLaterDaysInEverySearchAsTheSqliteCommandCountsThem) {
    Open();
    const std::string date = "2014-01-03";
    const std::wstring wdate = W(date);
    for (const bool index : {true, false}) {
        store_->SearchIndex().SetEnabled(index);
        // Of these only "abc" is long enough for the index; "a" and "AB" go through LIKE in both
        // rounds. "AB" also hits "ab", since LIKE ignores the case of ASCII letters.
        for (const std::wstring k : {L"a", L"abc", L"AB"}) {
            const std::string like =
                "like '%" + qzsys::txtutil::convert_wcs_to_utf8(k) + "%' escape '/'";
            auto count = [&](const std::string& sql) { return std::stoi(Q(sql)); };
            QueryMessageResult r;
            store_->Background_SearchContactMessages({L"A", L"B"}, k, -1, 7, wdate, r);
            // The mask test keeps a row just when its type has no bit outside the mask. Type
            // 0x10000 passes, as 0x10000 & 0x7FFF0CFF is 0x10000 again; type 0x100 gives 0 and is
            // dropped.
            EXPECT_EQ(r.total, count("select count(*) from message where peer in ('A','B') and "
                                     "date > '" +
                                     date + "' and messageType = messageType & " +
                                     std::to_string(0x7FFF0CFF) + " and body " + like));
            r = QueryMessageResult{};
            store_->Background_SearchMessageByType(0x10, k, -1, 7, wdate, r);
            // The search by type matches rows sharing a bit with the mask, looks into extend as
            // well as body, and counts an id once even if several rows carry it.
            EXPECT_EQ(r.total, count("select count(distinct messageid) from message where "
                                     "(messagetype & 16) and date > '" +
                                     date + "' and (body " + like +
                                     " or (messagetype <> 65536 and extend " + like + "))"));
            r = QueryMessageResult{};
            store_->Background_SearchContactMessages({L"A"}, k, -1, 7, wdate, r);
            EXPECT_EQ(r.total, count("select count(*) from message where peer = 'A' and date > '" +
                                     date + "' and messageType = messageType & " +
                                     std::to_string(0x7FFF0CFF) + " and body " + like));
        }
    }
}

// Starts from an index in step, then makes one change at a time and compares companion and
// searches after it, so a failure points at the path that caused it. Saves come first and
// deletions go on to the complete clearing at the end, which leaves rows for the earlier deletions
// to work on.
TEST_F(SearchIndexTest, EverySaveAndDeletionPathKeepsTheIndexInStep) {
    Open();
    ExpectInStep();
    // The probes cover a saved word, another case with a space inside, a piece from within a word,
    // a keyword from the fixture's alphabet and one that the saved texts do not contain.
    const std::vector<std::wstring> probe = {L"zebra", L"ZEBRA cro", L"bra", L"abc", L"xyz"};
    // The save or deletion is an argument of the call, so it has already run when the body starts;
    // the trace names it in a failure.
    auto step = [&](const char* what, bool ok) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(ok);
        ExpectInStep();
        ExpectSameAsLikeAlone(probe);
    };
    step("save", store_->Background_SaveMessage(Chat(L"z1", L"A", L"zebra crossing", 1, 1)));
    // The batch mixes senders and kinds: a contact, the user itself and a message of kind 4 from
    // S1.
    step("batch", store_->Background_SaveMessages({Chat(L"z2", L"B", L"a zebra", 1, 2),
                                                   Chat(L"z3", L"U", L"zebra self", 1, 3),
                                                   Chat(L"z4", L"S1", L"sms zebra", 4, 4)}));
    step("direct sms", store_->Background_SaveMessage(Chat(L"z5", L"S2", L"zebra", 0x1000000, 5)));
    {
        auto g = Chat(L"z6", L"A", L"group zebra", 0xF000, 6);
        // The receiver Chat() made is turned into a group, which makes this a message from A to
        // G1.
        g->receivers.front()->id = L"G1";
        g->receivers.front()->type = HISTORY_PARTICIPANT_GROUP;
        step("group", store_->Background_SaveMessage(g));
        auto e = std::make_shared<_GroupEvent>();
        e->id = L"z7";
        e->body = L"zebra joined";
        e->kind = 5;
        e->time = _QhSimpleDateTime{2020, 1, 2, 3, 4, 7, 0};
        e->group->id = L"G1";
        e->group->name = L"Grp";
        step("event", store_->Background_SaveGroupEvent(e));
    }
    // A message is named by id and peer together; for the group message the peer is the group id
    // with "g+" in front.
    step("by id", store_->Background_DeleteMessageByID({{L"z1", L"A"}, {L"z6", L"g+G1"}}));
    step("contacts", store_->Background_DeleteContactsMessage({L"B", L"C"}));
    step("groups", store_->Background_DeleteGroupMessage({L"G2"}));
    step("self", store_->Background_DeleteSelfMessage());
    // The fixture gives S1's odd rows the user as sender, so S1-1 is one of the user's own
    // messages.
    step("own sms", store_->Background_DeleteCurrentUserSendSmsHistoryMessage({L"S1-1"}));
    step("kind", store_->Background_DeleteMessageByType(0x10));
    step("contact sms", store_->Background_DeleteContactSmsHistoryMessage({L"S1"}, 0x7FFFFFFF));
    step("events", store_->Background_DeleteGroupEventHistoryMessage());
    step("all", store_->Background_ClearAllHistoryMessage());
    // Nothing deleted stays in the companion, contents included.
    EXPECT_EQ(Sql(file_ + "search",
                  "select (select count(*) from MessageText) + (select count(*) from SmsText) + "
                  "(select count(*) from GroupText) + (select count(*) from GroupEventText)"),
              "0\n");
    // Row counts would not reveal old text left in unused parts of the file, so the raw bytes are
    // searched too.
    const std::string bytes = qzsys_test::read_file(file_ + "search");
    EXPECT_EQ(bytes.find("zeb"), std::string::npos);
    // This is the word in UTF-16 with the low byte first. The length 9 is passed because the
    // literal would otherwise end at its first NUL.
    EXPECT_EQ(bytes.find(std::string("z\0e\0b\0r\0a", 9)), std::string::npos);
}

// The rows go in by plain SQL on the store's main connection, past the save methods, and the index
// must still take them up.
TEST_F(SearchIndexTest, ABulkChangeThroughTheConnectionIsIndexedAfresh) {
    Open();
    ASSERT_TRUE(Build());
    // More rows than the log is replayed for, as an import writes them.
    store_->GetMainDb()->execDML(
        L"with recursive n(i) as (select 1 union all select i + 1 from n where i < 60000) "
        L"insert into message select 'bulk' || i, 'A', '\"N\"<A>', '\"Me\"<U>', 0, 'bulk row ' "
        L"|| i, '', '2022-01-01 00:00:00.000', 1, '2022-01-01' from n");
    ExpectInStep();
    // "bulk row 5999" hits 11 rows, 5999 and 59990 to 59999, which is more than one page of seven.
    // The result 2 shows that both keywords are narrowed again after the rebuild.
    EXPECT_EQ(ExpectSameAsLikeAlone({L"bulk row 5999", L"abc"}), 2);
}

// Takes the index out of step in four ways: a write by another program while the store is open, a
// log that was not applied, a write while the store is closed, and an explicit request. Results
// must be right before the rebuild where that is checked, and after it in each case.
TEST_F(SearchIndexTest, ChangesBehindTheConnectionOrALostLogRebuildTheIndex) {
    Open();
    ASSERT_TRUE(Build());
    const std::vector<std::wstring> peer = {L"A"};
    auto finds = [&](const std::wstring& k) {
        QueryMessageResult r;
        store_->Background_SearchContactMessages(peer, k, -1, 40, L"", r);
        return r.total;
    };
    // Another program writes while the file is open: LIKE alone until the
    // index is built again, then narrowed again.
    Q("insert into message values('k1','A','\"N\"<A>','\"Me\"<U>',0,'kiwi fruit','',"
      "'2021-01-01 00:00:00.000',1,'2021-01-01')");
    EXPECT_TRUE(store_->SearchIndex().HasWork());
    // The index does not hold this row yet, so the hit shows that the stale index was not used.
    EXPECT_EQ(finds(L"kiwi"), 1);
    ASSERT_TRUE(Build());
    // A plan that is not empty shows that the rebuilt index is in use again; the total alone could
    // also come from LIKE.
    EXPECT_FALSE(store_->SearchIndex().Plan(TextTable::Message, L"kiwi").empty());
    EXPECT_EQ(finds(L"kiwi"), 1);

    // A save whose log is never applied (the session ends without its idle
    // slice, as in a crash): the next open sees the file moved on.
    ASSERT_TRUE(store_->Background_SaveMessage(Chat(L"p1", L"A", L"papaya", 1, 9)));
    store_.reset();
    Open();
    ASSERT_TRUE(Build());
    EXPECT_FALSE(store_->SearchIndex().Plan(TextTable::Message, L"papaya").empty());
    EXPECT_EQ(finds(L"papaya"), 1);
    // Closes the store first, so that the next insert happens with no connection of the store to
    // notice it.
    store_.reset();

    // Another program writes while the file is closed.
    Q("insert into message values('m1','A','\"N\"<A>','\"Me\"<U>',0,'mango','',"
      "'2021-01-01 00:00:01.000',1,'2021-01-01')");
    Open();
    ASSERT_TRUE(Build());
    EXPECT_EQ(finds(L"mango"), 1);

    // The owner of a file changed in another way asks for a rebuild.
    store_->InvalidateSearchIndex();
    // From the request until the rebuild there is no plan, and the search below has to find the
    // row by LIKE.
    EXPECT_TRUE(store_->SearchIndex().Plan(TextTable::Message, L"mango").empty());
    EXPECT_EQ(finds(L"mango"), 1);
    ASSERT_TRUE(Build());
    EXPECT_EQ(finds(L"mango"), 1);
    // All four keywords must be narrowed: one for each row inserted above and one from the
    // fixture.
    EXPECT_EQ(ExpectSameAsLikeAlone({L"mango", L"kiwi", L"papaya", L"abc"}), 4);
}

// The results of an intact index are recorded once and serve as the reference for each state of
// the companion that follows.
TEST_F(SearchIndexTest, AMissingDamagedOrUnusableCompanionNeverGivesAWrongResult) {
    const std::string companion = file_ + "search";
    // The old store is released before the new one is opened, so the two do not hold the files at
    // the same time.
    auto reopen = [&] {
        store_.reset();
        Open();
    };
    Open();
    ASSERT_TRUE(Build());
    const auto expected = AllSearches(L"abc");

    reopen();
    ASSERT_TRUE(Build());
    // The file is removed while the store has it open. On a POSIX system the open handle keeps
    // working on the unlinked file, and the next open finds nothing at this path.
    std::remove(companion.c_str());
    reopen();
    EXPECT_TRUE(store_->SearchIndex().IsOn());
    EXPECT_EQ(AllSearches(L"abc"), expected);

    store_.reset();
    // The old content is replaced by 8192 bytes that do not start with an SQLite header. The store
    // was closed before, so it cannot write over them.
    std::ofstream(companion, std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
    Open();
    EXPECT_TRUE(store_->SearchIndex().IsOn());
    // Checked both before and after the upkeep has run, as a search may come while the new
    // companion is still incomplete.
    EXPECT_EQ(AllSearches(L"abc"), expected);
    ASSERT_TRUE(Build());
    EXPECT_EQ(AllSearches(L"abc"), expected);

    // A companion that cannot be a file at all: LIKE alone.
    store_.reset();
    std::remove(companion.c_str());
    // A directory stands where the file should be, and the entry put into it keeps it from being
    // removed as an empty one.
    ASSERT_EQ(mkdir(companion.c_str(), 0700), 0);
    std::ofstream(companion + "/keep") << "x";
    Open();
    EXPECT_FALSE(store_->SearchIndex().IsOn());
    EXPECT_EQ(AllSearches(L"abc"), expected);
}

// Runs f on the agent's worker at the given priority and waits for it.
void OnWorker(int32_t agent, int priority, const std::function<void(CDBThreadCache&)>& f) {
    // The store belongs to the worker thread, so tests reach it through a task. The priority is a
    // plain int, which lets a caller ask for a rank behind PRIORITY_BACKGROUND.
    std::shared_ptr<CSession> session;
    ASSERT_TRUE(CFramework::Instance().TryGetSession(agent, session));
    CHistoryManager* manager = session->GetHistoryManager();
    std::mutex m;
    std::condition_variable c;
    bool done = false;
    // The task refers to local variables of this function, which is sound because the function
    // does not return before the task has set done.
    manager->PushTask(static_cast<Priority>(priority), [&] {
        f(manager->GetStore());
        // Notifying under the lock keeps the waiting thread from returning, and destroying the
        // mutex and the condition, before notify_all is through.
        std::lock_guard<std::mutex> lock(m);
        done = true;
        c.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    // The condition also covers a task that finished before the wait began, and wake-ups without a
    // notification.
    c.wait(lock, [&] { return done; });
}

TEST(SearchIndexThreaded, ALargeFileIsIndexedInIdleSlicesWhileSearchesAndSavesGoOn) {
    qzsys_test::TempDir dir;
    const std::string file = dir.file("h.dat");
    // Of the 45000 rows those with i % 1000 == 7 contain "needle": 7, 1007 and so on up to 44007,
    // which makes 45.
    auto r = qzsys_test::run({TALVEX_PYTHON, "-c", R"PY(
import sys
sys.path.insert(0, sys.argv[1])
from history_fixture import SCHEMA, tstr
import sqlite3
con = sqlite3.connect(sys.argv[2])
for s in SCHEMA:
    con.execute(s)
con.executemany("insert into message values(?,?,?,?,?,?,?,?,?,?)",
    (('m%d' % i, 'A', '"N"<A>', '"Me"<U>', 0, ('needle %d' if i % 1000 == 7 else 'row %d') % i, '',
      tstr(i), 1, tstr(i)[:10]) for i in range(45000)))
con.commit()
)PY",
                              QHLIB_TEST_DIR, file});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    qhlib_test::OpenAgent agent(file, L"U");
    // The plan is asked for in the same task as the search, so no slice can run between them and
    // change the answer. A total of -1 would mean that the search did not run.
    auto search = [&](const wchar_t* keyword, bool* narrowed) {
        int total = -1;
        OnWorker(agent.id(), PRIORITY_QUERY, [&](CDBThreadCache& store) {
            if (narrowed)
                *narrowed = !store.SearchIndex().Plan(TextTable::Message, keyword).empty();
            QueryMessageResult result;
            store.Background_SearchContactMessages({L"A"}, keyword, -1, 40, L"", result);
            total = result.total;
        });
        return total;
    };
    // The open indexed part of the file; the rest comes in background slices,
    // which queries and saves go before.
    // (Whether a given search comes before the last slice is up to the
    // scheduler; its result never is.)
    bool narrowed = false;
    EXPECT_EQ(search(L"needle", nullptr), 45);
    for (int i = 0; i < 5; ++i)
        OnWorker(agent.id(), PRIORITY_SAVE, [&](CDBThreadCache& store) {
            EXPECT_TRUE(store.Background_SaveMessage(
                Chat(L"n" + std::to_wstring(i), L"A", L"needle new", 1, i)));
        });
    // The 45 rows of the file plus the five just saved, whether or not the index has reached them
    // yet.
    EXPECT_EQ(search(L"needle", nullptr), 50);
    // Behind every slice the worker queues while there is work left.
    bool idle = false;
    OnWorker(agent.id(), PRIORITY_BACKGROUND + 1,
             [&](CDBThreadCache& store) { idle = !store.SearchIndex().HasWork(); });
    EXPECT_TRUE(idle);
    EXPECT_EQ(search(L"needle", &narrowed), 50);
    EXPECT_TRUE(narrowed);
    // The fixture's rows read "needle" and a number, so the longer keyword leaves just the five
    // saved ones.
    EXPECT_EQ(search(L"needle new", &narrowed), 5);
    EXPECT_EQ(Sql(file, "select count(*) from message where body like '%needle%'"), "50\n");

    // Signing out applies the last logged change and stamps the companion
    // with the main file's change counter, so the next session starts in step.
    OnWorker(agent.id(), PRIORITY_SAVE, [&](CDBThreadCache& store) {
        EXPECT_TRUE(store.Background_SaveMessage(Chat(L"g1", L"A", L"guava", 1, 30)));
    });
    agent.Close();
    // Reads the companion after the session has closed. The match proves that the last save was
    // applied, and the stamp must equal the main file's change counter, which SQLite keeps as a
    // big-endian number in bytes 24 to 27 of the header.
    EXPECT_EQ(Sql(file + "search",
                  "select count(*) from MessageText where MessageText match "
                  "'\"guava\"'; select value from SearchStamp where name = "
                  "'counter'"),
              "1\n" + qzsys_test::run({TALVEX_PYTHON, "-c",
                                       "import sys; print(int.from_bytes(open(sys.argv[1], "
                                       "'rb').read(28)[24:], 'big'))",
                                       file})
                          .out);
}

}  // namespace
