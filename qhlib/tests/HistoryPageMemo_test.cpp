// Contact pages read by position: each page, its counts and its rows equal
// the count and the limited, time-ordered read that the sqlite3 command runs
// on the same file (kinds masked, equal times included), also right after the
// peer's rows change through the store or behind its back.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "qhlib/DBThreadCache.h"
#include "qhlib/HistoryCommon.h"
#include "qhlib/tests/HistoryTestSupport.h"

namespace {

using namespace qhistroy;
using qhlib_test::Sql;
using qhlib_test::W;

// Adds 200 rows to A in runs of four that share one time and differ in kind: i from 4 to 7 all get
// 10 ** 6 + 13 with kinds 4, 0x10, 0x8000 and 1. A mask can therefore keep part of a run, and a
// page edge can fall between equal times.
const char kFixture[] = R"PY(
import sys
sys.path.insert(0, sys.argv[1])
from history_fixture import make, tstr
con = make(sys.argv[2], [('A', 1000), ('B', 45), ('C', 100)])
# Other kinds among A's chats, and runs of equal times.
for i in range(200):
    t = tstr(10 ** 6 + (i // 4) * 13)
    con.execute("insert into message values(?,?,?,?,?,?,?,?,?,?)",
                ('k%d' % i, 'A', '"NA"<A>', '"Me"<U>', 0, 'b', '', t, [4, 0x10, 0x8000, 1][i % 4], t[:10]))
con.commit()
)PY";

// Keeps one store open on a file that python filled, and reads the same file with the sqlite3
// command to get the expected pages.
class PageMemoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With -c, the first extra argument is sys.argv[1], the directory to import from, and the
        // second is the file to create.
        auto r = qzsys_test::run({TALVEX_PYTHON, "-c", kFixture, QHLIB_TEST_DIR, file_});
        // A fatal failure in SetUp keeps the test body from running against a store that was never
        // opened.
        ASSERT_EQ(r.exit_code, 0) << r.err;
        store_.SetCurrentUser(L"U");
        ASSERT_TRUE(store_.InitDB(W(file_)));
    }

    // Folds total, page, pages and the ids in order into one string, so one comparison covers them
    // all. An empty result reads 0|0|0|.
    static std::string Ids(const QueryMessageResult& r) {
        std::ostringstream out;
        out << r.total << "|" << r.page << "|" << r.pages << "|";
        for (const auto& m : r.items) out << qzsys::txtutil::convert_wcs_to_utf8(m->id) << ",";
        return out.str();
    }
    std::string Load(const std::string& peer, int mask, int page, int size) {
        QueryMessageResult r;
        store_.Background_LoadContactMessages(W(peer), mask, page, size, r);
        EXPECT_FALSE(r.failed);
        EXPECT_EQ(r.pageSize, size);
        return Ids(r);
    }
    // The count and the limited read, run by the sqlite3 command.
    std::string Expected(const std::string& peer, int mask, int page, int size) {
        // Keeps a row only if all bits of its kind are in the mask. 0x14 keeps kinds 4 and 0x10,
        // while 0x7FFF0FFF drops 0x8000.
        const std::string where = " from message where (peer = '" + peer +
                                  "') and (messagetype = messagetype & " + std::to_string(mask) +
                                  ")";
        const int total = std::stoi(Sql(file_, "select count(*)" + where));
        // The page arithmetic is the library's own, so what is compared here is the total and the
        // choice and order of rows.
        QueryHelp help = Getqueryhelp(page, size, total);
        std::ostringstream out;
        out << total << "|" << help.page << "|" << help.pages << "|";
        if (help.count > 0) {
            std::string rows =
                Sql(file_, "select messageid" + where + " order by time " +
                               (help.reverse ? "desc" : "asc") + " limit " +
                               std::to_string(help.offset) + "," + std::to_string(help.count));
            std::vector<std::string> ids;
            std::istringstream lines(rows);
            for (std::string line; std::getline(lines, line);) ids.push_back(line);
            // A page near the end is read newest first to keep the offset small, then turned
            // round, because pages list their rows oldest first. Rows with equal times must come
            // out in the order this read gives them.
            if (help.reverse) std::reverse(ids.begin(), ids.end());
            for (const auto& id : ids) out << id << ",";
        }
        return out.str();
    }
    void ExpectAllPages(const std::string& peer, int mask, int size) {
        const int total =
            std::stoi(Sql(file_, "select count(*) from message where peer = '" + peer +
                                     "' and messagetype = messagetype & " + std::to_string(mask)));
        const int pages = total / size + (total % size ? 1 : 0);
        // Adds positions outside the range: -1, 0, one past the end and a huge number. With 45
        // rows at 40 a page there are 2 pages, so the list is -1, 0, 3, 1 << 30, 1, 2.
        std::vector<int> list = {-1, 0, pages + 1, 1 << 30};
        for (int p = 1; p <= pages; ++p) list.push_back(p);
        for (int p : list)
            EXPECT_EQ(Load(peer, mask, p, size), Expected(peer, mask, p, size))
                << peer << " mask " << mask << " page " << p;
    }

    qzsys_test::TempDir dir_;
    std::string file_ = dir_.file("h.dat");
    // Declared last so that it is destroyed first, before the directory that holds its open file.
    CDBThreadCache store_;
};

TEST_F(PageMemoTest, EveryPageEqualsTheCountAndLimitedReadForEachMask) {
    // Mask 0 can match only kind 0, so it exercises lists that the other kinds must stay out of.
    for (int mask : {0x7FFF0FFF, 0x1, 0x14, 0x0}) ExpectAllPages("A", mask, 40);
    // Several lists in turn (more than the memo keeps), and other sizes.
    for (const char* peer : {"B", "C", "A", "B", "Z", "C"}) ExpectAllPages(peer, 0x7FFF0FFF, 40);
    ExpectAllPages("B", 0x7FFF0FFF, 1);
    ExpectAllPages("C", 0x7FFF0FFF, 7);
}

TEST_F(PageMemoTest, PagesFollowEveryChangeToThePeer) {
    const int mask = 0x7FFF0FFF;
    // Loads the list before anything changes, so each later read would show stale rows if the memo
    // were not refreshed.
    EXPECT_EQ(Load("A", mask, -1, 40), Expected("A", mask, -1, 40));
    auto chat = std::make_shared<_Message>();
    chat->id = L"new";
    chat->body = L"b";
    chat->kind = 1;
    // Later than the other rows at this point, which puts the message on the last page.
    chat->time = _QhSimpleDateTime{2030, 1, 1, 0, 0, 0, 0};
    chat->sender->id = L"A";
    auto me = std::make_shared<_Participant>();
    me->id = L"U";
    me->type = HISTORY_PARTICIPANT_USER;
    chat->receivers.push_back(me);
    ASSERT_TRUE(store_.Background_SaveMessage(chat));
    EXPECT_EQ(Load("A", mask, -1, 40), Expected("A", mask, -1, 40));
    // Equality alone would also hold if the save had stored nothing on either side.
    EXPECT_NE(Load("A", mask, -1, 40).find("new,"), std::string::npos);

    // Each pair is a message id and its peer. Both the first and the last page are read again,
    // since removing an older row shifts the page borders.
    ASSERT_TRUE(store_.Background_DeleteMessageByID({{L"new", L"A"}, {L"A-3", L"A"}}));
    EXPECT_EQ(Load("A", mask, 1, 40), Expected("A", mask, 1, 40));
    EXPECT_EQ(Load("A", mask, -1, 40), Expected("A", mask, -1, 40));

    // Another program's writes are seen at the next read.
    Sql(file_, "delete from message where peer = 'A' and messagetype = 4");
    Sql(file_,
        "insert into message values('ext','A','\"NA\"<A>','\"Me\"<U>',0,'b','',"
        "'2031-01-01 00:00:00.000',1,'2031-01-01')");
    ExpectAllPages("A", mask, 40);

    ASSERT_TRUE(store_.Background_DeleteContactsMessage({L"A"}));
    EXPECT_EQ(Load("A", mask, -1, 40), "0|0|0|");
    ASSERT_TRUE(store_.Background_ClearAllHistoryMessage());
    EXPECT_EQ(Load("B", mask, -1, 40), "0|0|0|");
}

// The memo gathers its lists through an aggregate that points back at it; a
// connection that outlives the memo must not keep that function.
TEST(PageMemoConnection, TheGatheringFunctionGoesWithTheMemo) {
    qzsys_test::TempDir dir;
    auto db = std::make_shared<qzsys::qzsqlite3::qzDb>(W(dir.file("h.dat")));
    db->execDML(L"create table message(peer, senderid, receiverids, messagetype, time)");
    // Preparing the statement fails when no function of that name is registered, so the result
    // tells whether the connection still knows it.
    auto gathers = [&] {
        try {
            db->execQuery(L"select qh_page_rows(1)");
            return true;
        } catch (const qzsys::qzsqlite3::qzdb_error&) {
            return false;
        }
    };
    {
        // Lives in an inner block so that it dies while db is still open. The second Install is
        // never undone by hand, which leaves the removal to the destructor.
        CPageMemo memo;
        memo.Install(db);
        EXPECT_TRUE(gathers());
        memo.Uninstall();
        EXPECT_FALSE(gathers());
        memo.Install(db);
        EXPECT_TRUE(gathers());
    }
    EXPECT_FALSE(gathers());
}

}  // namespace
