#include "qhlib/HistoryPageMemo.h"

#include <sqlite3.h>

#include <new>

namespace qhistroy {

using qzsys::qzsqlite3::data_iterator;
using qzsys::qzsqlite3::qzdb_error;
using qzsys::qzsqlite3::qzDbBinder;

namespace {
long long DataVersion(const qzsys::qzsqlite3::qzDb& db) {
    long long v = -1;
    data_iterator it = db.execQuery(L"pragma main.data_version");
    if (it != data_iterator()) it.getField(0, v);
    return v;
}
}  // namespace

// The list is gathered inside the statement by an aggregate of the
// connection, so the hundred thousand positions of a long history cost one
// step of the statement instead of one step and one column read each.
void CPageMemo::GatherStep(sqlite3_context* context, int, sqlite3_value** values) {
    auto* self = static_cast<CPageMemo*>(sqlite3_user_data(context));
    if (!self || !self->m_gathering) return;
    std::vector<long long>& rows = *self->m_gathering;
    if (rows.size() >= kMaxRows) {
        self->m_gatherOverflow = true;
        return;
    }
    try {
        rows.push_back(sqlite3_value_int64(values[0]));
    } catch (const std::bad_alloc&) {
        self->m_gatherOverflow = true;  // nothing may be thrown through SQLite
    }
}

void CPageMemo::GatherFinal(sqlite3_context* context) { sqlite3_result_null(context); }

bool CPageMemo::SetGather(const qzsys::qzsqlite3::qzDb& db, bool on) {
    return on ? db.createAggregate("qh_page_rows", 1, this, &GatherStep, &GatherFinal)
              : db.createAggregate("qh_page_rows", 1, nullptr, nullptr, nullptr);
}

CPageMemo::~CPageMemo() { Uninstall(); }

void CPageMemo::Install(const std::shared_ptr<qzsys::qzsqlite3::qzDb>& db) {
    Uninstall();
    if (!db) return;
    try {
        // Temporary objects live in the connection only: the user's file
        // keeps its schema, and nothing is left behind when it closes.
        db->execDML(
            L"create temp table if not exists qh_peer_change(peer primary key, n integer not "
            L"null)");
        db->execDML(L"delete from temp.qh_peer_change");
        auto bump = [](const wchar_t* row) {
            return std::wstring(L"insert or ignore into qh_peer_change(peer, n) values(") + row +
                   L".peer, 0); update qh_peer_change set n = n + 1 where peer = " + row +
                   L".peer;";
        };
        db->execDML(
            L"create temp trigger if not exists qh_page_insert after insert on main.message "
            L"begin " +
            bump(L"new") + L" end");
        db->execDML(
            L"create temp trigger if not exists qh_page_delete after delete on main.message "
            L"begin " +
            bump(L"old") + L" end");
        db->execDML(
            L"create temp trigger if not exists qh_page_update after update on main.message "
            L"begin " +
            bump(L"old") + L" " + bump(L"new") + L" end");
        m_dataVersion = DataVersion(*db);
        if (!SetGather(*db, true)) return;
        m_db = db;
        m_on = true;
    } catch (const qzdb_error&) {
        Uninstall();
    }
}

void CPageMemo::Uninstall() {
    // The connection may outlive this object: it must not keep a way back to it.
    if (m_db) SetGather(*m_db, false);
    m_on = false;
    m_db.reset();
    m_lists.clear();
    m_dataVersion = -1;
}

long long CPageMemo::ChangesOf(const std::wstring& peer) const {
    long long n = 0;
    data_iterator it =
        m_db->execQuery(L"select n from temp.qh_peer_change where peer = ?", qzDbBinder(peer));
    if (it != data_iterator()) it.getField(0, n);
    return n;
}

const std::vector<long long>* CPageMemo::Rows(const std::wstring& peer, int mask) {
    if (!m_on) return nullptr;
    try {
        const long long version = DataVersion(*m_db);
        if (version != m_dataVersion) {
            // Another connection wrote the file: none of the lists can be trusted.
            m_lists.clear();
            m_dataVersion = version;
        }
        const long long changes = ChangesOf(peer);
        for (auto it = m_lists.begin(); it != m_lists.end(); ++it) {
            if (it->peer != peer || it->mask != mask) continue;
            if (it->changes == changes) {
                m_lists.splice(m_lists.begin(), m_lists, it);
                return &m_lists.front().rows;
            }
            m_lists.erase(it);
            break;
        }
        Entry entry;
        entry.peer = peer;
        entry.mask = mask;
        entry.changes = changes;
        // The same selection and order as the load's row read, so equal times
        // fall in the same order too; the aggregate takes the rows in that order.
        m_gathering = &entry.rows;
        m_gatherOverflow = false;
        // The walk reads every row of the peer once: mapped, the file's pages
        // are read in place instead of copied one by one into the page cache.
        // The mapping is given up afterwards, so it holds no memory between reads.
        m_db->execQuery(L"pragma mmap_size = 268435456");
        struct Stop {
            CPageMemo* memo;
            ~Stop() {
                memo->m_gathering = nullptr;
                try {
                    memo->m_db->execQuery(L"pragma mmap_size = 0");
                } catch (const qzdb_error&) {
                }
            }
        } stop{this};
        m_db->execQuery(
            L"select qh_page_rows(r) from (select rowid as r from message where (peer = ?) and "
            L"(messagetype = messagetype & ?) and qh_identities(senderid, receiverids) order by "
            L"time)",
            qzDbBinder(peer, mask));
        if (m_gatherOverflow) return nullptr;
        m_lists.push_front(std::move(entry));
        if (m_lists.size() > kLists) m_lists.pop_back();
        return &m_lists.front().rows;
    } catch (const qzdb_error&) {
        return nullptr;
    }
}

}  // namespace qhistroy
