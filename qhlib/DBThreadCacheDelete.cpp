// Deleting history from the main file.
#include <cwchar>

#include "qhlib/DBThreadCache.h"

namespace qhistroy {

using qzsys::qzsqlite3::qzdb_error;
using qzsys::qzsqlite3::qzDbBinder;

namespace {
// Bits of a type mask that concern smsmessage in Background_DeleteMessageByType: they decide
// whether that table is touched and then narrow the mask bound there.
constexpr int kSmsKinds = 0x700000C;

// A text shorter than the prefix compares unequal, and position 0 is valid even in an empty text,
// so no length check is needed.
bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}
}  // namespace

// Handles the whole list in one transaction. An error in one peer's statements is caught inside
// the loop, so later peers are still tried and the failure shows only in the return value.
bool CDBThreadCache::Background_DeleteContactsMessage(const std::vector<std::wstring>& peers) {
    // Cleared on entry, so an abort counts only if it is requested while this run is going.
    m_abortDelete.store(false);
    if (!m_db) return false;
    try {
        auto trans = m_db->beginTrans();
        bool result = true;
        for (size_t i = 0; i < peers.size(); ++i) {
            // Polled between peers, so an abort does not split one peer's three deletes. It does
            // not make the result false either: the loop ends and the transaction is closed as
            // usual.
            if (m_abortDelete.load()) break;
            const std::wstring& peer = peers[i];
            try {
                m_db->execDML(L"delete from message where peer = ?", qzDbBinder(peer));
                // This method leaves smsmessage alone, so the player record stays while that table
                // still names the peer.
                m_db->execDML(
                    L"delete from player where uri = ? and uri not in (select peer from "
                    L"smsmessage)",
                    qzDbBinder(peer));
                m_db->execDML(L"delete from latest where uri = ?", qzDbBinder(peer));
            } catch (const qzdb_error&) {
                result = false;
            }
            // The count passed starts at 1 and includes peers whose deletes failed.
            if (m_deleteProgress) m_deleteProgress(i + 1);
        }
        // End stands first so that it runs even when result is already false; the other order
        // would skip it.
        return trans->End() && result;
    } catch (const qzdb_error&) {
        return false;
    }
}

// Same loop, abort and error handling as for contacts, but the player record goes without a check
// on other tables, and latest is not touched.
bool CDBThreadCache::Background_DeleteGroupMessage(const std::vector<std::wstring>& groups) {
    m_abortDelete.store(false);
    if (!m_db) return false;
    try {
        auto trans = m_db->beginTrans();
        bool result = true;
        for (size_t i = 0; i < groups.size(); ++i) {
            if (m_abortDelete.load()) break;
            try {
                m_db->execDML(L"delete from groupmessage where receiveruri = ?",
                              qzDbBinder(groups[i]));
                m_db->execDML(L"delete from player where uri = ?", qzDbBinder(groups[i]));
            } catch (const qzdb_error&) {
                result = false;
            }
            if (m_deleteProgress) m_deleteProgress(i + 1);
        }
        return trans->End() && result;
    } catch (const qzdb_error&) {
        return false;
    }
}

// A single statement, so no transaction is opened. Finding no rows still counts as success.
bool CDBThreadCache::Background_DeleteSelfMessage() {
    if (!m_db) return false;
    try {
        m_db->execDML(L"delete from message where peer = ?", qzDbBinder(m_currentUser));
        return true;
    } catch (const qzdb_error&) {
        return false;
    }
}

// An id alone does not tell which table holds it, so both are tried. There is no catch inside the
// loop: the first error stops the run and returns false.
bool CDBThreadCache::Background_DeleteCurrentUserSendSmsHistoryMessage(
    const std::vector<std::wstring>& ids) {
    if (!m_db) return false;
    try {
        auto trans = m_db->beginTrans();
        for (const auto& id : ids) {
            m_db->execDML(L"delete from message where messageid = ?", qzDbBinder(id));
            m_db->execDML(L"delete from smsmessage where messageid = ?", qzDbBinder(id));
        }
        return trans->End();
    } catch (const qzdb_error&) {
        return false;
    }
}

// The peer's prefix picks the table. It must be cut off before binding, because the columns hold
// the bare value: "sms+123" deletes from smsmessage where peer is "123". "ge+" and "g+" cannot be
// confused, as their second characters differ.
bool CDBThreadCache::Background_DeleteMessageByID(
    const std::vector<std::pair<std::wstring, std::wstring>>& pairs) {
    if (!m_db) return false;
    try {
        auto trans = m_db->beginTrans();
        for (const auto& [id, peer] : pairs) {
            // The prefixes of read-back peers count only at the start; a plain
            // peer may itself hold "+" (a "tel:+86..." number).
            if (StartsWith(peer, L"mms+"))
                m_db->execDML(L"delete from message where messageid = ? and peer = ?",
                              qzDbBinder(id, peer.substr(4)));
            else if (StartsWith(peer, L"sms+"))
                m_db->execDML(L"delete from smsmessage where messageid = ? and peer = ?",
                              qzDbBinder(id, peer.substr(4)));
            else if (StartsWith(peer, L"ge+")) {
                // Invitations are Message rows read back as "ge+" too; events
                // have their own table.
                m_db->execDML(L"delete from groupevent where messageid = ?", qzDbBinder(id));
                // The type condition limits this to invitation rows, so an ordinary message with
                // the same id and peer stays.
                m_db->execDML(
                    L"delete from message where messageid = ? and peer = ? and messagetype = ?",
                    qzDbBinder(id, peer.substr(3), 0x8000));
            } else if (StartsWith(peer, L"g+"))
                m_db->execDML(L"delete from groupmessage where messageid = ? and receiveruri = ?",
                              qzDbBinder(id, peer.substr(2)));
            else
                m_db->execDML(L"delete from message where messageid = ? and peer = ?",
                              qzDbBinder(id, peer));
        }
        return trans->End();
    } catch (const qzdb_error&) {
        return false;
    }
}

// The test "messagetype = messagetype & ?" holds when the mask contains every bit of the row's
// type: mask 0xC takes types 4 and 8 but leaves 0x8000. A mask of exactly 0xF000 skips the message
// table, since 0x8000 invitations would otherwise fit inside it.
bool CDBThreadCache::Background_DeleteMessageByType(int mask) {
    if (!m_db) return false;
    try {
        // A mask names kinds; kind 0 is none of them.
        if (mask != 0xF000)
            m_db->execDML(
                L"delete from message where messagetype = messagetype & ? and messagetype <> 0",
                qzDbBinder(mask));
        // All four bits are required here, so a mask with just 0x8000 does not empty groupmessage.
        if ((mask & 0xF000) == 0xF000) m_db->execDML(L"delete from groupmessage");
        if (mask & 0x1000) m_db->execDML(L"delete from groupevent");
        if (mask & kSmsKinds)
            m_db->execDML(
                L"delete from smsmessage where messagetype = messagetype & ? and messagetype <> 0",
                qzDbBinder(mask & kSmsKinds));
        return true;
    } catch (const qzdb_error&) {
        return false;
    }
}

// Peers are compared with the column as given, so they must come without the "sms+" prefix that
// reading adds.
bool CDBThreadCache::Background_DeleteContactSmsHistoryMessage(
    const std::vector<std::wstring>& peers, int mask) {
    if (!m_db) return false;
    try {
        auto trans = m_db->beginTrans();
        for (const auto& peer : peers) {
            m_db->execDML(
                L"delete from smsmessage where peer = ? and (messagetype = messagetype & ?) and "
                L"messagetype <> 0",
                qzDbBinder(peer, mask));
            // Runs after the delete above, so it sees what the mask left behind: the player record
            // goes only when neither table names the peer any more.
            m_db->execDML(
                L"delete from player where uri = ? and  uri not in (select peer from smsmessage) "
                L"and uri not in (select peer from message)",
                qzDbBinder(peer));
        }
        return trans->End();
    } catch (const qzdb_error&) {
        return false;
    }
}

bool CDBThreadCache::Background_ClearAllHistoryMessage() {
    if (!m_db) return false;
    try {
        // One transaction: either everything goes or the failure is reported.
        auto trans = m_db->beginTrans();
        // The player table is not in this list, so participant records outlive the history.
        for (const wchar_t* sql :
             {L"delete from message", L"delete from groupmessage", L"delete from smsmessage",
              L"delete from groupevent", L"delete from latest"})
            m_db->execDML(sql);
        return trans->End();
    } catch (const qzdb_error&) {
        return false;
    }
}

bool CDBThreadCache::Background_DeleteGroupEventHistoryMessage() {
    if (!m_db) return false;
    try {
        m_db->execDML(L"delete from groupevent");
        return true;
    } catch (const qzdb_error&) {
        return false;
    }
}

}  // namespace qhistroy
