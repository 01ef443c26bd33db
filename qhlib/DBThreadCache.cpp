#include "qhlib/DBThreadCache.h"

#include <algorithm>
#include <cwctype>
#include <set>

namespace qhistroy {

using qzsys::qzsqlite3::data_iterator;
using qzsys::qzsqlite3::qzDb;
using qzsys::qzsqlite3::qzdb_error;
using qzsys::qzsqlite3::qzDbBinder;
using DbPtr = std::shared_ptr<qzDb>;

namespace {

// The stored schema texts keep the layout older files have: the two halves of
// a long statement are joined by five tabs and three blanks.
#define QH_JOIN L"\t\t\t\t\t   "

const wchar_t kCreatePlayer[] =
    L"CREATE TABLE Player(Uri VARCHAR(256) PRIMARY KEY, Name VARCHAR(256), Type "
    L"INTEGER,TalvexNum VARCHAR(256))";
const wchar_t kCreateMessage[] =
    L"CREATE TABLE Message (messageid VARCHAR(64),Peer VARCHAR(256),SenderID "
    L"VARCHAR(256),ReceiverIDS VARCHAR(256),Status INTEGER," QH_JOIN
    L"Body VARCHAR(1000),Extend VARCHAR(1000),Time DATETIME,MessageType INTEGER,Date "
    L"DATETIME,PRIMARY KEY(messageid,Peer))";
const wchar_t kCreateGroupMessage[] =
    L"CREATE TABLE GroupMessage (messageid VARCHAR(64),ReceiverUri VARCHAR(256),ReceiverName "
    L"VARCHAR(256),Status INTEGER,SenderUri VARCHAR(256)," QH_JOIN
    L"SenderName VARCHAR(256),Body VARCHAR(1000),date DATETIME,MessageType INTEGER,Time "
    L"DATETIME,PRIMARY KEY(messageid,receiveruri))";
const wchar_t kCreateSmsMessage[] =
    L"CREATE TABLE SmsMessage (messageid VARCHAR(64),Peer VARCHAR(256),SenderID "
    L"VARCHAR(256),ReceiverIDS VARCHAR(256),Status INTEGER," QH_JOIN
    L"Body VARCHAR(1000),Extend VARCHAR(1000),Time DATETIME,MessageType INTEGER,Date "
    L"DATETIME,PRIMARY KEY(messageid,Peer))";
const wchar_t kCreateGroupEvent[] =
    L"create table GroupEvent(messageid varchar(64),groupid varchar(256),senderid "
    L"varchar(256),receiverid varchar(256)," QH_JOIN
    L"body varchar(1000),extend varchar(1000),time datetime,date datetime,messagetype "
    L"integer,primary key(messageid))";
const wchar_t kCreateLatest[] =
    L"create table Latest(Uri VARCHAR(256) PRIMARY KEY, Name VARCHAR(256), Type "
    L"INTEGER,TalvexNum VARCHAR(256),latest VARCHAR(256) default '')";
const wchar_t kCreateCache[] =
    L"CREATE TABLE Cache (ID VARCHAR(64),ReceiverUri VARCHAR(256),ReceiverName "
    L"VARCHAR(256),Status INTEGER,SenderUri VARCHAR(256)," QH_JOIN
    L"SenderName VARCHAR(256),Body VARCHAR(1000),Extend VARCHAR(1000),MessageType "
    L"INTEGER,Time DATETIME,primary key(id,receiveruri))";
const wchar_t kCreateGroupCache[] =
    L"CREATE TABLE GroupCache (ID VARCHAR(64),ReceiverUri VARCHAR(256),ReceiverName "
    L"VARCHAR(256),Status INTEGER,SenderUri VARCHAR(256)," QH_JOIN
    L"SenderName VARCHAR(256),Body VARCHAR(1000),Extend VARCHAR(1000),MessageType "
    L"INTEGER,Time DATETIME,primary key(id,receiveruri))";

const wchar_t kPlayerLookup[] = L"SELECT * FROM [Player] WHERE Uri = ?";
const wchar_t kPlayerInsert[] =
    L"INSERT INTO [Player]([Uri], [Name], [Type],[TalvexNum]) VALUES(?,?,?,?)";
const wchar_t kLatestCount[] = L"select count(*) from latest where uri = ?";
const wchar_t kLatestUpdate[] = L"update Latest set latest = ? where uri = ? and latest < ?";
const wchar_t kLatestInsert[] =
    L"insert into latest(uri,name,type,talvexnum,latest) values(?,?,?,?,?)";

// Kinds (the message kind word).
constexpr int kKindSms = 4;
constexpr int kKindSms8 = 8;
constexpr int kKindGroupMessage = 0xF000;
constexpr int kKindDirectSms = 0x1000000;
constexpr int kKindDirectSms2 = 0x2000000;
constexpr int kKindTimedSms = 0x4000000;
// Kinds with no bit outside this mask file their peers in Latest.
constexpr int kLatestKinds = 0xF00FFF;

bool SameName(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

// The names of the file's tables and views, each compared whole (SQLite's
// names are case-insensitive), so that GroupMessage never passes for Message.
class NameList {
public:
    NameList(qzDb& db, const wchar_t* statement) {
        for (data_iterator it = db.execQuery(statement); it != data_iterator(); ++it)
            m_names.push_back(it.getField(0));
    }
    bool Has(const std::wstring& name) const {
        return std::any_of(m_names.begin(), m_names.end(),
                           [&](const std::wstring& n) { return SameName(n, name); });
    }

private:
    std::vector<std::wstring> m_names;
};

void RunAll(qzDb& db, std::initializer_list<const wchar_t*> statements) {
    for (const wchar_t* s : statements) db.execDML(s);
}

}  // namespace

// ---- opening, schema and upgrade ----

bool CDBThreadCache::InitDB(const std::wstring& path) {
    m_path = path;
    try {
        // Plain files: the key hooks of a keyed store are not used.
        m_pageMemo.Uninstall();
        m_searchIndex.Close();
        m_db = std::make_shared<qzDb>(path);
        RegisterRowChecks(*m_db);
        bool ok = OpenDB();
        UpdateVersion();
        if (ok) {
            // Reading aids of this connection; without them reads go the plain way.
            m_pageMemo.Install(m_db);
            m_searchIndex.Open(m_db, path);
        }
        return ok;
    } catch (const qzdb_error&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

bool CDBThreadCache::OpenDB() {
    try {
        qzDb& db = *m_db;
        NameList names(db,
                       L"SELECT [Name] FROM [SQLITE_MASTER] WHERE ([type] = 'table') OR ([type] = "
                       L"'view') OR ( [type] = 'Index' )");
        if (!names.Has(L"Player")) db.execDML(kCreatePlayer);
        if (!names.Has(L"Message")) {
            RunAll(db, {kCreateMessage, L"CREATE INDEX Index_Message ON Message(Peer,Time)",
                        L"CREATE INDEX Index_Time ON Message(Time)",
                        L"create index index_type on message(messagetype)"});
        }
        if (!names.Has(L"GroupMessage")) {
            RunAll(db, {kCreateGroupMessage,
                        L"CREATE INDEX Index_GroupMessage ON GroupMessage(ReceiverUri,time)",
                        L"create index index_gtime on groupmessage(time)"});
        }
        if (!names.Has(L"SmsMessage")) {
            RunAll(db,
                   {kCreateSmsMessage, L"CREATE INDEX Index_SmsMessage ON SmsMessage(Peer,time)",
                    L"create index index_Smstime on SmsMessage(time)"});
        }
        if (!names.Has(L"GroupEvent")) db.execDML(kCreateGroupEvent);
        if (!names.Has(L"Version")) {
            RunAll(db, {L"CREATE TABLE Version(Version INTEGER)",
                        L"INSERT INTO [Version]([Version]) VALUES(12)"});
        }
        if (!names.Has(L"Latest")) db.execDML(kCreateLatest);
        data_iterator it = db.execQuery(L"select version from version");
        if (it != data_iterator()) {
            int version = 0;
            it.getField(0, version);
            m_version = version;
        }
        return true;
    } catch (const qzdb_error&) {
        return false;
    }
}

void CDBThreadCache::UpdateVersion() {
    try {
        m_db->execDML(L"delete from latest where type <> ? ", qzDbBinder(0));
        if (m_version <= 10) ConvertFrom10to11();
        if (m_version <= 11) {
            RefreshRecently();
            m_db->execDML(L"UPDATE [version] SET [version] = ? ", qzDbBinder(kSchemaVersion));
            m_version = kSchemaVersion;
        }
    } catch (const qzdb_error&) {
    }
}

void CDBThreadCache::ConvertFrom10to11() {
    try {
        auto trans = m_db->beginTrans();
        try {
            // Kind 0 has no bit outside any mask, but it is no SMS kind.
            m_db->execDML(
                L"insert into smsmessage \t\t\tselect * from message where messagetype = "
                L"messagetype& ? and messagetype <> 0 and peer<> ? and messageid not in (select "
                L"messageid from smsmessage) ",
                qzDbBinder(0x300000C, m_currentUser));
        } catch (const qzdb_error&) {
        }
        trans->End();
    } catch (const qzdb_error&) {
    }
}

void CDBThreadCache::RefreshRecently() {
    try {
        auto trans = m_db->beginTrans();
        try {
            for (data_iterator it = m_db->execQuery(
                     L"select uri,name,type,talvexnum ,max(time) from player,message where "
                     L"\t\t\t\t\t\t\t\tpeer = uri and type = ? group by uri",
                     qzDbBinder(0));
                 it != data_iterator(); ++it) {
                std::wstring uri = it.getField(0);
                std::wstring time = it.getField(4);
                int count = 0;
                data_iterator c = m_db->execQuery(kLatestCount, qzDbBinder(uri));
                if (c != data_iterator()) c.getField(0, count);
                if (count > 0) {
                    m_db->execDML(kLatestUpdate, qzDbBinder(time, uri, time));
                } else {
                    const char16_t *name = nullptr, *type = nullptr, *number = nullptr;
                    it.getField(1, name);
                    it.getField(2, type);
                    it.getField(3, number);
                    // NULL source columns go in as empty texts, not as missing values.
                    static const char16_t kEmpty[] = u"";
                    m_db->execDML(kLatestInsert,
                                  qzDbBinder(uri, name ? name : kEmpty, type ? type : kEmpty,
                                             number ? number : kEmpty, time));
                }
            }
        } catch (const qzdb_error&) {
        }
        trans->End();
    } catch (const qzdb_error&) {
    }
}

bool CDBThreadCache::InitCache(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    try {
        m_cachePeerBound.clear();
        m_cacheGroupBound.clear();
        m_cacheDb = std::make_shared<qzDb>(path);
        qzDb& db = *m_cacheDb;
        NameList names(db, L"SELECT [Name] FROM [SQLITE_MASTER] WHERE ([type] = 'table')");
        if (!names.Has(L"Player")) db.execDML(kCreatePlayer);
        if (!names.Has(L"Cache")) {
            RunAll(db, {kCreateCache, L"CREATE INDEX Index_Message ON Cache(ReceiverUri)",
                        L"create index index_time on cache(time)"});
        }
        if (!names.Has(L"GroupCache")) {
            RunAll(db, {kCreateGroupCache,
                        L"CREATE INDEX CIndex_GroupMessage ON GroupCache(ReceiverUri)",
                        L"create index Cindex_time on groupcache(time)"});
        }
        return true;
    } catch (const qzdb_error&) {
        return false;
    }
}

// ---- saving ----

bool CDBThreadCache::IsCurrentUser(const ParticipantPtr& participant) const {
    return participant && participant->id == m_currentUser;
}

ParticipantPtr CDBThreadCache::Background_GetPlayer(const DbPtr& db, const std::wstring& id) {
    auto participant = std::make_shared<_Participant>();
    data_iterator it = db->execQuery(kPlayerLookup, qzDbBinder(id));
    if (it != data_iterator()) {
        it.getField(0, participant->id);
        it.getField(1, participant->name);
        it.getField(2, participant->type);
        it.getField(3, participant->number);
    }
    return participant;
}

void CDBThreadCache::Background_SavePlayer(const DbPtr& db, const ParticipantPtr& p) {
    if (!db || !p || p->id.empty()) return;
    try {
        data_iterator it = db->execQuery(kPlayerLookup, qzDbBinder(p->id));
        if (it == data_iterator()) {
            db->execDML(kPlayerInsert, qzDbBinder(p->id, p->name, p->type, p->number));
            return;
        }
        std::wstring name, number;
        int type = 0;
        it.getField(1, name);
        it.getField(2, type);
        it.getField(3, number);
        it = data_iterator();
        // A record without a name (a stand-in, a sender known only by id) never
        // blanks the name already on file; the same holds for the number.
        if (!p->name.empty() && name != p->name)
            db->execDML(L"UPDATE [Player] SET [Name] = ? WHERE Uri = ?",
                        qzDbBinder(p->name, p->id));
        if (!p->number.empty() && number != p->number)
            db->execDML(L"UPDATE [Player] SET [TalvexNum] = ? WHERE Uri = ?",
                        qzDbBinder(p->number, p->id));
        if (type != p->type)
            db->execDML(L"UPDATE [Player] SET [Type] = ? WHERE Uri = ?",
                        qzDbBinder(p->type, p->id));
    } catch (const qzdb_error&) {
    }
}

bool CDBThreadCache::BeginSaveGroup() { return m_db && m_db->beginPlain(); }

bool CDBThreadCache::SaveGroupIntact() const { return m_db && m_db->inTransaction(); }

// Commits whatever the saves wrote: each save has already reported its own
// failures, and a failed statement took back only itself.
bool CDBThreadCache::EndSaveGroup() { return m_db && m_db->commitPlain(); }

bool CDBThreadCache::MainFileMoved() const { return m_db && m_db->hasMoved(); }

namespace {

// The tables that hold what was saved; the version, the search index and the
// cache are each file's own.
const wchar_t* const kKeptTables[] = {L"Player",     L"Message",    L"GroupMessage",
                                      L"SmsMessage", L"GroupEvent", L"Latest"};

// The columns a table has in both files, as a list for a statement. A name
// read from a file goes into the statement text only when it is a plain word.
std::wstring SharedColumns(qzDb& db, const wchar_t* table) {
    std::wstring out;
    data_iterator it = db.execQuery(
        L"select m.name from pragma_table_info(?1, 'main') m "
        L"join pragma_table_info(?1, 'fresh') f on f.name = m.name",
        qzDbBinder(std::wstring(table)));
    for (; it != data_iterator(); ++it) {
        const std::wstring name = it.getField(0);
        const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](wchar_t c) {
            return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                   (c >= L'0' && c <= L'9') || c == L'_';
        });
        if (!plain) return std::wstring();
        out += (out.empty() ? L"[" : L",[") + name + L"]";
    }
    return out;
}

}  // namespace

bool CDBThreadCache::RecoverMovedFile() {
    const DbPtr old = m_db;
    if (!old) return false;
    auto keepOld = [&] {
        m_pageMemo.Uninstall();
        m_searchIndex.Close();
        m_db = old;
        return false;
    };
    if (!InitDB(m_path) || m_db == old) return keepOld();
    try {
        old->execDML(L"ATTACH DATABASE ? AS fresh", qzDbBinder(m_path));
        bool copied = false;
        try {
            auto trans = old->beginTrans();
            for (const wchar_t* table : kKeptTables) {
                const std::wstring columns = SharedColumns(*old, table);
                if (columns.empty()) continue;
                // Rows the new file has already stay as they are; keyless
                // tables get no second copy of a row they hold.
                old->execDML(std::wstring(L"insert or ignore into fresh.[") + table + L"](" +
                             columns + L") select " + columns + L" from main.[" + table +
                             L"] except select " + columns + L" from fresh.[" + table + L"]");
            }
            copied = trans->End();
        } catch (const qzdb_error&) {
        }
        old->execDML(L"DETACH DATABASE fresh");
        if (!copied) return keepOld();
    } catch (const qzdb_error&) {
        return keepOld();
    }
    // The rows came in through another connection.
    InvalidateSearchIndex();
    return true;
}

bool CDBThreadCache::Background_SaveMessage(const MessagePtr& message) {
    if (!m_db || !message) return false;
    try {
        return SaveMessageRows(message);
    } catch (const std::exception&) {
        return false;
    }
}

bool CDBThreadCache::SaveMessageRows(const MessagePtr& message) {
    // A message without receivers is addressed to the signed-in user. The
    // stand-in knows only the id, so it is not written to Player (it would
    // reset the user's stored type); the record itself is never changed.
    std::vector<ParticipantPtr> receivers = message->receivers;
    const bool standIn = receivers.empty();
    if (standIn) {
        if (message->kind == kKindGroupMessage) return false;  // a group message needs its group
        auto self = std::make_shared<_Participant>();
        self->id = m_currentUser;
        receivers.push_back(self);
    }
    Background_SavePlayer(m_db, message->sender);
    if (!standIn)
        for (const auto& r : receivers) Background_SavePlayer(m_db, r);

    const std::wstring timeText = FormatTimeText(message->time);
    if ((message->kind & kLatestKinds) == message->kind) SaveLatest(message, receivers, timeText);

    if (standIn) {
        auto copy = std::make_shared<_Message>(*message);
        copy->receivers = receivers;
        return NewSaveMessage(copy, timeText);
    }
    return NewSaveMessage(message, timeText);
}

void CDBThreadCache::SaveLatest(const MessagePtr& message,
                                const std::vector<ParticipantPtr>& receivers,
                                const std::wstring& timeText) {
    try {
        std::vector<ParticipantPtr> peers;
        for (const auto& r : receivers)
            if (!IsCurrentUser(r)) peers.push_back(r);
        if (!IsCurrentUser(message->sender)) peers.push_back(message->sender);
        for (const auto& p : peers) {
            if (!p || p->type != HISTORY_PARTICIPANT_CONTACT) continue;
            int count = 0;
            data_iterator it = m_db->execQuery(kLatestCount, qzDbBinder(p->id));
            if (it != data_iterator()) it.getField(0, count);
            it = data_iterator();
            if (count > 0)
                m_db->execDML(kLatestUpdate, qzDbBinder(timeText, p->id, timeText));
            else
                m_db->execDML(kLatestInsert,
                              qzDbBinder(p->id, p->name, p->type, p->number, timeText));
        }
    } catch (const qzdb_error&) {
    }
}

bool CDBThreadCache::NewSaveMessage(const MessagePtr& message, std::wstring timeText) {
    if (!m_db || !message) return false;
    try {
        if (timeText.empty()) timeText = FormatTimeText(message->time);
        const std::wstring dateText = DateTextOf(timeText);
        switch (message->kind) {
            case kKindSms:
            case kKindSms8: {
                // Both tables are written; the save stands only when both hold their rows.
                bool sms = Inner_SaveSmsMessage(message, timeText, dateText);
                bool plain = Inner_SaveMessage(message, timeText, dateText);
                return sms && plain;
            }
            case kKindGroupMessage:
                return Inner_SaveGroupMessage(message, timeText, dateText);
            case kKindDirectSms:
            case kKindDirectSms2:
            case kKindTimedSms:
                return Inner_SaveSmsMessage(message, timeText, dateText);
            default:
                return Inner_SaveMessage(message, timeText, dateText);
        }
    } catch (const std::exception&) {
        return false;
    }
}

bool CDBThreadCache::InsertMessageRow(const wchar_t* table, const MessagePtr& m,
                                      const std::wstring& peer, const std::wstring& sender,
                                      const std::wstring& receivers, const std::wstring& timeText,
                                      const std::wstring& dateText) {
    std::wstring statement = std::wstring(L"insert into ") + table +
                             L"(messageid,peer,senderid,receiverids,status,body,extend,time,"
                             L"messagetype,date)" QH_JOIN L"values(?,?,?,?,?,?,?,?,?,?)";
    try {
        m_db->execDML(statement, qzDbBinder(m->id, peer, sender, receivers, m->status, m->body,
                                            m->extend, timeText, m->kind, dateText));
        return true;
    } catch (const qzdb_error&) {
        return false;
    }
}

bool CDBThreadCache::Inner_SaveMessage(const MessagePtr& m, const std::wstring& timeText,
                                       const std::wstring& dateText) {
    const std::wstring sender = ToIdentify(m->sender);
    const std::wstring receivers = ToIdentifyList(m->receivers);
    if (IsCurrentUser(m->sender)) {
        for (const auto& r : m->receivers)
            if (!InsertMessageRow(L"message", m, r->id, sender, receivers, timeText, dateText))
                return false;
        return true;
    }
    if (!InsertMessageRow(L"message", m, m->sender->id, sender, receivers, timeText, dateText))
        return false;
    for (const auto& r : m->receivers) {
        if (IsCurrentUser(r)) continue;
        if (!InsertMessageRow(L"message", m, r->id, sender, receivers, timeText, dateText))
            return false;
    }
    return true;
}

bool CDBThreadCache::Inner_SaveSmsMessage(const MessagePtr& m, const std::wstring& timeText,
                                          const std::wstring& dateText) {
    const std::wstring sender = ToIdentify(m->sender);
    const std::wstring receivers = ToIdentifyList(m->receivers);
    if (!IsCurrentUser(m->sender)) {
        if (!InsertMessageRow(L"smsmessage", m, m->sender->id, sender, receivers, timeText,
                              dateText))
            return false;
        for (const auto& r : m->receivers) {
            if (IsCurrentUser(r)) continue;
            if (!InsertMessageRow(L"smsmessage", m, r->id, sender, receivers, timeText, dateText))
                return false;
        }
        return true;
    }
    for (const auto& r : m->receivers) {
        if (!IsCurrentUser(r)) {
            if (!InsertMessageRow(L"smsmessage", m, r->id, sender, receivers, timeText, dateText))
                return false;
        } else if (m->kind != kKindSms && m->kind != kKindSms8) {
            // An SMS to oneself of the direct and timed kinds is filed as a message.
            if (!InsertMessageRow(L"message", m, m->sender->id, sender, receivers, timeText,
                                  dateText))
                return false;
        }
    }
    return true;
}

bool CDBThreadCache::Inner_SaveGroupMessage(const MessagePtr& m, const std::wstring& timeText,
                                            const std::wstring& dateText) {
    if (m->receivers.empty()) return false;
    const ParticipantPtr& group = m->receivers.front();
    try {
        // The table has no Extend column: the extend text goes into Status,
        // whose integer affinity must not turn "007" into 7.
        m_db->execDML(
            L"insert into "
            L"groupmessage(messageid,senderuri,sendername,receiveruri,receivername,status,"
            L"body,date,messagetype,time)" QH_JOIN L"values(?,?,?,?,?,?,?,?,?,?)",
            qzDbBinder(m->id, m->sender->id, m->sender->name, group->id, group->name,
                       qzDbBinder::exact_text{m->extend}, m->body, dateText, m->kind, timeText));
        return true;
    } catch (const qzdb_error&) {
        return false;
    }
}

bool CDBThreadCache::Background_SaveMessages(const std::vector<MessagePtr>& messages) {
    if (!m_db) return false;
    try {
        auto trans = m_db->beginTrans();
        bool saved = true;
        for (const auto& m : messages) {
            if (!Background_SaveMessage(m)) {
                saved = false;
                break;
            }
        }
        // A batch that was rolled back (also for a bookkeeping error inside it)
        // saved nothing, whatever its messages reported.
        const bool committed = trans->End();
        return saved && committed;
    } catch (const std::exception&) {
        return false;
    }
}

bool CDBThreadCache::Background_SaveGroupEvent(const GroupEventPtr& event) {
    if (!m_db || !event) return false;
    try {
        Background_SavePlayer(m_db, event->group);
        const std::wstring timeText = FormatTimeText(event->time);
        const std::wstring dateText = DateTextOf(timeText);
        const auto& s = event->sender;
        std::wstring senderIds = GenerateIdCSV({s->name, s->id, s->number});
        std::vector<std::wstring> items;
        for (const auto& r : event->receivers) {
            items.push_back(r->name);
            items.push_back(r->id);
            items.push_back(r->number);
        }
        m_db->execDML(
            L"insert into "
            L"groupevent(messageid,groupid,senderid,receiverid,body,extend,time,date,"
            L"messagetype)" QH_JOIN L"values(?,?,?,?,?,?,?,?,?)",
            qzDbBinder(event->id, ToIdentify(event->group), senderIds, GenerateIdCSV(items),
                       event->body, event->extend, timeText, dateText, event->kind));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// ---- upkeep of the keyword index ----

void CDBThreadCache::AfterTask() {
    if (m_searchSyncQueued || !m_pushTask || !m_searchIndex.HasWork()) return;
    m_searchSyncQueued = true;
    m_pushTask({PRIORITY_BACKGROUND, [this] {
                    m_searchSyncQueued = false;
                    m_searchIndex.Sync(CHistorySearchIndex::kSliceBudget);
                }});
}

void CDBThreadCache::FinishBackgroundWork() {
    // The last logged changes of a session, so the next one opens in step;
    // an unfinished build waits for the next session rather than sign-out.
    if (m_searchIndex.HasWork()) m_searchIndex.Sync(CHistorySearchIndex::kOpenBudget, false);
}

void CDBThreadCache::InvalidateSearchIndex() { m_searchIndex.Invalidate(); }

}  // namespace qhistroy
