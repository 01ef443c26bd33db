/*
 * Checks the database wrapper by running SQL through it and, in many tests, reading the file
 * afterwards with the separate sqlite3 command, so that the result does not rest on the wrapper
 * alone. Statements go through execDML, which returns a change count, or execQuery, which returns
 * an iterator already on the first row, or equal to data_iterator() when there is none. Errors
 * arrive as qzdb_error, and one raised inside a transaction also decides what End returns. Each
 * test works on files in a folder of its own from the fixture.
 */
#include "qhlib/qhDb/QzDb.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

#include "qhlib/tests/HistoryTestSupport.h"

namespace {

using namespace qzsys::qzsqlite3;
using qhlib_test::Sql;
using qhlib_test::W;

class QzDbTest : public ::testing::Test {
protected:
    qzsys_test::TempDir dir_;
    std::string file_ = dir_.file("t.db");
};

// The inner scope closes the database before the command reads it. The hex shows each UTF-16 unit
// with its low byte first: 7800 is x, 2D4E is U+4E2D, and 3DD800DE is the surrogate pair D83D
// DE00.
TEST_F(QzDbTest, ANewFileIsUtf16AndTextRoundTripsThroughAnotherReader) {
    {
        qzDb db(W(file_));
        db.execDML(L"create table t(a, b)");
        // One BMP character, one outside it (two UTF-16 units in the core's text).
        std::wstring text = L"x\u00e9\u4e2d";
        text += static_cast<wchar_t>(0xD83D);
        text += static_cast<wchar_t>(0xDE00);
        EXPECT_EQ(db.execDML(L"insert into t values(?, ?)", qzDbBinder(text, 7)), 1);
        data_iterator it = db.execQuery(L"select a, b from t");
        ASSERT_NE(it, data_iterator());
        EXPECT_EQ(it.getField(0), text);
        int b = 0;
        it.getField(1, b);
        EXPECT_EQ(b, 7);
    }
    EXPECT_EQ(Sql(file_, "PRAGMA encoding"), "UTF-16le\n");
    EXPECT_EQ(Sql(file_, "select hex(cast(a as blob)), b from t"), "7800E9002D4E3DD800DE|7\n");
}

TEST_F(QzDbTest, RowsStepTogetherInCopiesAndAnEmptyResultIsTheEnd) {
    qzDb db(W(file_));
    db.execDML(L"create table t(a)");
    for (int i = 1; i <= 3; ++i) db.execDML(L"insert into t values(?)", qzDbBinder(i));
    EXPECT_EQ(db.execQuery(L"select a from t where a > 5"), data_iterator());

    data_iterator first = db.execQuery(L"select a from t order by a");
    data_iterator copy = first;
    int value = 0;
    // Copies share one statement, so this step moves first to row 2 as well. Stepping first then
    // reaches row 3, and stepping copy runs past the end for both.
    ++copy;
    first.getField(0, value);
    EXPECT_EQ(value, 2);
    ++first;
    ++copy;
    EXPECT_EQ(first, data_iterator());
    EXPECT_EQ(copy, data_iterator());
    // A select through execDML steps once and reports the last change count.
    EXPECT_EQ(db.execDML(L"select * from t"), 1);
}

TEST_F(QzDbTest, OnlyTheFirstStatementOfATextRuns) {
    qzDb db(W(file_));
    db.execDML(L"create table t(a); create table u(a)");
    EXPECT_EQ(Sql(file_, "select name from sqlite_master"), "t\n");
}

TEST_F(QzDbTest, NullColumnsReadAsEmptyTextAndNullPointer) {
    qzDb db(W(file_));
    data_iterator it = db.execQuery(L"select null, null, null");
    // The three variables start out filled, so each check proves that getField overwrote its
    // target instead of leaving it alone.
    std::wstring wide = L"x";
    std::string narrow = "x";
    const char16_t* raw = u"x";
    it.getField(0, wide);
    it.getField(1, narrow);
    it.getField(2, raw);
    EXPECT_EQ(wide, L"");
    EXPECT_EQ(narrow, "");
    EXPECT_EQ(raw, nullptr);
}

TEST_F(QzDbTest, RawUnitsCopyFromRowToRowAndEveryKindBinds) {
    qzDb db(W(file_));
    db.execDML(L"create table t(a, b, c, d, e)");
    db.execDML(
        L"insert into t values(?,?,?,?,?)",
        qzDbBinder(std::wstring(L"w"), 2, 2.5, std::string("n"), qzDbBinder::blob{"\x01\x02"}));
    data_iterator it = db.execQuery(L"select a from t");
    // The pointer leads into the row the iterator stands on. The iterator must stay alive and
    // unstepped until the insert has read the units, since SQLite may free a column's text once
    // its statement moves on.
    const char16_t* units = nullptr;
    it.getField(0, units);
    db.execDML(L"insert into t(a, b) values(?, ?)", qzDbBinder(units, L"L"));
    EXPECT_EQ(Sql(file_, "select a, b, c, d, hex(e) from t"), "w|2|2.5|n|0102\nw|L|||\n");
}

TEST_F(QzDbTest, ErrorsCarryTheirCodesAndSqliteMessage) {
    EXPECT_EQ(getQzdbError(qzdb_error_open).get_full_msg(), L"[ 102][   0]unable to open database");
    EXPECT_EQ(getQzdbError(qzdb_error_trans_db_gone).get_code(), 1);

    try {
        qzDb db(W(dir_.file("missing/folder/x.db")));
        FAIL() << "opened a file in a missing folder";
    } catch (const qzdb_error& e) {
        EXPECT_EQ(e.get_code(), 0);
    }

    qzsys_test::write_file(file_, std::string(4096, 'z'));
    // SQLite reads a file only when it first needs its contents, so opening this one succeeds and
    // the error comes with the query. That is why the constructor stands outside the try.
    qzDb db(W(file_));
    try {
        db.execQuery(L"select * from sqlite_master");
        FAIL() << "read a text file as a database";
    } catch (const qzdb_error& e) {
        EXPECT_EQ(e.get_full_msg(), L"[ 102][   3]file is not a database");
        EXPECT_EQ(e.sqlite_code(), SQLITE_NOTADB);
    }
    EXPECT_FALSE(db.setKey("k", 1));
    EXPECT_FALSE(db.resetKey("k", 1));
    EXPECT_EQ(qzDb::qzDbVersion(), L"v1.0.00build0001");
}

// The second insert breaks the primary key. The test catches the exception, yet the transaction
// remembers it: End returns false and the good first row goes too, so the count is 0.
TEST_F(QzDbTest, AnErrorCaughtInsideATransactionRollsItBack) {
    qzDb db(W(file_));
    db.execDML(L"create table t(a primary key)");
    {
        auto trans = db.beginTrans();
        db.execDML(L"insert into t values(1)");
        EXPECT_THROW(db.execDML(L"insert into t values(1)"), qzdb_error);
        EXPECT_FALSE(trans->End());
    }
    EXPECT_EQ(Sql(file_, "select count(*) from t"), "0\n");
    {
        // A new transaction starts with a clean slate.
        auto trans = db.beginTrans();
        db.execDML(L"insert into t values(2)");
        EXPECT_TRUE(trans->End());
    }
    {
        // A value SQLite refuses (parameter beyond the statement's) fails the bind.
        auto trans = db.beginTrans();
        db.execDML(L"insert into t values(3)");
        EXPECT_THROW(db.execDML(L"insert into t values(4)", qzDbBinder(1, 2)), qzdb_error);
    }  // released without End: rolled back too
    EXPECT_EQ(Sql(file_, "select group_concat(a) from t"), "2\n");
}

// An unbound parameter is NULL in SQLite, and a >= NULL holds for no row. The run without a binder
// must therefore come back empty; had the earlier 1 or 2 stayed bound, it would return rows.
TEST_F(QzDbTest, AStatementRunAgainStartsAfreshWithoutTheLastValues) {
    qzDb db(W(file_));
    db.execDML(L"create table t(a)");
    for (int i = 0; i < 3; ++i) db.execDML(L"insert into t values(?)", qzDbBinder(i));
    int a = -1;
    {
        data_iterator it = db.execQuery(L"select a from t where a >= ? order by a", qzDbBinder(1));
        it.getField(0, a);
        EXPECT_EQ(a, 1);
        // The same text while the first is still stepping is a statement of its own.
        data_iterator other =
            db.execQuery(L"select a from t where a >= ? order by a", qzDbBinder(2));
        other.getField(0, a);
        EXPECT_EQ(a, 2);
        ++it;
        it.getField(0, a);
        EXPECT_EQ(a, 2);
    }
    // Kept statements forget their parameters and their place.
    EXPECT_EQ(db.execQuery(L"select a from t where a >= ? order by a"), data_iterator());
    data_iterator again = db.execQuery(L"select a from t where a >= ? order by a", qzDbBinder(0));
    again.getField(0, a);
    EXPECT_EQ(a, 0);
    // Far more texts than are kept still run, and a kept one sees schema changes.
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(db.execDML(L"select " + std::to_wstring(i) + L" from t"), 1);
    // The new column reads 7 for the rows already there, which were inserted without a value for
    // it.
    db.execDML(L"alter table t add column b default 7");
    data_iterator wide = db.execQuery(L"select * from t");
    wide.getField(1, a);
    EXPECT_EQ(a, 7);
}

// An explicit begin opens the outer transaction, and each beginTrans inside it keeps or undoes its
// own work alone: 2 goes because of the duplicate 1, 3 stays, and the outer commit writes 1 and 3.
TEST_F(QzDbTest, ATransactionInsideAnOpenOneIsASavepointOfItsOwn) {
    qzDb db(W(file_));
    db.execDML(L"create table t(a primary key)");
    db.execDML(L"begin transaction");
    EXPECT_TRUE(db.inTransaction());
    db.execDML(L"insert into t values(1)");
    {
        auto inner = db.beginTrans();
        db.execDML(L"insert into t values(2)");
        EXPECT_THROW(db.execDML(L"insert into t values(1)"), qzdb_error);
        EXPECT_FALSE(inner->End());  // only its own row goes
    }
    {
        auto inner = db.beginTrans();
        db.execDML(L"insert into t values(3)");
        EXPECT_TRUE(inner->End());
    }
    EXPECT_TRUE(db.inTransaction());
    db.execDML(L"commit transaction");
    EXPECT_FALSE(db.inTransaction());
    EXPECT_EQ(Sql(file_, "select group_concat(a) from t"), "1,3\n");
}

// The shared pointer keeps the transaction object alive after db has closed. End then has no
// database to commit to and must return false, and the row does not reach the file.
TEST_F(QzDbTest, ATransactionOutlivingItsDatabaseEndsWithoutCommitting) {
    std::shared_ptr<qzDbTrans> trans;
    {
        qzDb db(W(file_));
        db.execDML(L"create table t(a)");
        trans = db.beginTrans();
        db.execDML(L"insert into t values(1)");
    }
    EXPECT_FALSE(trans->End());
    EXPECT_EQ(Sql(file_, "select count(*) from t"), "0\n");
}

// Another connection holds the file: the statement waits a bounded time, then
// fails; statements behind it fail at once until the lock is gone.
TEST_F(QzDbTest, ALockedFileFailsAfterABoundedWaitInsteadOfSpinning) {
    // The timeout is static, so it is not tied to this one database. The old value is kept here
    // and set back at the end for the tests that follow.
    const auto saved = qzDb::GetBusyTimeout();
    qzDb::SetBusyTimeout(std::chrono::milliseconds(30));
    qzDb db(W(file_));
    db.execDML(L"create table t(a)");

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file_.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
    try {
        db.execDML(L"insert into t values(1)");
        FAIL() << "wrote through an exclusive lock";
    } catch (const qzdb_error& e) {
        EXPECT_EQ(e.get_code(), 3);
        EXPECT_EQ(e.sqlite_code(), SQLITE_BUSY);
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) EXPECT_THROW(db.execDML(L"insert into t values(2)"), qzdb_error);
    // If each of the 20 statements waited the full 30 ms, they would take 600 ms, twice this
    // limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

    sqlite3_exec(other, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(db.execDML(L"insert into t values(3)"), 1);
    EXPECT_EQ(Sql(file_, "select group_concat(a) from t"), "3\n");
    qzDb::SetBusyTimeout(saved);
}

}  // namespace
