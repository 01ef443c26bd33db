/*
 * Wraps a SQLite connection with cached statements, typed binding and reading, and transactions
 * that nest. A query takes its statement from the cache or compiles it, binds, and steps once; the
 * iterator then steps on, and letting go of the statement puts it back in the cache. Errors met
 * while running a statement pass through inner_throw, which sets the connection's failed flag
 * before it throws. qzDbTrans reads that flag at its end to choose between commit and rollback, so
 * a failure counts even if the caller caught the exception.
 */
#include "qhlib/qhDb/QzDb.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <thread>

#include "qzsys/TxtUtil.h"

namespace qzsys::qzsqlite3 {

namespace {

// Each connection copies this when it is constructed, so a change reaches only connections opened
// later.
std::atomic<long long> g_busyTimeoutMs{5000};

// SQLite's memory statistics take one process-wide lock on every allocation,
// which the worker and the cache thread of every agent would fight over, and
// nothing reads them. SQLite takes this only before it first starts, so it is
// set while the program loads, before any thread runs (later it is refused
// and the statistics stay).
const bool g_memoryStatisticsOff = [] {
    return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
}();

// The text is the connection's latest error, so this has to run before another call on the
// connection replaces it.
qzdb_error sqlite_error(sqlite3* connection, int result) {
    const void* text = connection ? sqlite3_errmsg16(connection) : nullptr;
    std::wstring message = text ? convert_utf16_wcs(static_cast<const char16_t*>(text))
                                : std::wstring(L"out of memory");
    return qzdb_error(qzdb_error_sqlite, std::move(message), result);
}

}  // namespace

qzdb_error::qzdb_error(std::uint16_t code, std::wstring message, int sqliteCode)
    : qz_exception(qzerror_db, code), m_message(std::move(message)), m_sqliteCode(sqliteCode) {}

const qzdb_error& getQzdbError(qzdb_error_id id) {
    static const qzdb_error table[2] = {
        qzdb_error(qzdb_error_open, L"unable to open database"),
        qzdb_error(qzdb_error_trans_db_gone,
                   L"a transaction operation can not be finished because the db instance killed"),
    };
    return table[id == qzdb_error_trans_db_gone ? 1 : 0];
}

// Splits a character above 0xFFFF into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose
// upper bits 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00. Where wchar_t has 16 bits,
// units pass through as they are.
std::u16string convert_wcs_to_utf16(const std::wstring& text) {
    std::u16string units;
    units.reserve(text.size());
    for (wchar_t c : text) {
        auto value = static_cast<std::uint32_t>(c);
        if (value > 0xFFFF && value <= 0x10FFFF) {
            value -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(value));
        }
    }
    return units;
}

// Surrogate pairs are not joined: each unit becomes one wchar_t, and convert_wcs_to_utf16 turns
// them back into the same units. Null gives an empty string.
std::wstring convert_utf16_wcs(const char16_t* text) {
    std::wstring out;
    if (!text) return out;
    for (; *text; ++text) out.push_back(static_cast<wchar_t>(*text));
    return out;
}

// ---- binder ----

bool qzDbBinder::bind_element(sqlite3_stmt* s, int index, const std::wstring& value) {
    // The converted units die with this call, so SQLITE_TRANSIENT makes SQLite take its own copy.
    // The length of -1 ends the text at its first zero unit.
    std::u16string units = convert_wcs_to_utf16(value);
    return sqlite3_bind_text16(s, index, units.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK;
}
bool qzDbBinder::bind_element(sqlite3_stmt* s, int index, const char16_t* value) {
    // A null pointer binds SQL NULL, unlike an empty text.
    return sqlite3_bind_text16(s, index, value, -1, SQLITE_TRANSIENT) == SQLITE_OK;
}
bool qzDbBinder::bind_element(sqlite3_stmt* s, int index, int value) {
    return sqlite3_bind_int(s, index, value) == SQLITE_OK;
}
bool qzDbBinder::bind_element(sqlite3_stmt* s, int index, long long value) {
    return sqlite3_bind_int64(s, index, value) == SQLITE_OK;
}
bool qzDbBinder::bind_element(sqlite3_stmt* s, int index, double value) {
    return sqlite3_bind_double(s, index, value) == SQLITE_OK;
}
bool qzDbBinder::bind_element(sqlite3_stmt* s, int index, const std::string& value) {
    return sqlite3_bind_text(s, index, value.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK;
}
bool qzDbBinder::bind_element(sqlite3_stmt* s, int index, const blob& value) {
    return sqlite3_bind_blob(s, index, value.bytes.data(), static_cast<int>(value.bytes.size()),
                             SQLITE_TRANSIENT) == SQLITE_OK;
}

namespace {
// What SQLite's numeric affinity may convert: digits with signs, points and
// exponents, between blanks.
bool LooksNumeric(const std::wstring& text) {
    // Errs on the side of yes: "-1.5e3" passes, and so does "1-2", which only costs the blob
    // route. "12a" fails on the letter and "+-." for want of a digit. The test for zero is needed
    // because wcschr also finds the terminator.
    bool digit = false;
    for (wchar_t c : text) {
        if (c >= L'0' && c <= L'9')
            digit = true;
        else if (!std::wcschr(L"+-.eE \t\r\n\f\v", c) || c == 0)
            return false;
    }
    return digit;
}
}  // namespace

bool qzDbBinder::bind_element(sqlite3_stmt* s, int index, const exact_text& value) {
    // Numeric affinity would turn a text such as "007" into the number 7, but it leaves blobs
    // alone. Text that can't be taken for a number needs no such care and is bound as usual.
    if (!LooksNumeric(value.text)) return bind_element(s, index, value.text);
    // The blob holds the units in the file's own encoding, so reading it as
    // text gives them back unchanged.
    std::u16string units = convert_wcs_to_utf16(value.text);
    sqlite3* db = sqlite3_db_handle(s);
    const void* encoding = nullptr;
    std::string bytes;
    sqlite3_stmt* probe = nullptr;
    bool utf8 = false;
    if (sqlite3_prepare_v2(db, "pragma encoding", -1, &probe, nullptr) == SQLITE_OK &&
        sqlite3_step(probe) == SQLITE_ROW) {
        // This pointer belongs to the probe statement, so both comparisons are made before the
        // probe is finalized.
        encoding = sqlite3_column_text(probe, 0);
        utf8 = encoding && std::strcmp(static_cast<const char*>(encoding), "UTF-8") == 0;
        const bool big =
            encoding && std::strcmp(static_cast<const char*>(encoding), "UTF-16be") == 0;
        if (!utf8)
            for (char16_t u : units) {
                // "A" (0x0041) becomes the bytes 41 00 in a little-endian file and 00 41 in a
                // big-endian one.
                const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
                bytes.push_back(big ? hi : lo);
                bytes.push_back(big ? lo : hi);
            }
    }
    sqlite3_finalize(probe);
    if (utf8) bytes = qzsys::txtutil::convert_wcs_to_utf8(value.text);
    return sqlite3_bind_blob(s, index, bytes.data(), static_cast<int>(bytes.size()),
                             SQLITE_TRANSIENT) == SQLITE_OK;
}

// ---- database ----

qzDbImpl::qzDbImpl(const std::wstring& path)
    : m_busyTimeout(std::chrono::milliseconds(g_busyTimeoutMs.load())) {
    std::u16string units = convert_wcs_to_utf16(path);
    sqlite3* connection = nullptr;
    int result = sqlite3_open16(units.c_str(), &connection);
    if (result != SQLITE_OK) {
        // SQLite may hand back a connection even when opening fails, and it must be closed too;
        // closing null does nothing.
        sqlite3_close(connection);
        throw getQzdbError(qzdb_error_open);
    }
    // close_v2: a statement that outlives the connection's last owner keeps
    // it open until the statement goes, instead of failing the close.
    m_connection.reset(connection, [](sqlite3* c) { sqlite3_close_v2(c); });
    sqlite3_busy_handler(connection, &qzDbImpl::busy_handler, this);
}

qzDbImpl::~qzDbImpl() {
    // The members outlive this body, so the connection is still held while its cached statements
    // are finalized.
    for (auto& kept : m_kept) sqlite3_finalize(kept.second);
}

bool qzDbImpl::in_transaction() const { return sqlite3_get_autocommit(m_connection.get()) == 0; }

std::shared_ptr<sqlite3_stmt> qzDbImpl::prepare(std::u16string units) {
    sqlite3_stmt* raw = nullptr;
    {
        // A cached statement is taken out of both containers while in use, so two live queries
        // with the same text never share one; the second compiles its own.
        std::lock_guard<std::mutex> lock(m_keptLock);
        auto it = m_keptByText.find(units);
        if (it != m_keptByText.end()) {
            raw = it->second->second;
            m_kept.erase(it->second);
            m_keptByText.erase(it);
        }
    }
    if (!raw) {
        int result =
            sqlite3_prepare16_v2(m_connection.get(), units.c_str(),
                                 static_cast<int>(units.size() * sizeof(char16_t)), &raw, nullptr);
        if (result != SQLITE_OK || !raw) {
            sqlite3_finalize(raw);
            if (result == SQLITE_OK) result = SQLITE_MISUSE;  // an empty statement text
            inner_throw(result);
        }
    }
    // The deleter holds the connection object weakly, so an open statement doesn't keep it alive.
    // While the object lives, the statement goes back to the cache; afterwards it is finalized.
    std::weak_ptr<qzDbImpl> self = weak_from_this();
    return std::shared_ptr<sqlite3_stmt>(raw,
                                         [self, units = std::move(units)](sqlite3_stmt* s) mutable {
                                             if (std::shared_ptr<qzDbImpl> db = self.lock())
                                                 db->recycle(std::move(units), s);
                                             else
                                                 sqlite3_finalize(s);
                                         });
}

void qzDbImpl::recycle(std::u16string units, sqlite3_stmt* statement) {
    // Resetting ends a query that was left half read, which would otherwise keep its read lock
    // while cached. Clearing the bindings frees the old values and keeps them out of the next use.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    std::lock_guard<std::mutex> lock(m_keptLock);
    if (m_kept.size() >= kKeptStatements) {
        auto& oldest = m_kept.back();
        // Several cached statements may have the same text, so the index entry to drop is the one
        // that points at the last list element, not just the first match.
        auto range = m_keptByText.equal_range(oldest.first);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == std::prev(m_kept.end())) {
                m_keptByText.erase(it);
                break;
            }
        sqlite3_finalize(oldest.second);
        m_kept.pop_back();
    }
    // The newest goes to the front, which leaves the longest unused at the back for eviction. The
    // text is copied here because the next line moves it away.
    m_kept.emplace_front(units, statement);
    m_keptByText.emplace(std::move(units), m_kept.begin());
}

// Waits with growing pauses while another connection holds the file, up to the
// bound; past it the statement fails (SQLITE_BUSY), and so does every locked
// statement after it until one gets through.
int qzDbImpl::busy_handler(void* self, int count) {
    auto* db = static_cast<qzDbImpl*>(self);
    if (db->m_busyGivenUp.load(std::memory_order_relaxed)) return 0;
    auto now = std::chrono::steady_clock::now();
    // SQLite counts from 0 again for each new wait, so that is when the clock starts.
    if (count == 0) db->m_busySince = now;
    if (now - db->m_busySince >= db->m_busyTimeout) {
        db->m_busyGivenUp.store(true, std::memory_order_relaxed);
        return 0;
    }
    // Pauses run 1, 2, 4, 8 and 16 ms, then stay at 20. The last one is cut to the time left: with
    // a 50 ms bound, 31 ms are spent after five pauses, so the sixth asks for at most 19.
    auto pause = std::chrono::milliseconds(std::min(1 << std::min(count, 5), 20));
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        pause, db->m_busyTimeout - (now - db->m_busySince)));
    return 1;
}

void qzDbImpl::inner_throw(int result) {
    m_failed.store(true);
    throw sqlite_error(m_connection.get(), result);
}

int qzDbImpl::changes() const { return sqlite3_changes(m_connection.get()); }

data_iterator qzDbImpl::execQuery(const std::wstring& statement, const qzDbBinder& binder) {
    std::shared_ptr<sqlite3_stmt> holder = prepare(convert_wcs_to_utf16(statement));
    sqlite3_stmt* raw = holder.get();
    // A statement that changes data and returns no rows has finished when this returns, since the
    // first step runs it whole. A query stands on its first row, and one without rows gives the
    // end iterator and returns its statement to the cache at once.
    if (!binder.dobind(raw)) inner_throw(sqlite3_errcode(m_connection.get()));
    int result = sqlite3_step(raw);
    if (result == SQLITE_ROW) {
        step_succeeded();
        return data_iterator(weak_from_this(), std::move(holder));
    }
    if (result == SQLITE_DONE) {
        step_succeeded();
        return data_iterator();
    }
    // The exception copies the message while the holder is still alive; only then does unwinding
    // reset the statement.
    inner_throw(result);
}

qzDb::qzDb(const std::wstring& path) : m_impl(std::make_shared<qzDbImpl>(path)) {}

bool qzDb::tableExists(const std::wstring& name) const {
    // Looks in the main database only, not in attached ones, and compares the name with its case.
    data_iterator it = execQuery(
        L"select count(*) from sqlite_master where type='table' and name=?", qzDbBinder(name));
    int count = 0;
    if (it != data_iterator()) it.getField(0, count);
    return count > 0;
}

int qzDb::execDML(const std::wstring& statement, const qzDbBinder& binder) const {
    // The returned iterator is dropped at once, so a statement that yields rows is not stepped
    // past its first. For statements other than insert, update or delete, the count returned is
    // that of an earlier change.
    execQuery(statement, binder);
    return m_impl->changes();
}

data_iterator qzDb::execQuery(const std::wstring& statement, const qzDbBinder& binder) const {
    return m_impl->execQuery(statement, binder);
}

std::shared_ptr<qzDbTrans> qzDb::beginTrans() const { return std::make_shared<qzDbTrans>(m_impl); }

bool qzDb::inTransaction() const { return m_impl->in_transaction(); }

bool qzDb::hasMoved() const {
    // If the file control isn't supported, the answer is false, as for a file that stayed in
    // place.
    int moved = 0;
    return sqlite3_file_control(m_impl->connection(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) ==
               SQLITE_OK &&
           moved != 0;
}

bool qzDb::beginPlain() const {
    // False inside an open transaction too, so a caller that gets true knows that it opened the
    // transaction and has to end it.
    if (inTransaction()) return false;
    try {
        execDML(L"begin transaction");
        return true;
    } catch (const qzdb_error&) {
        return false;
    }
}

bool qzDb::commitPlain() const {
    // Unlike qzDbTrans, this does not look at the failed flag: it commits even after a statement
    // has failed.
    if (!inTransaction()) return false;
    try {
        execDML(L"commit transaction");
        return true;
    } catch (const qzdb_error&) {
        try {
            // A commit refused by a lock leaves the transaction open, while some errors make
            // SQLite roll back by itself; hence the second check.
            if (inTransaction()) execDML(L"rollback transaction");
        } catch (const qzdb_error&) {
        }
        return false;
    }
}

bool qzDb::createFunction(const char* name, int arguments, ScalarFunction utf16,
                          ScalarFunction utf8) const {
    // Registering both encodings lets SQLite call the one that suits the text without converting
    // it. SQLITE_DIRECTONLY keeps the function out of triggers and views.
    auto add = [&](int encoding, ScalarFunction function) {
        return sqlite3_create_function_v2(m_impl->connection(), name, arguments,
                                          encoding | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                          nullptr, function, nullptr, nullptr,
                                          nullptr) == SQLITE_OK;
    };
    return add(SQLITE_UTF16, utf16) && (!utf8 || add(SQLITE_UTF8, utf8));
}

bool qzDb::createAggregate(const char* name, int arguments, void* data, ScalarFunction step,
                           AggregateFinal final) const {
    // A null step passes null for every callback, which removes the aggregate registered under
    // this name and argument count. No destructor is given for data, so it must outlive the
    // registration.
    return sqlite3_create_function_v2(m_impl->connection(), name, arguments,
                                      SQLITE_UTF8 | SQLITE_DIRECTONLY, step ? data : nullptr,
                                      nullptr, step, step ? final : nullptr, nullptr) == SQLITE_OK;
}

void qzDb::SetBusyTimeout(std::chrono::milliseconds timeout) {
    g_busyTimeoutMs.store(timeout.count());
}
std::chrono::milliseconds qzDb::GetBusyTimeout() {
    return std::chrono::milliseconds(g_busyTimeoutMs.load());
}

// ---- transactions ----

qzDbTrans::qzDbTrans(const std::shared_ptr<qzDbImpl>& db) : m_db(db) {
    if (!db) throw getQzdbError(qzdb_error_trans_db_gone);
    // Inside an open transaction this becomes a savepoint. The outer failed state is put aside and
    // cleared, so that only failures within this scope decide its own end.
    m_nested = db->in_transaction();
    m_outerFailed = db->failed();
    db->clear_failed();
    try {
        db->execQuery(m_nested ? L"savepoint qh_trans" : L"begin transaction", qzDbBinder());
    } catch (...) {
        if (m_nested) db->set_failed(true);
        m_ended = true;
        throw;
    }
}

// Leaving the scope without calling End commits as well, provided no statement failed.
qzDbTrans::~qzDbTrans() { End(); }

bool qzDbTrans::End() {
    // A repeated call, such as the destructor's after an explicit End, only reports the first
    // outcome.
    if (m_ended) return m_committed;
    m_ended = true;
    std::shared_ptr<qzDbImpl> db = m_db.lock();
    if (!db) return false;
    // Read before the closing statements run, because a failure among them would set the flag too.
    const bool rollback = db->failed();
    if (m_nested) {
        try {
            if (rollback)
                db->execQuery(L"rollback transaction to savepoint qh_trans", qzDbBinder());
            // Rolling back to a savepoint undoes its work but leaves it open, so the release is
            // needed in both cases.
            db->execQuery(L"release savepoint qh_trans", qzDbBinder());
            m_committed = !rollback;
        } catch (const qzdb_error&) {
            m_committed = false;
        }
        // The outer transaction keeps its own state; a savepoint that could not
        // be taken back leaves its work in the outer one, which must not commit.
        db->set_failed(m_outerFailed || (!m_committed && !rollback));
        return m_committed;
    }
    try {
        db->execQuery(rollback ? L"rollback transaction" : L"commit transaction", qzDbBinder());
        m_committed = !rollback;
    } catch (const qzdb_error&) {
        // A commit that failed (a lock it could not get, a full disk): take the
        // work back so the connection leaves the transaction.
        if (!rollback) {
            try {
                db->execQuery(L"rollback transaction", qzDbBinder());
            } catch (const qzdb_error&) {
            }
        }
        // The failed flag is not cleared here; the next qzDbTrans does that when it starts.
        m_committed = false;
    }
    return m_committed;
}

// ---- iterator ----

data_iterator& data_iterator::operator++() {
    sqlite3_stmt* s = statement();
    // Advancing an iterator that has reached its end does nothing.
    if (!s) return *this;
    int result = sqlite3_step(s);
    if (result == SQLITE_ROW) return *this;
    if (result == SQLITE_DONE) {
        // Dropping the statement makes this an ended iterator and lets the statement return to the
        // cache without waiting for the iterator to go.
        m_cursor->statement.reset();
        return *this;
    }
    std::shared_ptr<qzDbImpl> db = m_db.lock();
    if (db) {
        // The message is read before the statement goes: finalizing may replace it.
        try {
            db->inner_throw(result);
        } catch (...) {
            m_cursor->statement.reset();
            throw;
        }
    }
    m_cursor->statement.reset();
    throw qzdb_error(qzdb_error_sqlite, L"statement failed after its database was closed", result);
}

void data_iterator::getField(int column, int& out) const {
    // SQL NULL reads as 0 here and in the other numeric forms, so it can't be told from a stored
    // zero.
    out = sqlite3_column_int(statement(), column);
}
void data_iterator::getField(int column, long long& out) const {
    out = sqlite3_column_int64(statement(), column);
}
void data_iterator::getField(int column, double& out) const {
    out = sqlite3_column_double(statement(), column);
}
void data_iterator::getField(int column, std::string& out) const {
    const unsigned char* text = sqlite3_column_text(statement(), column);
    out = text ? reinterpret_cast<const char*>(text) : "";
}
void data_iterator::getField(int column, std::wstring& out) const {
    out =
        convert_utf16_wcs(static_cast<const char16_t*>(sqlite3_column_text16(statement(), column)));
}
void data_iterator::getField(int column, const char16_t*& out) const {
    // No copy is made: SQLite owns the text, and it is good only until the iterator advances or
    // lets go of its statement. SQL NULL gives a null pointer, which the string forms turn into an
    // empty string.
    out = static_cast<const char16_t*>(sqlite3_column_text16(statement(), column));
}
void data_iterator::getField(int column, qzDbBinder::blob& out) const {
    // The bytes are fetched before their length, so the length fits the value after any
    // conversion. NULL and empty blobs both come back as a null pointer and give an empty result.
    const void* bytes = sqlite3_column_blob(statement(), column);
    int length = sqlite3_column_bytes(statement(), column);
    out.bytes.assign(static_cast<const char*>(bytes), bytes ? static_cast<std::size_t>(length) : 0);
}
std::wstring data_iterator::getField(int column) const {
    std::wstring out;
    getField(column, out);
    return out;
}

}  // namespace qzsys::qzsqlite3
