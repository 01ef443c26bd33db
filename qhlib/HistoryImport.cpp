// The import: another history file's rows merged into the own file.
//
// The other file is outside input. It is opened read-only through a separate
// connection with its schema untrusted, views and triggers switched off and an
// authorizer that lets only reads through, so nothing its schema holds can
// run or write. Every check (a readable SQLite file that passes its quick
// check, the history tables with their columns, a version from 10 to 12) comes
// before the first write, so a refused file leaves the own file as it was.
// Rows go in by slices, each read whole from the other file first and then
// written in one transaction of the own file: a slice is in the file entirely
// or not at all, and rows already present (same key) keep the own version.
#include <sqlite3.h>

#include <filesystem>

#include "qhlib/HistoryExport.h"
#include "qhlib/QhDispatcher.h"
#include "qzsys/TxtUtil.h"

namespace qhistroy {

namespace fs = std::filesystem;
using qzsys::qzsqlite3::data_iterator;
using qzsys::qzsqlite3::qzdb_error;
using qzsys::qzsqlite3::qzDbBinder;

namespace {

struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteCloser>;
struct StatementCloser {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// One table to merge: its columns as read (false: an integer column) and the
// statement that writes a row into the own file.
struct TableStep {
    int stage;  // the progress stage; 0 for the Player rows, which are not counted
    const char* table;
    const char* columns;
    std::vector<bool> text;
    const wchar_t* insert;
    bool required;
};

const std::vector<TableStep>& Steps() {
    static const std::vector<TableStep> steps = {
        {0,
         "Player",
         "Uri,Name,Type,TalvexNum",
         {true, true, false, true},
         L"insert or ignore into player(uri,name,type,talvexnum) values(?,?,?,?)",
         false},
        {2,
         "Message",
         "messageid,Peer,SenderID,ReceiverIDS,Status,Body,Extend,Time,MessageType,Date",
         {true, true, true, true, false, true, true, true, false, true},
         L"insert or ignore into message(messageid,peer,senderid,receiverids,status,body,extend,"
         L"time,messagetype,date) values(?,?,?,?,?,?,?,?,?,?)",
         true},
        {3,
         "GroupMessage",
         "messageid,ReceiverUri,ReceiverName,Status,SenderUri,SenderName,Body,date,MessageType,"
         "Time",
         {true, true, true, false, true, true, true, true, false, true},
         L"insert or ignore into groupmessage(messageid,receiveruri,receivername,status,senderuri,"
         L"sendername,body,date,messagetype,time) values(?,?,?,?,?,?,?,?,?,?)",
         false},
        {4,
         "SmsMessage",
         "messageid,Peer,SenderID,ReceiverIDS,Status,Body,Extend,Time,MessageType,Date",
         {true, true, true, true, false, true, true, true, false, true},
         L"insert or ignore into smsmessage(messageid,peer,senderid,receiverids,status,body,extend,"
         L"time,messagetype,date) values(?,?,?,?,?,?,?,?,?,?)",
         false},
        {5,
         "GroupEvent",
         "messageid,groupid,senderid,receiverid,body,extend,time,date,messagetype",
         {true, true, true, true, true, true, true, true, false},
         L"insert or ignore into groupevent(messageid,groupid,senderid,receiverid,body,extend,time,"
         L"date,messagetype) values(?,?,?,?,?,?,?,?,?)",
         false},
    };
    return steps;
}

// A column value as the own file's statements bind it.
struct Value {
    std::wstring text;
    int number = 0;
};
using Row = std::vector<Value>;

int OnlyReads(void*, int action, const char*, const char*, const char*, const char*) {
    switch (action) {
        case SQLITE_SELECT:
        case SQLITE_READ:
        case SQLITE_FUNCTION:
        case SQLITE_PRAGMA:
            return SQLITE_OK;
        default:
            return SQLITE_DENY;
    }
}

bool Prepare(sqlite3* db, const std::string& sql, StatementPtr& out) {
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    out.reset(s);
    return rc == SQLITE_OK && s;
}

// The single value of a one-row query; false on any error or no row.
bool ScalarText(sqlite3* db, const std::string& sql, std::string& out) {
    StatementPtr s;
    if (!Prepare(db, sql, s) || sqlite3_step(s.get()) != SQLITE_ROW) return false;
    const unsigned char* text = sqlite3_column_text(s.get(), 0);
    out = text ? reinterpret_cast<const char*>(text) : "";
    return true;
}

bool HasTable(sqlite3* db, const char* name) {
    StatementPtr s;
    if (!Prepare(db,
                 "select count(*) from sqlite_master where type='table' and name=? collate nocase",
                 s))
        return false;
    sqlite3_bind_text(s.get(), 1, name, -1, SQLITE_STATIC);
    return sqlite3_step(s.get()) == SQLITE_ROW && sqlite3_column_int(s.get(), 0) > 0;
}

}  // namespace

struct CHistoryTransfer::ImportRun {
    SqlitePtr source;
    std::vector<bool> present;  // per step: the table exists in the other file
    std::size_t step = 0;
    sqlite3_int64 lastRowid = 0;
    int done = 0;
    int total = 0;
    bool queued = false;  // a slice of this run waits on the worker (worker only)
};

namespace {

// Reads up to `limit` rows of the step after `after` (rowid order).
bool ReadSlice(sqlite3* db, const TableStep& step, sqlite3_int64 after, unsigned limit,
               std::vector<Row>& rows, sqlite3_int64& last) {
    StatementPtr s;
    const std::string sql = std::string("select rowid,") + step.columns + " from " + step.table +
                            " where rowid > ? order by rowid limit ?";
    if (!Prepare(db, sql, s)) return false;
    sqlite3_bind_int64(s.get(), 1, after);
    sqlite3_bind_int64(s.get(), 2, limit);
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        last = sqlite3_column_int64(s.get(), 0);
        Row row(step.text.size());
        for (std::size_t c = 0; c < step.text.size(); ++c) {
            const int column = static_cast<int>(c) + 1;
            if (step.text[c]) {
                const void* t = sqlite3_column_text16(s.get(), column);
                row[c].text = qzsys::qzsqlite3::convert_utf16_wcs(static_cast<const char16_t*>(t));
            } else {
                row[c].number = sqlite3_column_int(s.get(), column);
            }
        }
        rows.push_back(std::move(row));
    }
    return rc == SQLITE_DONE;
}

// The binder takes its values as typed arguments; a row's columns are text or
// integer by position, fixed per table.
struct Binders {
    static qzDbBinder Player(const Row& r) {
        return qzDbBinder(r[0].text, r[1].text, r[2].number, r[3].text);
    }
    static qzDbBinder Message(const Row& r) {
        return qzDbBinder(r[0].text, r[1].text, r[2].text, r[3].text, r[4].number, r[5].text,
                          r[6].text, r[7].text, r[8].number, r[9].text);
    }
    static qzDbBinder Group(const Row& r) {
        return qzDbBinder(r[0].text, r[1].text, r[2].text, r[3].number, r[4].text, r[5].text,
                          r[6].text, r[7].text, r[8].number, r[9].text);
    }
    static qzDbBinder Event(const Row& r) {
        return qzDbBinder(r[0].text, r[1].text, r[2].text, r[3].text, r[4].text, r[5].text,
                          r[6].text, r[7].text, r[8].number);
    }
    static qzDbBinder For(std::size_t step, const Row& r) {
        switch (step) {
            case 0:
                return Player(r);
            case 1:
            case 3:
                return Message(r);
            case 2:
                return Group(r);
            default:
                return Event(r);
        }
    }
};

}  // namespace

void OnHistoryRowsImported(CDBThreadCache&) {
    // Nothing indexes the history file's rows beside it yet.
}

ImportProgress CHistoryTransfer::QueryImportProgress() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_progress;
}

void CHistoryTransfer::SetProgress(int stage, int done, int total) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_progress = ImportProgress{stage, done, total};
}

void CHistoryTransfer::FinishImport(int code) {
    ImportCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        callback = m_importCallback;
        if (code != IMPORT_SUSPENDED) {
            m_importCallback = nullptr;
            m_importRun.reset();
        }
    }
    if (callback)
        async::CQzFuncDispatcher::Instance().QueueQzFunction([callback, code] { callback(code); });
}

void CHistoryTransfer::CancelImport() {
    m_importState.store(2);
    ImportCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        callback = std::move(m_importCallback);
        m_importCallback = nullptr;
        m_importRun.reset();
    }
    if (callback)
        async::CQzFuncDispatcher::Instance().QueueQzFunction(
            [callback] { callback(IMPORT_CANCELLED); });
}

void CHistoryTransfer::Background_ImportDB(const std::wstring& sourcePath,
                                           ImportCallback callback) {
    m_importState.store(0);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_importCallback = std::move(callback);
        m_importRun.reset();
        m_progress = ImportProgress{};
    }
    auto db = m_store.GetMainDb();
    if (!db) return FinishImport(IMPORT_NOT_OPEN);

    const std::string path = qzsys::txtutil::convert_wcs_to_utf8(sourcePath);
    auto run = std::make_shared<ImportRun>();
    {
        // Reading the own file through a second connection while writing it
        // would wait on itself.
        std::string mainPath;
        try {
            for (data_iterator it = db->execQuery(L"pragma database_list"); it != data_iterator();
                 ++it)
                if (it.getField(1) == L"main")
                    mainPath = qzsys::txtutil::convert_wcs_to_utf8(it.getField(2));
        } catch (const qzdb_error&) {
            return FinishImport(TRANSFER_FAILED);
        }
        std::error_code ec;
        if (path.empty() || fs::equivalent(path, mainPath, ec) ||
            fs::equivalent(path, mainPath + "cache", ec))
            return FinishImport(IMPORT_NOT_HISTORY);
    }

    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    run->source.reset(raw);
    if (rc != SQLITE_OK) return FinishImport(IMPORT_NOT_HISTORY);
    sqlite3* src = raw;
    sqlite3_db_config(src, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(src, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(src, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(src, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_busy_timeout(src, 5000);
    sqlite3_set_authorizer(src, &OnlyReads, nullptr);

    std::string check;
    if (!ScalarText(src, "pragma quick_check", check) || check != "ok")
        return FinishImport(IMPORT_NOT_HISTORY);
    std::string versionText;
    if (!HasTable(src, "Version") || !ScalarText(src, "select version from version", versionText))
        return FinishImport(IMPORT_NOT_HISTORY);
    int version = 0;
    try {
        version = std::stoi(versionText);
    } catch (const std::exception&) {
        return FinishImport(IMPORT_NOT_HISTORY);
    }
    if (version >= 13) return FinishImport(IMPORT_TOO_NEW);
    // Files of version 9 and older keep their rows behind a view, which an
    // untrusted file may not have read.
    if (version < 10) return FinishImport(IMPORT_NOT_HISTORY);

    const auto& steps = Steps();
    run->present.resize(steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const TableStep& step = steps[i];
        run->present[i] = HasTable(src, step.table);
        if (!run->present[i]) {
            if (step.required) return FinishImport(IMPORT_NOT_HISTORY);
            continue;
        }
        // Every column the merge reads must be there.
        StatementPtr s;
        if (!Prepare(
                src,
                std::string("select rowid,") + step.columns + " from " + step.table + " limit 0",
                s))
            return FinishImport(IMPORT_NOT_HISTORY);
        if (step.stage == 0) continue;
        std::string count;
        if (!ScalarText(src, std::string("select count(*) from ") + step.table, count))
            return FinishImport(IMPORT_NOT_HISTORY);
        run->total += std::stoi(count);
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_importRun = run;
        m_progress = ImportProgress{steps[1].stage, 0, run->total};
    }
    ImportSlice(run);
}

void CHistoryTransfer::Background_ResumeImportDB() {
    m_importState.store(0);
    std::shared_ptr<ImportRun> run;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        run = m_importRun;
    }
    if (run && !run->queued) ImportSlice(run);
}

void CHistoryTransfer::ImportSlice(const std::shared_ptr<ImportRun>& run) {
    run->queued = false;
    {
        // A cancel or a newer import has let go of this run.
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_importRun != run) return;
    }
    const int state = m_importState.load();
    if (state == 2) return;
    if (state == 1) return FinishImport(IMPORT_SUSPENDED);

    auto db = m_store.GetMainDb();
    if (!db) return FinishImport(IMPORT_NOT_OPEN);
    const auto& steps = Steps();
    const unsigned perTask = m_importRowsPerTask.load();

    // Read the whole slice first: an error in the other file then writes nothing.
    struct Part {
        std::size_t step;
        std::vector<Row> rows;
    };
    std::vector<Part> parts;
    unsigned taken = 0;
    std::size_t step = run->step;
    sqlite3_int64 last = run->lastRowid;
    while (step < steps.size() && taken < perTask) {
        if (!run->present[step]) {
            ++step;
            last = 0;
            continue;
        }
        Part part{step, {}};
        sqlite3_int64 newLast = last;
        if (!ReadSlice(run->source.get(), steps[step], last, perTask - taken, part.rows, newLast))
            return FinishImport(IMPORT_NOT_HISTORY);
        const unsigned got = static_cast<unsigned>(part.rows.size());
        taken += got;
        last = newLast;
        if (got > 0) parts.push_back(std::move(part));
        if (taken < perTask) {  // the table ran out
            ++step;
            last = 0;
        }
    }

    int counted = 0;
    if (!parts.empty()) {
        try {
            auto trans = db->beginTrans();
            for (const Part& part : parts) {
                for (const Row& row : part.rows)
                    db->execDML(steps[part.step].insert, Binders::For(part.step, row));
                if (steps[part.step].stage != 0) counted += static_cast<int>(part.rows.size());
            }
            if (!trans->End()) return FinishImport(TRANSFER_FAILED);
        } catch (const qzdb_error&) {
            return FinishImport(TRANSFER_FAILED);
        }
        OnHistoryRowsImported(m_store);
    }
    run->step = step;
    run->lastRowid = last;
    run->done += counted;
    const int stage = step < steps.size() ? std::max(steps[step].stage, 2) : steps.back().stage;
    SetProgress(stage, run->done, run->total);

    if (step >= steps.size()) {
        // The recent-peer list learns of the peers and times that came in.
        m_store.RefreshRecently();
        return FinishImport(TRANSFER_DONE);
    }
    run->queued = true;
    auto self = shared_from_this();
    m_push(PRIORITY_SAVE, [self, run] { self->ImportSlice(run); });
}

}  // namespace qhistroy
