// The import of another history file: sources made with python's sqlite3 (a
// good file, and broken or hostile ones), the own file checked with the
// sqlite3 command. Slices run on the test's thread, one queued task at a time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "qhlib/tests/HistoryExportSupport.h"

namespace {

using namespace qhistroy;
using qhlib_test::DirectStore;
using qhlib_test::Drain;
using qhlib_test::Sql;
using qhlib_test::W;

// A version-12 history file: players A and B (30 and 20 messages), 4 group
// messages, 3 SMS, 2 group events; extra SQL runs after it.
void MakeSource(const std::string& path, const std::string& extra = "", int a = 30, int b = 20) {
    // The path and counts are pasted into the python source, so the path must hold no quote or
    // backslash. The loops number the ids and the seconds: g0 to g3 for the group messages, s0 to
    // s2 for the SMS, e0 and e1 for the events.
    auto r = qzsys_test::python(
        "import sys; sys.path.insert(0, '" QHLIB_TEST_DIR
        "'); import history_fixture as h\n"
        "con = h.make('" +
        path + "', [('A', " + std::to_string(a) + "), ('B', " + std::to_string(b) +
        ")])\n"
        "for i in range(4): con.execute(\"insert into groupmessage values(?,'G','Grp',0,'A','Ann',"
        "'g',?,61440,?)\", ('g%d' % i, '2014-02-01', '2014-02-01 10:00:0%d.000' % i))\n"
        "for i in range(3): con.execute(\"insert into smsmessage values(?,'tel:1','\\\"Me\\\"<U>',"
        "'\\\"\\\"<tel:1>',0,'s','',?,16777216,'2014-02-02')\", ('s%d' % i, '2014-02-02 "
        "10:00:0%d.000' % i))\n"
        "for i in range(2): con.execute(\"insert into groupevent values(?,'\\\"Grp\\\"<G>','','',"
        "'e','','2014-02-03 10:00:00.000','2014-02-03',5)\", ('e%d' % i,))\n"
        "con.commit()\n");
    // ASSERT needs a function that returns void, and on failure it leaves this helper, not the
    // calling test.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    if (!extra.empty()) {
        // A second process runs the extra SQL once the first has committed and ended. Path and
        // script travel as arguments, so the script may hold quotes of either kind, and
        // executescript takes several statements at once.
        auto e = qzsys_test::run({TALVEX_PYTHON, "-c",
                                  "import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); "
                                  "c.executescript(sys.argv[2]); c.commit()",
                                  path, extra});
        ASSERT_EQ(e.exit_code, 0) << e.err;
    }
}

// 59 rows. Players are left out because the progress does not count them. The sum fits the default
// arguments of MakeSource; other counts for A or B need another total.
constexpr int kSourceRows = 30 + 20 + 4 + 3 + 2;

class ImportTest : public ::testing::Test {
protected:
    // Both rows clash with the source: player A under another name and message A-0 with another
    // body. Without them no test could tell whether the merge keeps the own rows or replaces them.
    void SetUp() override {
        s_.Q("insert into player values('A','Own name of A',0,'7')");
        s_.Q(
            "insert into message values('A-0','A','\"Ann\"<A>','\"Me\"<U>',0,'mine','',"
            "'2013-01-01 00:00:00.000',1,'2013-01-01')");
    }
    // Codes pile up in codes_, so a test that starts several imports clears the list in between,
    // or expects the whole sequence.
    ImportCallback Report() {
        return [this](int code) { codes_.push_back(code); };
    }
    // The whole own file as SQL text; equal dumps before and after show that a refused import
    // changed no row and no table.
    std::string Dump() const { return qzsys_test::run({"sqlite3", s_.path, ".dump"}).out; }
    // One line in the order message, groupmessage, smsmessage, groupevent, player, with a bar
    // between the numbers.
    std::string Counts() const {
        return s_.Q(
            "select (select count(*) from message), (select count(*) from groupmessage), "
            "(select count(*) from smsmessage), (select count(*) from groupevent), "
            "(select count(*) from player)");
    }

    qzsys_test::TempDir dir_;
    DirectStore s_{dir_.file("h.dat")};
    // Just a path; each test that uses it makes the file itself.
    std::string source_ = dir_.file("other.dat");
    std::vector<int> codes_;
};

TEST_F(ImportTest, TheMergeAddsTheOtherRowsInSlicesAndKeepsTheOwnOnes) {
    MakeSource(source_);
    // Read-only for everyone: the import must never need to write it.
    std::filesystem::permissions(
        source_, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    // Kept to show at the end that the import left the source as it was, byte for byte.
    const std::string sourceBytes = qzsys_test::read_file(source_);
    s_.transfer->SetImportNumsperTask(7);
    // The first slice runs inside this call, so the progress can be read before any queued task
    // has run.
    s_.transfer->Background_ImportDB(W(source_), Report());
    ImportProgress p = s_.transfer->QueryImportProgress();
    // The first slice holds the players (3) and 4 messages, which alone count.
    EXPECT_EQ(p.stage, 2);
    // Seven rows a slice, less the 3 players, leaves 4.
    EXPECT_EQ(p.done, 4);
    EXPECT_EQ(p.total, kSourceRows);
    // A slice queues just its successor, so there is one task waiting at a time, and RunQueued
    // goes on until a slice queues none.
    EXPECT_EQ(s_.queued.size(), 1u);
    s_.RunQueued();
    Drain();
    EXPECT_EQ(codes_, std::vector<int>{0});
    p = s_.transfer->QueryImportProgress();
    EXPECT_EQ(p.stage, 5);
    // A-0 was already there: it keeps the own body.
    EXPECT_EQ(p.done, kSourceRows);
    // 50 messages: the own A-0 and the 50 of the source, less the one they share. So 59 rows count
    // as done although one of them was not added.
    EXPECT_EQ(Counts(), "50|4|3|2|3\n");
    EXPECT_EQ(s_.Q("select body from message where messageid = 'A-0'"), "mine\n");
    EXPECT_EQ(s_.Q("select name from player where uri = 'A'"), "Own name of A\n");
    // The merge also fills latest, with one entry for each peer that has messages.
    EXPECT_EQ(s_.Q("select uri from latest order by uri"), "A\nB\n");
    EXPECT_EQ(s_.Q("pragma integrity_check"), "ok\n");
    EXPECT_EQ(qzsys_test::read_file(source_), sourceBytes);
}

// One file the import must refuse: `make` writes it at the given path, `code` is the expected
// report, and `name` labels a failure.
struct Refused {
    const char* name;
    std::function<void(const std::string&)> make;
    int code;
};

TEST_F(ImportTest, BrokenForeignAndHostileFilesAreRefusedOnceAndTheOwnFileStaysAsItWas) {
    // The bytes are captured by value because the returned function is called long after this
    // parameter is gone; the same holds for the script below.
    auto raw = [](std::string bytes) {
        return [bytes](const std::string& p) { qzsys_test::write_file(p, bytes); };
    };
    auto sql = [](std::string script) {
        return [script](const std::string& p) {
            auto r = qzsys_test::run({TALVEX_PYTHON, "-c",
                                      "import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); "
                                      "c.executescript(sys.argv[2]); c.commit()",
                                      p, script});
            ASSERT_EQ(r.exit_code, 0) << r.err;
        };
    };
    const std::vector<Refused> cases = {
        {"a text file", raw("just some words, not a database\n"), 4},
        {"an empty file", raw(""), 4},
        {"a missing file", [](const std::string&) {}, 4},
        {"a truncated file",
         [](const std::string& p) {
             // 3000 messages make a file of many pages. Half of it keeps an intact header, while
             // the pages behind it are gone.
             MakeSource(p, "", 3000, 10);
             const std::string bytes = qzsys_test::read_file(p);
             qzsys_test::write_file(p, bytes.substr(0, bytes.size() / 2));
         },
         4},
        {"no history tables", sql("create table foo(x); insert into foo values(1);"), 4},
        {"a newer version",
         [](const std::string& p) { MakeSource(p, "update version set version = 13"); }, 5},
        {"an old version kept behind a view",
         [](const std::string& p) { MakeSource(p, "update version set version = 9"); }, 4},
        {"Message is a view",
         [](const std::string& p) {
             // The view has the right name and columns, but each row read would build a body of a
             // billion random bytes, so the refusal has to come before any row is read.
             MakeSource(p,
                        "alter table message rename to m2; create view Message as select "
                        "messageid, peer, senderid, receiverids, status, randomblob(1000000000) as "
                        "body, extend, time, messagetype, date from m2");
         },
         4},
        {"Version is a view that never ends",
         [](const std::string& p) {
             // The recursion has no end condition, so max(i) would never return. An import that
             // asked this view for its version would hang the test.
             MakeSource(p,
                        "drop table version; create view Version as with recursive r(i) as "
                        "(select 1 union all select i + 1 from r) select max(i) as version from r");
         },
         4},
    };
    const std::string before = Dump();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The distance from the first element is the case's index, so each case gets a file of its
        // own. This relies on the loop taking the elements by reference.
        const std::string path = dir_.file(std::string("src-") + std::to_string(&c - &cases[0]));
        c.make(path);
        codes_.clear();
        s_.transfer->Background_ImportDB(W(path), Report());
        s_.RunQueued();
        Drain();
        // Exactly one code: a refusal is reported once, even when queued tasks are run afterwards.
        EXPECT_EQ(codes_, std::vector<int>{c.code});
        EXPECT_EQ(Dump(), before);
        const ImportProgress p = s_.transfer->QueryImportProgress();
        // A refused import leaves no progress behind, so the three numbers add up to 0.
        EXPECT_EQ(p.stage + p.done + p.total, 0);
    }
    // The own file, under any of its names, is no source.
    codes_.clear();
    s_.transfer->Background_ImportDB(W(s_.path), Report());
    // Another spelling of the same path must be recognised as the own file too.
    s_.transfer->Background_ImportDB(W(dir_.file("./h.dat")), Report());
    Drain();
    EXPECT_EQ(codes_, (std::vector<int>{4, 4}));
    EXPECT_EQ(Dump(), before);
}

TEST_F(ImportTest, ViewsAndTriggersOfTheOtherFileNeverRunAndNeverArrive) {
    // Were the view read, it would build huge blobs; were the trigger run, the first player
    // inserted would empty the message table. The counts below are those of a plain source.
    MakeSource(source_,
               "create view vMessage as select randomblob(1000000000) from message;"
               "create trigger t after insert on player begin delete from message; end;");
    s_.transfer->Background_ImportDB(W(source_), Report());
    s_.RunQueued();
    Drain();
    EXPECT_EQ(codes_, std::vector<int>{0});
    EXPECT_EQ(Counts(), "50|4|3|2|3\n");
    // The own file has neither view nor trigger afterwards: the merge brings rows over, not the
    // other file's schema.
    EXPECT_EQ(s_.Q("select count(*) from sqlite_master where type in ('view', 'trigger')"), "0\n");
}

// A file of the layout before version 10: one Message row per receiver, shown
// through the view vMessage. `view` is that view's SQL.
const char kOlderView[] =
    "CREATE VIEW vMessage AS SELECT m.id, m.SenderID, s.Name, m.ReceiverID, r.Name, m.Body, "
    "m.Extend, m.MessageType, m.Status, m.Time, s.Type, r.Type FROM Message m "
    "LEFT JOIN Player s ON s.Uri = m.SenderID LEFT JOIN Player r ON r.Uri = m.ReceiverID";
// The four messages cover the cases of the older layout: one received, one sent, one to a group
// (player type 8) and an add-buddy record (type 256). The view's SQL goes in as given, so a caller
// can vary it and keep the same data.
void MakeOlderSource(const std::string& path, const std::string& view) {
    Sql(path,
        "create table Version(Version integer); insert into Version values(9);"
        "CREATE TABLE Player(Uri VARCHAR(256) PRIMARY KEY, Name VARCHAR(256), Type INTEGER,"
        "TalvexNum VARCHAR(256));"
        "CREATE TABLE Message(id VARCHAR(64), SenderID VARCHAR(256), ReceiverID VARCHAR(256),"
        "Body VARCHAR(1000), Extend VARCHAR(1000), MessageType INTEGER, Status INTEGER,"
        "Time DATETIME, PRIMARY KEY(id, ReceiverID));" +
            view +
            ";"
            "insert into Player values('U','Me',1,'1'),('A','Ann',0,'7'),('G','Grp',8,'');"
            "insert into Message values('o1','A','U','hello','',1,0,'2012-05-01 10:00:00'),"
            "('o2','U','A','hi Ann','',1,0,'2012-05-01 10:01:00.250'),"
            "('o3','A','G','to the group','',1,0,'2012-05-02 09:00:00'),"
            "('o4','A','U','asked to be a buddy','',256,1,'2012-05-03 09:00:00');");
}

TEST_F(ImportTest, AnOlderFileWithItsOwnViewImportsItsChatsAndAnyOtherViewIsRefused) {
    const std::string before = Dump();
    // The same file with a view of other SQL: refused, the own file as it was.
    const std::string other = dir_.file("older-other.dat");
    // No Body is empty, so the added condition would hide no row. The different SQL alone is
    // enough for the refusal.
    MakeOlderSource(other, std::string(kOlderView) + " WHERE m.Body <> ''");
    s_.transfer->Background_ImportDB(W(other), Report());
    s_.RunQueued();
    Drain();
    EXPECT_EQ(codes_, std::vector<int>{4});
    EXPECT_EQ(Dump(), before);

    codes_.clear();
    // The time of o1 has no fraction and arrives as 10:00:00.000, while the .250 of o2 is kept.
    // The date is the first ten characters, as in newer files.
    MakeOlderSource(source_, kOlderView);
    s_.transfer->Background_ImportDB(W(source_), Report());
    // Still at stage 1 after the first call, where a version-12 source is already at stage 2; the
    // rest of the work waits in the queue.
    EXPECT_EQ(s_.transfer->QueryImportProgress().stage, 1);
    s_.RunQueued();
    Drain();
    EXPECT_EQ(codes_, std::vector<int>{0});
    // Chats become rows of their peer; the group's message a group row; the
    // add-buddy record of the older texts stays out.
    EXPECT_EQ(s_.Q("select messageid, peer, senderid, receiverids, body, time, date, messagetype "
                   "from message where messageid like 'o%' order by messageid"),
              "o1|A|\"Ann\"<A>|\"Me\"<U>|hello|2012-05-01 10:00:00.000|2012-05-01|1\n"
              "o2|A|\"Me\"<U>|\"Ann\"<A>|hi Ann|2012-05-01 10:01:00.250|2012-05-01|1\n");
    EXPECT_EQ(s_.Q("select messageid, receiveruri, receivername, senderuri, sendername, body, "
                   "messagetype from groupmessage"),
              "o3|G|Grp|A|Ann|to the group|61440\n");
    EXPECT_EQ(s_.Q("select count(*) from message where messageid = 'o4'"), "0\n");
    const ImportProgress p = s_.transfer->QueryImportProgress();
    // All four rows count as done, also o4, which was read but not added.
    EXPECT_EQ(p.done, 4);
    EXPECT_EQ(p.total, 4);
    EXPECT_EQ(s_.Q("select name from player where uri = 'A'"), "Own name of A\n");
    EXPECT_EQ(s_.Q("pragma integrity_check"), "ok\n");
}

// On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB. It is the highest use since the
// process began and does not fall again, so callers compare two readings. RUSAGE_SELF leaves out
// child processes such as the sqlite3 command.
double PeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

TEST_F(ImportTest, AGeneratedColumnOfTwentyMegabytesARowIsRefusedWithoutSwelling) {
    // 16 small rows whose Body would be 20 MB each were it computed.
    Sql(source_,
        "create table Version(Version integer); insert into Version values(12);"
        "create table Player(Uri VARCHAR(256) PRIMARY KEY, Name VARCHAR(256), Type INTEGER,"
        "TalvexNum VARCHAR(256));"
        "create table Message(messageid VARCHAR(64), Peer VARCHAR(256), SenderID VARCHAR(256),"
        "ReceiverIDS VARCHAR(256), Status INTEGER, Extend VARCHAR(1000), Time DATETIME,"
        "MessageType INTEGER, Date DATETIME, Body TEXT GENERATED ALWAYS AS "
        "(printf('%.*c', 20000000, 'x')) VIRTUAL, PRIMARY KEY(messageid, Peer));"
        "with recursive r(i) as (select 1 union all select i + 1 from r where i < 16) "
        "insert into Message(messageid, Peer, SenderID, ReceiverIDS, Status, Extend, Time,"
        "MessageType, Date) select 'h' || i, 'A', '\"A\"<A>', '\"Me\"<U>', 0, '',"
        "'2014-01-01 00:00:00.000', 1, '2014-01-01' from r;");
    // Makes sure the bodies are really not stored; a large file would turn this into a different
    // test.
    ASSERT_LT(std::filesystem::file_size(source_), 64u * 1024);
    const std::string before = Dump();
    const auto ownSize = std::filesystem::file_size(s_.path);
    const double peak = PeakMiB();
    s_.transfer->Background_ImportDB(W(source_), Report());
    s_.RunQueued();
    Drain();
    EXPECT_EQ(codes_, std::vector<int>{4});
    EXPECT_EQ(Dump(), before);
    EXPECT_EQ(std::filesystem::file_size(s_.path), ownSize);
    // The limit has room for SQLite's own buffers and even a few single bodies, but far from all
    // 16.
    EXPECT_LT(PeakMiB() - peak, 64.0);
}

TEST_F(ImportTest, RowsWithInvalidTextsOrNumbersAreSkippedAndCounted) {
    MakeSource(source_);
    // The placeholders are id, sender, status, body and kind. Apart from the id they take whole
    // SQL expressions, quotes included, so a row can hold a blob or a text where a number belongs.
    const char* row =
        "insert into message values('%s','A',%s,'\"Me\"<U>',%s,%s,'','2014-01-05 00:00:00.000',"
        "%s,'2014-01-05');";
    auto bad = [row](const char* id, const char* sender, const char* status, const char* body,
                     const char* kind) {
        char sql[512];
        // The buffer holds 512 bytes and snprintf cuts what is longer. The two-million-character
        // body fits because SQLite's own printf builds it; its percent sign arrives as an argument
        // and is not read as a format here.
        std::snprintf(sql, sizeof sql, row, id, sender, status, body, kind);
        return std::string(sql);
    };
    // One fault a row: a kind of 2 to the 40th, too big for 32 bits; a status that is no number; a
    // blob as body; bytes where c3 lacks its continuation byte; a sender without quoted name and
    // id; an overlong body. The good row comes last to show that the import goes on behind them.
    Sql(source_, bad("x-kind", "'\"A\"<A>'", "0", "'b'", "1099511627776") +
                     bad("x-status", "'\"A\"<A>'", "'abc'", "'b'", "1") +
                     bad("x-blob", "'\"A\"<A>'", "0", "x'0102'", "1") +
                     bad("x-utf8", "'\"A\"<A>'", "0", "cast(x'41c328' as text)", "1") +
                     bad("x-sender", "'junk'", "0", "'b'", "1") +
                     bad("x-long", "'\"A\"<A>'", "0", "printf('%.*c', 2000000, 'y')", "1") +
                     bad("ok-after", "'\"A\"<A>'", "0", "'fine'", "1") +
                     "insert into groupmessage values('g-ext','G','Grp','007','A','Ann','g',"
                     "'2014-02-01',61440,'2014-02-01 11:00:00.000');");
    s_.transfer->SetImportNumsperTask(5);
    s_.transfer->Background_ImportDB(W(source_), Report());
    s_.RunQueued();
    Drain();
    EXPECT_EQ(codes_, std::vector<int>{0});
    const ImportProgress p = s_.transfer->QueryImportProgress();
    // The six x- rows; A-0, which was already there, is not counted as skipped.
    EXPECT_EQ(p.skipped, 6);
    EXPECT_EQ(p.done, p.total);
    // Eight more than the plain source: six bad rows, ok-after and g-ext. Skipped rows count as
    // done too, so done still reaches the total.
    EXPECT_EQ(p.total, kSourceRows + 8);
    EXPECT_EQ(s_.Q("select count(*) from message where messageid like 'x-%'"), "0\n");
    EXPECT_EQ(s_.Q("select body from message where messageid = 'ok-after'"), "fine\n");
    EXPECT_EQ(Counts(), "51|5|3|2|3\n");
    // The extend text kept in the integer column arrives as the other file holds it.
    EXPECT_EQ(s_.Q("select status from groupmessage where messageid = 'g-ext'"), s_.Q("select 7"));
}

TEST_F(ImportTest, WithoutTheOwnFileOpenTheImportReportsTwo) {
    CDBThreadCache closed;
    // This store never opened a file. The source below is a good one, so the code can come from
    // the own side alone. Queued tasks are dropped, as no slice is expected.
    auto transfer = std::make_shared<CHistoryTransfer>(closed, [](Priority, Task) {});
    MakeSource(source_);
    transfer->Background_ImportDB(W(source_), Report());
    Drain();
    EXPECT_EQ(codes_, std::vector<int>{2});
}

TEST_F(ImportTest, SuspendStopsAtTheNextSliceResumeGoesOnCancelReportsOnce) {
    MakeSource(source_);
    s_.transfer->SetImportNumsperTask(10);
    s_.transfer->Background_ImportDB(W(source_), Report());
    // The first slice has already run and the second is queued. That one sees the suspension when
    // it is run, reads nothing and reports 10.
    s_.transfer->SuspendImport();
    s_.RunQueued();
    Drain();
    EXPECT_EQ(codes_, std::vector<int>{10});
    // Ten rows in the first slice, less the 3 players.
    EXPECT_EQ(s_.transfer->QueryImportProgress().done, 7);
    // A resume with a slice still queued does not start a second run.
    s_.transfer->Background_ResumeImportDB();
    EXPECT_EQ(s_.queued.size(), 1u);
    s_.transfer->Background_ResumeImportDB();
    EXPECT_EQ(s_.queued.size(), 1u);
    s_.RunQueued(1);
    // 7 from before, 10 from the resume itself and 10 from the one queued slice. A second run
    // started by the second resume would show here as a higher number.
    EXPECT_EQ(s_.transfer->QueryImportProgress().done, 27);
    s_.transfer->CancelImport();
    s_.transfer->CancelImport();
    // The slice that was queued before the cancel still runs, but must add no rows; the resume
    // after it finds no import to go on with.
    s_.RunQueued();
    s_.transfer->Background_ResumeImportDB();
    s_.RunQueued();
    Drain();
    EXPECT_EQ(codes_, (std::vector<int>{10, 12}));
    // 27 rows read, A-0 among them, beside the own A-0.
    EXPECT_EQ(s_.Q("select count(*) from message"), "27\n");
    EXPECT_EQ(s_.Q("pragma integrity_check"), "ok\n");
}

TEST_F(ImportTest, AMergeKilledMidwayLeavesAValidFileWithWholeSlicesOnly) {
    // Over 4000 rows in slices of 50 make some 80 slices, so the child still has plenty to do when
    // the third one is reported.
    MakeSource(source_, "", 4000, 10);
    const std::string own = dir_.file("own.dat");
    {
        // The store lives in this block alone, so it is gone before the fork: an open SQLite
        // connection must not be carried into a child process. The child opens its own.
        CDBThreadCache made;
        made.SetCurrentUser(L"U");
        ASSERT_TRUE(made.InitDB(W(own)));
    }
    // Players that a new file already holds; they are taken off the row count at the end.
    const std::string base = Sql(own, "select count(*) from player");
    int slices[2];
    ASSERT_EQ(pipe(slices), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path. Returning would run the rest of the test and
    // the fixture's clean-up a second time, on the parent's files.
    if (child == 0) {
        // The child merges as fast as it can and says after each slice.
        close(slices[0]);
        CDBThreadCache store;
        store.SetCurrentUser(L"U");
        if (!store.InitDB(W(own))) _exit(2);
        std::vector<Task> queued;
        auto transfer = std::make_shared<CHistoryTransfer>(
            store, [&queued](Priority, Task t) { queued.push_back(std::move(t)); });
        transfer->SetImportNumsperTask(50);
        transfer->Background_ImportDB(W(source_), [](int) {});
        while (!queued.empty()) {
            // The first slice ran inside Background_ImportDB and each later one at the end of this
            // loop, so a byte is written when a slice is complete and before the next begins.
            // Taking the task from the back changes nothing, as one waits at a time.
            if (write(slices[1], "s", 1) != 1) _exit(3);
            Task t = std::move(queued.back());
            queued.pop_back();
            t();
        }
        _exit(0);
    }
    // With the parent's copy of the write end closed, read returns 0 if the child ends early,
    // instead of waiting forever.
    close(slices[1]);
    char seen[3];
    // A read may bring fewer bytes than asked for, so the loop adds up until three are there. An
    // end of file or an error gives 0 or less and fails the test.
    for (ssize_t got = 0, n; got < 3; got += n)
        ASSERT_GT(n = read(slices[0], seen + got, 3 - got), 0);
    // SIGKILL cannot be caught, so the child has no chance to finish a transaction or close its
    // file.
    kill(child, SIGKILL);
    int status = 0;
    // Once the child is reaped, its file locks are gone and it can write nothing more, so the
    // checks see a settled file.
    waitpid(child, &status, 0);
    close(slices[0]);
    // The sqlite3 command opens the file as any later user would, and SQLite drops an unfinished
    // transaction then.
    EXPECT_EQ(Sql(own, "pragma integrity_check"), "ok\n");
    const int rows = std::stoi(Sql(own,
                                   "select (select count(*) from player) + (select count(*) "
                                   "from message) + (select count(*) from groupmessage) + "
                                   "(select count(*) from smsmessage) + (select count(*) from "
                                   "groupevent)")) -
                     std::stoi(base);
    // Three bytes stand for three complete slices, 150 rows; the check asks for two slices at
    // least.
    EXPECT_GE(rows, 100);
    // Each slice is kept whole or not at all, players included, so the new rows come in multiples
    // of 50. A remainder would mean that part of a slice stayed.
    EXPECT_EQ(rows % 50, 0) << rows;
}

}  // namespace
