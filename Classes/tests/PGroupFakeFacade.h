// A table of personal groups and members that answers the group model's facade calls as the
// client interface would (records allocated per query, freed by the matching free, texts
// copied into the record's own storage), and records the operations it is asked for. Tests
// of the group model and of the group windows fill it, install it and send events.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Classes/GroupReader/IMPGroupReader.h"

namespace pgrouptest {

// Tests edit plain rows, and the facade's lambdas turn them into heap records at query time, so a
// changed row reaches the model only when it asks again. The strings in a record point into the
// rows, which must stay in place until the record is freed. Each list or info query that yields a
// record raises one counter and its matching free lowers it, so a fixture can check for leaks.
// Operations leave the rows alone: they append a call and return a settable result. A guard swaps
// the facade into the shared model and back, and its helpers send the load events.
struct TGroupRow {
    int handle = 0;
    uint32_t groupID = 0;
    std::wstring uri, name, bulletin, category, tags, introduce;
    char identity = 3;
    uint32_t total = 0, online = 0, rank = 0;
};

// The three numbers differ in role: `group` ties the row to a member list, `member` is the key for
// lookups, and `buddy` names the contact, which may appear in several groups under different
// member handles.
struct TMemberRow {
    int group = 0, member = 0, buddy = 0;
    std::wstring sid, nickname, memberName, localName;
    bool vip = false, online = false;
    char identity = 3;
};

// A group row: number 1000 + handle, address "sip:g<handle>".
inline TGroupRow Group(int handle, std::wstring name, char identity = 3,
                       std::wstring bulletin = std::wstring()) {
    TGroupRow g;
    g.handle = handle;
    // Group(12, ...) gets 1012, the number that groupWebsiteUrl puts into its address for handle
    // 12.
    g.groupID = static_cast<uint32_t>(1000 + handle);
    g.uri = L"sip:g" + std::to_wstring(handle);
    g.name = std::move(name);
    g.bulletin = std::move(bulletin);
    g.identity = identity;
    return g;
}

// Only builds the row. It is seen by queries once it is in TFakeGroups::members, and by the model
// after the next load or event.
inline TMemberRow Member(int group, int member, int buddy, std::wstring sid, std::wstring nickname,
                         std::wstring memberName = std::wstring(),
                         std::wstring localName = std::wstring(), bool online = false,
                         char identity = 3, bool vip = false) {
    TMemberRow m;
    m.group = group;
    m.member = member;
    m.buddy = buddy;
    m.sid = std::move(sid);
    m.nickname = std::move(nickname);
    m.memberName = std::move(memberName);
    m.localName = std::move(localName);
    m.online = online;
    m.identity = identity;
    m.vip = vip;
    return m;
}

// One recorded operation: its name and the numbers and text it was given.
struct TCall {
    std::string name;
    // The agent comes first in each record. What follows depends on the operation, so tests
    // compare the whole vector.
    std::vector<int> numbers;
    std::wstring text;
};

// The lambdas made by facade() capture this, so the object must stay at its address and outlive
// the time the facade is installed.
class TFakeGroups {
public:
    std::vector<TGroupRow> groups;
    std::vector<TMemberRow> members;
    std::vector<TCall> calls;
    // Zero makes the model's wrappers report success, and a negative value such as -5 makes them
    // return false. The call is recorded in both cases.
    int result = 0;  // what every operation returns
    // Counts list and info queries, also those that find nothing, so an unchanged count shows that
    // the model answered from its own tree. Portrait queries are not counted.
    int queries = 0;
    int live = 0;  // records handed out and not yet freed

    // The pointer reaches into the vector and goes stale when a later push_back reallocates it.
    TGroupRow* group(int handle) {
        for (auto& g : groups)
            if (g.handle == handle) return &g;
        return nullptr;
    }
    // Searches by member handle alone, across all groups, so handles must be unique in the whole
    // table or the first row wins.
    TMemberRow* member(int handle) {
        for (auto& m : members)
            if (m.member == handle) return &m;
        return nullptr;
    }

    TPGroupFacade facade() {
        TPGroupFacade f;
        f.queryGroupList = [this](int32_t) -> _QzPGroupList* {
            ++queries;
            // An empty table answers with null, not with a list of count zero.
            if (groups.empty()) return nullptr;
            // The trailing parentheses zero the new records, so fields that fill() does not set
            // are zero or null.
            auto* list = new _QzPGroupList{new _QzPGroup[groups.size()](),
                                           static_cast<uint32_t>(groups.size())};
            for (size_t i = 0; i < groups.size(); ++i) fill(list->groups[i], groups[i]);
            ++live;
            return list;
        };
        f.freeGroupList = [this](_QzPGroupList* list) {
            if (!list) return;
            --live;
            // The array goes first, because the list holds the only pointer to it.
            delete[] list->groups;
            delete list;
        };
        f.queryGroupInfo = [this](int32_t, int32_t handle) -> _QzPGroup* {
            ++queries;
            const TGroupRow* g = group(handle);
            if (!g) return nullptr;
            auto* out = new _QzPGroup();
            fill(*out, *g);
            ++live;
            return out;
        };
        f.freeGroupInfo = [this](_QzPGroup* g) {
            if (g) --live;
            delete g;
        };
        f.queryMembers = [this](int32_t, int32_t handle) -> _QzPGroupMemberList* {
            ++queries;
            // Rows are gathered before allocating, because the record array needs its final size.
            std::vector<const TMemberRow*> rows;
            for (const auto& m : members)
                if (m.group == handle) rows.push_back(&m);
            if (rows.empty()) return nullptr;
            auto* list = new _QzPGroupMemberList{new _QzPGroupMember[rows.size()](),
                                                 static_cast<uint32_t>(rows.size())};
            for (size_t i = 0; i < rows.size(); ++i) fill(list->members[i], *rows[i]);
            ++live;
            return list;
        };
        f.freeMembers = [this](_QzPGroupMemberList* list) {
            if (!list) return;
            --live;
            delete[] list->members;
            delete list;
        };
        f.queryMemberInfo = [this](int32_t, int32_t handle) -> _QzPGroupMember* {
            ++queries;
            const TMemberRow* m = member(handle);
            if (!m) return nullptr;
            auto* out = new _QzPGroupMember();
            fill(*out, *m);
            ++live;
            return out;
        };
        f.freeMemberInfo = [this](_QzPGroupMember* m) {
            if (m) --live;
            delete m;
        };
        // No group has a portrait by default. A test that wants one replaces this function with
        // one that allocates the record by new, which the free below then deletes. Neither touches
        // `live`.
        f.queryGroupPortrait = [](int32_t, int32_t) -> _QzPortrait* { return nullptr; };
        f.freeGroupPortrait = [](_QzPortrait* p) { delete p; };
        f.groupWebsiteUrl = [](int32_t, int32_t group) {
            return std::wstring(group == 12 ? L"https://sso.test/r?id=1&GroupID=1012" : L"");
        };
        f.openGroups = [this](int32_t agent, const std::vector<int32_t>& g) {
            // Opening group 12 alone as agent 7 gives {7, 12, 1}. An empty vector records 0 as the
            // handle instead of reading its first element.
            record("open", {agent, g.empty() ? 0 : g[0], static_cast<int>(g.size())});
            return result;
        };
        f.sendMessage = [this](int32_t agent, _QzPGroupMessageInput in) {
            record("send", {agent, in.groupHandle, in.contentType}, in.message);
            return result;
        };
        f.blockMember = [this](int32_t agent, int32_t m) {
            record("block", {agent, m});
            return result;
        };
        f.deleteMember = [this](_QzAsyncArgs a, int32_t m) {
            record("deleteMember", {a.agent, m});
            return result;
        };
        f.handleJoin = [this](_QzAsyncArgs a, int32_t g, int32_t m, signed char d, int32_t) {
            record("join", {a.agent, g, m, d});
            return result;
        };
        f.handleInvite = [this](_QzAsyncArgs a, int32_t g, int32_t inviter, bool accept) {
            record("invite", {a.agent, g, inviter, accept ? 1 : 0});
            return result;
        };
        f.approveInviteJoin = [this](_QzAsyncArgs a, _QzApproveInviteJoinInput in) {
            std::vector<int> n{a.agent, in.handle, in.inviter, in.approveAdvice};
            // The users are copied to the tail, so the vector's length varies: group 12, inviter
            // 501, advice 2 and two users give {7, 12, 501, 2, 9005, 9006}.
            for (uint32_t i = 0; i < in.count; ++i) n.push_back(in.users[i]);
            record("approveInvite", n, in.note);
            return result;
        };
        f.updateGroupInfo = [this](_QzAsyncArgs a, int32_t g, const wchar_t* name, const wchar_t*,
                                   const wchar_t*, const wchar_t*, const wchar_t*,
                                   uint32_t options) {
            // Only the name and the options are kept. The other four texts are dropped, so a test
            // cannot check them here.
            record("updateInfo", {a.agent, g, static_cast<int>(options)}, name);
            return result;
        };
        f.updatePortrait = [this](_QzAsyncArgs a, int32_t g, uint32_t n, const uint8_t* b) {
            // The first two bytes tell the picture's format (FF D8 for JPEG).
            record("portrait",
                   {a.agent, g, static_cast<int>(n), n > 1 ? b[0] : -1, n > 1 ? b[1] : -1});
            return result;
        };
        return f;
    }

private:
    // Null text is stored as an empty string, because building a std::wstring from a null pointer
    // is undefined.
    void record(const char* name, std::vector<int> numbers, const wchar_t* text = nullptr) {
        calls.push_back({name, std::move(numbers), text ? std::wstring(text) : std::wstring()});
    }
    // An empty row text becomes null, which is how a record says that a text is absent. The
    // pointer is borrowed from the row.
    static const wchar_t* text(const std::wstring& s) { return s.empty() ? nullptr : s.c_str(); }
    static void fill(_QzPGroup& out, const TGroupRow& g) {
        out.handle = g.handle;
        out.groupID = g.groupID;
        out.uri = text(g.uri);
        out.name = text(g.name);
        out.bulletin = text(g.bulletin);
        out.category = text(g.category);
        out.tags = text(g.tags);
        out.introduce = text(g.introduce);
        out.identity = g.identity;
        out.totalMemberCount = g.total;
        out.onlineMemberCount = g.online;
        out.groupRank = g.rank;
    }
    static void fill(_QzPGroupMember& out, const TMemberRow& m) {
        out.groupHandle = m.group;
        out.memberHandle = m.member;
        out.buddyHandle = m.buddy;
        out.sID = text(m.sid);
        out.nickname = text(m.nickname);
        out.memberName = text(m.memberName);
        out.localName = text(m.localName);
        out.isVIP = m.vip;
        out.isOnline = m.online;
        out.identity = m.identity;
    }
};

// Installs the table on the one group model for one test, with agent 7 and the own user
// online, and puts the client interface back afterwards.
class TInstalledGroups {
public:
    static constexpr int kAgent = 7;
    explicit TInstalledGroups(TFakeGroups& fake) {
        IMPGroupReader* r = IMPGroupReader::pgroupReader();
        // The old tree is cleared before the facade changes, so nodes from one source never mix
        // with records from the other.
        r->clearGroupList();
        r->setFacade(fake.facade());
        r->setAgentProvider([] { return kAgent; });
        // The field is read at each call, so a test may switch ownOffline at any time. The lambda
        // captures this, which is why the destructor has to take the provider out again.
        r->setOwnOfflineProvider([this] { return ownOffline; });
    }
    ~TInstalledGroups() {
        IMPGroupReader* r = IMPGroupReader::pgroupReader();
        r->clearGroupList();
        r->setFacade(TPGroupFacade::clientInterface());
        r->setAgentProvider(nullptr);
        r->setOwnOfflineProvider(nullptr);
    }
    // Reports the group list loaded, as the core does after sign-in.
    void loadList() {
        // Status 1 speaks of the whole group list, so the handle stays 0.
        _QzPGroupLoadStatusArgs a;
        a.handle = 0;
        a.status = 1;
        IMPGroupReader::pgroupReader()->handleGroupLoadStatusChangedWithAgent(kAgent, &a);
    }
    // Reports the group's member list loaded and reads it.
    void loadMembers(int group) {
        // Status 2 speaks of one group's members. Call it after loadList(), because the
        // subscription mark lives on the group's record in the tree.
        _QzPGroupLoadStatusArgs a;
        a.handle = group;
        a.status = 2;
        IMPGroupReader::pgroupReader()->handleGroupLoadStatusChangedWithAgent(kAgent, &a);
        IMPGroupReader::pgroupReader()->getGroupMemberListWithGroupHandle(group);
    }
    bool ownOffline = false;
};

}  // namespace pgrouptest
