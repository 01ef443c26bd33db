// The history store's thin layer over SQLite.
//
// Contract:
// - One qzDb is one connection; copies share it, and it closes with the last
//   copy. Iterators and transactions refer to their database weakly and never
//   keep it open; a statement lives as long as some copy of its iterator.
// - A statement text is prepared once per connection and kept: when its last
//   iterator goes, the statement is reset, its parameters cleared, and it
//   waits for the next execution of the same text (a few dozen are kept).
//   Values always reach SQL as bound parameters, never as statement text.
// - Every failure is raised as a qzdb_error: 0 the file did not open, 1 a
//   transaction outlived its database, 3 SQLite refused a prepare, bind or
//   step (with SQLite's own message). Nothing is logged here.
// - A failed statement marks its database failed until the next transaction
//   begins, so one error anywhere between begin and end turns the end into a
//   rollback, also when the caller caught and handled the error.
// - A locked file is waited for with a bounded wait (SetBusyTimeout), then the
//   statement fails with code 3 instead of spinning; after one such give-up the
//   connection fails further locked statements at once until one succeeds, so
//   a queue of work on a file another process holds drains quickly.
// - No locks of its own: SQLite's serialized mode guards the connection; which
//   thread uses which database is the caller's business. The failed flag is
//   atomic, as errors on one thread mark transactions on another.
// - No PRAGMA is set and no key is applied: the files are plain SQLite files.
// - Text: wide characters hold UTF-16 code units and go to SQLite one unit
//   each; a character above U+FFFF (never made by the core) is written as its
//   surrogate pair.
#pragma once

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "qzsys/QzException.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_context;
struct sqlite3_value;

namespace qzsys::qzsqlite3 {

enum qzdb_error_id {
    qzdb_error_open = 0,
    qzdb_error_trans_db_gone = 1,
    qzdb_error_sqlite = 3,
};

class qzdb_error : public qz_exception {
public:
    qzdb_error(std::uint16_t code, std::wstring message, int sqliteCode = 0);
    std::wstring get_msg() const override { return m_message; }
    // SQLite's result code for code 3 errors (SQLITE_BUSY, SQLITE_CONSTRAINT...); 0 otherwise.
    int sqlite_code() const { return m_sqliteCode; }

private:
    std::wstring m_message;
    int m_sqliteCode;
};

// The fixed errors 0 and 1.
const qzdb_error& getQzdbError(qzdb_error_id id);

std::u16string convert_wcs_to_utf16(const std::wstring& text);
// Null gives the empty text.
std::wstring convert_utf16_wcs(const char16_t* text);

class qzDbImpl;
class data_iterator;

class qzDbBinder {
public:
    struct blob {
        std::string bytes;
    };
    // Text bound into a column of numeric affinity that must read back as
    // written: a text SQLite would turn into a number ("007", "1e3") goes in
    // as a blob of the file's UTF-16 units, which reads back as the same text;
    // any other text goes in as text.
    struct exact_text {
        std::wstring text;
    };
    class qzDbBinderImplBase {
    public:
        virtual bool dobind(sqlite3_stmt* statement) const = 0;
        virtual ~qzDbBinderImplBase() = default;
    };

    qzDbBinder() = default;
    template <class... T, class = std::enable_if_t<(sizeof...(T) >= 1 && sizeof...(T) <= 10)>>
    explicit qzDbBinder(const T&... values)
        : m_impl(std::make_shared<Impl<typename Stored<T>::type...>>(values...)) {}

    bool empty() const { return !m_impl; }
    bool dobind(sqlite3_stmt* statement) const { return !m_impl || m_impl->dobind(statement); }

    // One value into parameter `index` (1-based); false when SQLite refuses it.
    static bool bind_element(sqlite3_stmt* s, int index, const std::wstring& value);
    static bool bind_element(sqlite3_stmt* s, int index, const char16_t* value);
    static bool bind_element(sqlite3_stmt* s, int index, int value);
    static bool bind_element(sqlite3_stmt* s, int index, long long value);
    static bool bind_element(sqlite3_stmt* s, int index, double value);
    static bool bind_element(sqlite3_stmt* s, int index, const std::string& value);
    static bool bind_element(sqlite3_stmt* s, int index, const blob& value);
    static bool bind_element(sqlite3_stmt* s, int index, const exact_text& value);

private:
    // Wide and narrow literals and pointers are kept as strings: the binder
    // may outlive the caller's buffer. Raw 16-bit pointers stay pointers.
    template <class T, class = void>
    struct Stored {
        using type = std::decay_t<T>;
    };
    template <class T>
    struct Stored<T, std::enable_if_t<std::is_convertible_v<const T&, const wchar_t*>>> {
        using type = std::wstring;
    };
    template <class T>
    struct Stored<T, std::enable_if_t<std::is_convertible_v<const T&, const char*>>> {
        using type = std::string;
    };
    template <class T>
    struct Stored<T, std::enable_if_t<std::is_convertible_v<const T&, const char16_t*>>> {
        using type = const char16_t*;
    };

    template <class... V>
    class Impl : public qzDbBinderImplBase {
    public:
        template <class... A>
        explicit Impl(const A&... values) : m_values(values...) {}
        bool dobind(sqlite3_stmt* statement) const override {
            return Bind(statement, std::index_sequence_for<V...>{});
        }

    private:
        // Parameters go in from the last to the first; the first refusal stops.
        template <std::size_t... I>
        bool Bind(sqlite3_stmt* statement, std::index_sequence<I...>) const {
            bool ok = true;
            constexpr std::size_t n = sizeof...(V);
            ((ok = ok && bind_element(statement, int(n - I), std::get<n - 1 - I>(m_values))), ...);
            return ok;
        }
        std::tuple<V...> m_values;
    };

    std::shared_ptr<const qzDbBinderImplBase> m_impl;
};

class data_iterator {
public:
    data_iterator() = default;

    data_iterator& operator++();
    bool operator==(const data_iterator& other) const { return statement() == other.statement(); }
    bool operator!=(const data_iterator& other) const { return !(*this == other); }

    void getField(int column, int& out) const;
    void getField(int column, long long& out) const;
    void getField(int column, double& out) const;
    void getField(int column, std::string& out) const;
    void getField(int column, std::wstring& out) const;
    // The raw units, valid until the iterator steps; null for a NULL value.
    void getField(int column, const char16_t*& out) const;
    void getField(int column, qzDbBinder::blob& out) const;
    std::wstring getField(int column) const;

private:
    friend class qzDbImpl;
    // Copies share the cursor, so a copy that runs out ends them all.
    struct Cursor {
        std::shared_ptr<sqlite3_stmt> statement;
    };
    data_iterator(std::weak_ptr<qzDbImpl> db, std::shared_ptr<sqlite3_stmt> statement)
        : m_db(std::move(db)), m_cursor(std::make_shared<Cursor>(Cursor{std::move(statement)})) {}
    sqlite3_stmt* statement() const { return m_cursor ? m_cursor->statement.get() : nullptr; }

    std::weak_ptr<qzDbImpl> m_db;
    std::shared_ptr<Cursor> m_cursor;
};

// A transaction, or inside one already open on the connection a savepoint:
// its end then releases or rolls back only its own work, and the failures it
// saw do not mark the outer transaction.
class qzDbTrans {
public:
    explicit qzDbTrans(const std::shared_ptr<qzDbImpl>& db);
    qzDbTrans(const qzDbTrans&) = delete;
    qzDbTrans& operator=(const qzDbTrans&) = delete;
    // Ends the transaction if End has not: errors there cannot be raised and
    // are dropped (the file keeps its state from before the begin).
    ~qzDbTrans();

    // Commits, or rolls back when any statement on the database failed since
    // the begin. True only when the work was committed; a rollback, a failed
    // commit or a vanished database give false. Later calls repeat the answer.
    bool End();

private:
    std::weak_ptr<qzDbImpl> m_db;
    bool m_nested = false;
    bool m_outerFailed = false;
    bool m_ended = false;
    bool m_committed = false;
};

class qzDb {
public:
    // Opens (or creates) the file; raises error 0 when SQLite refuses.
    explicit qzDb(const std::wstring& path);

    bool tableExists(const std::wstring& name) const;
    int execDML(const std::wstring& statement, const qzDbBinder& binder = qzDbBinder()) const;
    data_iterator execQuery(const std::wstring& statement,
                            const qzDbBinder& binder = qzDbBinder()) const;
    std::shared_ptr<qzDbTrans> beginTrans() const;
    // True while a transaction is open on the connection (SQLite may end one
    // by itself after a full disk or an I/O error).
    bool inTransaction() const;
    // A plain transaction whose end commits whatever its statements did,
    // failed ones having taken back only themselves: begin is false when one
    // is open already or it cannot begin; commit is true when the work was
    // committed (else it is rolled back as far as SQLite left any).
    bool beginPlain() const;
    bool commitPlain() const;
    // True when the main file this connection writes is no longer the one its
    // path names (removed, or another file put in its place): what it writes
    // from then on is lost when it closes.
    bool hasMoved() const;
    // A deterministic SQL function of this connection only, for the store's
    // own statements. SQLite calls the form whose text encoding is the
    // file's (the UTF-16 one when there is no UTF-8 form), so a value's text
    // comes to it without conversion.
    using ScalarFunction = void (*)(sqlite3_context*, int, sqlite3_value**);
    bool createFunction(const char* name, int arguments, ScalarFunction utf16,
                        ScalarFunction utf8 = nullptr) const;
    // An aggregate of this connection only for the store's own statements,
    // its data given back by sqlite3_user_data; a null step removes it.
    using AggregateFinal = void (*)(sqlite3_context*);
    bool createAggregate(const char* name, int arguments, void* data, ScalarFunction step,
                         AggregateFinal final) const;

    static std::wstring qzDbVersion() { return L"v1.0.00build0001"; }
    // Key hooks of a keyed store: this build keeps plain files, so they decline.
    bool setKey(const void* key, int length) const { return false; }
    bool resetKey(const void* key, int length) const { return false; }

    // How long a statement waits for a file another connection has locked
    // (process-wide, applies to connections opened afterwards).
    static void SetBusyTimeout(std::chrono::milliseconds timeout);
    static std::chrono::milliseconds GetBusyTimeout();

private:
    std::shared_ptr<qzDbImpl> m_impl;
};

class qzDbImpl : public std::enable_shared_from_this<qzDbImpl> {
public:
    explicit qzDbImpl(const std::wstring& path);
    ~qzDbImpl();
    qzDbImpl(const qzDbImpl&) = delete;
    qzDbImpl& operator=(const qzDbImpl&) = delete;

    data_iterator execQuery(const std::wstring& statement, const qzDbBinder& binder);
    int changes() const;
    // Raises a code 3 error for the connection's last failure and marks the database failed.
    [[noreturn]] void inner_throw(int result);

    bool failed() const { return m_failed.load(); }
    void clear_failed() { m_failed.store(false); }
    void set_failed(bool failed) { m_failed.store(failed); }
    bool in_transaction() const;
    sqlite3* connection() const { return m_connection.get(); }

private:
    friend class data_iterator;
    static int busy_handler(void* self, int count);
    void step_succeeded() { m_busyGivenUp.store(false, std::memory_order_relaxed); }
    std::shared_ptr<sqlite3_stmt> prepare(std::u16string units);
    void recycle(std::u16string units, sqlite3_stmt* statement);

    static constexpr std::size_t kKeptStatements = 128;
    using KeptList = std::list<std::pair<std::u16string, sqlite3_stmt*>>;
    std::shared_ptr<sqlite3> m_connection;
    // Prepared statements waiting for their text to run again, the most
    // recently used first; the least recently used goes when the list is
    // full. Any thread may let go of an iterator, so the list has its own lock.
    std::mutex m_keptLock;
    KeptList m_kept;
    std::unordered_multimap<std::u16string, KeptList::iterator> m_keptByText;
    std::atomic<bool> m_failed{false};
    std::chrono::milliseconds m_busyTimeout;
    std::chrono::steady_clock::time_point m_busySince;
    std::atomic<bool> m_busyGivenUp{false};
};

}  // namespace qzsys::qzsqlite3
