// Member lists: the member file that keeps them between sign-ins, the
// member-list request and its answer, the parser both share, and blocking.
#include <set>
#include <unordered_map>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/pgroup/PGroupManagerImpl.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/XmlTextWriter.h"

namespace qzbiz {

namespace pelq = qzprotocol::pelq;
using namespace pgroupxml;
using qzsys::ClientLogger;
using qzsys::xml::CXmlTextWriter;

namespace {

// The attributes copied over when a group's entry is carried from the old file. They have to match
// the names SavePGroupMemberLocalFile writes from memory: an attribute added there but not here is
// lost at the next save in which that group has no members loaded.
const wchar_t* const kGroupAttributes[] = {L"uri", L"status-code", L"member-list-major-version",
                                           L"member-list-minor-version", L"name"};
// The same rule for members: these names have to match the ones WriteMember writes, or a
// carried-over member comes out with fewer attributes than a freshly written one.
const wchar_t* const kMemberAttributes[] = {L"uri",       L"user-id",  L"nickname", L"orvnickname",
                                            L"isblocked", L"identity", L"t6svcid"};

// The member's file record. Identities and service ids are written as they
// are, so that an applicant (0) or an unusual service number reads back as
// itself instead of as an ordinary member.
void WriteMember(CXmlTextWriter& w, const CPGroupMember& m) {
    // The online state is not part of the record, so a list read back from the file says nothing
    // about who is online.
    w.WriteStartElement(L"member");
    w.WriteAttributeString(L"uri", m.m_uri.GetRaw());
    w.WriteAttributeString(L"user-id", m.m_userId);
    w.WriteAttributeString(L"nickname", m.m_nickName);
    w.WriteAttributeString(L"orvnickname", m.m_orvNickName);
    w.WriteAttributeString(L"isblocked", m.m_blocked ? L"1" : L"0");
    w.WriteAttributeString(L"identity", std::to_wstring(static_cast<int>(m.m_identity)));
    w.WriteAttributeString(L"t6svcid", std::to_wstring(m.m_serviceId));
    w.WriteEndElement();
}

}  // namespace

// The key under which the member file is stored. Saving and loading both go through it, so a list
// written under one account's internal id is looked up under that same id.
std::wstring CPGroupManagerImpl::MemberFileUserId() const {
    return m_session->GetLoginManager().GetLoginAccount().m_internalId;
}

void CPGroupManagerImpl::SavePGroupToLocal() {
    if (!m_groups.empty()) SavePGroupMemberLocalFile();
}

// Rewrites the whole file from the joined groups, so an entry for a group no longer in m_groups
// drops out. A group with members in memory is written from memory, any other from its old entry.
// With A loaded and B not yet loaded, for example, A's record is new and B's is copied, so B's
// list survives a session in which it was never opened.
void CPGroupManagerImpl::SavePGroupMemberLocalFile() {
    if (m_groups.empty()) return;
    const std::wstring userId = MemberFileUserId();
    const std::wstring oldText = persistence::load_persistence_user_data(
        persistence::persistence_user_pg_member_info, userId);
    // Declared outside the try block because oldRoot points into this document and is read
    // throughout the loop below.
    qzsys::xml::CXmlDocument oldDocument;
    const CXmlElement* oldRoot = nullptr;
    if (!oldText.empty()) {
        try {
            oldDocument.LoadXml(oldText);
            oldRoot = Child(&oldDocument, L"groups-memberlists");
        } catch (const std::exception&) {
            // A broken old file only loses the lists that are not in memory.
            ClientLogger::BizError(L"Biz.PersonalGroup.SaveMemberFile",
                                   L"old member file unreadable", L"");
            oldRoot = nullptr;
        }
    }
    std::wstring text;
    CXmlTextWriter w(&text);
    // Set once at least one group is written from memory; it decides at the end whether there is
    // anything new to store.
    bool fromMemory = false;
    w.WriteStartElement(L"groups-memberlists");
    for (const auto& g : m_groups) {
        w.WriteStartElement(L"group");
        // An empty list is taken as "not loaded", not as "no members", and so falls back to the
        // old entry.
        if (!g->m_members.empty()) {
            w.WriteAttributeString(L"uri", g->GetUri()->GetRaw());
            w.WriteAttributeString(L"status-code", g->m_statusCode);
            w.WriteAttributeString(L"member-list-major-version", g->m_memberListMajorVersion);
            w.WriteAttributeString(L"member-list-minor-version", g->m_memberListMinorVersion);
            w.WriteAttributeString(L"name", g->GetDisplayName());
            for (const auto& m : g->m_members) WriteMember(w, *m);
            fromMemory = true;
        } else if (oldRoot) {
            // Only the first old entry of the group is copied: two would give
            // the element repeated attributes.
            for (const CXmlElement* old : ListFrom(oldRoot, L"group")) {
                // ListFrom also returns later siblings with other names, so the element name is
                // tested here as well as the address.
                if (old->Value() != L"group" || Attr(*old, L"uri") != g->GetUri()->GetRaw())
                    continue;
                // The version numbers travel with the members they describe. GetGroupMemberList
                // later offers them to the service as the state of the list, so one must not be
                // copied without the other.
                for (const wchar_t* a : kGroupAttributes) w.WriteAttributeString(a, Attr(*old, a));
                for (const CXmlElement* m : ListFrom(old, L"member")) {
                    if (m->Value() != L"member") continue;
                    w.WriteStartElement(L"member");
                    for (const wchar_t* a : kMemberAttributes)
                        w.WriteAttributeString(a, Attr(*m, a));
                    w.WriteEndElement();
                }
                break;
            }
        }
        w.WriteEndElement();
    }
    w.WriteEndElement();
    // With no list in memory the new text could hold nothing beyond the old entries, so the stored
    // file is left untouched.
    if (!fromMemory) return;
    persistence::save_persistence_user_data(persistence::persistence_user_pg_member_info, text,
                                            userId);
}

// Works in two steps: the stored list is applied first, then the service is asked. The order
// matters, because applying the file sets the group's list versions, which the request then
// carries. The callback reports the service's outcome, not the file's; the result is true on every
// path, and a null group is reported through the callback with code 1.
bool CPGroupManagerImpl::GetGroupMemberList(const GroupPtr& group, AsyncCallback callback) {
    if (!group) {
        Complete(callback, CAsyncResult::ComposeStatusCode(5016, ASYNC_KIND_PELQ, 1));
        return true;
    }
    const std::wstring text = persistence::load_persistence_user_data(
        persistence::persistence_user_pg_member_info, MemberFileUserId());
    if (!text.empty()) {
        try {
            qzsys::xml::CXmlDocument document;
            document.LoadXml(text);
            const CXmlElement* root = Child(&document, L"groups-memberlists");
            for (const CXmlElement* e : ListFrom(root, L"group")) {
                if (e->Value() == L"group" && Attr(*e, L"uri") == group->GetUri()->GetRaw()) {
                    // With fromFile set, the parser applies the list without subscribing; the
                    // request sent below brings an answer that does so.
                    ParseGetGroupMember(*e, true);
                    break;
                }
            }
        } catch (const std::exception&) {
            // The service's answer still brings the list.
            ClientLogger::BizError(L"Biz.PersonalGroup.GetMemberList", L"member file unreadable",
                                   L"");
        }
    }
    AsyncGetGroupMemberList(group, std::move(callback));
    return true;
}

// Asks the service for the list and leaves the outcome to AsyncGetGroupMemberListCallback. A null
// group returns here without calling back; GetGroupMemberList has already reported that case
// before it gets this far.
void CPGroupManagerImpl::AsyncGetGroupMemberList(const GroupPtr& group, AsyncCallback callback) {
    if (!group) return;
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"groups");
    w.WriteAttributeString(L"attributes",
                           L"member-uri;member-nickname;member-orvnickname;member-identity;"
                           L"member-t6svcid");
    w.WriteStartElement(L"group");
    w.WriteAttributeString(L"uri", group->GetUri()->GetRaw());
    // A version is sent only when one is known, from the file or an earlier answer. An answer that
    // repeats both versions makes ParseGetGroupMember keep the list it has.
    if (!group->m_memberListMajorVersion.empty())
        w.WriteAttributeString(L"member-list-major-version", group->m_memberListMajorVersion);
    if (!group->m_memberListMinorVersion.empty())
        w.WriteAttributeString(L"member-list-minor-version", group->m_memberListMinorVersion);
    w.WriteEndElement();
    w.WriteEndElement();
    w.WriteEndElement();
    // The handler holds its own reference to the group, so the object outlives a removal from
    // m_groups while the request is under way. The parser then no longer finds it, and the answer
    // counts as a failure.
    Send(MakeServiceRequest(L"PGGetGroupMembers"), body, [this, group, callback](const Uplink& p) {
        AsyncGetGroupMemberListCallback(p, group, callback);
    });
}

// Turns the outcome into a code, where 0 means that the list of the requested group was applied.
// Every other code marks the group as failed before the callback runs. The loaded notice for a
// success comes from ParseGetGroupMember, not from here.
void CPGroupManagerImpl::AsyncGetGroupMemberListCallback(const Uplink& package,
                                                         const GroupPtr& group,
                                                         const AsyncCallback& callback) {
    int code = OutcomeCode(package, 5016);
    LogFailure(L"Biz.PersonalGroup.GetMemberList", package);
    if (package.type == pelq::eUplinkReceive && package.response &&
        package.response->StatusCode() == 200) {
        // A status of 200 alone is not a success: this code stands when the body is empty or has
        // no group element, and only a matching group below replaces it with 0.
        code = CAsyncResult::ComposeStatusCode(5016, ASYNC_KIND_PELQ, 200);
        bool malformed = false;
        // The document is null for an empty body as well as a malformed one, and only the flag
        // tells them apart. For an empty body the nested Child calls start from a null parent.
        auto document = XmlBodyOf(*package.response, &malformed);
        if (malformed) {
            code = CAsyncResult::ComposeStatusCode(5016, ASYNC_KIND_PELQ, 1);
            ClientLogger::BizError(L"Biz.PersonalGroup.GetMemberList", L"\u7CFB\u7EDF\u9519\u8BEF",
                                   L"");
        } else if (const CXmlElement* e =
                       Child(Child(Child(document.get(), L"results"), L"groups"), L"group")) {
            GroupPtr parsed = ParseGetGroupMember(*e, false);
            if (parsed == group) {
                code = 0;
            } else {
                // The answer named another group (applied to it above, when
                // joined): the list asked for is still unknown, and the caller
                // hears so rather than nothing.
                code = CAsyncResult::ComposeStatusCode(5016, ASYNC_KIND_PELQ, 1);
            }
        }
    }
    if (code != 0) {
        // FAILED is distinct from NOT_LOADED: DoReceiveMessage requests a list only in the latter
        // state, so after a failure it keeps holding messages back without sending a request for
        // each one.
        group->m_membersLoadStatus = PGROUP_MEMBERS_FAILED;
        RaiseLoadStatus(group->m_handle, PGROUP_MEMBERS_FAILED);
        ClientLogger::BizError(L"Biz.PersonalGroup.GetMemberList.m_LoadStatus=failed",
                               L"\u83B7\u53D6\u7FA4\u6210\u5458\u5217\u8868\u5931\u8D25", L"");
    }
    Complete(callback, code);
}

// The status is set before the notices go out. DoReceiveMessage holds back messages in any other
// state, so a listener that redelivers held messages from here would otherwise see them held
// again.
void CPGroupManagerImpl::FinishMemberLoad(const GroupPtr& group) {
    group->m_membersLoadStatus = PGROUP_MEMBERS_LOADED;
    RaiseLoadStatus(group->m_handle, PGROUP_MEMBERS_LOADED);
    _QzPGroupLoadStatusArgs args;
    args.handle = group->m_handle;
    args.status = PGROUP_MEMBERS_LOADED;
    m_facade->m_memberLoadReplay(args);
}

// Applies one group element, from the file or from the service, and returns the group it named, or
// null when that group is not found. Equal versions keep the members; any difference rebuilds the
// list from scratch. If the file gave 3 and 7, an answer with 3 and 7 changes no member, while 3
// and 8 replaces them all.
CPGroupManagerImpl::GroupPtr CPGroupManagerImpl::ParseGetGroupMember(const CXmlElement& e,
                                                                     bool fromFile) {
    auto group = FindGroupPtrByUri(Attr(e, L"uri"));
    if (!group) return nullptr;
    LoadGroupInfoFromXmlNode(group, e, false);
    const std::wstring major = Attr(e, L"member-list-major-version");
    const std::wstring minor = Attr(e, L"member-list-minor-version");
    if (major == group->m_memberListMajorVersion && minor == group->m_memberListMinorVersion) {
        // The list is current. A group whose list was never loaded still
        // counts as loaded now, so that messages held for it are shown.
        const bool finish = group->m_membersLoadStatus != PGROUP_MEMBERS_LOADED &&
                            (!fromFile || !group->m_members.empty());
        // Only a service answer with both versions leads to a subscription here. The loaded notice
        // is raised directly only when FinishMemberLoad will not run, since that raises it too.
        if (!major.empty() && !minor.empty() && !fromFile) {
            AsyncSubscribe(Groups{group}, true);
            if (!finish) RaiseLoadStatus(group->m_handle, PGROUP_MEMBERS_LOADED);
        }
        if (finish) FinishMemberLoad(group);
        return group;
    }
    // From here the element is taken as the complete list, not as a set of changes. Members are
    // created anew with new handles, even at an unchanged address, so handles kept from the
    // previous list no longer lead to the members held here.
    group->m_memberListMajorVersion = major;
    group->m_memberListMinorVersion = minor;
    group->m_members.clear();
    group->m_onlineMemberCount = 0;
    group->m_currentMemberCount = 0;
    auto user = GetCurrentUser();
    const std::wstring own = user ? user->GetUri()->GetRaw() : std::wstring();
    // Members by address while the list is built: a large group's answer stays linear.
    std::unordered_map<std::wstring, MemberPtr> byUri;
    for (const CXmlElement* m : ListFrom(&e, L"member")) {
        if (m->Value() != L"member") continue;
        const std::wstring uri = Attr(*m, L"uri");
        MemberPtr& member = byUri[uri];
        if (!member) {
            member = std::make_shared<CPGroupMember>(group->m_handle);
            member->m_uri = COrvUri(uri);
        }
        // The user's own entry also supplies the name used in this group. Without a nickname
        // attribute the earlier name stays.
        if (!own.empty() && uri == own && HasAttr(*m, L"nickname"))
            group->m_groupNickName = Attr(*m, L"nickname");
        LoadMemberInfoFromXmlNode(member, *m);
        // A handle of 0 marks a member made in this pass. If an address is listed twice, the
        // second element updates the same object but adds no second entry, so the count below
        // covers distinct addresses.
        if (member->m_memberHandle == 0) {
            member->m_memberHandle = NextHandle();
            group->m_members.push_back(member);
        }
    }
    group->m_currentMemberCount = static_cast<int>(group->m_members.size());
    // The members' own `state` says who is online; the presence
    // notifications move the count from there.
    for (const auto& m : group->m_members)
        if (m->m_online) ++group->m_onlineMemberCount;
    // Skipped for the file because GetGroupMemberList always sends a request after reading it.
    if (!fromFile) AsyncSubscribe(Groups{group}, true);
    FinishMemberLoad(group);
    return group;
}

// Overwrites only what the element carries: an absent attribute leaves its field as it was. This
// lets the file and the service, which supply different attributes, share one parser.
void CPGroupManagerImpl::LoadMemberInfoFromXmlNode(const MemberPtr& member, const CXmlElement& e) {
    // The debug records cost a formatted text per member: only when something logs.
    const bool logging = ClientLogger::IsStarted();
    if (logging) ClientLogger::BizDebug(L"start to enter in LoadMemberInfoFromXmlNode");
    CPGroupMember& m = *member;
    if (HasAttr(e, L"user-id")) m.m_userId = Attr(e, L"user-id");
    if (HasAttr(e, L"nickname")) m.m_nickName = Attr(e, L"nickname");
    if (HasAttr(e, L"orvnickname")) m.m_orvNickName = Attr(e, L"orvnickname");
    // The contact list may not exist yet. When the member is also a contact, a name set by the
    // user is taken only if it is not empty, whereas the contact's nickname is taken as it is.
    if (CContactCollection* list = m_session->GetContactManager().GetContactList()) {
        if (auto contact = list->FindContactByUri(m.m_uri.GetRaw())) {
            if (!contact->GetUserSetName().empty()) m.m_localName = contact->GetUserSetName();
            m.m_contactNickName = contact->GetNickName();
        }
    }
    int n = 0;
    // Text without digits leaves the identity unchanged. The field is 8 bits wide, so only values
    // from -128 to 127 are kept intact.
    if (HasAttr(e, L"identity") && TryInt(Attr(e, L"identity"), n))
        m.m_identity = static_cast<std::int8_t>(n);
    if (HasAttr(e, L"state") && TryInt(Attr(e, L"state"), n)) {
        // States 0 and 1 count as offline and anything higher as online, so 400 sets the flag and
        // 1 clears it.
        m.m_online = n > 1;
        if (logging)
            ClientLogger::BizDebug(L"the memeber " + m.m_orvNickName + L" is online " +
                                   std::to_wstring(n));
    } else if (logging) {
        ClientLogger::BizDebug(L"*********Load state  false***********");
    }
    if (HasAttr(e, L"isblocked")) m.m_blocked = Attr(e, L"isblocked") != L"0";
    if (HasAttr(e, L"t6svcid") && TryInt(Attr(e, L"t6svcid"), n)) {
        // The number is stored even when it means no service: 0 gives m_hasService false and
        // m_serviceId 0.
        m.m_hasService = n > 0;
        m.m_serviceId = n;
    }
    // Comes last so that the display name is worked out after all the name fields above have
    // settled.
    m.UpdateDisplayName();
}

// Flips the flag rather than setting it, so a second call undoes the first. The change is in
// memory only until the member file is next saved; from then on DoReceiveMessage drops or passes
// the member's messages accordingly.
void CPGroupManagerImpl::SetGroupMemberBlock(const MemberPtr& member) {
    if (!member) return;
    member->m_blocked = !member->m_blocked;
    RaiseMembersChanged({{member->m_memberHandle, 4}});
}

}  // namespace qzbiz
