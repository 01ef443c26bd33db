// The manager's state and wiring: start-up, the routing of the service's
// notifications, the reactions to sign-in, own-user and contact changes, the
// replay of held-back messages, the finds, clearing, and the facade.
#include "qzbiz/pgroup/PGroupManager.h"

#include <algorithm>
#include <cwctype>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/BizTimerAdapter.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/message/SmsManager.h"
#include "qzbiz/pgroup/PGroupManagerImpl.h"
#include "qzprotocol/PelqEventHeader.h"
#include "qzsys/ClientLogger.h"

namespace qzbiz {

namespace pelq = qzprotocol::pelq;
using qzsys::ClientLogger;

// ---------------------------------------------------------------------------
// XML helpers

namespace pgroupxml {

std::wstring Attr(const CXmlElement& e, const wchar_t* name) {
    const wchar_t* v = e.Attribute(name);
    return v ? std::wstring(v) : std::wstring();
}

// Tells a missing attribute from one that is present but empty; Attr gives an empty string for
// both. The loaders ask this first, so an empty value can overwrite a field while a missing one
// leaves it.
bool HasAttr(const CXmlElement& e, const wchar_t* name) { return e.Attribute(name) != nullptr; }

// Accepts leading blanks and tabs, one sign, then digits, and ignores what follows the digits:
// `12abc` gives 12. Without a digit, as in `abc` or a lone minus, it returns false and `value`
// keeps what it held.
bool TryInt(const std::wstring& text, int& value) {
    size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
    if (i >= text.size() || text[i] < L'0' || text[i] > L'9') return false;
    long long n = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        n = n * 10 + (text[i] - L'0');
        // Holding n at 2147483648 keeps further digits from overflowing it, however long the text.
        // 99999999999 ends as 2147483647, and the same with a minus as -2147483648, which a hold
        // at 2147483647 would miss by one.
        if (n > 0x7fffffffLL) n = 0x80000000LL;  // saturate; the sign fixes the limit below
    }
    if (negative) n = -n;
    if (n > 0x7fffffffLL) n = 0x7fffffffLL;
    if (n < -0x80000000LL) n = -0x80000000LL;
    value = static_cast<int>(n);
    return true;
}

// Unreadable text and a real 0 look the same in the result. A caller that must tell them apart
// uses TryInt, as the group list does for the identity.
int ToInt(const std::wstring& text) {
    int v = 0;
    return TryInt(text, v) ? v : 0;
}

// Looks at direct children and returns the first match. A null parent gives null, so callers can
// nest the calls down a path and test just the last result.
const CXmlElement* Child(const CXmlNode* parent, const wchar_t* name) {
    if (!parent) return nullptr;
    for (const CXmlNode* n = parent->FirstChild(); n; n = n->NextSibling())
        if (n->Type() == qzsys::xml::NODE_ELEMENT && n->Value() == name) return n->ToElement();
    return nullptr;
}

// Only the first element is matched by name; after it every sibling element is taken, whatever it
// is called. From the siblings a, group, b, group, asking for `group` returns group, b, group. A
// caller with mixed siblings has to check the names itself.
std::vector<const CXmlElement*> ListFrom(const CXmlNode* parent, const wchar_t* name) {
    std::vector<const CXmlElement*> out;
    const CXmlElement* first = Child(parent, name);
    for (const CXmlNode* n = first; n; n = n->NextSibling())
        if (n->Type() == qzsys::xml::NODE_ELEMENT) out.push_back(n->ToElement());
    return out;
}

// Null has two meanings: an empty body, with `malformed` false, or a body that does not parse,
// with it true. A caller that passes no flag cannot tell them apart. A body that was parsed before
// is returned as it is.
std::shared_ptr<const qzsys::xml::CXmlDocument> XmlBodyOf(const pelq::CPelqMessage& m,
                                                          bool* malformed) {
    if (malformed) *malformed = false;
    if (m.GetXmlBody()) return m.GetXmlBody();
    if (m.GetBody().empty()) return nullptr;
    auto document = std::make_shared<qzsys::xml::CXmlDocument>();
    try {
        document->LoadXml(m.GetBody());
    } catch (const std::exception&) {
        if (malformed) *malformed = true;
        return nullptr;
    }
    return document;
}

}  // namespace pgroupxml

using namespace pgroupxml;

// ---------------------------------------------------------------------------
// Implementation core

CPGroupManagerImpl::CPGroupManagerImpl(int agentId, CSession* session, CPGroupManager* facade)
    : biz_manager_impl_base(agentId, session, facade),
      m_alive(std::make_shared<CPGroupManagerImpl*>(this)) {}

CPGroupManagerImpl::~CPGroupManagerImpl() = default;

void CPGroupManagerImpl::Initialize() {
    m_groupsEnabled =
        CFramework::Instance().GetGlobalConfigManager().ClientConstantAbility().TalvexGroups();
    // With groups switched off nothing is connected here: no notification, sign-in or contact
    // change reaches the manager through these signals, and the SMS manager gets no finder.
    if (!m_groupsEnabled) return;
    m_slots.clear();
    m_slots.emplace_back(m_session->GetSapManager().GetPackageSignal().connect(
        [this](const Downlink& package) { OnReceivePackage(package); }));
    m_slots.emplace_back(m_session->GetLoginManager().LogonStatusChanged().connect(
        [this](const _QzLogonStatusChangedArgs& args) { OnLoginStatusChanged(args); }));
    m_slots.emplace_back(m_session->GetUserManager().GetUserInfoChangedSignal().connect(
        [this](std::uint8_t mask) { OnUserInfoChanged(mask); }));
    m_slots.emplace_back(m_session->GetContactManager().m_contactsInfoChangedSignal.connect(
        [this](TContactsInfoChangedEventArgs& args) { OnContactInfoChanged(args); }));
    // The SMS manager sends group SMS to groups it finds here.
    m_session->GetSmsManager().SetPGroupFinder(
        [this](const std::wstring& uri) -> std::shared_ptr<CParticipant> {
            return FindGroupPtrByUri(uri);
        });
    // The signal lives in the facade, and through it a loaded member list leads back to
    // OnGroupMemberLoadStatusChanged, which delivers the messages held for that group.
    m_slots.emplace_back(m_facade->m_memberLoadReplay.connect(
        [this](_QzPGroupLoadStatusArgs& args) { OnGroupMemberLoadStatusChanged(args); }));
}

void CPGroupManagerImpl::Clear() {
    ClearGroupList();
    ClearGroupCategory();
    ClearCommendTopics();
    ClearCommendGroups();
    m_subscribeCallId = 0;
    m_subscribeCSeq = 1;
    m_renewalArmed = false;
    // The versions must go together with the lists. A group list version left behind would be sent
    // with the next request, and ParseGetGroupList would take an answer with the same version for
    // unchanged and leave the emptied list empty.
    m_categoryVersion.clear();
    m_topicListVersion.clear();
    m_groupListVersion.clear();
    m_groupLoadStatus = PGROUP_LIST_NOT_LOADED;
    m_topicMaxCount = 0;
    RemoveTimer(m_saveTimerId);
    RemoveTimer(m_thirdTimerId);
    RemoveTimer(m_renewalTimerId);
    // Messages held for groups that are gone could never be shown.
    m_heldMessages.clear();
}

void CPGroupManagerImpl::ClearGroupList() {
    // Other code may still hold pointers to these groups. Emptying their members and resetting the
    // status makes such a group look unloaded instead of current.
    for (const auto& g : m_groups) {
        g->m_members.clear();
        g->m_membersLoadStatus = PGROUP_MEMBERS_NOT_LOADED;
    }
    // The held messages stay, since they are kept by URI and a new list that replaces this one may
    // contain the group again. Clear drops them itself.
    m_groups.clear();
    m_invitedGroups.clear();
    m_noticeMembers.clear();
}

void CPGroupManagerImpl::OnReceivePackage(const Downlink& package) {
    if (!package.request) return;
    const auto& request = *package.request;
    if (request.Method() != L"BN") return;
    auto event = request.Event();
    if (!event) return;
    const std::wstring value = event->Value();
    if (value != L"PGGroup" && value != L"PGpresence") return;
    auto document = XmlBodyOf(request);
    if (!document) return;
    const CXmlElement* events = Child(document.get(), L"events");
    const CXmlElement* first = Child(events, L"event");
    if (!first || !HasAttr(*first, L"type")) return;
    // One event per notice; none is answered.
    OnNotification(*first);
}

void CPGroupManagerImpl::OnLoginStatusChanged(const _QzLogonStatusChangedArgs& args) {
    // Entering status 4 starts the group work, leaving it saves the groups, and a change between
    // two other statuses does nothing.
    if (args.newStatus == 4) {
        AsyncDoAfterLogin(nullptr);
    } else if (args.oldStatus == 4) {
        SavePGroupToLocal();
    }
}

std::shared_ptr<CUser> CPGroupManagerImpl::GetCurrentUser() const {
    return m_session->GetUserManager().GetCurrentUser();
}

int CPGroupManagerImpl::MainPresence() const {
    auto user = GetCurrentUser();
    return user ? user->GetPresence().GetMainPresence() : 0;
}

bool CPGroupManagerImpl::HasLogon() const { return m_session->GetSapManager().IsSignedIn(); }

void CPGroupManagerImpl::OnUserInfoChanged(std::uint8_t mask) {
    // Bit 8 leads to a presence request, and bits 2 and 8 both refresh the user's own member
    // records. A mask of 2 just refreshes, 10 does both, and 4 ends here.
    if (!(mask & 2) && !(mask & 8)) return;
    const int presence = MainPresence();
    // Without groups there is nobody to tell (the sign-in's own presence change
    // comes before the group list).
    if ((mask & 8) && !m_groups.empty())
        AsyncSetPresence(m_groups, presence > 1 ? L"400" : L"0", nullptr);
    auto user = GetCurrentUser();
    if (!user) return;
    const std::wstring& own = user->GetUri()->GetRaw();
    // The user's record in every group follows: one stale group would show
    // the old nickname or presence there.
    std::vector<_QzPGroupMemberChangedStruct> changes;
    for (const auto& g : m_groups) {
        if (g->m_members.empty()) continue;
        if (auto m = g->FindGroupMemberPtrByUri(own)) {
            m->m_contactNickName = user->GetNickName();
            m->m_online = presence > 1;
            m->UpdateDisplayName();
            // Added without asking whether the display name changed, since m_online may have
            // changed while the name did not.
            changes.push_back({m->m_memberHandle, 2});
        }
    }
    if (!changes.empty()) RaiseMembersChanged(changes);
}

// Bit 8 of a change copies the contact's local name, bit 2 the nickname. A contact can be a member
// of several groups, so the search goes on after a match: found in two groups, one change can
// yield two entries.
void CPGroupManagerImpl::OnContactInfoChanged(const TContactsInfoChangedEventArgs& args) {
    std::vector<_QzPGroupMemberChangedStruct> changes;
    for (const auto& change : args.m_changes) {
        if (!change || !change->m_contact) continue;
        const bool local = change->m_mask & 8;
        const bool nick = change->m_mask & 2;
        if (!local && !nick) continue;
        const auto& contact = change->m_contact;
        const std::wstring& uri = contact->GetUri()->GetRaw();
        for (const auto& g : m_groups) {
            if (g->m_members.empty()) continue;
            for (const auto& m : g->m_members) {
                if (m->m_uri.GetRaw() != uri) continue;
                if (local) m->m_localName = contact->GetUserSetName();
                if (nick) m->m_contactNickName = contact->GetNickName();
                if (m->UpdateDisplayName()) changes.push_back({m->m_memberHandle, 2});
            }
        }
    }
    // Raised once after the loops, so listeners get the changes in one event, and none when
    // nothing changed. A raise inside the loops would let listeners run while m_groups is being
    // walked.
    if (!changes.empty()) RaiseMembersChanged(changes);
}

void CPGroupManagerImpl::OnGroupMemberLoadStatusChanged(_QzPGroupLoadStatusArgs& args) {
    auto group = FindGroupPtrByHandle(args.handle);
    if (!group || args.status != PGROUP_MEMBERS_LOADED || m_heldMessages.empty()) return;
    auto it = m_heldMessages.find(group->GetUri()->GetRaw());
    if (it == m_heldMessages.end()) return;
    // Taken out first: a re-delivered message may be held again, and a slot
    // may load another list while these run.
    std::deque<Downlink> held;
    // The swap leaves an empty queue under the same key, ready for messages that are held again. A
    // later load that finds it still empty delivers nothing.
    held.swap(it->second);
    for (const auto& package : held) DoReceiveMessage(package, true);
}

int CPGroupManagerImpl::GetOwnPGroupCount() const {
    return static_cast<int>(std::count_if(m_groups.begin(), m_groups.end(), [](const GroupPtr& g) {
        return g->GetIdentity() == PGROUP_IDENTITY_OWNER;
    }));
}

// Derived by subtraction, so the two counts together give the size of m_groups: of 5 groups with 2
// owned, 3 are joined.
int CPGroupManagerImpl::GetJoinedPGroupCount() const {
    return static_cast<int>(m_groups.size()) - GetOwnPGroupCount();
}

CPGroupManagerImpl::GroupPtr CPGroupManagerImpl::FindGroupPtrById(const std::wstring& id) const {
    for (const auto& g : m_groups)
        if (g->GetId() == id) return g;
    return nullptr;
}

// Compares the raw text exactly and searches m_groups alone; invited groups are not found. The
// parsers rely on the null result to pass over groups the user is not in.
CPGroupManagerImpl::GroupPtr CPGroupManagerImpl::FindGroupPtrByUri(const std::wstring& uri) const {
    for (const auto& g : m_groups)
        if (g->GetUri()->GetRaw() == uri) return g;
    return nullptr;
}

// `group` is written on success only, so a caller's earlier pointer survives a failed search.
bool CPGroupManagerImpl::FindGroupByUri(const std::wstring& uri, GroupPtr& group) const {
    auto found = FindGroupPtrByUri(uri);
    if (!found) return false;
    group = found;
    return true;
}

CPGroupManagerImpl::GroupPtr CPGroupManagerImpl::FindGroupPtrByHandle(int handle) const {
    for (const auto& g : m_groups)
        if (g->m_handle == handle) return g;
    return nullptr;
}

CPGroupManagerImpl::MemberPtr CPGroupManagerImpl::FindGroupMember(int memberHandle) const {
    // 0 stands for no handle. Without this test a member that has not been given one might match.
    if (memberHandle == 0) return nullptr;
    for (const auto& g : m_groups)
        if (auto m = g->FindMemberPtrByHandle(memberHandle)) return m;
    // Members known just from notices are kept apart from the loaded lists and come second, so a
    // loaded record wins for the same handle.
    for (const auto& [group, members] : m_noticeMembers)
        for (const auto& m : members)
            if (m->m_memberHandle == memberHandle) return m;
    return nullptr;
}

CBizTimerAdapter& CPGroupManagerImpl::Timers() {
    return m_timers ? *m_timers : m_session->GetTimerAdapter();
}

std::uint32_t CPGroupManagerImpl::QueueTimer(std::function<void()> f, int seconds, bool repeat) {
    // The queued functions capture the manager's raw pointer, and the ids of some are not kept.
    // The weak pointer lets a timer that fires after the manager is destroyed find it expired and
    // do nothing. A shared pointer in its place would keep it from expiring.
    std::weak_ptr<CPGroupManagerImpl*> alive = m_alive;
    return Timers().QueueTimerFunc(
        [alive, f = std::move(f)] {
            if (!alive.expired()) f();
        },
        std::chrono::seconds(seconds), repeat);
}

// Resets the caller's id, so a second removal does nothing and the field cannot stop another timer
// that gets the same number later.
void CPGroupManagerImpl::RemoveTimer(std::uint32_t& id) {
    if (id != 0) Timers().RemoveTimerFunc(id);
    id = 0;
}

void CPGroupManagerImpl::RaiseMembersChanged(
    const std::vector<_QzPGroupMemberChangedStruct>& changes) {
    _QzPGroupMemberChangedArgs args;
    // The args point into the caller's vector and are valid during this call. A listener that
    // needs the changes later has to copy them.
    args.items = changes.data();
    args.count = static_cast<unsigned>(changes.size());
    m_facade->m_membersInfoChanged(args);
}

void CPGroupManagerImpl::RaiseGroupChanged(int handle, unsigned kind) {
    _QzPGroupChangedArgs args;
    args.handle = handle;
    args.kind = kind;
    m_facade->m_groupInfoChanged(args);
}

// Handle 0 speaks of the group list as a whole, while member list events carry the handle of their
// group. Which set of status values applies depends on which of the two is meant.
void CPGroupManagerImpl::RaiseLoadStatus(int handle, unsigned status) {
    _QzPGroupLoadStatusArgs args;
    args.handle = handle;
    args.status = status;
    m_facade->m_loadStatusChanged(args);
}

pelq::PelqRequestPtr CPGroupManagerImpl::MakeServiceRequest(const wchar_t* event) {
    auto request = m_session->GetSapManager().CreatePelqRequest(L"S");
    if (request) request->AddHeader(std::make_shared<pelq::CPelqEventHeader>(std::wstring(event)));
    return request;
}

void CPGroupManagerImpl::Send(pelq::PelqRequestPtr request, const std::wstring& body,
                              std::function<void(const Uplink&)> handler) {
    m_session->GetSapManager().SendRequest(std::move(request), body, m_alive, std::move(handler));
}

// Judges the transport and the status, not the body. A time-out gives detail 2, a package without
// a response detail 1, a 404 detail 404, and a 200 plain 0. A caller that then finds the body
// unreadable replaces the 0 itself.
int CPGroupManagerImpl::OutcomeCode(const Uplink& package, int operation) {
    if (package.type == pelq::eUplinkTimeOut || package.type == pelq::eUplinkFailed)
        return CAsyncResult::ComposeStatusCode(operation, ASYNC_KIND_PELQ, 2);
    if (package.type != pelq::eUplinkReceive || !package.response)
        return CAsyncResult::ComposeStatusCode(operation, ASYNC_KIND_PELQ, 1);
    const int status = package.response->StatusCode();
    return status == 200 ? 0 : CAsyncResult::ComposeStatusCode(operation, ASYNC_KIND_PELQ, status);
}

// Takes the code apart by its decimal digits: 50012404 becomes 5001, 2 and 404. This holds as long
// as the middle part is one digit and the detail stays below 1000. A missing callback is allowed.
void CPGroupManagerImpl::Complete(const AsyncCallback& callback, int code) {
    if (!callback) return;
    CAsyncResult result;
    if (code == 0)
        result.SetOk();
    else
        result.SetStatusCode(code / 10000, (code / 1000) % 10, code % 1000);
    callback(result);
}

void CPGroupManagerImpl::LogFailure(const std::wstring& subCategory, const Uplink& package) {
    if (package.type == pelq::eUplinkTimeOut || package.type == pelq::eUplinkFailed)
        ClientLogger::BizError(subCategory, L"\u901A\u4FE1\u8D85\u65F6\u6216\u5931\u8D25", L"");
    else if (package.type != pelq::eUplinkReceive)
        ClientLogger::BizError(subCategory, L"\u672A\u77E5\u9519\u8BEF", L"");
}

// ---------------------------------------------------------------------------
// Facade

CPGroupManager::CPGroupManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CPGroupManager::~CPGroupManager() = default;

void CPGroupManager::Initialize() { GetImpl()->Initialize(); }
void CPGroupManager::Clear() { GetImpl()->Clear(); }
bool CPGroupManager::IsGroupsEnabled() const { return GetImpl()->m_groupsEnabled; }
void CPGroupManager::DoBeforeLogout() { GetImpl()->AsyncDoBeforeLogout(); }

void CPGroupManager::DoReceiveMessage(const qzprotocol::pelq::TDownlinkPelqPackage& package) {
    // Messages come in through this call and not through the connections made in Initialize, so
    // the switch has to be tested here as well.
    if (!GetImpl()->m_groupsEnabled) return;
    GetImpl()->DoReceiveMessage(package);
}

void CPGroupManager::OnGroupMessageAccepted(const std::wstring& groupUri, const CMessage& message) {
    // A message for a group that is not joined is not saved.
    if (auto group = GetImpl()->FindGroupPtrByUri(groupUri))
        GetImpl()->SaveGroupHistory(*group, message);
}

// A reference to the live list, not a snapshot: Clear empties it, and a new list from the service
// replaces its content. Copy it before a loop that may lead to such a change.
const std::vector<CPGroupManager::GroupPtr>& CPGroupManager::GetGroupList() const {
    return GetImpl()->m_groups;
}
const std::vector<CPGroupManager::CategoryPtr>& CPGroupManager::GetCategorys() const {
    return GetImpl()->m_categories;
}
const std::vector<CPGroupManager::TopicPtr>& CPGroupManager::GetRecommendTopicList() const {
    return GetImpl()->m_recommendTopics;
}
const std::vector<CPGroupManager::GroupPtr>& CPGroupManager::GetRecommendGroupList() const {
    return GetImpl()->m_recommendGroups;
}

namespace {
// Returned by reference when the group is null, so they must outlive the calls; a local empty
// container would be gone on return.
const std::vector<CPGroupManager::MemberPtr> kNoMembers;
const CPersonalGroup::TopicMap kNoTopics;
}  // namespace

const std::vector<CPGroupManager::MemberPtr>& CPGroupManager::GetGroupMemberList(
    const GroupPtr& group) const {
    return group ? group->m_members : kNoMembers;
}
const CPersonalGroup::TopicMap& CPGroupManager::GetPGroupRecommendTopicList(
    const GroupPtr& group) const {
    return group ? group->m_recommendTopics : kNoTopics;
}
const CPersonalGroup::TopicMap& CPGroupManager::GetPGroupNewTopicList(const GroupPtr& group) const {
    return group ? group->m_newTopics : kNoTopics;
}
int CPGroupManager::GroupLoadStatus() const { return GetImpl()->m_groupLoadStatus; }

// Finds invited groups as well, which the search by URI further down does not. Joined groups come
// first.
CPGroupManager::GroupPtr CPGroupManager::FindPGroup(int handle) const {
    if (auto g = GetImpl()->FindGroupPtrByHandle(handle)) return g;
    for (const auto& g : GetImpl()->m_invitedGroups)
        if (g->m_handle == handle) return g;
    return nullptr;
}
const std::vector<CPGroupManager::GroupPtr>& CPGroupManager::GetInvitedGroups() const {
    return GetImpl()->m_invitedGroups;
}

void CPGroupManager::AsyncSearchGroup(int groupNumber, SearchCallback callback) {
    GetImpl()->AsyncSearchGroup(groupNumber, std::move(callback));
}
void CPGroupManager::AsyncSearchGroup(const _QzSearchPGroupInput& input, SearchCallback callback) {
    GetImpl()->AsyncSearchGroup(input, std::move(callback));
}
void CPGroupManager::AsyncCreatePersonalGroup(const _QzCreatePGroupInput& input,
                                              CreateCallback callback) {
    GetImpl()->AsyncCreatePersonalGroup(input, std::move(callback));
}
void CPGroupManager::AsyncApplyJoinGroup(const std::wstring& groupUri,
                                         const std::wstring& groupName,
                                         const std::wstring& description, AsyncCallback callback) {
    GetImpl()->AsyncApplyJoinGroup(groupUri, groupName, description, std::move(callback));
}
void CPGroupManager::AsyncUndoApply(const GroupPtr& group, AsyncCallback callback) {
    GetImpl()->AsyncUndoApply(group, std::move(callback));
}
void CPGroupManager::AsyncHandleGroupInvite(const std::wstring& groupUri, bool accept,
                                            AsyncCallback callback) {
    GetImpl()->AsyncHandleGroupInvite(groupUri, accept, std::move(callback));
}
void CPGroupManager::AsyncExitGroup(const GroupPtr& group, AsyncCallback callback) {
    GetImpl()->AsyncExitGroup(group, std::move(callback));
}
void CPGroupManager::AsyncUpdateGroupInfo(const CPersonalGroup& wanted, AsyncCallback callback) {
    GetImpl()->AsyncUpdateGroupInfo(wanted, std::move(callback));
}
void CPGroupManager::AsyncUpdatePersonalInfo(const CPersonalGroup& wanted, AsyncCallback callback) {
    GetImpl()->AsyncUpdatePersonalInfo(wanted, std::move(callback));
}
void CPGroupManager::AsyncSetMemberPermission(const MemberPtr& member,
                                              const std::wstring& permission,
                                              AsyncCallback callback) {
    GetImpl()->AsyncSetMemberPermission(member, permission, std::move(callback));
}
void CPGroupManager::AsyncHandleGroupJoin(const std::wstring& groupUri,
                                          const std::wstring& applicantUri,
                                          const std::wstring& decision, AsyncCallback callback) {
    GetImpl()->AsyncHandleGroupJoin(groupUri, applicantUri, decision, std::move(callback));
}
void CPGroupManager::AsyncDeleteGroupMember(const MemberPtr& member, AsyncCallback callback) {
    GetImpl()->AsyncDeleteGroupMember(member, std::move(callback));
}
void CPGroupManager::AsyncDeletePersonalGroup(const GroupPtr& group, AsyncCallback callback) {
    GetImpl()->AsyncDeletePersonalGroup(group, std::move(callback));
}
void CPGroupManager::AsyncApproveInviteJoin(const _QzApproveInviteJoinInput& input,
                                            AsyncCallback callback) {
    GetImpl()->AsyncApproveInviteJoin(input, std::move(callback));
}
void CPGroupManager::AsyncUpgradeGroup(const GroupPtr& group, AsyncCallback callback) {
    GetImpl()->AsyncUpgradeGroup(group, std::move(callback));
}
void CPGroupManager::AsyncInviteFriends(const std::vector<std::shared_ptr<CContact>>& contacts,
                                        const GroupPtr& group, const std::wstring& remark,
                                        AsyncCallback callback) {
    GetImpl()->AsyncInviteFriends(contacts, group, remark, std::move(callback));
}
CPGroupManager::GroupPtr CPGroupManager::FindPGroup(const std::wstring& uri) const {
    return GetImpl()->FindGroupPtrByUri(uri);
}
CPGroupManager::MemberPtr CPGroupManager::FindPGroupMember(int memberHandle) const {
    return GetImpl()->FindGroupMember(memberHandle);
}
CPGroupManager::MemberPtr CPGroupManager::FindPGroupMember(int groupHandle,
                                                           const std::wstring& uri) const {
    auto group = GetImpl()->FindGroupPtrByHandle(groupHandle);
    // The group has to be joined, even for members known from notices. The loaded list is asked
    // first, then the notice members stored under the group's handle.
    if (!group) return nullptr;
    if (auto m = group->FindGroupMemberPtrByUri(uri)) return m;
    auto known = GetImpl()->m_noticeMembers.find(groupHandle);
    if (known != GetImpl()->m_noticeMembers.end())
        for (const auto& m : known->second)
            if (m->m_uri.GetRaw() == uri) return m;
    return nullptr;
}

void CPGroupManager::SetGroupMemberBlock(const MemberPtr& member) {
    GetImpl()->SetGroupMemberBlock(member);
}
bool CPGroupManager::GetGroupMemberList(const GroupPtr& group, AsyncCallback callback) {
    return GetImpl()->GetGroupMemberList(group, std::move(callback));
}
void CPGroupManager::OpenGroup(const GroupPtr& group) {
    // No callback is passed, so the caller is not told here when the loading ends. The overload
    // for several groups does the same, with one call for each.
    GetImpl()->AsyncGetGroupMemberList(group, nullptr);
}
void CPGroupManager::OpenGroup(const std::vector<GroupPtr>& groups) {
    for (const auto& g : groups) GetImpl()->AsyncGetGroupMemberList(g, nullptr);
}
void CPGroupManager::AsyncSendGroupMessage(const _QzPGroupMessageInput& input) {
    GetImpl()->AsyncSendGroupMessage(input);
}
void CPGroupManager::AsyncGetGroupPersonalInfo(const std::vector<GroupPtr>& groups,
                                               AsyncCallback callback) {
    // Forwarded, so that the completion runs once like every other.
    GetImpl()->AsyncGetGroupPersonalInfo(groups, std::move(callback));
}
// The pointer is kept as it is, so the adapter has to outlive its use here; null goes back to the
// session's. Set it before a timer is queued: ids are removed through the adapter in force at that
// moment, and an id from another adapter would not fit.
void CPGroupManager::SetTimerAdapter(CBizTimerAdapter* timers) { GetImpl()->m_timers = timers; }

}  // namespace qzbiz
