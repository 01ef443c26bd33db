// A trigram index of the history's message texts, kept in a companion file
// beside the main history file (the main path with "search" appended), used
// only to narrow a keyword search before its LIKE test.
//
// Contract:
// - Worker thread only, on the main connection it was opened on (the
//   companion is attached to it as "qhsearch").
// - The index never decides a result: it gives a superset of the rows whose
//   text holds the keyword, and the search's own LIKE ... ESCAPE '/' test
//   keeps the rows it always kept. Keywords under three characters, or
//   holding "%", "_", "/" or control characters, are not narrowed.
// - It is used only while it is known to match the main file: connection
//   triggers log every change to the four message tables and the log is
//   applied before a search; the companion's stamp records the main file's
//   change counter (and each table's highest rowid) when it last matched, so
//   a crash, another program's writes or a replaced file is seen at the next
//   open, and another connection's commit during the session, and the index
//   is rebuilt. While it is being built, or after any failure, searches use
//   LIKE alone. The main file is never written by this class.
// - Building and catching up run in bounded slices (Sync), so no task holds
//   the worker for long; the owner queues them when HasWork says so.
// - Nothing here raises: database errors turn the index off for the session.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "qhlib/qhDb/QzDb.h"

namespace qhistroy {

enum class TextTable : int { Message = 0, Sms = 1, Group = 2, Event = 3 };

class CHistorySearchIndex {
public:
    static constexpr int kFormat = 1;
    static constexpr int kTables = 4;
    static constexpr long long kComplete = 0x7FFFFFFFFFFFFFFFLL;
    // Rows indexed while the file opens; a larger file goes on in slices.
    static constexpr size_t kOpenBudget = 20000;
    // Logged changes applied by a search itself; more are left to slices.
    static constexpr size_t kSearchBudget = 2000;
    static constexpr size_t kSliceBudget = 2000;
    // More logged changes than this are not replayed: the index is rebuilt.
    static constexpr size_t kRebuildAbove = 50000;
    // A trigram found this often is too common to narrow anything.
    static constexpr int kProbeLimit = 20000;

    static std::wstring CompanionPath(const std::wstring& mainPath) { return mainPath + L"search"; }

    // Attaches (creating, checking or rebuilding) the companion of mainPath.
    // False when the index cannot be used this session.
    bool Open(const std::shared_ptr<qzsys::qzsqlite3::qzDb>& db, const std::wstring& mainPath);
    // Forgets the connection (it is being replaced or closed).
    void Close();
    bool IsOn() const { return m_on; }

    // Applies logged changes, then, with build, indexes more rows, within a
    // budget of rows. Without build it is safe inside a caller's transaction
    // (the work rolls back with it and is done again). True when the index is
    // complete and in step afterwards.
    bool Sync(size_t budget, bool build = true);
    // True when Sync has something to do.
    bool HasWork();
    // Drops the index and its stamp and builds it again (in slices): for a
    // main file changed behind the connection's back.
    void Invalidate();

    // The text to match against the table's index that narrows a search for
    // keyword, or empty when LIKE alone must run.
    std::wstring Plan(TextTable table, const std::wstring& keyword);
    // The FROM text for a table's rows narrowed by one bound match text; the
    // table keeps its own name, so "<table>.*" gives its columns in order.
    static std::wstring Source(TextTable table);
    static const wchar_t* TableName(TextTable table);
    // Whether keyword may be narrowed at all (length, characters).
    static bool Narrowable(const std::wstring& keyword);

    // Test seam: off makes Plan give empty (LIKE alone) without touching files.
    void SetEnabled(bool on) { m_enabled = on; }

private:
    void Attach();
    bool StampValid();
    void Reset();
    void WriteStamp(const std::wstring& name, long long value);
    long long ReadCounter() const;
    long long MaxRowid(int table) const;
    long long DataVersion() const;
    bool PendingExists(int table = -1) const;

    std::shared_ptr<qzsys::qzsqlite3::qzDb> m_db;
    std::wstring m_mainPath;
    bool m_on = false;
    bool m_enabled = true;
    bool m_attached = false;
    long long m_dataVersion = -1;
    std::array<bool, kTables> m_available{};
    std::array<long long, kTables> m_built{};
    // Rarity of trigrams, by table: only speed depends on it, so it may lag.
    std::map<std::pair<int, std::wstring>, int> m_probe;
    size_t m_changesSinceProbe = 0;
};

}  // namespace qhistroy
