/*
 * Drives the history store through its public calls and then checks the file itself with SQL, so
 * the tests pin the stored rows and the table definitions as well as the return values. StoreTest
 * holds one store, one temporary file and three participants; its tests create a new file, upgrade
 * an older one laid down by Python, or offer files that cannot be opened. SaveTest adds an opening
 * before each test and covers what saving a message, a batch or a group event writes to which
 * table. The current user is set before a file is opened, and an older layout has to be written
 * before Open runs.
 */
#include "qhlib/DBThreadCache.h"

#include <gtest/gtest.h>

#include "qhlib/tests/HistoryTestSupport.h"
#include "qhlib/tests/StoreTestSupport.h"

namespace {

using namespace qhistroy;
using qhlib_test::Sql;
using qhlib_test::W;

// SQLite keeps the text of a CREATE statement from the table name on as it was written, whitespace
// included. These tabs and spaces are therefore part of the stored Message definition and must
// match character for character.
const std::string kJoin = "\t\t\t\t\t   ";

using qhlib_test::P;

// With the default second and millisecond the time is stored as "2011-03-05 09:07:03.045", the
// text many expectations below spell out. The body follows from the id, so "m1" gives "body of
// m1". Tests pass another second where two saves must be told apart by their time.
MessagePtr M(const std::wstring& id, int kind, ParticipantPtr sender,
             std::vector<ParticipantPtr> receivers, int second = 3, int ms = 45) {
    auto m = std::make_shared<_Message>();
    m->id = id;
    m->kind = kind;
    m->body = L"body of " + id;
    m->extend = L"ext";
    m->time = _QhSimpleDateTime{2011, 3, 5, 9, 7, second, ms};
    m->sender = std::move(sender);
    m->receivers = std::move(receivers);
    return m;
}

class StoreTest : public ::testing::Test {
protected:
    // A failed ASSERT leaves only this function, not the test that called it. Called from SetUp,
    // it does keep the test body from running.
    void Open() {
        store_.SetCurrentUser(L"U");
        ASSERT_TRUE(store_.InitDB(W(file_)));
    }
    // Works on the file by its path, not through store_, while the store may still have it open.
    // Some tests also use it to change the file behind the store's back, for example to plant a
    // conflicting row or drop a table.
    std::string Q(const std::string& sql) { return Sql(file_, sql); }
    // Builds a file of an older layout with python's sqlite3 (a separate writer).
    void Python(const std::string& script) {
        // The script lands between the connect and the commit, so its lines must start at the left
        // margin. Python's sqlite3 opens a transaction by itself before an insert; without the
        // final commit the inserted rows would be gone when the process ends. The file name
        // arrives as sys.argv[1], because argv[0] is "-c".
        auto run = qzsys_test::run({TALVEX_PYTHON, "-c",
                                    "import sqlite3, sys\ndb = sqlite3.connect(sys.argv[1])\n" +
                                        script + "\ndb.commit()\n",
                                    file_});
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }

    // Declaration order matters: file_ is built from dir_, and members are destroyed in reverse,
    // so the store is gone before the directory object is.
    qzsys_test::TempDir dir_;
    std::string file_ = dir_.file("_History.dat");
    CDBThreadCache store_;
    // The id must equal the one Open passes to SetCurrentUser, since the store tells the user's
    // own rows by it. Ann and Bob have type 0, which lets their chats enter Latest; the user has
    // type 1.
    ParticipantPtr user_ = P(L"U", L"Me", 1);
    ParticipantPtr a_ = P(L"A", L"Ann", 0, L"100");
    ParticipantPtr b_ = P(L"B", L"Bob", 0, L"200");
};

TEST_F(StoreTest, ANewFileGetsTheSchemaOfVersion12) {
    Open();
    EXPECT_EQ(store_.GetCurrentVersion(), 12);
    EXPECT_EQ(Q("PRAGMA encoding"), "UTF-16le\n");
    // The filter drops the indexes SQLite creates by itself for primary keys. Sorting is by byte
    // value, so names with a capital "Index" come before those with a small one.
    EXPECT_EQ(Q("select type || ' ' || name || ' ' || tbl_name from sqlite_master where name not "
                "like 'sqlite_autoindex%' order by type, name"),
              "index Index_GroupMessage GroupMessage\n"
              "index Index_Message Message\n"
              "index Index_SmsMessage SmsMessage\n"
              "index Index_Time Message\n"
              "index index_Smstime SmsMessage\n"
              "index index_gtime GroupMessage\n"
              "index index_type Message\n"
              "table GroupEvent GroupEvent\n"
              "table GroupMessage GroupMessage\n"
              "table Latest Latest\n"
              "table Message Message\n"
              "table Player Player\n"
              "table SmsMessage SmsMessage\n"
              "table Version Version\n");
    EXPECT_EQ(Q("select version from version"), "12\n");
    EXPECT_EQ(Q("select sql from sqlite_master where name = 'Message'"),
              "CREATE TABLE Message (messageid VARCHAR(64),Peer VARCHAR(256),SenderID "
              "VARCHAR(256),ReceiverIDS VARCHAR(256),Status INTEGER," +
                  kJoin +
                  "Body VARCHAR(1000),Extend VARCHAR(1000),Time DATETIME,MessageType "
                  "INTEGER,Date DATETIME,PRIMARY KEY(messageid,Peer))\n");
    // SQLite writes the statement's first two words in capitals.
    EXPECT_EQ(Q("select sql from sqlite_master where name = 'Latest'"),
              "CREATE TABLE Latest(Uri VARCHAR(256) PRIMARY KEY, Name VARCHAR(256), Type "
              "INTEGER,TalvexNum VARCHAR(256),latest VARCHAR(256) default '')\n");
    EXPECT_EQ(Q("select sql from sqlite_master where name = 'Index_SmsMessage'"),
              "CREATE INDEX Index_SmsMessage ON SmsMessage(Peer,time)\n");
    EXPECT_EQ(Q("PRAGMA integrity_check"), "ok\n");
}

TEST_F(StoreTest, TheCacheFileGetsItsThreeTables) {
    store_.SetCurrentUser(L"U");
    // The cache is opened without InitDB having run on this store, so the two files do not depend
    // on each other here.
    ASSERT_TRUE(store_.InitCache(W(file_ + "cache")));
    EXPECT_EQ(Sql(file_ + "cache",
                  "select type || ' ' || name from sqlite_master where name not like "
                  "'sqlite_autoindex%' order by type, name"),
              "index CIndex_GroupMessage\nindex Cindex_time\nindex Index_Message\n"
              "index index_time\ntable Cache\ntable GroupCache\ntable Player\n");
    EXPECT_EQ(Sql(file_ + "cache", "PRAGMA encoding"), "UTF-16le\n");
}

// The older layouts, written by python: the tables of the current schema with
// an older version row.
const char kOldSchema[] = R"PY(
for s in ["CREATE TABLE Player(Uri VARCHAR(256) PRIMARY KEY, Name VARCHAR(256), Type INTEGER,TalvexNum VARCHAR(256))",
          "CREATE TABLE Message (messageid VARCHAR(64),Peer VARCHAR(256),SenderID VARCHAR(256),ReceiverIDS VARCHAR(256),Status INTEGER,Body VARCHAR(1000),Extend VARCHAR(1000),Time DATETIME,MessageType INTEGER,Date DATETIME,PRIMARY KEY(messageid,Peer))",
          "CREATE TABLE GroupMessage (messageid VARCHAR(64),ReceiverUri VARCHAR(256),ReceiverName VARCHAR(256),Status INTEGER,SenderUri VARCHAR(256),SenderName VARCHAR(256),Body VARCHAR(1000),date DATETIME,MessageType INTEGER,Time DATETIME,PRIMARY KEY(messageid,receiveruri))",
          "CREATE TABLE SmsMessage (messageid VARCHAR(64),Peer VARCHAR(256),SenderID VARCHAR(256),ReceiverIDS VARCHAR(256),Status INTEGER,Body VARCHAR(1000),Extend VARCHAR(1000),Time DATETIME,MessageType INTEGER,Date DATETIME,PRIMARY KEY(messageid,Peer))",
          "create table GroupEvent(messageid varchar(64),groupid varchar(256),senderid varchar(256),receiverid varchar(256),body varchar(1000),extend varchar(1000),time datetime,date datetime,messagetype integer,primary key(messageid))",
          "CREATE TABLE Version(Version INTEGER)",
          "create table Latest(Uri VARCHAR(256) PRIMARY KEY, Name VARCHAR(256), Type INTEGER,TalvexNum VARCHAR(256),latest VARCHAR(256) default '')"]:
    db.execute(s)
db.executemany("insert into player values(?,?,?,?)", [("A","Ann",0,"100"),("B","Bob",0,"200"),("G","Grp",8,"G"),("U","Me",1,"")])
rows = [("m1","A",1,"2010-01-01 10:00:00.000"),("m2","A",1,"2010-02-01 10:00:00.000"),
        ("s1","A",4,"2010-01-05 10:00:00.000"),("d1","B",0x1000000,"2010-03-01 10:00:00.000"),
        ("z0","B",0,"2010-01-02 10:00:00.000"),("own","U",4,"2010-01-03 10:00:00.000"),
        ("f1","B",0x10,"2010-01-04 10:00:00.000"),("g1","G",1,"2010-04-01 10:00:00.000")]
for mid, peer, kind, t in rows:
    db.execute("insert into message values(?,?,'s','r',0,'b','e',?,?,?)", (mid, peer, t, kind, t[:10]))
db.execute("insert into latest values('A','Ann',0,'100','2010-01-15 00:00:00.000')")
db.execute("insert into latest values('G','Grp',8,'G','2010-01-15 00:00:00.000')")
)PY";

// Of the eight planted rows, s1 (kind 4) and d1 (kind 0x1000000) are copied. Ann's Latest entry
// moves from 2010-01-15 to m2's 2010-02-01, and her older s1 does not pull it back. Bob had no
// entry and gets one from d1. The group's old entry disappears although g1 is the newest row of
// the file, because its player has type 8.
TEST_F(StoreTest, Version10FilesGetTheirSmsRowsCopiedAndLatestRebuilt) {
    Python(std::string(kOldSchema) + "db.execute('insert into version values(10)')");
    Open();
    EXPECT_EQ(store_.GetCurrentVersion(), 12);
    EXPECT_EQ(Q("select version from version"), "12\n");
    // SMS kinds leave a copy in SmsMessage; the user's own peer, kind 0 and
    // other kinds stay in Message only.
    EXPECT_EQ(Q("select messageid || ' ' || peer from smsmessage order by messageid"),
              "d1 B\ns1 A\n");
    // Still all eight: the upgrade copies the SMS rows and does not move them.
    EXPECT_EQ(Q("select count(*) from message"), "8\n");
    // Latest: type-0 players with Message rows, at their newest time; only moving forward.
    EXPECT_EQ(Q("select uri || ' ' || latest from latest order by uri"),
              "A 2010-02-01 10:00:00.000\nB 2010-03-01 10:00:00.000\n");
    EXPECT_EQ(Q("PRAGMA integrity_check"), "ok\n");
}

TEST_F(StoreTest, Version11FilesGetOnlyLatestRebuilt) {
    Python(std::string(kOldSchema) + "db.execute('insert into version values(11)')");
    Open();
    // The file holds the same rows s1 and d1 as in the version 10 test, so zero here shows that
    // the copying step is skipped for version 11.
    EXPECT_EQ(Q("select count(*) from smsmessage"), "0\n");
    // Joining with || gives NULL as soon as one part is NULL, so a full line also proves that the
    // name and number were carried over from Player.
    EXPECT_EQ(Q("select uri || ' ' || latest || ' ' || name || ' ' || talvexnum || ' ' || "
                "typeof(type) from latest order by uri"),
              "A 2010-02-01 10:00:00.000 Ann 100 integer\nB 2010-03-01 10:00:00.000 Bob 200 "
              "integer\n");
    EXPECT_EQ(Q("select version from version"), "12\n");
    // Opened again, the rebuilt table stays as it is.
    CDBThreadCache again;
    again.SetCurrentUser(L"U");
    ASSERT_TRUE(again.InitDB(W(file_)));
    EXPECT_EQ(Q("select uri || ' ' || latest from latest order by uri"),
              "A 2010-02-01 10:00:00.000\nB 2010-03-01 10:00:00.000\n");
}

// The version is reported as 12 but no row is added to the table, so the next opening again finds
// no version. A file without one is treated like version 10: both SMS rows are copied.
TEST_F(StoreTest, AnEmptyVersionTableUpgradesAtEveryOpening) {
    Python(std::string(kOldSchema));
    Open();
    EXPECT_EQ(store_.GetCurrentVersion(), 12);
    EXPECT_EQ(Q("select count(*) from version"), "0\n");
    EXPECT_EQ(Q("select count(*) from smsmessage"), "2\n");
}

// One existing table must not be taken as a sign that the whole schema is there. The other six
// have to be added, and the save shows that Message can be used.
TEST_F(StoreTest, AFileWithGroupMessageOnlyStillGetsItsMessageTable) {
    Python(
        "db.execute('CREATE TABLE GroupMessage (messageid VARCHAR(64),ReceiverUri "
        "VARCHAR(256),ReceiverName VARCHAR(256),Status INTEGER,SenderUri VARCHAR(256),SenderName "
        "VARCHAR(256),Body VARCHAR(1000),date DATETIME,MessageType INTEGER,Time "
        "DATETIME,PRIMARY KEY(messageid,receiveruri))')");
    Open();
    EXPECT_EQ(Q("select count(*) from sqlite_master where type = 'table'"), "7\n");
    EXPECT_TRUE(store_.Background_SaveMessage(M(L"m", 1, a_, {user_})));
    EXPECT_EQ(Q("select peer from message"), "A\n");
}

TEST_F(StoreTest, FilesThatCannotBeUsedFailTheOpening) {
    store_.SetCurrentUser(L"U");
    // SQLite creates a file that does not exist, but not the directory it should lie in.
    EXPECT_FALSE(store_.InitDB(W(dir_.file("missing/_History.dat"))));
    EXPECT_FALSE(store_.Background_SaveMessage(M(L"m", 1, a_, {user_})));
    // SQLite does not check the header when it opens a file but when the first statement reads it,
    // so this failure shows up later than the one for the bad path.
    qzsys_test::write_file(file_, std::string(8192, 'x'));
    EXPECT_FALSE(store_.InitDB(W(file_)));
    EXPECT_FALSE(store_.InitCache(W(file_)));
}

// ---- saving ----

class SaveTest : public StoreTest {
protected:
    void SetUp() override { Open(); }
};

TEST_F(SaveTest, AChatFromAContactIsFiledUnderThatContact) {
    ASSERT_TRUE(store_.Background_SaveMessage(M(L"m1", 1, a_, {user_})));
    EXPECT_EQ(Q("select uri || '|' || name || '|' || type || '|' || talvexnum from player order "
                "by uri"),
              "A|Ann|0|100\nU|Me|1|\n");
    EXPECT_EQ(Q("select uri || ' ' || latest from latest"), "A 2011-03-05 09:07:03.045\n");
    // Selecting every column pins their order too. The peer is the sender's bare id, while sender
    // and receivers are stored as a quoted name followed by the id in angle brackets.
    EXPECT_EQ(Q("select * from message"),
              "m1|A|\"Ann\"<A>|\"Me\"<U>|0|body of m1|ext|2011-03-05 "
              "09:07:03.045|1|2011-03-05\n");
}

TEST_F(SaveTest, RowsPerPeerFollowWhoSentIt) {
    // The user to A and B: one row per receiver, both listing both.
    ASSERT_TRUE(store_.Background_SaveMessage(M(L"out", 1, user_, {a_, b_})));
    EXPECT_EQ(Q("select peer || ' ' || receiverids from message where messageid = 'out' order by "
                "peer"),
              "A \"Ann\"<A>;\"Bob\"<B>\nB \"Ann\"<A>;\"Bob\"<B>\n");
    EXPECT_EQ(Q("select count(*) from player"), "3\n");
    // A to the user and B: rows for A and B, none for the user; Latest gets B, then A.
    auto c = P(L"C", L"Cid"), d = P(L"D", L"Dan");
    ASSERT_TRUE(store_.Background_SaveMessage(M(L"in", 1, c, {user_, d})));
    EXPECT_EQ(Q("select group_concat(peer) from message where messageid = 'in'"), "C,D\n");
    // Latest has a text primary key, so its hidden rowid still grows with each insert and reveals
    // the order of writing.
    EXPECT_EQ(Q("select group_concat(uri) from (select uri from latest where uri in ('C','D') "
                "order by rowid)"),
              "D,C\n");
}

TEST_F(SaveTest, ASecondSaveOfOneMessageFailsAndLeavesTheRowsAsTheyWere) {
    ASSERT_TRUE(store_.Background_SaveMessage(M(L"m", 1, a_, {user_}, 9)));
    // The second save carries the earlier second 1, so an overwritten row would show as 09:07:01
    // instead of 09:07:09.
    EXPECT_FALSE(store_.Background_SaveMessage(M(L"m", 1, a_, {user_}, 1)));
    EXPECT_EQ(Q("select count(*) || ' ' || max(time) from message"), "1 2011-03-05 09:07:09.045\n");
    EXPECT_EQ(Q("select latest from latest"), "2011-03-05 09:07:09.045\n");
    // Two different messages in the same millisecond are two rows.
    EXPECT_TRUE(store_.Background_SaveMessage(M(L"m2", 1, a_, {user_}, 9)));
    EXPECT_EQ(Q("select count(*) from message"), "2\n");
}

// Each case names the peer expected in SmsMessage and in Message. Kinds 4 and 8 go to both tables,
// the two large kinds to SmsMessage alone. A message to oneself goes to Message alone, even for a
// kind that otherwise stays out of it. An empty expectation works because group_concat over no
// rows gives NULL, printed here as an empty line.
TEST_F(SaveTest, SmsKindsGoToTheirTables) {
    struct Case {
        const wchar_t* id;
        int kind;
        bool toSelf;
        const char* sms;
        const char* message;
    } cases[] = {
        {L"s4", 4, false, "A", "A"},       {L"s8", 8, false, "A", "A"},
        {L"d", 0x1000000, false, "A", ""}, {L"t", 0x4000000, false, "A", ""},
        {L"s4self", 4, true, "", "U"},     {L"dself", 0x1000000, true, "", "U"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qzsys::txtutil::convert_wcs_to_utf8(c.id));
        ASSERT_TRUE(store_.Background_SaveMessage(M(c.id, c.kind, user_, {c.toSelf ? user_ : a_})));
        std::string id = qzsys::txtutil::convert_wcs_to_utf8(c.id);
        EXPECT_EQ(Q("select group_concat(peer) from smsmessage where messageid = '" + id + "'"),
                  std::string(c.sms) + "\n");
        EXPECT_EQ(Q("select group_concat(peer) from message where messageid = '" + id + "'"),
                  std::string(c.message) + "\n");
    }
}

TEST_F(SaveTest, AnSmsWhoseSmsRowFailsReportsFailure) {
    // Takes the key (s, A) in advance, so the insert into Message succeeds and the one into
    // SmsMessage is refused. The Message row stays although the save reports failure: unlike a
    // batch, a single save is not undone as a whole.
    Q("insert into smsmessage(messageid, peer) values('s', 'A')");
    EXPECT_FALSE(store_.Background_SaveMessage(M(L"s", 4, user_, {a_})));
    EXPECT_EQ(Q("select count(*) from message"), "1\n");
}

TEST_F(SaveTest, AGroupMessageKeepsItsExtendInStatusAndLeavesLatestAlone) {
    auto group = P(L"G1", L"Group", 6, L"G1");
    ASSERT_TRUE(store_.Background_SaveMessage(M(L"g", 0xF000, a_, {group})));
    // The extend text sits in Status, an INTEGER column; SQLite leaves text there as it is when it
    // does not look like a number. 61440 is the kind 0xF000, and the date comes before the kind
    // and time, unlike in Message.
    EXPECT_EQ(Q("select * from groupmessage"),
              "g|G1|Group|ext|A|Ann|body of g|2011-03-05|61440|2011-03-05 09:07:03.045\n");
    EXPECT_EQ(Q("select group_concat(uri) from player"), "A,G1\n");
    EXPECT_EQ(Q("select count(*) from latest"), "0\n");
    EXPECT_EQ(Q("select count(*) from message"), "0\n");
    // Without its group it is refused rather than filed under the user.
    EXPECT_FALSE(store_.Background_SaveMessage(M(L"g2", 0xF000, a_, {})));
}

TEST_F(SaveTest, PlayerRowsKeepWhatANewRecordLeavesEmpty) {
    ASSERT_TRUE(store_.Background_SaveMessage(M(L"1", 1, a_, {user_})));
    // An empty name or number keeps the stored one, giving "Ann|100"; the next save has both
    // filled in and replaces them along with the type.
    ASSERT_TRUE(store_.Background_SaveMessage(M(L"2", 1, P(L"A", L"", 0, L""), {user_})));
    EXPECT_EQ(Q("select name || '|' || talvexnum from player where uri = 'A'"), "Ann|100\n");
    ASSERT_TRUE(store_.Background_SaveMessage(M(L"3", 1, P(L"A", L"Anna", 2, L"101"), {user_})));
    EXPECT_EQ(Q("select name || '|' || talvexnum || '|' || type from player where uri = 'A'"),
              "Anna|101|2\n");
    // A message without receivers (a system message) does not touch the user's row.
    ASSERT_TRUE(store_.Background_SaveMessage(M(L"4", 0x10000, P(L"0", L"sys", 9), {})));
    EXPECT_EQ(Q("select name || '|' || type from player where uri = 'U'"), "Me|1\n");
    EXPECT_EQ(Q("select peer || '|' || receiverids from message where messageid = '4'"),
              "0|\"\"<U>\n");
}

TEST_F(SaveTest, OnlyContactsOfSomeKindsEnterLatest) {
    // Each of the first four saves breaks one condition: types 8 and 2 with an ordinary kind, then
    // kinds 0x10000 and 0x1000000 from type 0 contacts. They still return true, as staying out of
    // Latest is no failure. The rebuild during an upgrade is broader: there a row of kind
    // 0x1000000 does set a contact's time.
    ASSERT_TRUE(store_.Background_SaveMessage(M(L"1", 1, P(L"G", L"g", 8), {user_})));
    ASSERT_TRUE(store_.Background_SaveMessage(M(L"2", 1, P(L"T", L"t", 2), {user_})));
    ASSERT_TRUE(store_.Background_SaveMessage(M(L"3", 0x10000, a_, {user_})));
    ASSERT_TRUE(store_.Background_SaveMessage(M(L"4", 0x1000000, b_, {user_})));
    EXPECT_EQ(Q("select count(*) from latest"), "0\n");
    ASSERT_TRUE(store_.Background_SaveMessage(M(L"5", 0x100, b_, {user_})));
    EXPECT_EQ(Q("select uri from latest"), "B\n");
}

TEST_F(SaveTest, ABatchIsAllOrNothingAndSaysSo) {
    EXPECT_TRUE(store_.Background_SaveMessages({}));
    // The repeated x fails on the primary key. The valid y after it and the Player rows written
    // along the way must be gone as well.
    EXPECT_FALSE(store_.Background_SaveMessages(
        {M(L"x", 1, a_, {user_}), M(L"x", 1, a_, {user_}), M(L"y", 1, a_, {user_})}));
    EXPECT_EQ(Q("select count(*) from message"), "0\n");
    EXPECT_EQ(Q("select count(*) from player"), "0\n");
    EXPECT_TRUE(store_.Background_SaveMessages({M(L"x", 1, a_, {user_}), M(L"y", 1, b_, {user_})}));
    EXPECT_EQ(Q("select group_concat(messageid) from message"), "x,y\n");
    // A bookkeeping step that fails inside a batch rolls it back: reported, not hidden.
    Q("drop table latest");
    // Without the Latest table a single save still succeeds, since its message row is written. In
    // a batch the same failed statement costs the whole batch, in line with the rule of qzDbTrans
    // that any failure since the begin turns the end into a rollback.
    EXPECT_TRUE(store_.Background_SaveMessage(M(L"z", 1, a_, {user_})));
    EXPECT_FALSE(store_.Background_SaveMessages({M(L"w", 1, a_, {user_})}));
    EXPECT_EQ(Q("select count(*) from message where messageid = 'w'"), "0\n");
}

TEST_F(SaveTest, AGroupEventWritesItsIdListsAndTheGroupOnly) {
    auto e = std::make_shared<_GroupEvent>();
    e->id = L"e1";
    e->kind = 3;
    e->body = L"joined";
    e->time = _QhSimpleDateTime{2011, 3, 5, 9, 7, 3, 7};
    e->sender = P(L"A", L"A;nn", 0, L"");
    e->receivers = {P(L"B", L"B\"b", 0, L"2")};
    e->group = P(L"G", L"Grp", 8, L"G");
    ASSERT_TRUE(store_.Background_SaveGroupEvent(e));
    // Sender and receivers are lists of name, id and number split by semicolons. Quoting the name
    // keeps the semicolon in "A;nn" from splitting it, and a quote inside a name is doubled. Ann's
    // empty number leaves a trailing semicolon, and 7 milliseconds are padded to .007.
    EXPECT_EQ(Q("select * from groupevent"),
              "e1|\"Grp\"<G>|\"A;nn\";A;|\"B\"\"b\";B;2|joined||2011-03-05 "
              "09:07:03.007|2011-03-05|3\n");
    EXPECT_EQ(Q("select group_concat(uri) from player"), "G\n");
    // The event's id is already in the table, so saving it again is refused.
    EXPECT_FALSE(store_.Background_SaveGroupEvent(e));
}

}  // namespace
