// The service's notices about groups (BENOTIFY "PGGroup" and "PGpresence"):
// one handler per event type, applied to the joined groups, their members and
// the contact list; none is answered. Elements naming a group that is not
// joined are passed over and the rest of the notice is still applied.
#include <algorithm>
#include <unordered_map>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/User.h"
#include "qzbiz/pgroup/PGroupManagerImpl.h"
#include "qzsys/HashCrypto.h"
#include "qzsys/TxtUtil.h"

namespace qzbiz {

using namespace pgroupxml;

namespace {

using Handler = void (CPGroupManagerImpl::*)(const qzsys::xml::CXmlElement&);

// Hands the parser the event's results child, not the event itself; a notice without that child
// changes nothing.
void ForwardResults(CPGroupManagerImpl& m, const CXmlElement& e,
                    void (CPGroupManagerImpl::*parse)(const CXmlElement&)) {
    if (const CXmlElement* results = Child(&e, L"results")) (m.*parse)(*results);
}

// The event types in the order the router tests them; null: ignored.
struct TRoute {
    // Compared whole and case-sensitively with the event's type attribute, so "exitgroup" does not
    // match "ExitGroup".
    const wchar_t* type;
    // A null handler still ends the search, with the same outcome as a type that matches no row.
    Handler handler;
};

void ReceivePersonalInfo(CPGroupManagerImpl& m, const CXmlElement& e) {
    ForwardResults(m, e, &CPGroupManagerImpl::ParseGetGroupPersonalInfo);
}

// Returns the fallback itself after a failed conversion, not v, so the result does not depend on
// what TryInt leaves in v. An attribute of "abc" with fallback 0 gives 0.
int IntAttr(const CXmlElement& e, const wchar_t* name, int fallback) {
    int v = fallback;
    if (HasAttr(e, name) && TryInt(Attr(e, name), v)) return v;
    return fallback;
}

::_QzDateTime ToApi(const qzsys::CPcTime& time) {
    // The client API gets local time, so the conversion happens here and not in the callers.
    const qzsys::_QzDateTime t = time.ToLocalDateTime();
    // The initialiser is positional: the day of the week stands between month and day of the
    // month, and swapping the two would still compile.
    return ::_QzDateTime{t.year, t.month,  t.day_of_week, t.day_of_month,
                         t.hour, t.minute, t.second,      t.millisecond};
}

// Parses into a time of its own first, so a missing or unreadable attribute leaves the caller's
// time as it was.
void ParseTime(const CXmlElement& e, const wchar_t* name, qzsys::CPcTime& time) {
    qzsys::CPcTime parsed;
    if (HasAttr(e, name) && qzsys::CPcTime::FromString(Attr(e, name), parsed)) time = parsed;
}

// Drops one member out of a group's list, lowering its counts.
void TakeOut(CPersonalGroup& g, const std::shared_ptr<CPGroupMember>& m) {
    // The online count drops only for a member who was online: with 10 members and 4 online,
    // taking out an offline one gives 9 and 4. The member must be in this group's list, since
    // nothing here checks it.
    --g.m_currentMemberCount;
    if (m->m_online) --g.m_onlineMemberCount;
    g.RemoveMember(m);
}

}  // namespace

// Dispatches by the type attribute in two steps: three types are handed to parse methods directly,
// the others go through the table to a handler. An unknown type falls out of the loop and has no
// effect.
void CPGroupManagerImpl::OnNotification(const CXmlElement& event) {
    const std::wstring type = Attr(event, L"type");
    // Built once, on the first event, and reused by later calls. The first equal row wins, so a
    // second row for the same type would not be reached.
    static const TRoute kRoutes[] = {
        {L"InviteJoinGroup", &CPGroupManagerImpl::DoReceiveInviteJoinGroup},
        {L"ExitGroup", &CPGroupManagerImpl::DoReceiveMemberExitedNotify},
        {L"ApproveResult", &CPGroupManagerImpl::DoReceiveApproveResultNotify},
        {L"GroupDeleted", &CPGroupManagerImpl::DoReceiveGroupDeletedNotify},
        {L"DeleteMember", &CPGroupManagerImpl::DoReceiveGroupMemberDeletedNotify},
        {L"ApplyGroup", &CPGroupManagerImpl::DoReceiveApplyJoinGroupNotify},
        {L"JoinGroup", &CPGroupManagerImpl::DoReceiveMemberJoinedNotify},
        {L"MemberDestroyed", &CPGroupManagerImpl::DoReceiveMemberDestroyedNotify},
        {L"PresenceChanged", &CPGroupManagerImpl::DoReceivePresenceChanged},
        {L"MemberUriChanged", &CPGroupManagerImpl::DoReceiveMemberUriChanged},
        {L"MemberRelive", &CPGroupManagerImpl::DoReceiveMemberReliveNotify},
        {L"PGGetPersonalInfo", nullptr},
        {L"PermissionChanged", &CPGroupManagerImpl::DoReceiveMemberIdentifyChanged},
        {L"PGGetGroupInfo", nullptr},
        {L"SubscribeResult", &CPGroupManagerImpl::DoReceivePGSubscriptionNotify},
        {L"PGForceSubscribe", nullptr},
        {L"GroupTopic", &CPGroupManagerImpl::DoReceiveGroupTopic},
        {L"ApproveInviteJoin", &CPGroupManagerImpl::DoReceiveApproveInviteJoin},
        {L"ApproveInviteJoinResult", &CPGroupManagerImpl::DoReceiveApproveInviteJoinResult},
        {L"InviteJoinResult", &CPGroupManagerImpl::DoReceiveInviteJoinResult},
        {L"PGSetPresence", nullptr},
        {L"PGInviteJoinGroup", nullptr},
    };
    // The types tested ahead of the loop have null rows in the table, so the event would be
    // dropped if the loop ran first.
    if (type == L"PGGetPersonalInfo") return ReceivePersonalInfo(*this, event);
    if (type == L"PGGetGroupInfo") {
        // ParseGetGroupInfo takes the groups element inside results, one level deeper than
        // ForwardResults goes, so the lookup is written out here.
        if (const CXmlElement* groups = Child(Child(&event, L"results"), L"groups"))
            ParseGetGroupInfo(*groups);
        return;
    }
    if (type == L"PGSetPresence")
        return ForwardResults(*this, event, &CPGroupManagerImpl::ParseSetPresence);
    for (const auto& route : kRoutes) {
        if (type != route.type) continue;
        if (route.handler) (this->*route.handler)(event);
        return;
    }
}

// Writes one history record for an invitation, received (idText is the notice sentence) or sent
// (idText is the group's id). The record's id is the MD5 of idText plus the local time, in
// lower-case hex, so the same text at another time gets another id.
void CPGroupManagerImpl::SaveInviteGroupHistory(const std::wstring& idText,
                                                const CPersonalGroup& group) {
    // Taken once, so that the id and the record's time describe the same moment.
    const qzsys::_QzDateTime local = qzsys::CPcTime::Now().ToLocalDateTime();
    std::wstring hashed =
        idText + qzsys::qz_date_time_to_string(local, qzsys::EDateFormat_DateTime);
    // The history keeps one record per id: a second invitation with the same text in the
    // same second would overwrite the first, so it is counted apart.
    if (hashed == m_lastInviteText) {
        // m_lastInviteText keeps the text without the suffix, so a third equal invitation still
        // matches it: the first hashes T, the second T#1, the third T#2.
        hashed += L"#" + std::to_wstring(++m_inviteRepeat);
    } else {
        m_lastInviteText = hashed;
        // A different text starts the count again, since the count belongs to the text now
        // remembered.
        m_inviteRepeat = 0;
    }
    const std::wstring id = qzsys::txtutil::convert_to_hex_wcs(
        qzsys::crypto::simple_md5_buf(qzsys::txtutil::convert_wcs_to_utf8(hashed)),
        qzsys::txtutil::hex_case_lower);
    // The record holds bare pointers into id, body and extend, so these strings must stay in scope
    // until SaveInviteGroupMessage returns.
    const std::wstring body = group.GetUri()->GetId();
    const std::wstring extend = group.GetDisplayName();
    _QhInviteGroupHistoryMessage record{};
    record.messageId = id.c_str();
    record.time = CHistoryManager::ConvertToSimpleTime(local);
    record.peer = nullptr;
    record.sender = _QhParticipant{};
    record.receivers = nullptr;
    record.receiverCount = 0;
    record.body = body.c_str();
    record.extend = extend.c_str();
    m_session->GetHistoryManager().SaveInviteGroupMessage(record);
}

// 1
void CPGroupManagerImpl::DoReceiveInviteJoinGroup(const CXmlElement& event) {
    // An invitation is dropped when the inviter cannot be resolved or is on the black list, when
    // it names no group, or when the user already is a member. Otherwise it refreshes or creates a
    // group record, raises a signal and leaves a history record.
    const CXmlElement* e = Child(&event, L"invite");
    if (!e) return;
    CContactCollection* contacts = m_session->GetContactManager().GetContactList();
    if (!contacts) return;
    auto inviter = contacts->FindOrCreateContact(Attr(*e, L"inviter-uri"));
    if (!inviter || contacts->IsInBlackList(inviter)) return;
    // Only a stranger takes the nickname from the notice; a contact of another type keeps the name
    // already held.
    if (inviter->GetContactType() == CONTACT_TYPE_STRANGER)
        inviter->SetUserSetName(Attr(*e, L"inviter-nickname"));
    if (!HasAttr(*e, L"group-uri")) return;
    const std::wstring uri = Attr(*e, L"group-uri");
    // A record among the joined groups can stand for less than membership, for example one that
    // ApplyJoined added for a pending application. Such a record is refreshed in place. Failing
    // that, a repeated invitation reuses its invited entry, so the handle stays the same.
    auto group = FindGroupPtrByUri(uri);
    if (group && group->IsGroupMember()) return;
    if (!group) group = FindInvitedGroup(uri);
    if (!group) {
        // Kept apart from the joined groups until the user answers.
        group = std::make_shared<CPersonalGroup>();
        group->SetUri(uri);
        group->m_identity = PGROUP_IDENTITY_INVITED;
        group->m_handle = NextHandle();
        // New entries go to the back, so the front one is the oldest. Dropping it before the push
        // keeps the list from growing past kMaxInvitedGroups.
        if (m_invitedGroups.size() >= kMaxInvitedGroups)
            m_invitedGroups.erase(m_invitedGroups.begin());
        m_invitedGroups.push_back(group);
    }
    CPersonalGroup& g = *group;
    g.SetDisplayName(Attr(*e, L"group-name"));
    g.Category(Attr(*e, L"group-category"));
    g.m_introduce = Attr(*e, L"group-introduce");
    g.m_bulletin = Attr(*e, L"group-bulletin");
    // A missing or unreadable count keeps the value already held, whereas a missing valid type is
    // set back to 0.
    g.m_currentMemberCount = IntAttr(*e, L"group-current-member-count", g.m_currentMemberCount);
    g.m_memberLimit = IntAttr(*e, L"group-limit-member-count", g.m_memberLimit);
    g.m_approvedType = static_cast<std::int8_t>(IntAttr(*e, L"group-valid-type", 0));
    g.m_getPortraitHds = Attr(*e, L"group-get-portrait-hds");
    g.m_portraitCrc = 1;
    _QzIviteJoinPGroupArgs args;
    args.groupHandle = g.m_handle;
    args.inviterHandle = inviter->GetHandle();
    // The signal carries only the two handles, so the group's fields have to be filled in before
    // it is raised.
    m_facade->m_iviteJoinGroup(args);
    // "接收到(%s)邀请您加入(%s)组的请求"
    const std::wstring notice = L"\u63A5\u6536\u5230(" + inviter->GetDisplayName() +
                                L")\u9080\u8BF7\u60A8\u52A0\u5165(" + g.GetId() +
                                L")\u7EC4\u7684\u8BF7\u6C42";
    SaveInviteGroupHistory(notice, g);
}

// 2
void CPGroupManagerImpl::DoReceiveMemberExitedNotify(const CXmlElement& event) {
    // A member in the loaded list is taken out, counts included. One who is not there is still
    // reported, with member handle 0, and the counts stay as they are.
    const CXmlElement* e = Child(&event, L"group");
    if (!e) return;
    auto group = FindGroupPtrByUri(Attr(*e, L"uri"));
    if (!group) return;
    const std::wstring who = Attr(*e, L"exit-member-uri");
    if (auto m = group->FindGroupMemberPtrByUri(who)) {
        const int handle = m->m_memberHandle;
        TakeOut(*group, m);
        RaiseMemberModified(group->m_handle, handle, 2);
    } else {
        RaiseMemberModified(group->m_handle, 0, 2);
    }
    // The list version moves on in both cases, because the service's list has changed whether or
    // not the member was known here.
    group->m_memberListMajorVersion = Attr(*e, L"member-list-major-version");
}

// 3
void CPGroupManagerImpl::DoReceiveApproveResultNotify(const CXmlElement& event) {
    // The answer to the user's own application: "1" admits, any other value counts as a refusal.
    // An admitted user's group gets its info, conversation, subscription and presence requested; a
    // refused one stays in m_groups with the refused identity.
    const CXmlElement* e = Child(&event, L"authorize");
    if (!e) return;
    auto group = FindGroupPtrByUri(Attr(*e, L"group-uri"));
    if (!group) return;
    int result;
    if (Attr(*e, L"approve-result") == L"1") {
        group->m_identity = PGROUP_IDENTITY_MEMBER;
        group->SetVersion(L"");
        AsyncGetGroupInfo(Groups{group}, nullptr);
        AsyncStartGroupConversation(Groups{group});
        AsyncSubscribe(Groups{group}, false);
        AsyncSetPresence(Groups{group}, OwnGroupPresence(), nullptr);
        result = 1;
    } else {
        group->m_identity = PGROUP_IDENTITY_REFUSED;
        RaiseGroupChanged(group->m_handle, 32);
        result = 2;
    }
    // The args hold pointers into these two strings. They are named locals because pointers into
    // the temporaries from Attr would dangle before the signal is raised.
    const std::wstring nickname = Attr(*e, L"approver-nickname");
    const std::wstring note = Attr(*e, L"approve-note");
    _QzApproveResultArgs args;
    args.handle = group->m_handle;
    args.result = result;
    args.nickname = nickname.c_str();
    args.note = note.c_str();
    m_facade->m_replyResult(args);
}

// 4
void CPGroupManagerImpl::DoReceiveGroupDeletedNotify(const CXmlElement& event) {
    const CXmlElement* e = Child(&event, L"group");
    if (!e) return;
    // Four cases, tried in order: the echo of a deletion made by this client, a joined group, an
    // open invitation, and a group not held at all.
    const std::wstring uri = Attr(*e, L"uri");
    // AsyncDeletePersonalGroup puts the address here after its answer, when it raises its own
    // signal. Consuming the entry swallows one notice, so the client is not told twice, and a
    // later notice for the same address is handled normally.
    auto own = std::find(m_deletedGroups.begin(), m_deletedGroups.end(), uri);
    if (own != m_deletedGroups.end()) {
        m_deletedGroups.erase(own);
        return;
    }
    if (auto group = FindGroupPtrByUri(uri)) {
        // The removal comes last: the steps before it work on the group, and while the signal is
        // raised its handle still belongs to a listed group.
        AsyncUnsubscribe(Groups{group});
        CloseGroupConversation(group);
        RaiseGroupModified(group->m_handle, 2);
        RemoveJoinedGroup(group);
        return;
    }
    if (auto invited = FindInvitedGroup(uri)) {
        // The invitation can no longer be taken up.
        RaiseGroupModified(invited->m_handle, 2);
        RemoveInvitedGroup(invited);
        return;
    }
    // A record only for the signal, with a handle of its own.
    auto group = std::make_shared<CPersonalGroup>();
    group->SetUri(uri);
    group->SetDisplayName(Attr(*e, L"name"));
    group->m_handle = NextHandle();
    // Listed only for the duration of the signal, so that the handle can be resolved while it is
    // raised; the next lines take the record out again.
    m_groups.push_back(group);
    RaiseGroupModified(group->m_handle, 2);
    RemoveJoinedGroup(group);
}

// 5
void CPGroupManagerImpl::DoReceiveGroupMemberDeletedNotify(const CXmlElement& event) {
    // For the user's own removal the whole group goes, reported with kind 4; for another member
    // only the list entry goes, reported with kind 3.
    const CXmlElement* e = Child(&event, L"member");
    if (!e) return;
    const std::wstring who = Attr(*e, L"uri");
    // OwnUri() is empty when there is no current user. Without the first test an empty address in
    // the notice would then match and be taken for the user's own removal.
    const bool me = !who.empty() && who == OwnUri();
    auto group = FindGroupPtrByUri(Attr(*e, L"group-uri"));
    if (group) {
        group->m_memberListMajorVersion = Attr(*e, L"member-list-major-version");
        if (me) {
            RaiseGroupModified(group->m_handle, 4);
            AsyncUnsubscribe(Groups{group});
            CloseGroupConversation(group);
            RemoveJoinedGroup(group);
        } else if (auto m = group->FindGroupMemberPtrByUri(who)) {
            const int handle = m->m_memberHandle;
            TakeOut(*group, m);
            RaiseMemberModified(group->m_handle, handle, 3);
        }
        return;
    }
    // In a group not held here another member's removal means nothing, but the user's own is still
    // reported, through a temporary record that supplies the name and the handle.
    if (!me) return;
    group = std::make_shared<CPersonalGroup>();
    group->SetDisplayName(Attr(*e, L"group-name"));
    group->SetUri(Attr(*e, L"group-uri"));
    group->m_handle = NextHandle();
    m_groups.push_back(group);
    RaiseGroupModified(group->m_handle, 4);
    RemoveJoinedGroup(group);
}

// 6
void CPGroupManagerImpl::DoReceiveApplyJoinGroupNotify(const CXmlElement& event) {
    const CXmlElement* e = Child(&event, L"group");
    const CXmlElement* user = Child(e, L"user");
    if (!e || !user) return;
    auto group = FindGroupPtrByUri(Attr(*e, L"uri"));
    if (!group) return;
    // An applicant is usually not in the member list yet, so FindGroupMember makes a record for
    // the signal to point to. DoReceiveMemberJoinedNotify drops that record once the applicant is
    // a member.
    auto applicant = FindGroupMember(group->m_handle, Attr(*user, L"uri"));
    if (!applicant) return;
    applicant->m_nickName = Attr(*user, L"nickname");
    const std::wstring note = Attr(*user, L"note");
    _QzApplyJoinPGroupArgs args;
    args.groupHandle = group->m_handle;
    args.memberHandle = applicant->m_memberHandle;
    args.note = note.c_str();
    m_facade->m_applyJoinGroup(args);
}

// 7
void CPGroupManagerImpl::DoReceiveMemberJoinedNotify(const CXmlElement& event) {
    const CXmlElement* e = Child(&event, L"group");
    if (!e) return;
    const std::wstring who = Attr(*e, L"member-uri");
    const int identity = IntAttr(*e, L"identity", 0);
    // The user's own joining concerns the whole group and not one list entry, so it takes another
    // path. The empty test keeps an empty address from matching an empty OwnUri().
    if (!who.empty() && who == OwnUri())
        return DoReceiveMeJoinedNotify(Attr(*e, L"uri"), Attr(*e, L"name"),
                                       static_cast<std::int8_t>(identity));
    // Someone applying or refused is not a member, so the list and the count stay unchanged.
    if (identity == PGROUP_IDENTITY_APPLYING || identity == PGROUP_IDENTITY_REFUSED) return;
    auto group = FindGroupPtrByUri(Attr(*e, L"uri"));
    if (!group) return;
    auto old = group->FindGroupMemberPtrByUri(who);
    // A listed member with a nonzero identity makes this a repeated notice; returning here keeps
    // the count from rising twice. An entry whose identity is 0 goes on and is replaced below.
    if (old && old->m_identity != 0) return;
    auto member = std::make_shared<CPGroupMember>(group->m_handle);
    member->m_memberHandle = NextHandle();
    member->m_uri.Parse(who);
    member->m_orvNickName = Attr(*e, L"member-nickname");
    // A missing, unreadable, zero or negative identity is stored as 3: "abc" reads as 0 above and
    // ends as 3.
    member->m_identity = static_cast<std::int8_t>(identity > 0 ? identity : 3);
    // Carried over from the replaced entry, because the online count is not touched here and has
    // to go on agreeing with the flags.
    member->m_online = old && old->m_online;
    member->UpdateDisplayName();
    group->m_memberListMajorVersion = Attr(*e, L"member-list-major-version");
    group->m_members.push_back(member);
    ++group->m_currentMemberCount;
    if (old) group->RemoveMember(old);
    // The applicant's record from the application notice is replaced too.
    auto known = m_noticeMembers.find(group->m_handle);
    if (known != m_noticeMembers.end()) {
        auto& list = known->second;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const MemberPtr& m) { return m->m_uri.GetRaw() == who; }),
                   list.end());
    }
    // The handle belongs to the new record. One given out earlier for the same address, say in an
    // application signal, is not reused.
    RaiseMemberModified(group->m_handle, member->m_memberHandle, 1);
}

// 8
void CPGroupManagerImpl::DoReceiveMeJoinedNotify(const std::wstring& uri, const std::wstring& name,
                                                 std::int8_t identity) {
    // The record is sought among the joined groups, then among the invitations, and made new if
    // both fail. `remembered` keeps the identity a joined record had before, and `created` says
    // that the record has just entered m_groups.
    auto group = FindGroupPtrByUri(uri);
    int remembered = 0;
    bool created = false;
    if (group) {
        remembered = group->m_identity;
        group->m_identity = PGROUP_IDENTITY_MEMBER;
    } else {
        // An invitation the user accepted keeps the handle the client knows.
        group = FindInvitedGroup(uri);
        if (group) {
            RemoveInvitedGroup(group);
        } else {
            group = std::make_shared<CPersonalGroup>();
            group->SetUri(uri);
            group->SetDisplayName(name);
            group->m_handle = NextHandle();
        }
        group->m_identity = PGROUP_IDENTITY_MEMBER;
        m_groups.push_back(group);
        created = true;
    }
    group->SetVersion(L"");
    AsyncGetGroupPersonalInfo(Groups{group}, nullptr);
    AsyncGetGroupInfo(Groups{group}, nullptr);
    // The notice's identity decides what follows. A pending application raises m_ownApplication;
    // membership, which includes an unstated identity of 0, gets conversation, presence and
    // subscription; with another value only a record just listed is subscribed.
    if (identity == PGROUP_IDENTITY_APPLYING) {
        m_facade->m_ownApplication(group->m_handle);
        if (created) AsyncSubscribe(Groups{group}, false);
    } else if (identity == 0 || identity == PGROUP_IDENTITY_MANAGER ||
               identity == PGROUP_IDENTITY_MEMBER) {
        AsyncStartGroupConversation(Groups{group});
        // remembered is 0 for a record just made or taken over from an invitation, and kind 1
        // announces it. A group already held with a nonzero identity gets only the changed signal
        // below.
        if (remembered == 0) RaiseGroupModified(group->m_handle, 1);
        AsyncSetPresence(Groups{group}, OwnGroupPresence(), nullptr);
        RaiseGroupChanged(group->m_handle, 32);
        AsyncSubscribe(Groups{group}, false);
    } else if (created) {
        AsyncSubscribe(Groups{group}, false);
    }
}

// 9
void CPGroupManagerImpl::DoReceiveMemberDestroyedNotify(const CXmlElement& event) {
    const CXmlElement* e = Child(&event, L"group");
    if (!e) return;
    const std::wstring who = Attr(*e, L"member-uri");
    if (who == OwnUri()) return;
    auto group = FindGroupPtrByUri(Attr(*e, L"uri"));
    if (!group) return;
    const int reason = IntAttr(*e, L"reason", 0);
    auto member = group->FindGroupMemberPtrByUri(who);
    // Handle 0 stays for a member who is not in the loaded list; the signal is raised all the
    // same, with the times and the reason.
    int handle = 0;
    if (member) {
        handle = member->m_memberHandle;
        if (reason == 1 && member->m_online) --group->m_onlineMemberCount;
    }
    // Without a readable begin-time the signal carries a default-constructed time, while a missing
    // destroy-time keeps the one the group already has.
    qzsys::CPcTime begin;
    ParseTime(*e, L"begin-time", begin);
    ParseTime(*e, L"destroy-time", group->m_destroyTime);
    _QzMemberDestroyArgs args;
    args.groupHandle = group->m_handle;
    args.memberHandle = handle;
    args.beginTime = ToApi(begin);
    args.destroyTime = ToApi(group->m_destroyTime);
    args.reason = static_cast<std::uint8_t>(reason);
    m_facade->m_memberDestroyed(args);
}

// 10
void CPGroupManagerImpl::DoReceivePresenceChanged(const CXmlElement& event) {
    // One notice may cover several groups. For each, the group's own data is applied first and
    // then its member elements; the member changes are collected and raised in one signal per
    // group.
    for (const CXmlElement* e : ListFrom(&event, L"group")) {
        if (!HasAttr(*e, L"uri")) continue;
        auto group = FindGroupPtrByUri(Attr(*e, L"uri"));
        if (!group) continue;
        if (HasAttr(*e, L"group-attributes-version")) {
            // Only a version different from the held one is stored; a group without a server
            // version compares as empty.
            const std::wstring v = Attr(*e, L"group-attributes-version");
            if (v != (group->GetHasServerVersion() ? group->GetVersion() : L""))
                group->SetVersion(v);
        }
        LoadGroupInfoFromXmlNode(group, *e);
        // Without a loaded member list there is nothing to match the member elements against, so
        // the work on this group ends here.
        if (group->m_members.empty()) continue;
        std::vector<_QzPGroupMemberChangedStruct> changes;
        // Collected first, because their number decides how the members are looked up below.
        std::vector<const CXmlElement*> named;
        for (const CXmlNode* n = e->FirstChild(); n; n = n->NextSibling())
            if (n->Type() == qzsys::xml::NODE_ELEMENT && n->Value() == L"member" &&
                HasAttr(*n->ToElement(), L"uri"))
                named.push_back(n->ToElement());
        // A large group's presence names many members: look them up by address once,
        // not by walking the list for each.
        std::unordered_map<std::wstring, MemberPtr> byUri;
        // Eight or fewer named members are looked up one at a time; from nine on the index is
        // built. For ten names and a list of 500 that is one pass over the list instead of up to
        // ten.
        if (named.size() > 8)
            for (const auto& m : group->m_members) byUri.emplace(m->m_uri.GetRaw(), m);
        for (const CXmlElement* pm : named) {
            const CXmlElement& me = *pm;
            MemberPtr member;
            // The member list is not empty at this point, so an empty index can only mean that it
            // was not built.
            if (byUri.empty()) {
                member = group->FindGroupMemberPtrByUri(Attr(me, L"uri"));
            } else {
                auto found = byUri.find(Attr(me, L"uri"));
                if (found != byUri.end()) member = found->second;
            }
            if (!member) continue;
            // Read before loading and compared afterwards, so the online count moves only on a
            // real change. A member named twice as online adds one, not two.
            const bool was = member->m_online;
            LoadMemberInfoFromXmlNode(member, me);
            if (!was && member->m_online) ++group->m_onlineMemberCount;
            if (was && !member->m_online) --group->m_onlineMemberCount;
            changes.push_back({member->m_memberHandle, 8});
        }
        if (!changes.empty()) RaiseMembersChanged(changes);
    }
}

// 11
void CPGroupManagerImpl::DoReceiveMemberUriChanged(const CXmlElement& event) {
    const CXmlElement* e = Child(&event, L"group");
    if (!e) return;
    auto group = FindGroupPtrByUri(Attr(*e, L"uri"));
    if (!group) return;
    // Found by user id, since the address is the very thing that changes. The record stays the
    // same, so the client goes on using the same handle.
    auto member = group->FindGroupMemberPtrById(Attr(*e, L"user-id"));
    if (!member) return;
    member->m_uri = COrvUri(Attr(*e, L"new-uri"));
    // Kind 2: the member's contact information changed.
    RaiseMembersChanged({{member->m_memberHandle, 2}});
}

// 12
void CPGroupManagerImpl::DoReceiveMemberReliveNotify(const CXmlElement& event) {
    const std::wstring own = OwnUri();
    for (const CXmlElement* e : ListFrom(&event, L"group")) {
        const std::wstring who = Attr(*e, L"member-uri");
        auto group = FindGroupPtrByUri(Attr(*e, L"uri"));
        if (who == own || !group) continue;
        auto member = group->FindGroupMemberPtrByUri(who);
        int handle;
        int identity;
        if (member) {
            handle = member->m_memberHandle;
            // The identity held here wins; the notice's own is read only for a member outside the
            // loaded list.
            identity = member->m_identity;
        } else {
            handle = NextHandle();
            identity = IntAttr(*e, L"identity", 0);
        }
        // Only the owner's return sets the group's destroy time back to 1601-1-1; another member's
        // leaves it alone.
        if (identity == PGROUP_IDENTITY_OWNER)
            qzsys::CPcTime::FromString(L"1601-1-1", group->m_destroyTime);
        _QzPGroupMemberArgs args;
        args.groupHandle = group->m_handle;
        args.memberHandle = handle;
        m_facade->m_superManagerReLived(args);
    }
}

// 14
void CPGroupManagerImpl::DoReceiveMemberIdentifyChanged(const CXmlElement& event) {
    const std::wstring own = OwnUri();
    for (const CXmlElement* e : ListFrom(&event, L"group")) {
        auto group = FindGroupPtrByUri(Attr(*e, L"uri"));
        if (!group) continue;
        std::vector<_QzPGroupMemberChangedStruct> changes;
        for (const CXmlNode* n = e->FirstChild(); n; n = n->NextSibling()) {
            if (n->Type() != qzsys::xml::NODE_ELEMENT || n->Value() != L"member") continue;
            const CXmlElement& me = *n->ToElement();
            int identity = 0;
            // An element without an address, or with an identity that is not a number, is skipped,
            // so a bad value does not turn into identity 0.
            if (!HasAttr(me, L"uri") || !HasAttr(me, L"identity") ||
                !TryInt(Attr(me, L"identity"), identity))
                continue;
            const std::wstring uri = Attr(me, L"uri");
            // The user's own identity is kept on the group as well as on the member entry, so it
            // is updated even when the member list is not loaded.
            if (uri == own) group->m_identity = static_cast<std::int8_t>(identity);
            if (auto member = group->FindGroupMemberPtrByUri(uri)) {
                LoadMemberInfoFromXmlNode(member, me);
                changes.push_back({member->m_memberHandle, 1});
            }
        }
        if (!changes.empty()) RaiseMembersChanged(changes);
    }
}

// 16
void CPGroupManagerImpl::DoReceivePGSubscriptionNotify(const CXmlElement& event) {
    const CXmlElement* groups = Child(Child(Child(&event, L"results"), L"subscription"), L"groups");
    for (const CXmlElement* e : ListFrom(groups, L"group")) {
        auto group = FindGroupPtrByUri(Attr(*e, L"uri"));
        if (!group) continue;
        // Kept as text; an element without a status-code leaves the previous one in place.
        if (HasAttr(*e, L"status-code")) group->m_statusCode = Attr(*e, L"status-code");
    }
}

// 17
void CPGroupManagerImpl::DoReceiveGroupTopic(const CXmlElement& event) {
    // The limit belongs to the manager and not to one group. An absent or unreadable value keeps
    // the old one.
    int max = 0;
    if (HasAttr(event, L"max-count") && TryInt(Attr(event, L"max-count"), max))
        m_topicMaxCount = max;
    for (const CXmlElement* e : ListFrom(&event, L"group")) {
        auto group = FindGroupPtrByUri(Attr(*e, L"uri"));
        if (!group) continue;
        for (const CXmlNode* n = e->FirstChild(); n; n = n->NextSibling()) {
            if (n->Type() != qzsys::xml::NODE_ELEMENT) continue;
            const CXmlElement& topic = *n->ToElement();
            // Each child element is taken as one topic, whatever its tag. recommend-type 1 selects
            // m_recommendTopics, anything else m_newTopics. A deletion looks only in the map so
            // chosen, so its recommend-type has to fit the place where the topic is kept.
            const int del = IntAttr(topic, L"del", 0);
            const int recommend = IntAttr(topic, L"recommend-type", 0);
            UpdateGroupTopic(topic, group,
                             recommend == 1 ? group->m_recommendTopics : group->m_newTopics, del,
                             recommend);
            // Raised once per topic element: three topics in one group give three signals with the
            // same handle.
            m_facade->m_groupTopicChanged(group->m_handle);
        }
    }
}

// The id is the key in the map the caller chose. Deleting an unknown id has no effect; a known id
// keeps its topic object, whose fields are overwritten from the element.
void CPGroupManagerImpl::UpdateGroupTopic(const CXmlElement& e, const GroupPtr&,
                                          CPersonalGroup::TopicMap& map, int del,
                                          int recommendType) {
    const std::wstring id = Attr(e, L"id");
    if (del == 1) {
        map.erase(id);
        return;
    }
    // For a new id operator[] inserts a null pointer, which the next test replaces with a topic.
    auto& topic = map[id];
    if (!topic) {
        topic = std::make_shared<CPGroupTopic>();
        topic->SetTopicId(id);
    }
    topic->SetTitle(Attr(e, L"title"));
    topic->SetTopicUrl(Attr(e, L"url"));
    topic->SetUri(Attr(e, L"member-uri"));
    topic->SetTopicType(IntAttr(e, L"topic-type", 0));
    topic->SetRecommendType(recommendType);
    topic->SetCreateDate(Attr(e, L"create-date"));
}

// 19
void CPGroupManagerImpl::DoReceiveApproveInviteJoin(const CXmlElement& event) {
    const CXmlElement* e = Child(&event, L"group");
    if (!e) return;
    auto group = FindGroupPtrByUri(Attr(*e, L"uri"));
    if (!group) return;
    // The inviter is reported as a group member, the invited users as contacts, since they are not
    // in the group yet. Users who cannot be resolved are skipped, and with none left no signal is
    // raised.
    auto inviter = FindGroupMember(group->m_handle, Attr(*e, L"inviter-uri"));
    CContactCollection* contacts = m_session->GetContactManager().GetContactList();
    if (!inviter || !contacts) return;
    std::vector<std::int32_t> users;
    for (const CXmlNode* n = e->FirstChild(); n; n = n->NextSibling()) {
        if (n->Type() != qzsys::xml::NODE_ELEMENT || n->Value() != L"user") continue;
        auto contact = contacts->FindOrCreateContact(Attr(*n->ToElement(), L"uri"));
        if (!contact) continue;
        contact->SetNickName(Attr(*n->ToElement(), L"nickname"));
        users.push_back(contact->GetHandle());
    }
    if (users.empty()) return;
    const std::wstring remark = Attr(*e, L"inviter-remark");
    _QzApproveInviteJoinInput args;
    args.handle = group->m_handle;
    args.inviter = inviter->m_memberHandle;
    // Points into the vector, which must not change or go out of scope until the signal call has
    // returned.
    args.users = users.data();
    args.count = static_cast<std::uint32_t>(users.size());
    args.note = remark.c_str();
    m_facade->m_approveInviteJoin(args);
}

// 20
void CPGroupManagerImpl::DoReceiveApproveInviteJoinResult(const CXmlElement& event) {
    const CXmlElement* e = Child(&event, L"group");
    if (!e) return;
    auto group = FindGroupPtrByUri(Attr(*e, L"group-uri"));
    if (!group) return;
    const std::wstring note = Attr(*e, L"approve-note");
    _QzApproveInviteJoinResultArgs args;
    args.handle = group->m_handle;
    // Passed on as a number, 0 when missing or unreadable; the group record is not changed by this
    // notice.
    args.result = IntAttr(*e, L"approve-result", 0);
    args.note = note.c_str();
    m_facade->m_approveInviteJoinResult(args);
}

// 21
void CPGroupManagerImpl::DoReceiveInviteJoinResult(const CXmlElement& event) {
    const CXmlElement* e = Child(&event, L"group");
    if (!e) return;
    auto group = FindGroupPtrByUri(Attr(*e, L"group-uri"));
    if (!group) return;
    // An invitee who is not in the member list gets a record from FindGroupMember, so the signal
    // has a handle to carry.
    auto invitee = FindGroupMember(group->m_handle, Attr(*e, L"invitee-uri"));
    if (!invitee) return;
    invitee->m_nickName = Attr(*e, L"invitee-nickname");
    _QzInviteJoinResultArgs args;
    args.handle = group->m_handle;
    args.memberHandle = invitee->m_memberHandle;
    m_facade->m_inviteJoinResult(args);
}

}  // namespace qzbiz
