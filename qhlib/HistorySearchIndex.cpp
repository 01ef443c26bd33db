/*
 * Keeps a trigram full-text index of the message tables in a companion database attached as
 * qhsearch, so that a keyword search can test a few candidate rows instead of scanning a whole
 * table. Open attaches or rebuilds the companion and sets temp triggers that log changed rowids;
 * Sync replays that log and fills unfinished tables in budgeted steps; Plan turns a keyword into
 * the match text for the placeholder in Source. Stamps stored in the companion tell the next Open
 * whether the index still fits the main file. A database error in Sync or Plan turns m_on off, and
 * Plan then answers empty until Open succeeds again.
 */
#include "qhlib/HistorySearchIndex.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include "qzsys/TxtUtil.h"

namespace qhistroy {

using qzsys::qzsqlite3::data_iterator;
using qzsys::qzsqlite3::qzdb_error;
using qzsys::qzsqlite3::qzDbBinder;

namespace {

// One row per TextTable value: the enum's number, the index into kInfo, m_available and m_built,
// and the t column of the pending log are all the same number, so the order of kInfo must match
// the enum.
struct TableInfo {
    const wchar_t* main;
    const wchar_t* text;
    // Pasted into the fts5 definition as well as into the insert and select lists, so the names
    // must exist in the main table and stand in one order everywhere.
    const wchar_t* columns;
};
// The searched columns of each table: bodies, and the extend texts of Message,
// which the kind search also tests.
const TableInfo kInfo[CHistorySearchIndex::kTables] = {
    {L"message", L"MessageText", L"body, extend"},
    {L"smsmessage", L"SmsText", L"body"},
    {L"groupmessage", L"GroupText", L"body"},
    {L"groupevent", L"GroupEventText", L"body"},
};

std::wstring Num(int i) { return std::to_wstring(i); }

bool IsSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The start of each code point of a text held as UTF-16 units (a unit above
// U+FFFF counts as one code point); false for a lone surrogate.
bool CodePointStarts(const std::wstring& text, std::vector<size_t>& starts) {
    // Appends to starts without clearing it. For "a", one surrogate pair and "b", four UTF-16
    // units, it yields 0, 1 and 3.
    for (size_t i = 0; i < text.size(); ++i) {
        starts.push_back(i);
        const wchar_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            // The low half belongs to the code point already noted, so it gets no start of its
            // own.
            ++i;
        } else if (IsSurrogate(c)) {
            return false;
        }
    }
    return true;
}

// Makes an FTS5 string literal, in which a quote is written twice: a"b becomes "a""b". Without the
// quotes, characters of the keyword could be read as query syntax.
std::wstring Quoted(const std::wstring& text) {
    std::wstring out = L"\"";
    for (wchar_t c : text) {
        if (c == L'"') out += L'"';
        out += c;
    }
    return out + L"\"";
}

// Folds only A to Z. Trigrams that differ in the case of other letters stay separate, which costs
// an extra probe but does not change what a search finds.
std::wstring AsciiLower(std::wstring text) {
    for (auto& c : text)
        if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
    return text;
}

}  // namespace

const wchar_t* CHistorySearchIndex::TableName(TextTable table) {
    return kInfo[static_cast<int>(table)].main;
}

// The match text stays a placeholder, to be bound by whoever runs the query. SQLite keeps the
// written order of a cross join, so the index hits drive the loop and the main table is looked up
// by rowid.
std::wstring CHistorySearchIndex::Source(TextTable table) {
    const TableInfo& t = kInfo[static_cast<int>(table)];
    return std::wstring(L"(select rowid as qh_r from qhsearch.") + t.text + L" where " + t.text +
           L" match ?) as qh_h cross join " + t.main + L" on " + t.main + L".rowid = qh_h.qh_r";
}

bool CHistorySearchIndex::Narrowable(const std::wstring& keyword) {
    std::vector<size_t> starts;
    // A trigram needs three code points; a shorter keyword yields none and could not be looked up
    // in the index.
    if (!CodePointStarts(keyword, starts) || starts.size() < 3) return false;
    for (wchar_t c : keyword) {
        // LIKE's own characters keep LIKE alone, and so does anything a
        // tokenizer might treat differently from LIKE (controls, NUL).
        if (c == L'%' || c == L'_' || c == L'/' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// SQLite moves this number when another connection commits, not for this connection's own writes.
// That makes it the complement of the triggers, which see only this connection's changes.
long long CHistorySearchIndex::DataVersion() const {
    long long v = -1;
    data_iterator it = m_db->execQuery(L"pragma main.data_version");
    if (it != data_iterator()) it.getField(0, v);
    return v;
}

long long CHistorySearchIndex::ReadCounter() const {
    // The file change counter of the main file's header (bytes 24 to 27, big
    // endian), which every committed write moves in rollback-journal mode.
    std::ifstream in(qzsys::txtutil::convert_wcs_to_utf8(m_mainPath), std::ios::binary);
    unsigned char header[28];
    // A missing or shorter file gives -1, a value StampValid does not accept as a counter.
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return -1;
    return (static_cast<long long>(header[24]) << 24) | (header[25] << 16) | (header[26] << 8) |
           header[27];
}

// Stamped by Sync and compared by StampValid, as a second sign beside the change counter that the
// table is the one that was indexed.
long long CHistorySearchIndex::MaxRowid(int table) const {
    long long v = 0;
    data_iterator it =
        m_db->execQuery(std::wstring(L"select max(rowid) from main.") + kInfo[table].main);
    if (it != data_iterator()) it.getField(0, v);
    return v;
}

// A negative table number asks about the whole log, any other only about that table's entries.
bool CHistorySearchIndex::PendingExists(int table) const {
    int n = 0;
    data_iterator it =
        table < 0
            ? m_db->execQuery(L"select exists(select 1 from temp.qh_text_pending)")
            : m_db->execQuery(L"select exists(select 1 from temp.qh_text_pending where t = ?)",
                              qzDbBinder(table));
    if (it != data_iterator()) it.getField(0, n);
    return n != 0;
}

void CHistorySearchIndex::Attach() {
    m_db->execDML(L"attach database ? as qhsearch", qzDbBinder(CompanionPath(m_mainPath)));
    m_attached = true;
    // Texts of deleted messages are overwritten, not left in free pages.
    m_db->execDML(L"pragma qhsearch.secure_delete = 1");
}

void CHistorySearchIndex::WriteStamp(const std::wstring& name, long long value) {
    m_db->execDML(L"insert or replace into qhsearch.SearchStamp(name, value) values(?, ?)",
                  qzDbBinder(name, value));
}

// Decides whether the companion left by an earlier run may be used as it is, and loads m_built on
// the way. A false return can leave m_built partly filled; Open then calls Reset, which zeroes it.
// Database errors pass to Open, which treats them as not valid.
bool CHistorySearchIndex::StampValid() {
    std::map<std::wstring, long long> stamp;
    for (data_iterator it = m_db->execQuery(L"select name, value from qhsearch.SearchStamp");
         it != data_iterator(); ++it) {
        long long v = 0;
        it.getField(1, v);
        stamp[it.getField(0)] = v;
    }
    auto get = [&](const std::wstring& name, long long& out) {
        auto it = stamp.find(name);
        if (it == stamp.end()) return false;
        out = it->second;
        return true;
    };
    long long format = 0, counter = 0;
    if (!get(L"format", format) || format != kFormat) return false;
    // The test for a negative value matters: an unfinished index is stamped -1 and an unreadable
    // header also reads as -1, so equality alone would let the two match.
    if (!get(L"counter", counter) || counter < 0 || counter != ReadCounter()) return false;
    for (int t = 0; t < kTables; ++t) {
        if (!m_available[t]) continue;
        long long built = 0, max = 0;
        if (!get(L"built" + Num(t), built) || !get(L"max" + Num(t), max)) return false;
        if (max != MaxRowid(t)) return false;
        // The stamps alone do not prove that the text table exists, so the companion's schema is
        // asked as well.
        int present = 0;
        data_iterator it = m_db->execQuery(
            L"select count(*) from qhsearch.sqlite_master where type = 'table' and name = ?",
            qzDbBinder(std::wstring(kInfo[t].text)));
        if (it != data_iterator()) it.getField(0, present);
        if (!present) return false;
        m_built[t] = built;
    }
    // The text tables must answer (a damaged file fails here).
    for (int t = 0; t < kTables; ++t)
        if (m_available[t])
            m_db->execQuery(std::wstring(L"select rowid from qhsearch.") + kInfo[t].text +
                            L" where " + kInfo[t].text + L" match '\"qhx\"' limit 1");
    return true;
}

// Throws the companion away and starts an empty one, with every available table to be built from
// rowid 0. SQLite refuses to detach inside a transaction, so callers must be outside one. Errors
// are left to the caller.
void CHistorySearchIndex::Reset() {
    if (m_attached) {
        m_attached = false;
        m_db->execDML(L"detach database qhsearch");
    }
    const std::string path = qzsys::txtutil::convert_wcs_to_utf8(CompanionPath(m_mainPath));
    std::remove(path.c_str());
    // A journal left beside the deleted file must go too, or SQLite could try to roll it back into
    // the new one.
    std::remove((path + "-journal").c_str());
    Attach();
    m_db->execDML(
        L"create table if not exists qhsearch.SearchStamp(name text primary key, value integer)");
    for (int t = 0; t < kTables; ++t) {
        m_built[t] = 0;
        if (!m_available[t]) continue;
        m_db->execDML(std::wstring(L"create virtual table if not exists qhsearch.") +
                      kInfo[t].text + L" using fts5(" + kInfo[t].columns +
                      L", tokenize='trigram')");
    }
    WriteStamp(L"format", kFormat);
    // Stays -1 until a Sync leaves the log empty, so a run that ends before then is followed by a
    // rebuild.
    WriteStamp(L"counter", -1);
    for (int t = 0; t < kTables; ++t) WriteStamp(L"built" + Num(t), 0);
    // The build will read the current rows anyway, so older log entries have nothing to add.
    m_db->execDML(L"delete from temp.qh_text_pending");
    m_probe.clear();
    // Takes the present state as the new base; otherwise Sync would see the same foreign change
    // again and reset each time.
    m_dataVersion = DataVersion();
}

// Runs no SQL: it only forgets this object's state and its share of the connection. A caller that
// wants the companion detached must do so first, while m_db is still set.
void CHistorySearchIndex::Close() {
    m_on = false;
    m_attached = false;
    m_db.reset();
    m_probe.clear();
}

bool CHistorySearchIndex::Open(const std::shared_ptr<qzsys::qzsqlite3::qzDb>& db,
                               const std::wstring& mainPath) {
    Close();
    if (!db) return false;
    m_db = db;
    m_mainPath = mainPath;
    try {
        // The change counter moves with every commit only in rollback-journal mode.
        {
            data_iterator it = m_db->execQuery(L"pragma main.journal_mode");
            // No answer at all is treated like WAL: without a dependable counter the stamps could
            // not be checked, so the index stays off.
            if (it == data_iterator() || AsciiLower(it.getField(0)) == L"wal") {
                Close();
                return false;
            }
        }
        // The library must have the trigram tokenizer (FTS5, SQLite 3.34 on).
        m_db->execDML(
            L"create virtual table if not exists temp.qh_trigram_check using fts5(t, "
            L"tokenize='trigram')");
        // The table served only to make the create statement fail where the tokenizer is lacking;
        // the outer catch then turns the index off.
        m_db->execDML(L"drop table temp.qh_trigram_check");
        for (int t = 0; t < kTables; ++t) {
            int present = 0;
            data_iterator it = m_db->execQuery(
                L"select count(*) from main.sqlite_master where type = 'table' and lower(name) = "
                L"?",
                qzDbBinder(std::wstring(kInfo[t].main)));
            if (it != data_iterator()) it.getField(0, present);
            // An absent table is skipped by the triggers, the build and the stamps, and Plan gives
            // no match for it.
            m_available[t] = present > 0;
        }
        // The primary key together with the triggers' "insert or ignore" keeps one entry per row
        // however often it changes. Being a temp table, it leaves the main file's schema alone.
        m_db->execDML(
            L"create temp table if not exists qh_text_pending(t integer, r integer, primary "
            L"key(t, r)) without rowid");
        // Entries of an earlier Open can go, because whether the companion is current is judged by
        // its stamps and not by this log.
        m_db->execDML(L"delete from temp.qh_text_pending");
        bool valid = false;
        try {
            // A file that is not a database may fail already here.
            Attach();
            valid = StampValid();
        } catch (const qzdb_error&) {
            valid = false;
        }
        if (!valid) Reset();
        // Every change the connection makes from here on is logged, whatever
        // path makes it (saves, deletions, imports, upgrades).
        for (int t = 0; t < kTables; ++t) {
            if (!m_available[t]) continue;
            const std::wstring name = std::wstring(L"qh_text_") + Num(t);
            const std::wstring on = std::wstring(L" on main.") + kInfo[t].main + L" begin ";
            const std::wstring log =
                L"insert or ignore into qh_text_pending(t, r) values(" + Num(t) + L", ";
            m_db->execDML(L"create temp trigger if not exists " + name + L"_insert after insert" +
                          on + log + L"new.rowid); end");
            m_db->execDML(L"create temp trigger if not exists " + name + L"_delete after delete" +
                          on + log + L"old.rowid); end");
            // An update may move a row to another rowid, so both are logged: the old one to be
            // removed from the index, the new one to be read in.
            m_db->execDML(L"create temp trigger if not exists " + name + L"_update after update" +
                          on + log + L"old.rowid); " + log + L"new.rowid); end");
        }
        m_dataVersion = DataVersion();
        m_on = true;
    } catch (const qzdb_error&) {
        try {
            // Must come before Close, which gives up the connection needed for it.
            if (m_attached) m_db->execDML(L"detach database qhsearch");
        } catch (const qzdb_error&) {
        }
        Close();
        return false;
    }
    Sync(kOpenBudget);
    // Sync may have met an error and turned the index off, so the flag is returned rather than
    // true.
    return m_on;
}

bool CHistorySearchIndex::HasWork() {
    if (!m_on) return false;
    try {
        // A foreign change counts as work because it calls for a rebuild, which Sync does only
        // when building is allowed.
        if (DataVersion() != m_dataVersion) return true;
        for (int t = 0; t < kTables; ++t)
            if (m_available[t] && m_built[t] != kComplete) return true;
        return PendingExists();
    } catch (const qzdb_error&) {
        return false;
    }
}

void CHistorySearchIndex::Invalidate() {
    if (!m_on) return;
    try {
        Reset();
    } catch (const qzdb_error&) {
        // If the rebuild cannot start, the index goes off rather than answer from old texts.
        m_on = false;
    }
}

// Returns true only when every available table is fully built and the log is empty, the one state
// in which a search may rely on the index. The budget counts rows and is shared: replayed entries
// come first and the build gets what is left. Without build, as Plan calls it, only logged changes
// are applied.
bool CHistorySearchIndex::Sync(size_t budget, bool build) {
    if (!m_on) return false;
    try {
        if (DataVersion() != m_dataVersion) {
            // Another connection wrote the main file: what it changed is not
            // logged, so the index starts again (outside any transaction).
            if (!build) return false;
            Reset();
        }
        bool complete = true;
        for (int t = 0; t < kTables; ++t)
            if (m_available[t] && m_built[t] != kComplete) complete = false;
        const bool pending = PendingExists();
        if (complete && !pending) return true;
        // Nothing to replay and no leave to build: the tables are unfinished and stay so in this
        // call.
        if (!build && !pending) return false;
        if (build && pending) {
            // After a bulk change (an import, a clear) building afresh is
            // cheaper than replaying the log row by row.
            int logged = 0;
            // The inner limit stops the count one past the threshold, so even a huge log costs
            // little to judge.
            data_iterator it = m_db->execQuery(
                L"select count(*) from (select 1 from temp.qh_text_pending limit ?)",
                qzDbBinder(static_cast<int>(kRebuildAbove) + 1));
            if (it != data_iterator()) it.getField(0, logged);
            // Lets go of the query before Reset, which has to detach the companion.
            it = data_iterator();
            if (logged > static_cast<int>(kRebuildAbove)) Reset();
        }
    } catch (const qzdb_error&) {
        m_on = false;
        return false;
    }
    // A savepoint nests inside a caller's transaction and rolls back with it;
    // only logged changes are applied then, which are applied again if so.
    try {
        m_db->execDML(L"savepoint qh_search_sync");
    } catch (const qzdb_error&) {
        m_on = false;
        return false;
    }
    try {
        size_t work = 0;
        // Rows past a table's built mark are indexed by the build itself.
        for (int t = 0; t < kTables; ++t)
            if (m_available[t] && m_built[t] != kComplete)
                m_db->execDML(L"delete from temp.qh_text_pending where t = ? and r > ?",
                              qzDbBinder(t, m_built[t]));
        // The entries are copied out first because the loop below deletes from the table this
        // query reads.
        std::vector<std::pair<int, long long>> batch;
        for (data_iterator it = m_db->execQuery(L"select t, r from temp.qh_text_pending limit ?",
                                                qzDbBinder(static_cast<int>(budget)));
             it != data_iterator(); ++it) {
            int t = 0;
            long long r = 0;
            it.getField(0, t);
            it.getField(1, r);
            batch.emplace_back(t, r);
        }
        std::array<bool, kTables> touched{};
        for (const auto& [t, r] : batch) {
            // An entry for an unavailable table has nothing to update, but it still leaves the log
            // below, or it would keep the log from ever emptying.
            if (t >= 0 && t < kTables && m_available[t]) {
                touched[t] = true;
                const TableInfo& info = kInfo[t];
                // Delete followed by insert serves all three kinds of change: a new row has
                // nothing to delete, and for a deleted row the select finds nothing to insert.
                m_db->execDML(
                    std::wstring(L"delete from qhsearch.") + info.text + L" where rowid = ?",
                    qzDbBinder(r));
                m_db->execDML(std::wstring(L"insert into qhsearch.") + info.text + L"(rowid, " +
                                  info.columns + L") select rowid, " + info.columns +
                                  L" from main." + info.main + L" where rowid = ?",
                              qzDbBinder(r));
            }
            m_db->execDML(L"delete from temp.qh_text_pending where t = ? and r = ?",
                          qzDbBinder(t, r));
            ++work;
        }
        m_changesSinceProbe += batch.size();
        // A table emptied (history cleared) gets an empty index afresh, so
        // no trigram of its old texts stays behind in the index's segments.
        for (int t = 0; t < kTables; ++t) {
            if (!touched[t]) continue;
            const TableInfo& info = kInfo[t];
            // Starts as "has rows", so without an answer the text table is kept rather than
            // dropped.
            int rows = 1;
            {
                data_iterator it = m_db->execQuery(
                    std::wstring(L"select exists(select 1 from main.") + info.main + L")");
                if (it != data_iterator()) it.getField(0, rows);
            }
            if (rows) continue;
            m_db->execDML(std::wstring(L"drop table qhsearch.") + info.text);
            m_db->execDML(std::wstring(L"create virtual table qhsearch.") + info.text +
                          L" using fts5(" + info.columns + L", tokenize='trigram')");
        }
        if (build) {
            for (int t = 0; t < kTables && work < budget; ++t) {
                if (!m_available[t] || m_built[t] == kComplete) continue;
                const TableInfo& info = kInfo[t];
                // At least 1, as the loop runs only while work is below budget. With a budget of
                // 500 and 120 entries replayed, 380 rows may still be built.
                const int limit = static_cast<int>(budget - work);
                // Finds the highest rowid of the next slice before it is inserted; the insert
                // below uses the same condition, order and limit, so both cover the same rows.
                long long last = m_built[t];
                {
                    data_iterator it = m_db->execQuery(
                        std::wstring(L"select max(rowid) from (select rowid from main.") +
                            info.main + L" where rowid > ? order by rowid limit ?)",
                        qzDbBinder(m_built[t], limit));
                    if (it != data_iterator()) it.getField(0, last);
                }
                const int n = m_db->execDML(std::wstring(L"insert into qhsearch.") + info.text +
                                                L"(rowid, " + info.columns + L") select rowid, " +
                                                info.columns + L" from main." + info.main +
                                                L" where rowid > ? order by rowid limit ?",
                                            qzDbBinder(m_built[t], limit));
                work += static_cast<size_t>(n);
                // Fewer rows than asked for means the table's end was reached. With a limit of
                // 380, 379 rows give kComplete, while exactly 380 give the last rowid, and a later
                // round that finds no rows marks the end.
                const long long built = n < limit ? kComplete : last;
                WriteStamp(L"built" + Num(t), built);
                m_built[t] = built;
                // The cached counts were taken on a smaller index and may now be too low.
                m_probe.clear();
            }
        }
        // The stamp says "in step with the main file at this counter" only
        // when nothing logged is left; a crash before that rebuilds.
        const bool left = PendingExists();
        WriteStamp(L"counter", left ? -1 : ReadCounter());
        for (int t = 0; t < kTables; ++t)
            if (m_available[t]) WriteStamp(L"max" + Num(t), MaxRowid(t));
        // Up to here the index rows, the stamps and the emptied log form one unit: they are kept
        // together or undone together.
        m_db->execDML(L"release qh_search_sync");
        // Cached counts only steer which trigrams are chosen, so they may lag behind by some
        // changes; the size limit keeps the cache from growing with each new keyword.
        if (m_changesSinceProbe > 256 || m_probe.size() > 4096) {
            m_probe.clear();
            m_changesSinceProbe = 0;
        }
        if (left) return false;
        for (int t = 0; t < kTables; ++t)
            if (m_available[t] && m_built[t] != kComplete) return false;
        return true;
    } catch (const qzdb_error&) {
        try {
            // Rolling back to a savepoint leaves it open, so the release is needed to end it.
            // m_built may already be ahead of what was undone, which is why the index is turned
            // off below.
            m_db->execDML(L"rollback to qh_search_sync");
            m_db->execDML(L"release qh_search_sync");
        } catch (const qzdb_error&) {
        }
        m_on = false;
        return false;
    }
}

// Returns a match text for Source, or an empty one when the search has to use LIKE alone. A row
// holding the keyword holds all its trigrams, so requiring only some of them loses no row but can
// let others in; the LIKE test must still follow.
std::wstring CHistorySearchIndex::Plan(TextTable table, const std::wstring& keyword) {
    const int t = static_cast<int>(table);
    if (!m_on || !m_enabled || !m_available[t] || !Narrowable(keyword)) return {};
    if (!Sync(kSearchBudget, false)) return {};
    std::vector<size_t> starts;
    CodePointStarts(keyword, starts);
    // The end of the text closes the last trigram: "hello" has the starts 0 to 4 plus 5 and gives
    // "hel", "ell" and "llo".
    starts.push_back(keyword.size());
    // Distinct trigrams (the index folds case; so does the key here for ASCII).
    std::vector<std::wstring> grams;
    for (size_t i = 0; i + 3 < starts.size(); ++i) {
        std::wstring g = keyword.substr(starts[i], starts[i + 3] - starts[i]);
        if (std::none_of(grams.begin(), grams.end(),
                         [&](const std::wstring& x) { return AsciiLower(x) == AsciiLower(g); }))
            grams.push_back(g);
    }
    constexpr size_t kProbes = 12;
    if (grams.size() > kProbes) {
        std::vector<std::wstring> spread;
        // Picks evenly and includes both ends: of 25 trigrams it takes 0, 2, 4, 6, 8, 10, 13, 15,
        // 17, 19, 21 and 24.
        for (size_t i = 0; i < kProbes; ++i)
            spread.push_back(grams[i * (grams.size() - 1) / (kProbes - 1)]);
        grams.swap(spread);
    }
    const TableInfo& info = kInfo[t];
    std::vector<std::pair<int, std::wstring>> counted;
    try {
        for (const auto& g : grams) {
            auto key = std::make_pair(t, AsciiLower(g));
            auto found = m_probe.find(key);
            int n = 0;
            if (found != m_probe.end()) {
                n = found->second;
            } else {
                // Counting stops at kProbeLimit, so a result equal to it means "at least that
                // many".
                data_iterator it = m_db->execQuery(
                    std::wstring(L"select count(*) from (select rowid from qhsearch.") + info.text +
                        L" where " + info.text + L" match ? limit ?)",
                    qzDbBinder(Quoted(g), kProbeLimit));
                if (it != data_iterator()) it.getField(0, n);
                m_probe[key] = n;
            }
            counted.emplace_back(n, g);
        }
    } catch (const qzdb_error&) {
        m_on = false;
        return {};
    }
    // Rarest first; trigrams with equal counts keep their order in the keyword.
    std::stable_sort(counted.begin(), counted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Every trigram common: the index would read more than LIKE does.
    if (counted.empty() || counted.front().first >= kProbeLimit) return {};
    // The rarest trigrams only: a common one would make the index read its
    // long list for nothing the LIKE test would not do.
    std::wstring match;
    for (size_t i = 0; i < counted.size() && i < 3; ++i) {
        // The list is sorted, so the first common trigram means the rest are common too.
        if (i > 0 && counted[i].first >= kProbeLimit) break;
        match += (i ? L" AND " : L"") + Quoted(counted[i].second);
    }
    return match;
}

}  // namespace qhistroy
