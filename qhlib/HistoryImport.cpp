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
//
// A file of version 9 or older keeps one Message row per receiver and shows
// them through its view vMessage. The view is SQL the file chose, so it never
// runs: such a file is read only when its vMessage is, to the byte, the view
// that layout defines, and then the two tables that view names are read with
// the import's own join.
#include <sqlite3.h>
#include <utf8.h>

#include <algorithm>
#include <cctype>
#include <cstring>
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

// How a column of the other file is read and checked.
enum ColumnKind : char {
    kText = 't',       // text (NULL reads as empty)
    kNumber = 'n',     // a 32-bit integer
    kSender = 's',     // an identity text of one or more participants
    kReceivers = 'r',  // an identity text (an empty list does not parse either)
    kExact = 'x',      // a text kept in an integer column (a group message's extend text)
};

// One table to merge: its columns as read, their kinds, and the statement
// that writes a row into the own file.
struct TableStep {
    int stage;  // the progress stage; 0 for the Player rows, which are not counted
    const char* table;
    const char* columns;
    const char* kinds;
    const wchar_t* insert;  // null: the rows are converted (the older layout's)
    bool required;
    // What the rows are read from and the key of their order, when it is not
    // the table alone; and the table's stored columns that must be there.
    const char* from = nullptr;
    const char* key = "rowid";
    const char* stored = nullptr;

    std::string From() const { return from ? from : table; }
    const char* Stored() const { return stored ? stored : columns; }
};

const std::vector<TableStep>& Steps() {
    static const std::vector<TableStep> steps = {
        {0, "Player", "Uri,Name,Type,TalvexNum", "ttnt",
         L"insert or ignore into player(uri,name,type,talvexnum) values(?,?,?,?)", false},
        {2, "Message",
         "messageid,Peer,SenderID,ReceiverIDS,Status,Body,Extend,Time,MessageType,Date",
         "ttsrntttnt",
         L"insert or ignore into message(messageid,peer,senderid,receiverids,status,body,extend,"
         L"time,messagetype,date) values(?,?,?,?,?,?,?,?,?,?)",
         true},
        {3, "GroupMessage",
         "messageid,ReceiverUri,ReceiverName,Status,SenderUri,SenderName,Body,date,MessageType,"
         "Time",
         "tttxttttnt",
         L"insert or ignore into groupmessage(messageid,receiveruri,receivername,status,senderuri,"
         L"sendername,body,date,messagetype,time) values(?,?,?,?,?,?,?,?,?,?)",
         false},
        {4, "SmsMessage",
         "messageid,Peer,SenderID,ReceiverIDS,Status,Body,Extend,Time,MessageType,Date",
         "ttsrntttnt",
         L"insert or ignore into smsmessage(messageid,peer,senderid,receiverids,status,body,extend,"
         L"time,messagetype,date) values(?,?,?,?,?,?,?,?,?,?)",
         false},
        {5, "GroupEvent", "messageid,groupid,senderid,receiverid,body,extend,time,date,messagetype",
         "tsttttttn",
         L"insert or ignore into groupevent(messageid,groupid,senderid,receiverid,body,extend,time,"
         L"date,messagetype) values(?,?,?,?,?,?,?,?,?)",
         false},
    };
    return steps;
}

// The layout of version 9 and older: Player as today, one Message row per
// receiver, and the view that joins the two.
constexpr char kOlderMessageView[] =
    "CREATE VIEW vMessage AS SELECT m.id, m.SenderID, s.Name, m.ReceiverID, r.Name, m.Body, "
    "m.Extend, m.MessageType, m.Status, m.Time, s.Type, r.Type FROM Message m "
    "LEFT JOIN Player s ON s.Uri = m.SenderID LEFT JOIN Player r ON r.Uri = m.ReceiverID";

// The older rows, read as that view would list them: message id, sender id
// and name, receiver id and name, body, extend, kind, status, time, sender
// type, receiver type.
const std::vector<TableStep>& OlderSteps() {
    static const std::vector<TableStep> steps = {
        Steps()[0],
        {1, "Message",
         "m.id,m.SenderID,s.Name,m.ReceiverID,r.Name,m.Body,m.Extend,m.MessageType,m.Status,"
         "m.Time,s.Type,r.Type",
         "tttttttnntnn", nullptr, true,
         "Message m left join Player s on s.Uri = m.SenderID left join Player r on r.Uri = "
         "m.ReceiverID",
         "m.rowid", "id,SenderID,ReceiverID,Body,Extend,MessageType,Status,Time"},
    };
    return steps;
}

// Bounds on what the other file can make the import hold: one value, one
// slice's texts, and SQLite's own limits on the other file's connection.
constexpr int kMaxValueBytes = 1 << 20;
constexpr std::size_t kMaxSliceUnits = 4u << 20;

// A column value as the own file's statements bind it.
struct Value {
    std::wstring text;
    int number = 0;
};
using Row = std::vector<Value>;

int OnlyReads(void*, int action, const char* first, const char* second, const char*, const char*) {
    switch (action) {
        case SQLITE_SELECT:
        case SQLITE_READ:
            return SQLITE_OK;
        case SQLITE_FUNCTION:
            return second && sqlite3_stricmp(second, "count") == 0 ? SQLITE_OK : SQLITE_DENY;
        case SQLITE_PRAGMA:
            return first && (sqlite3_stricmp(first, "quick_check") == 0 ||
                             sqlite3_stricmp(first, "table_xinfo") == 0 ||
                             sqlite3_stricmp(first, "encoding") == 0)
                       ? SQLITE_OK
                       : SQLITE_DENY;
        default:
            return SQLITE_DENY;
    }
}

void LimitConnection(sqlite3* db) {
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
    sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 4096);
    sqlite3_limit(db, SQLITE_LIMIT_COLUMN, 100);
    sqlite3_limit(db, SQLITE_LIMIT_EXPR_DEPTH, 32);
    sqlite3_limit(db, SQLITE_LIMIT_COMPOUND_SELECT, 2);
    sqlite3_limit(db, SQLITE_LIMIT_VDBE_OP, 10000);
    sqlite3_limit(db, SQLITE_LIMIT_FUNCTION_ARG, 2);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 16);
    sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, 4);
    sqlite3_limit(db, SQLITE_LIMIT_TRIGGER_DEPTH, 1);
    sqlite3_limit(db, SQLITE_LIMIT_WORKER_THREADS, 0);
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

// A plain table whose columns the step reads are stored ones: not a virtual
// table, and none of them generated or hidden.
bool PlainColumns(sqlite3* db, const TableStep& step) {
    StatementPtr s;
    if (!Prepare(db, "select sql from sqlite_master where type='table' and name=? collate nocase",
                 s))
        return false;
    sqlite3_bind_text(s.get(), 1, step.table, -1, SQLITE_STATIC);
    if (sqlite3_step(s.get()) != SQLITE_ROW) return false;
    const unsigned char* sql = sqlite3_column_text(s.get(), 0);
    std::string text = sql ? reinterpret_cast<const char*>(sql) : "";
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text.find("virtual") != std::string::npos && text.rfind("create", 0) == 0 &&
        text.find("virtual") < text.find("table"))
        return false;
    if (!Prepare(db, std::string("pragma table_xinfo(\"") + step.table + "\")", s)) return false;
    std::string wanted = std::string(",") + step.Stored() + ",";
    for (char& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int found = 0;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        const unsigned char* n = sqlite3_column_text(s.get(), 1);
        std::string name = n ? reinterpret_cast<const char*>(n) : "";
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (wanted.find("," + name + ",") == std::string::npos) continue;
        if (sqlite3_column_int(s.get(), 6) != 0) return false;  // generated or hidden
        ++found;
    }
    const std::string stored = step.Stored();
    return rc == SQLITE_DONE &&
           found == static_cast<int>(std::count(stored.begin(), stored.end(), ',') + 1);
}

// The older layout is read only when its vMessage is the view that layout
// defines, byte for byte, and the only object of that name.
bool OlderLayout(sqlite3* db) {
    StatementPtr s;
    if (!Prepare(db, "select type, sql from sqlite_master where name = 'vMessage' collate nocase",
                 s) ||
        sqlite3_step(s.get()) != SQLITE_ROW)
        return false;
    const unsigned char* type = sqlite3_column_text(s.get(), 0);
    const unsigned char* sql = sqlite3_column_text(s.get(), 1);
    if (!type || !sql || std::strcmp(reinterpret_cast<const char*>(type), "view") != 0 ||
        std::strcmp(reinterpret_cast<const char*>(sql), kOlderMessageView) != 0)
        return false;
    return sqlite3_step(s.get()) == SQLITE_DONE;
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
    int skipped = 0;
    bool utf8 = false;    // the other file's text encoding
    bool older = false;   // the layout of version 9 and older
    bool queued = false;  // a slice of this run waits on the worker (worker only)
};

namespace {

bool LoneSurrogate(const std::wstring& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return true;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

bool ValidUtf8(const unsigned char* bytes, int length) {
    return !bytes || utf8::is_valid(bytes, bytes + length);
}

// One column of the other file's row, checked; false leaves the row out.
bool ReadValue(sqlite3_stmt* s, int column, char kind, bool utf8, Value& out) {
    const int type = sqlite3_column_type(s, column);
    if (kind == kNumber) {
        if (type == SQLITE_NULL) return true;
        if (type != SQLITE_INTEGER) return false;
        const sqlite3_int64 v = sqlite3_column_int64(s, column);
        if (v < INT32_MIN || v > INT32_MAX) return false;
        out.number = static_cast<int>(v);
        return true;
    }
    if (type == SQLITE_NULL) return kind != kSender;
    // Blobs hold text only in the column the store itself writes them to.
    if (type == SQLITE_BLOB && kind != kExact) return false;
    if (type == SQLITE_FLOAT && kind != kExact) return false;
    if (utf8 && (type == SQLITE_TEXT || type == SQLITE_BLOB)) {
        const unsigned char* bytes = sqlite3_column_text(s, column);
        if (!ValidUtf8(bytes, sqlite3_column_bytes(s, column))) return false;
    }
    const void* units = sqlite3_column_text16(s, column);
    const int bytes16 = sqlite3_column_bytes16(s, column);
    out.text = qzsys::qzsqlite3::convert_utf16_wcs(static_cast<const char16_t*>(units));
    // A NUL inside the text, or units that pair with nothing, are no text.
    if (static_cast<std::size_t>(bytes16) != out.text.size() * 2 || LoneSurrogate(out.text))
        return false;
    if (kind == kSender || kind == kReceivers) {
        std::vector<std::pair<std::wstring, std::wstring>> entries;
        if (!ParseIdentify(out.text, entries) || entries.empty()) return false;
    }
    return true;
}

// Reads up to `limit` rows of the step after `after` (rowid order), and no
// more texts than a slice may hold; rows that fail their checks are counted in
// `skipped`, also those with a value over the length limit.
// `ended` tells that the table has no rows after `last`; `full` that the
// slice holds all the text it may.
bool ReadSlice(sqlite3* db, const TableStep& step, bool utf8, sqlite3_int64 after, unsigned limit,
               std::vector<Row>& rows, sqlite3_int64& last, unsigned& handled, int& skipped,
               bool& ended, bool& full) {
    const std::string key = step.key;
    const std::string sql = "select " + key + "," + step.columns + " from " + step.From() +
                            " where " + key + " > ? order by " + key + " limit ?";
    const std::size_t columns = std::strlen(step.kinds);
    std::size_t units = 0;
    handled = 0;
    ended = full = false;
    while (handled < limit) {
        StatementPtr s;
        if (!Prepare(db, sql, s)) return false;
        sqlite3_bind_int64(s.get(), 1, after);
        sqlite3_bind_int64(s.get(), 2, limit - handled);
        const unsigned asked = limit - handled;
        unsigned got = 0;
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            ++got;
            last = after = sqlite3_column_int64(s.get(), 0);
            ++handled;
            Row row(columns);
            bool ok = true;
            for (std::size_t c = 0; c < columns && ok; ++c)
                ok = ReadValue(s.get(), static_cast<int>(c) + 1, step.kinds[c], utf8, row[c]);
            if (!ok) {
                ++skipped;
                continue;
            }
            for (const Value& v : row) units += v.text.size();
            rows.push_back(std::move(row));
            if (units >= kMaxSliceUnits) {
                full = true;
                return true;
            }
        }
        if (rc == SQLITE_DONE) {
            ended = got < asked;
            return true;
        }
        if (rc != SQLITE_TOOBIG) return false;
        // A value over the limit: that row goes, found by its rowid alone.
        StatementPtr next;
        if (!Prepare(db,
                     "select " + key + " from " + step.From() + " where " + key + " > ? order by " +
                         key + " limit 1",
                     next))
            return false;
        sqlite3_bind_int64(next.get(), 1, after);
        const int found = sqlite3_step(next.get());
        if (found == SQLITE_DONE) {
            ended = true;
            return true;
        }
        if (found != SQLITE_ROW) return false;
        last = after = sqlite3_column_int64(next.get(), 0);
        ++handled;
        ++skipped;
    }
    return true;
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
        return qzDbBinder(r[0].text, r[1].text, r[2].text, qzDbBinder::exact_text{r[3].text},
                          r[4].text, r[5].text, r[6].text, r[7].text, r[8].number, r[9].text);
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

// One row of the older layout (one receiver of a message) as a row of today's
// tables: a chat as a Message row of its peer, a group's message as a
// GroupMessage row with an empty status. Only chats come over: what the older
// texts of transfer, add-buddy, invitation and system records held is not
// known here. False leaves the row out.
bool WriteOlderRow(qzsys::qzsqlite3::qzDb& db, const std::wstring& user, const Row& r) {
    const int kind = r[7].number;
    if (kind < 0 || kind > 15) return false;
    if (r[0].text.empty() || r[1].text.empty() || r[3].text.empty()) return false;
    std::wstring time = r[9].text;
    if (time.find(L'.') == std::wstring::npos) time += L".000";
    const std::wstring date = DateTextOf(time);
    auto sender = std::make_shared<_Participant>();
    sender->id = r[1].text;
    sender->name = r[2].text;
    sender->type = r[10].number;
    auto receiver = std::make_shared<_Participant>();
    receiver->id = r[3].text;
    receiver->name = r[4].text;
    receiver->type = r[11].number;
    if (receiver->type == HISTORY_PARTICIPANT_GROUP_FLAG ||
        receiver->type == HISTORY_PARTICIPANT_GROUP) {
        db.execDML(Steps()[2].insert, qzDbBinder(r[0].text, receiver->id, receiver->name,
                                                 qzDbBinder::exact_text{std::wstring()}, sender->id,
                                                 sender->name, r[5].text, date, 0xF000, time));
        return true;
    }
    const std::wstring& peer = receiver->id == user ? sender->id : receiver->id;
    db.execDML(Steps()[1].insert,
               qzDbBinder(r[0].text, peer, ToIdentify(sender), ToIdentifyList({receiver}),
                          r[8].number, r[5].text, r[6].text, time, kind, date));
    return true;
}

}  // namespace

void OnHistoryRowsImported(CDBThreadCache&) {
    // Nothing indexes the history file's rows beside it yet.
}

ImportProgress CHistoryTransfer::QueryImportProgress() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_progress;
}

void CHistoryTransfer::SetProgress(int stage, int done, int total, int skipped) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_progress = ImportProgress{stage, done, total, skipped};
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
    LimitConnection(src);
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
    if (version < 10) {
        if (!OlderLayout(src)) return FinishImport(IMPORT_NOT_HISTORY);
        run->older = true;
    }
    std::string encoding;
    if (!ScalarText(src, "pragma encoding", encoding)) return FinishImport(IMPORT_NOT_HISTORY);
    run->utf8 = encoding == "UTF-8";

    const auto& steps = run->older ? OlderSteps() : Steps();
    run->present.resize(steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const TableStep& step = steps[i];
        run->present[i] = HasTable(src, step.table);
        if (!run->present[i]) {
            if (step.required) return FinishImport(IMPORT_NOT_HISTORY);
            continue;
        }
        // Every column the merge reads must be there, stored as it stands.
        if (!PlainColumns(src, step)) return FinishImport(IMPORT_NOT_HISTORY);
        StatementPtr s;
        if (!Prepare(src,
                     std::string("select ") + step.key + "," + step.columns + " from " +
                         step.From() + " limit 0",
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
    const auto& steps = run->older ? OlderSteps() : Steps();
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
        unsigned handled = 0;
        int skipped = 0;
        bool ended = false, full = false;
        if (!ReadSlice(run->source.get(), steps[step], run->utf8, last, perTask - taken, part.rows,
                       newLast, handled, skipped, ended, full))
            return FinishImport(IMPORT_NOT_HISTORY);
        taken += handled;
        last = newLast;
        run->skipped += skipped;
        if (steps[step].stage != 0) run->done += skipped;
        if (!part.rows.empty()) parts.push_back(std::move(part));
        if (ended) {
            ++step;
            last = 0;
        }
        if (full) break;
    }

    int counted = 0;
    int left = 0;
    if (!parts.empty()) {
        try {
            auto trans = db->beginTrans();
            for (const Part& part : parts) {
                for (const Row& row : part.rows) {
                    if (steps[part.step].insert)
                        db->execDML(steps[part.step].insert, Binders::For(part.step, row));
                    else if (!WriteOlderRow(*db, m_store.GetCurrentUser(), row))
                        ++left;
                }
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
    run->skipped += left;
    const int stage =
        step < steps.size() ? std::max(steps[step].stage, run->older ? 1 : 2) : steps.back().stage;
    SetProgress(stage, run->done, run->total, run->skipped);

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
