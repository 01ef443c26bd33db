// The time-ordered row positions of a peer's messages, kept in memory so that
// any page of a long history is read by position instead of by counting and
// stepping over every row before it.
//
// Contract:
// - Worker thread only, on the connection it was installed on; a new
//   connection needs a new Install, which forgets every list.
// - Connection-temporary triggers count every change to a peer's Message
//   rows, and another connection's commit (pragma data_version) drops every
//   list, so a list is used only while it still equals what the count and the
//   ordered row read would give. Nothing is written to the user's files.
// - A failure to install or to check leaves the memo off (Rows gives null) and
//   the caller reads the plain way; nothing here raises.
// - Memory is bounded: a few lists, and none above kMaxRows positions.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "qhlib/qhDb/QzDb.h"

struct sqlite3_context;
struct sqlite3_value;

namespace qhistroy {

class CPageMemo {
public:
    static constexpr size_t kLists = 4;
    static constexpr size_t kMaxRows = 2000000;

    CPageMemo() = default;
    CPageMemo(const CPageMemo&) = delete;
    CPageMemo& operator=(const CPageMemo&) = delete;
    ~CPageMemo();

    // Creates the connection's change counters and their triggers.
    void Install(const std::shared_ptr<qzsys::qzsqlite3::qzDb>& db);
    void Uninstall();
    // The rowids of the peer's Message rows whose kind passes the mask and
    // whose identity texts parse (the connection's qh_identities), in the
    // order "order by time" reads them; null when the memo cannot answer.
    // Valid until the next call.
    const std::vector<long long>* Rows(const std::wstring& peer, int mask);

private:
    struct Entry {
        std::wstring peer;
        int mask = 0;
        long long changes = 0;
        std::vector<long long> rows;
    };
    long long ChangesOf(const std::wstring& peer) const;
    bool SetGather(const qzsys::qzsqlite3::qzDb& db, bool on);
    static void GatherStep(sqlite3_context* context, int count, sqlite3_value** values);
    static void GatherFinal(sqlite3_context* context);

    std::shared_ptr<qzsys::qzsqlite3::qzDb> m_db;
    bool m_on = false;
    long long m_dataVersion = -1;
    std::list<Entry> m_lists;                       // most recently used first
    std::vector<long long>* m_gathering = nullptr;  // while a list is read
    bool m_gatherOverflow = false;
};

}  // namespace qhistroy
