// What the user does with groups: search and creation, applying, withdrawing,
// answering invitations and leaving, the owners' and managers' administration,
// and inviting contacts. Each is one SERVICE request whose answer is applied
// to the joined groups only when it names what was asked.
#include <algorithm>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/contact/PortraitManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/pgroup/PGroupManagerImpl.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/HashCrypto.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlTextWriter.h"

namespace qzbiz {

namespace pelq = qzprotocol::pelq;
using namespace pgroupxml;
using qzsys::ClientLogger;
using qzsys::xml::CXmlDocument;
using qzsys::xml::CXmlTextWriter;

namespace {

// Log texts, not handed to callbacks. In MapAnswer and AsyncUndoApply the timeout text goes with
// detail 2 and the unknown-error text with detail 1; the system-error text marks a body that is
// not XML.
const wchar_t kTimeoutOrFailed[] = L"\u901A\u4FE1\u8D85\u65F6\u6216\u5931\u8D25";
const wchar_t kSystemError[] = L"\u7CFB\u7EDF\u9519\u8BEF";
const wchar_t kUnknownError[] = L"\u672A\u77E5\u9519\u8BEF";
const wchar_t kCallFailed[] = L"\u8C03\u7528\u5931\u8D25";

// The service offers no group upgrade; its completion names this operation.
constexpr int kOpUpgrade = 5027;
// Details share one number range. The service's HTTP statuses stand beside small values made here:
// 1 for an unusable outcome or a missing argument, 2 for a timeout or failed sending, 12 for a
// user without a display name.
constexpr int kDetailNotOffered = 501;
constexpr int kDetailNoOwnName = 12;

// Ties each failure to its operation, so the caller learns which request failed as well as why.
// Success is plain 0 and is not built here.
int Code(int operation, int detail) {
    return CAsyncResult::ComposeStatusCode(operation, ASYNC_KIND_PELQ, detail);
}

// Takes a composed code apart again: 50042200 gives operation 5004 (divided by 10000), kind 2 (the
// fourth digit from the right) and detail 200 (the last three digits). A detail above 999 would
// run into the kind.
CAsyncResult ResultOf(int code) {
    CAsyncResult result;
    if (code == 0)
        result.SetOk();
    else
        result.SetStatusCode(code / 10000, (code / 1000) % 10, code % 1000);
    return result;
}

std::wstring Sub(const wchar_t* word) { return std::wstring(L"Biz.PersonalGroup.") + word; }

// The common answer mapping. A 200 answer's body is handed to `on200` with
// the code "operation, 2, 200", and its return value is the result. A body
// that is missing or not XML comes as a null document: an answer without the
// elements the operation looks for, which each operation judges itself.
int MapAnswer(const pelq::TUplinkPelqPackage& p, int operation, const wchar_t* word,
              const std::function<int(const CXmlDocument*, int)>& on200) {
    // These tests come first because p.response may be dereferenced only after them: a timeout or
    // failure brings no answer, and a received package can still lack a response.
    if (p.type == pelq::eUplinkTimeOut || p.type == pelq::eUplinkFailed) {
        ClientLogger::BizError(Sub(word), kTimeoutOrFailed, L"");
        return Code(operation, 2);
    }
    if (p.type != pelq::eUplinkReceive || !p.response) {
        ClientLogger::BizError(Sub(word), kUnknownError, L"");
        return Code(operation, 1);
    }
    const int status = p.response->StatusCode();
    const int code = Code(operation, status);
    // Another status is returned as a code without logging and without reading the body: 404 for
    // operation 5012 becomes 50122404.
    if (status != 200) return code;
    auto document = XmlBodyOf(*p.response);
    // An operation that passes no handler takes the 200 status itself as success. A handler that
    // returns the code it was given reports a failure with detail 200: the service answered, but
    // did not confirm what was asked.
    return on200 ? on200(document.get(), code) : 0;
}

// Accepts a null element, so callers can pass the outcome of a lookup without testing it. With
// fallback 0 a missing status-code then counts as not 200, that is, as a failure.
int NumberAttr(const CXmlElement* e, const wchar_t* name, int fallback) {
    if (!e || !HasAttr(*e, name)) return fallback;
    int v = fallback;
    return TryInt(Attr(*e, name), v) ? v : fallback;
}

// The API structs may hold null text pointers, and a std::wstring must not be constructed from
// one.
const wchar_t* Or(const wchar_t* text) { return text ? text : L""; }
bool Present(const wchar_t* text) { return text && *text; }

// The last child element with the name.
const CXmlElement* LastChild(const CXmlNode* parent, const wchar_t* name) {
    // When an answer repeats the element, the last one counts. A null parent gives null, so the
    // result of another lookup can be passed straight in.
    const CXmlElement* last = nullptr;
    if (!parent) return nullptr;
    for (const CXmlNode* n = parent->FirstChild(); n; n = n->NextSibling())
        if (n->Type() == qzsys::xml::NODE_ELEMENT && n->Value() == name) last = n->ToElement();
    return last;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers

std::wstring CPGroupManagerImpl::OwnDisplayName() const {
    // Empty without a current user. Applying, answering an invitation and inviting send this name,
    // and without it they end with detail 12 before anything is sent.
    auto user = GetCurrentUser();
    return user ? user->GetDisplayName() : std::wstring();
}

std::wstring CPGroupManagerImpl::OwnUri() const {
    // The raw form is what member addresses and the addresses in notices are compared with. It is
    // empty without a current user, so a caller whose other address may be empty has to test for
    // that.
    auto user = GetCurrentUser();
    return user ? user->GetUri()->GetRaw() : std::wstring();
}

std::wstring CPGroupManagerImpl::OwnGroupPresence() const {
    // Groups are told one of two values: "0" when the main presence is 1, and "400" for every
    // other state.
    return MainPresence() == 1 ? L"0" : L"400";
}

// Kind 1 goes with a group joined or applied for, 2 with one the service reports deleted, 3 with
// one the user left, withdrew from or deleted, 4 with the user's removal from it, and 5 with a
// finished creation.
void CPGroupManagerImpl::RaiseGroupModified(int handle, int kind) {
    _QzPGroupModifyArgs args;
    args.handle = handle;
    args.kind = kind;
    m_facade->m_pgroupModified(args);
}

// Kind 1 goes with a member who joined, 2 with one who left, 3 with one who was deleted. Member
// handle 0 stands for a member who is not in the loaded list.
void CPGroupManagerImpl::RaiseMemberModified(int groupHandle, int memberHandle, int kind) {
    _QzPGroupMemberModifyArgs args;
    args.groupHandle = groupHandle;
    args.memberHandle = memberHandle;
    args.kind = kind;
    m_facade->m_memberModified(args);
}

// Also drops the records FindGroupMember keeps under the group's handle, which would otherwise
// outlive it. The handle is read after the erase, so the caller must pass a pointer of its own and
// not a reference to an element of m_groups.
void CPGroupManagerImpl::RemoveJoinedGroup(const GroupPtr& group) {
    m_groups.erase(std::remove(m_groups.begin(), m_groups.end(), group), m_groups.end());
    m_noticeMembers.erase(group->m_handle);
}

// Invited groups are kept in a list of their own, so an address may have to be looked up both here
// and among the joined groups.
CPGroupManagerImpl::GroupPtr CPGroupManagerImpl::FindInvitedGroup(const std::wstring& uri) const {
    for (const auto& g : m_invitedGroups)
        if (g->GetUri()->GetRaw() == uri) return g;
    return nullptr;
}

// Compares pointers, not addresses, so it must be given the very record FindInvitedGroup returned;
// another record leaves the list unchanged.
void CPGroupManagerImpl::RemoveInvitedGroup(const GroupPtr& group) {
    m_invitedGroups.erase(std::remove(m_invitedGroups.begin(), m_invitedGroups.end(), group),
                          m_invitedGroups.end());
}

// Finds a member by address or, for somebody a notice names who is not in the list, makes a
// stand-alone record, so that a signal always has a handle to carry. Null comes back only when the
// group handle is unknown.
CPGroupManagerImpl::MemberPtr CPGroupManagerImpl::FindGroupMember(int groupHandle,
                                                                  const std::wstring& uri) {
    auto group = FindGroupPtrByHandle(groupHandle);
    if (!group) return nullptr;
    if (auto m = group->FindGroupMemberPtrByUri(uri)) return m;
    // Records made here are kept per group and searched before a new one is made, so two notices
    // about the same person give the same handle.
    auto& known = m_noticeMembers[groupHandle];
    for (const auto& m : known)
        if (m->m_uri.GetRaw() == uri) return m;
    // The front is the oldest record. Dropping it keeps the number per group within
    // kMaxNoticeMembersPerGroup; a person dropped this way gets a new handle the next time.
    if (known.size() >= kMaxNoticeMembersPerGroup) known.pop_front();
    auto member = std::make_shared<CPGroupMember>(groupHandle);
    member->m_memberHandle = NextHandle();
    member->m_uri.Parse(uri);
    member->m_identity = PGROUP_IDENTITY_INVITED;
    // Goes into the notice records and not into the group's member list, so the member counts are
    // unaffected.
    known.push_back(member);
    return member;
}

// ---------------------------------------------------------------------------
// Search and creation

void CPGroupManagerImpl::AsyncSearchGroup(int groupNumber, SearchCallback callback) {
    // The search by group number differs from the one by conditions only in the request body;
    // SendSearch handles the answer for both.
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"group");
    w.WriteAttributeString(L"sid", std::to_wstring(groupNumber));
    w.WriteEndElement();
    w.WriteStartElement(L"result-fields");
    w.WriteAttributeString(L"attributes", L"all");
    w.WriteEndElement();
    w.WriteEndElement();
    SendSearch(body, std::move(callback));
}

void CPGroupManagerImpl::AsyncSearchGroup(const _QzSearchPGroupInput& input,
                                          SearchCallback callback) {
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"condition");
    // Conditions the caller did not set are left out of the request; for the page number, 0 counts
    // as not set.
    if (Present(input.category)) w.WriteAttributeString(L"category", input.category);
    if (input.pageNo != 0) w.WriteAttributeString(L"page-no", std::to_wstring(input.pageNo));
    if (Present(input.keywords)) w.WriteAttributeString(L"keywords", input.keywords);
    w.WriteEndElement();
    w.WriteStartElement(L"result-fields");
    w.WriteAttributeString(L"attributes", L"all");
    w.WriteEndElement();
    w.WriteEndElement();
    SendSearch(body, std::move(callback));
}

void CPGroupManagerImpl::SendSearch(const std::wstring& body, SearchCallback callback) {
    Send(MakeServiceRequest(L"PGSearchGroup"), body, [this, callback](const Uplink& p) {
        TSearchGroupResult found;
        int code = MapAnswer(p, 5004, L"Search", [&](const CXmlDocument* d, int) {
            const CXmlElement* groups = Child(Child(d, L"results"), L"groups");
            // An answer without a groups element is a search that found nothing, and so a success
            // with an empty result.
            if (!groups) return 0;
            found.m_pageSize = NumberAttr(groups, L"page-size", 0);
            found.m_groupCount = NumberAttr(groups, L"group-count", 0);
            for (const CXmlNode* n = groups->FirstChild(); n; n = n->NextSibling()) {
                if (n->Type() != qzsys::xml::NODE_ELEMENT || n->Value() != L"group") continue;
                // Found groups are separate from the joined ones: each is loaded into a fresh
                // record, copied into the result and not added to m_groups, and it gets no handle
                // here.
                auto g = std::make_shared<CPersonalGroup>();
                LoadGroupInfoFromXmlNode(g, *n->ToElement(), false, false);
                if (HasAttr(*n->ToElement(), L"tags")) g->Tags(Attr(*n->ToElement(), L"tags"));
                g->SetPortraitCrc(1);
                found.m_groups.push_back(*g);
            }
            return 0;
        });
        // MapAnswer logs timeouts and unusable packages but not an HTTP status other than 200, so
        // that case is logged here.
        if (code != 0 && p.type == pelq::eUplinkReceive)
            ClientLogger::BizError(Sub(L"Search"), kCallFailed, L"");
        // Called on failure too, with an empty result, so a caller does not wait in vain.
        if (callback) callback(ResultOf(code), found);
    });
}

void CPGroupManagerImpl::AsyncCreatePersonalGroup(const _QzCreatePGroupInput& input,
                                                  CreateCallback callback) {
    // Copied into a string, because the input struct's pointers need not outlive this call, while
    // the answer arrives later and names the new group with it.
    const std::wstring name = Or(input.name);
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"group");
    w.WriteAttributeString(L"name", name);
    if (Present(input.category)) w.WriteAttributeString(L"category", input.category);
    if (Present(input.tags)) w.WriteAttributeString(L"tags", input.tags);
    // An absent text is sent empty; an empty one is left out.
    if (!input.introduce)
        w.WriteAttributeString(L"introduce", L"");
    else if (*input.introduce)
        w.WriteAttributeString(L"introduce", input.introduce);
    if (!input.bulletin)
        w.WriteAttributeString(L"bulletin", L"");
    else if (*input.bulletin)
        w.WriteAttributeString(L"bulletin", input.bulletin);
    // The casts make the value a signed number before it is written as text: a byte of 255 goes
    // out as -1, not as 255 or as a character.
    w.WriteAttributeString(
        L"join-approved-type",
        std::to_wstring(static_cast<int>(static_cast<signed char>(input.approvedType))));
    w.WriteAttributeString(L"enable-searched", input.enableSearched ? L"1" : L"2");
    w.WriteEndElement();
    w.WriteEndElement();
    // The image is copied for the same reason as the name. A length without bytes, or bytes
    // without a length, counts as no portrait.
    std::string portrait;
    if (input.portraitLength != 0 && input.portraitBytes)
        portrait.assign(reinterpret_cast<const char*>(input.portraitBytes), input.portraitLength);
    Send(MakeServiceRequest(L"PGCreateGroup"), body,
         [this, callback, portrait, name](const Uplink& p) {
             GroupPtr made;
             int code = MapAnswer(p, 5006, L"Create", [&](const CXmlDocument* d, int code) {
                 const CXmlElement* results = Child(d, L"results");
                 const CXmlElement* e = LastChild(results, L"group");
                 // A creation the service did not confirm with the new group's
                 // address made nothing the client could use.
                 if (!e || Attr(*e, L"uri").empty()) return code;
                 // Taken over only once the new group's address is confirmed; otherwise the list
                 // version would move on without the group being held here.
                 if (const CXmlElement* v = Child(results, L"group-list-version"))
                     m_groupListVersion = Attr(*v, L"value");
                 made = std::make_shared<CPersonalGroup>();
                 made->SetUri(Attr(*e, L"uri"));
                 if (auto user = GetCurrentUser()) made->GroupNickName(user->GetNickName());
                 made->m_handle = NextHandle();
                 made->SetDisplayName(name);
                 // Address, handle and name are set before the group is listed and its info
                 // requested, so that a search of m_groups does not meet a half-made record.
                 m_groups.push_back(made);
                 // The info request's answer may come when the manager is already gone. The weak
                 // pointer lets the callback find that out before it uses `this`.
                 std::weak_ptr<CPGroupManagerImpl*> alive = m_alive;
                 AsyncGetGroupInfo(Groups{made},
                                   [this, alive, made, portrait](const CAsyncResult&) {
                                       if (!alive.expired()) AfterCreateGroupInfo(made, portrait);
                                   });
                 return 0;
             });
             // Does not wait for the group info. On success `made` is the listed group with its
             // handle, on failure it is null; the signal with kind 5 comes separately, from
             // AfterCreateGroupInfo.
             if (callback) callback(ResultOf(code), made);
         });
}

// The second half of a creation, run when the info request is finished, whatever its result. If
// the group has a portrait address by then, the image is uploaded at once; if not, it is kept
// under the group's handle.
void CPGroupManagerImpl::AfterCreateGroupInfo(const GroupPtr& group, const std::string& portrait) {
    if (!portrait.empty()) {
        if (!group->SetGroupPortraitHds().empty())
            m_session->GetPortraitManager().AsyncUploadGroupPortrait(portrait, group, nullptr);
        else
            m_pendingPortraits.emplace(group->m_handle, portrait);
    }
    AsyncGetGroupPersonalInfo(Groups{group}, nullptr);
    AsyncStartGroupConversation(Groups{group});
    AsyncSubscribe(Groups{group}, false);
    AsyncSetPresence(Groups{group}, OwnGroupPresence(), nullptr);
    // Raised after the requests above have been started, not after they have been answered, so the
    // listener may see a group whose personal info is still to come.
    RaiseGroupModified(group->m_handle, 5);
}

// ---------------------------------------------------------------------------
// Joining and leaving

void CPGroupManagerImpl::AsyncApplyJoinGroup(const std::wstring& groupUri,
                                             const std::wstring& groupName,
                                             const std::wstring& description,
                                             AsyncCallback callback) {
    const std::wstring own = OwnDisplayName();
    // The name goes out as the applicant's nickname, so without one nothing is sent and the
    // callback gets detail 12.
    if (own.empty()) return Complete(callback, Code(5008, kDetailNoOwnName));
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"group");
    w.WriteAttributeString(L"uri", groupUri);
    w.WriteAttributeString(L"nickname", own);
    if (!description.empty()) w.WriteAttributeString(L"desc", description);
    w.WriteEndElement();
    w.WriteEndElement();
    Send(MakeServiceRequest(L"PGApplyGroup"), body,
         [this, callback, groupUri, groupName](const Uplink& p) {
             // Status 202 is handled as a repeated application. MapAnswer would turn it into a
             // plain failure without reading the body, so it is singled out first.
             const bool again =
                 p.type == pelq::eUplinkReceive && p.response && p.response->StatusCode() == 202;
             int code;
             if (again) {
                 bool malformed = false;
                 auto d = XmlBodyOf(*p.response, &malformed);
                 // Failure with detail 202 is the starting point, and only an answer that names
                 // the group applied to turns it into 0. A body that is not XML gives detail 1
                 // instead.
                 code = Code(5008, 202);
                 if (malformed) {
                     ClientLogger::BizError(Sub(L"ApplyJoinAgain"), kSystemError, L"");
                     code = Code(5008, 1);
                 } else if (const CXmlElement* result = Child(d.get(), L"result")) {
                     const CXmlElement* g = LastChild(result, L"group");
                     const CXmlElement* s = Child(result, L"status-code");
                     if (g && Attr(*g, L"uri") == groupUri) {
                         // The call succeeds even when the group is not among the joined ones;
                         // there is then just no record to bring up to date.
                         if (auto group = FindGroupPtrByUri(groupUri))
                             ApplyAgain(group, s ? Attr(*s, L"value") : L"");
                         code = 0;
                     }
                 }
             } else {
                 code = MapAnswer(p, 5008, L"ApplyJoin", [&](const CXmlDocument* d, int code) {
                     const CXmlElement* result = Child(d, L"result");
                     const CXmlElement* g = Child(result, L"group");
                     // The answer must name the group applied to.
                     if (!g || Attr(*g, L"uri") != groupUri) return code;
                     ApplyJoined(*result, groupName);
                     return 0;
                 });
             }
             Complete(callback, code);
         });
}

// Applies the answer to a first application. Status "1" makes the user a member and "2" marks a
// refusal; anything else, including no status at all, means the application is still pending.
void CPGroupManagerImpl::ApplyJoined(const CXmlElement& result, const std::wstring& groupName) {
    const CXmlElement* s = LastChild(&result, L"status-code");
    const std::wstring status = s ? Attr(*s, L"value") : L"";
    // Dereferenced without a test: the caller must already have made sure that the result contains
    // a group element.
    const std::wstring uri = Attr(*Child(&result, L"group"), L"uri");
    const std::int8_t identity = status == L"1"   ? PGROUP_IDENTITY_MEMBER
                                 : status == L"2" ? PGROUP_IDENTITY_REFUSED
                                                  : PGROUP_IDENTITY_APPLYING;
    // A group already listed only changes its identity and is announced; the requests further down
    // are for a new record.
    if (auto group = FindGroupPtrByUri(uri)) {
        group->m_identity = identity;
        RaiseGroupModified(group->m_handle, 1);
        return;
    }
    auto group = std::make_shared<CPersonalGroup>();
    group->SetUri(uri);
    group->SetVersion(L"");
    group->SetPortraitCrc(0);
    group->SetDisplayName(groupName);
    group->m_identity = identity;
    group->m_handle = NextHandle();
    // An invitation to the same group is answered by this application.
    if (auto invited = FindInvitedGroup(uri)) RemoveInvitedGroup(invited);
    m_groups.push_back(group);
    AsyncGetGroupPersonalInfo(Groups{group}, nullptr);
    AsyncGetGroupInfo(Groups{group}, nullptr);
    // A member gets conversation, presence, member list and subscription; a pending applicant gets
    // the subscription alone; a refused group is listed with none of these.
    if (identity == PGROUP_IDENTITY_MEMBER) {
        AsyncStartGroupConversation(Groups{group});
        AsyncSetPresence(Groups{group}, OwnGroupPresence(), nullptr);
        AsyncGetGroupMemberList(group, nullptr);
        AsyncSubscribe(Groups{group}, false);
    } else if (identity == PGROUP_IDENTITY_APPLYING) {
        AsyncSubscribe(Groups{group}, false);
    }
    RaiseGroupModified(group->m_handle, 1);
}

// The counterpart of ApplyJoined for a repeated application. It needs a group that is already
// listed, asks for the member list whatever the status, and raises the changed signal where
// ApplyJoined raises the modified one.
void CPGroupManagerImpl::ApplyAgain(const GroupPtr& group, const std::wstring& status) {
    AsyncGetGroupMemberList(group, nullptr);
    if (status == L"1") {
        // A re-admitted applicant is an ordinary member; manager rights come
        // only from the service's own permission notices.
        group->m_identity = PGROUP_IDENTITY_MEMBER;
        AsyncStartGroupConversation(Groups{group});
        AsyncSetPresence(Groups{group}, OwnGroupPresence(), nullptr);
        AsyncSubscribe(Groups{group}, false);
    } else {
        group->m_identity = status == L"2" ? PGROUP_IDENTITY_REFUSED : PGROUP_IDENTITY_APPLYING;
    }
    RaiseGroupChanged(group->m_handle, 16);
}

void CPGroupManagerImpl::AsyncUndoApply(const GroupPtr& group, AsyncCallback callback) {
    // A call without a group is answered through the callback as well, so the caller still gets
    // its one result.
    if (!group) return Complete(callback, Code(5010, 1));
    // The address is captured, not the group: a notice may remove the group before the answer
    // arrives, so it is looked up again then.
    const std::wstring uri = group->GetUri()->GetRaw();
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"applications");
    w.WriteStartElement(L"application");
    w.WriteAttributeString(L"group-uri", uri);
    w.WriteEndElement();
    w.WriteEndElement();
    w.WriteEndElement();
    Send(MakeServiceRequest(L"PGCancelApplication"), body, [this, callback, uri](const Uplink& p) {
        int code;
        // MapAnswer is not used because the HTTP status plays no part here: whenever there is a
        // response its body is read, and the status-code inside it decides.
        if (p.type == pelq::eUplinkTimeOut || p.type == pelq::eUplinkFailed) {
            ClientLogger::BizError(Sub(L"UndoApply"), kTimeoutOrFailed, L"");
            code = Code(5010, 2);
        } else if (p.type != pelq::eUplinkReceive || !p.response) {
            ClientLogger::BizError(Sub(L"UndoApply"), kUnknownError, L"");
            code = Code(5010, 1);
        } else {
            bool malformed = false;
            auto d = XmlBodyOf(*p.response, &malformed);
            const CXmlElement* results = Child(d.get(), L"results");
            if (malformed) {
                ClientLogger::BizError(Sub(L"UndoApply"), kSystemError, L"");
                code = Code(5010, 1);
            } else if (!results) {
                // Nothing said about the application: the result as constructed.
                code = 1;
            } else {
                const CXmlElement* a = Child(Child(results, L"applications"), L"application");
                // A missing element or number reads as 0 and ends as a failure with detail 0. A
                // 200 counts only together with the address asked for; with another address the
                // result is a failure with detail 200.
                const int number = NumberAttr(a, L"status-code", 0);
                if (number == 200 && a && Attr(*a, L"group-uri") == uri) {
                    if (auto joined = FindGroupPtrByUri(uri)) {
                        RaiseGroupModified(joined->m_handle, 3);
                        RemoveJoinedGroup(joined);
                    }
                    code = 0;
                } else {
                    code = Code(5010, number);
                }
            }
        }
        // The value 1 is a marker outside the range of composed codes, which for this operation
        // look like 50102001. It hands the caller a default-constructed result, neither set to
        // success nor given a status code.
        if (code == 1) {
            CAsyncResult constructed;
            if (callback) callback(constructed);
            return;
        }
        Complete(callback, code);
    });
}

void CPGroupManagerImpl::AsyncHandleGroupInvite(const std::wstring& groupUri, bool accept,
                                                AsyncCallback callback) {
    const std::wstring own = OwnDisplayName();
    // The name is sent as the invitee's nickname, so the invitation cannot be answered without one
    // and stays in the list.
    if (own.empty()) return Complete(callback, Code(5002, kDetailNoOwnName));
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"handle");
    w.WriteAttributeString(L"group-uri", groupUri);
    w.WriteAttributeString(L"invitee-nickname", own);
    w.WriteAttributeString(L"action", accept ? L"1" : L"2");
    w.WriteEndElement();
    w.WriteEndElement();
    Send(MakeServiceRequest(L"PGHandleInviteJoinGroup"), body,
         [this, callback, groupUri, accept](const Uplink& p) {
             // No body is looked at: status 200 alone means that the service took the answer.
             const int code = MapAnswer(p, 5002, L"HandleGroupInvite", nullptr);
             // A refused invitation is done with; an accepted one becomes a
             // joined group when the service says the user joined.
             if (code == 0 && !accept)
                 if (auto invited = FindInvitedGroup(groupUri)) RemoveInvitedGroup(invited);
             Complete(callback, code);
         });
}

void CPGroupManagerImpl::AsyncExitGroup(const GroupPtr& group, AsyncCallback callback) {
    if (!group) return Complete(callback, Code(5012, 1));
    // Captured in place of the group, so that the answer is matched by address and the group is
    // looked up as it is at that time.
    const std::wstring uri = group->GetUri()->GetRaw();
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"group");
    w.WriteAttributeString(L"uri", uri);
    w.WriteEndElement();
    w.WriteEndElement();
    Send(MakeServiceRequest(L"PGQuitGroup"), body, [this, callback, uri](const Uplink& p) {
        const int code = MapAnswer(p, 5012, L"ExitGroup", [&](const CXmlDocument* d, int code) {
            const CXmlElement* g = Child(Child(d, L"results"), L"group");
            // A leave confirmed for another group says nothing about this one.
            if (g && Attr(*g, L"uri") != uri) return code;
            // An answer without a group element also gets here and counts as confirmed. If a
            // notice has removed the group meanwhile, nothing is left to do and the result is
            // still a success.
            if (auto joined = FindGroupPtrByUri(uri)) {
                // Unsubscribing and closing the conversation work on the group, and the signal
                // carries its handle, so the removal from the list comes last.
                AsyncUnsubscribe(Groups{joined});
                CloseGroupConversation(joined);
                RaiseGroupModified(joined->m_handle, 3);
                RemoveJoinedGroup(joined);
            }
            return 0;
        });
        Complete(callback, code);
    });
}

// ---------------------------------------------------------------------------
// Administration

void CPGroupManagerImpl::AsyncUpdateGroupInfo(const CPersonalGroup& g, AsyncCallback callback) {
    // Name and category are sent only when they hold text, introduce and bulletin in any case. An
    // emptied introduction therefore reaches the service, while an emptied name is simply not
    // sent.
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"group");
    w.WriteAttributeString(L"uri", g.GetUri()->GetRaw());
    if (!g.GetDisplayName().empty()) w.WriteAttributeString(L"name", g.GetDisplayName());
    if (!g.Category().empty()) w.WriteAttributeString(L"category", g.Category());
    w.WriteAttributeString(L"introduce", g.Introduce());
    w.WriteAttributeString(L"bulletin", g.Bulletin());
    w.WriteAttributeString(L"enable-searched", g.Searchable() ? L"1" : L"2");
    const int approved = g.ApprovedType();
    // Only 1 and 2 pass through; every other value is sent as 3, so a type of 0 goes out as "3".
    w.WriteAttributeString(L"valid-type", approved == 1 ? L"1" : approved == 2 ? L"2" : L"3");
    w.WriteAttributeString(L"enable-member-invited", g.InviteType() == 1 ? L"1" : L"2");
    w.WriteEndElement();
    w.WriteEndElement();
    Send(MakeServiceRequest(L"PGUpdateGroupInfo"), body, [this, callback](const Uplink& p) {
        // The listed group changes only now, from the values in the service's answer and not from
        // those that were sent. An answer that names no joined group is still a success.
        Complete(callback, MapAnswer(p, 5019, L"UpdateGroupInfo", [&](const CXmlDocument* d, int) {
                     const CXmlElement* e = Child(Child(d, L"results"), L"group");
                     if (e)
                         if (auto group = FindGroupPtrByUri(Attr(*e, L"uri")))
                             LoadGroupInfoFromXmlNode(group, *e);
                     return 0;
                 }));
    });
}

void CPGroupManagerImpl::AsyncUpdatePersonalInfo(const CPersonalGroup& g, AsyncCallback callback) {
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"personal-properties");
    w.WriteStartElement(L"personal-property");
    w.WriteAttributeString(L"group-uri", g.GetUri()->GetRaw());
    w.WriteAttributeString(L"group-nickname", g.GroupNickName());
    w.WriteAttributeString(L"msg-recv-policy",
                           std::to_wstring(static_cast<int>(g.MessagePloicy())));
    // A nonzero policy is sent as "2" and zero as "1", so the attribute does not carry the field's
    // own number.
    w.WriteAttributeString(L"sms-recv-policy", g.SmsPolicy() ? L"2" : L"1");
    w.WriteEndElement();
    w.WriteEndElement();
    w.WriteEndElement();
    Send(MakeServiceRequest(L"PGUpdatePersonalInfo"), body, [this, callback](const Uplink& p) {
        Complete(callback,
                 MapAnswer(p, 5013, L"UpdatePersonalInfo", [&](const CXmlDocument* d, int code) {
                     // A 200 answer has several outcomes. No results element is a failure with
                     // detail 200; no property element is a success that changes nothing; a group
                     // not joined gives detail 404. Beyond that the element's status-code decides,
                     // taken as 200 when it is absent.
                     const CXmlElement* results = Child(d, L"results");
                     if (!results) return code;
                     const CXmlElement* e =
                         Child(Child(results, L"personal-properties"), L"personal-property");
                     if (!e) return 0;
                     auto group = FindGroupPtrByUri(Attr(*e, L"group-uri"));
                     if (!group) return Code(5013, 404);
                     const int status = NumberAttr(e, L"status-code", 200);
                     if (status != 200) return Code(5013, status);
                     LoadPersonalInfoFromXmlNode(group, *e);
                     // The settings are taken over whether or not the member
                     // list is loaded yet: that is a success.
                     const std::wstring own = OwnUri();
                     // The user's own member entry repeats the group nickname, so it has to follow
                     // the new one. Only one entry is the user's, and the loop stops there.
                     for (const auto& m : group->m_members) {
                         if (m->m_uri.GetRaw() != own) continue;
                         m->m_localName = group->GroupNickName();
                         break;
                     }
                     return 0;
                 }));
    });
}

void CPGroupManagerImpl::AsyncSetMemberPermission(const MemberPtr& member,
                                                  const std::wstring& permission,
                                                  AsyncCallback callback) {
    if (!member) return Complete(callback, Code(5020, 1));
    auto group = FindGroupPtrByHandle(member->m_groupHandle);
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"group");
    w.WriteAttributeString(L"uri", group ? group->GetUri()->GetRaw() : L"");
    w.WriteStartElement(L"member");
    w.WriteAttributeString(L"uri", member->m_uri.GetRaw());
    w.WriteAttributeString(L"permission", permission);
    w.WriteEndElement();
    w.WriteEndElement();
    w.WriteEndElement();
    Send(MakeServiceRequest(L"PGSetMemberPermission"), body, [this, callback](const Uplink& p) {
        Complete(
            callback, MapAnswer(p, 5020, L"SetMemberPermission", [&](const CXmlDocument* d, int) {
                // Group and member are looked up by the addresses in the answer, so a member who
                // left meanwhile is not touched. If either is not found, the call still succeeds
                // and no signal is raised.
                const CXmlElement* ge = Child(Child(d, L"results"), L"group");
                const CXmlElement* me = Child(ge, L"member");
                auto g = ge ? FindGroupPtrByUri(Attr(*ge, L"uri")) : nullptr;
                auto m = g && me ? g->FindGroupMemberPtrByUri(Attr(*me, L"uri")) : nullptr;
                if (!m) return 0;
                int permission = 0;
                // An absent or unreadable permission leaves the identity as it was; the signal
                // below is raised either way.
                if (HasAttr(*me, L"permission") && TryInt(Attr(*me, L"permission"), permission))
                    m->m_identity = static_cast<std::int8_t>(permission);
                RaiseMembersChanged({{m->m_memberHandle, 1}});
                return 0;
            }));
    });
}

void CPGroupManagerImpl::AsyncHandleGroupJoin(const std::wstring& groupUri,
                                              const std::wstring& applicantUri,
                                              const std::wstring& decision,
                                              AsyncCallback callback) {
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"authorizes");
    w.WriteStartElement(L"authorize");
    w.WriteAttributeString(L"group-uri", groupUri);
    w.WriteAttributeString(L"apply-user-uri", applicantUri);
    w.WriteAttributeString(L"approve-advice", decision);
    w.WriteEndElement();
    w.WriteEndElement();
    w.WriteEndElement();
    // The manager is not captured, because the answer changes nothing here: an admitted applicant
    // enters the member list through the service's JoinGroup notice.
    Send(MakeServiceRequest(L"PGHandleApplication"), body, [callback](const Uplink& p) {
        Complete(callback,
                 MapAnswer(p, 5021, L"HandleGroupJoin", [&](const CXmlDocument* d, int code) {
                     const CXmlElement* results = Child(d, L"results");
                     if (!results) return code;
                     // A missing authorize element or status-code reads as 0 and is reported as a
                     // failure with detail 0; only 200 is a success.
                     const int n = NumberAttr(Child(Child(results, L"authorizes"), L"authorize"),
                                              L"status-code", 0);
                     return n == 200 ? 0 : Code(5021, n);
                 }));
    });
}

void CPGroupManagerImpl::AsyncDeleteGroupMember(const MemberPtr& member, AsyncCallback callback) {
    if (!member) return Complete(callback, Code(5022, 1));
    auto group = FindGroupPtrByHandle(member->m_groupHandle);
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"group");
    w.WriteAttributeString(L"uri", group ? group->GetUri()->GetRaw() : L"");
    w.WriteStartElement(L"member");
    w.WriteAttributeString(L"uri", member->m_uri.GetRaw());
    w.WriteEndElement();
    w.WriteEndElement();
    w.WriteEndElement();
    Send(MakeServiceRequest(L"PGDeleteGroupMember"), body, [this, callback](const Uplink& p) {
        Complete(
            callback, MapAnswer(p, 5022, L"DeleteMember", [&](const CXmlDocument* d, int code) {
                const CXmlElement* results = Child(d, L"results");
                if (!results) return code;
                const CXmlElement* ge = Child(results, L"group");
                auto g = ge ? FindGroupPtrByUri(Attr(*ge, L"uri")) : nullptr;
                // Stays 0 when the answer's group is not joined, so that case ends as a failure
                // with detail 0, whatever the answer says about the member.
                int n = 0;
                if (g) {
                    const CXmlElement* me = Child(ge, L"member");
                    n = NumberAttr(me, L"status-code", 0);
                    // n can be 200 only if the member element exists, because NumberAttr gives 0
                    // for a null one; that is why *me may be dereferenced here.
                    auto m = n == 200 ? g->FindGroupMemberPtrByUri(Attr(*me, L"uri")) : nullptr;
                    if (m) {
                        // The online count drops only for a member who was online, the same rule
                        // as in TakeOut. `m` keeps the record alive after its removal, so its
                        // handles can still go into the signal. A member already gone gives a
                        // success without a signal.
                        if (m->m_online) --g->m_onlineMemberCount;
                        --g->m_currentMemberCount;
                        g->RemoveMember(m);
                        RaiseMemberModified(m->m_groupHandle, m->m_memberHandle, 3);
                    }
                }
                return n == 200 ? 0 : Code(5022, n);
            }));
    });
}

void CPGroupManagerImpl::AsyncDeletePersonalGroup(const GroupPtr& group, AsyncCallback callback) {
    if (!group) return Complete(callback, Code(5023, 1));
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"group");
    w.WriteAttributeString(L"uri", group->GetUri()->GetRaw());
    w.WriteEndElement();
    w.WriteEndElement();
    Send(MakeServiceRequest(L"PGDeleteGroup"), body, [this, callback](const Uplink& p) {
        Complete(callback, MapAnswer(p, 5023, L"DeleteGroup", [&](const CXmlDocument* d, int) {
                     const CXmlElement* e = Child(Child(d, L"results"), L"group");
                     auto g = e ? FindGroupPtrByUri(Attr(*e, L"uri")) : nullptr;
                     // If the service's GroupDeleted notice came first, the group is already gone.
                     // Returning here then keeps an address out of m_deletedGroups that no later
                     // notice would use up.
                     if (!g) return 0;
                     AsyncUnsubscribe(Groups{g});
                     CloseGroupConversation(g);
                     // Marks the GroupDeleted notice still to come as an echo. Without the entry
                     // DoReceiveGroupDeletedNotify would find the group neither joined nor invited
                     // and would signal the deletion a second time, with kind 2.
                     m_deletedGroups.push_back(g->GetUri()->GetRaw());
                     RaiseGroupModified(g->m_handle, 3);
                     RemoveJoinedGroup(g);
                     return 0;
                 }));
    });
}

void CPGroupManagerImpl::AsyncApproveInviteJoin(const _QzApproveInviteJoinInput& input,
                                                AsyncCallback callback) {
    auto group = FindGroupPtrByHandle(input.handle);
    auto inviter = FindGroupMember(input.inviter);
    CContactCollection* contacts = m_session->GetContactManager().GetContactList();
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"authorize");
    w.WriteAttributeString(L"approve-advice", std::to_wstring(input.approveAdvice));
    w.WriteEndElement();
    w.WriteStartElement(L"group");
    w.WriteAttributeString(L"uri", group ? group->GetUri()->GetRaw() : L"");
    w.WriteAttributeString(L"inviter-uri", inviter ? inviter->m_uri.GetRaw() : L"");
    w.WriteAttributeString(L"inviter-nickname", inviter ? inviter->m_nickName : L"");
    w.WriteAttributeString(L"inviter-remark", Or(input.note));
    // A null array ends the loop at once, whatever the count says. Handles that no longer lead to
    // a contact are left out, so the request may name fewer users than input.count.
    for (std::uint32_t i = 0; input.users && i < input.count; ++i) {
        auto contact = contacts ? contacts->FindContactByHandle(input.users[i]) : nullptr;
        if (!contact) continue;
        w.WriteStartElement(L"user");
        w.WriteAttributeString(L"uri", contact->GetUri()->GetRaw());
        w.WriteAttributeString(L"nickname", contact->GetNickName());
        w.WriteEndElement();
    }
    w.WriteEndElement();
    w.WriteEndElement();
    Send(MakeServiceRequest(L"PGApproveInviteJoin"), body, [callback](const Uplink& p) {
        // The HTTP status alone decides, and nothing is changed here.
        Complete(callback, MapAnswer(p, 5026, L"ApproveInviteJoin", nullptr));
    });
}

void CPGroupManagerImpl::AsyncUpgradeGroup(const GroupPtr&, AsyncCallback callback) {
    // Nothing to send: the caller still hears that nothing happened.
    Complete(callback, Code(kOpUpgrade, kDetailNotOffered));
}

// ---------------------------------------------------------------------------
// Inviting contacts

void CPGroupManagerImpl::AsyncInviteFriends(const std::vector<std::shared_ptr<CContact>>& contacts,
                                            const GroupPtr& group, const std::wstring& remark,
                                            AsyncCallback callback) {
    if (!group) return Complete(callback, Code(5018, 1));
    const std::wstring own = OwnDisplayName();
    // The name is sent as the inviter's nickname. Without one the call ends here, so neither a
    // request nor a history record is made.
    if (own.empty()) return Complete(callback, Code(5018, kDetailNoOwnName));
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"group");
    w.WriteAttributeString(L"uri", group->GetUri()->GetRaw());
    w.WriteAttributeString(L"inviter-nickname", own);
    // The remark goes out only when the inviter is an ordinary member; for another identity the
    // attribute is left out altogether.
    if (group->GetIdentity() == PGROUP_IDENTITY_MEMBER)
        w.WriteAttributeString(L"inviter-remark", remark);
    for (const auto& c : contacts) {
        // Null entries are skipped, so one contact that could not be resolved does not spoil the
        // invitation of the others.
        if (!c) continue;
        w.WriteStartElement(L"user");
        w.WriteAttributeString(L"uri", c->GetUri()->GetRaw());
        w.WriteAttributeString(L"nickname", c->GetDisplayName());
        w.WriteEndElement();
    }
    w.WriteEndElement();
    w.WriteEndElement();
    auto request = MakeServiceRequest(L"PGInviteJoinGroup");
    // Has to be read before std::move empties the pointer; the last line of the method still needs
    // to know whether there was a request to send.
    const bool sendable = request != nullptr;
    Send(std::move(request), body, [this, callback](const Uplink& p) {
        Complete(callback,
                 MapAnswer(p, 5018, L"InviteFriends", [&](const CXmlDocument* d, int code) {
                     const CXmlElement* g = Child(Child(d, L"results"), L"group");
                     // Status 200 is not enough: an answer that does not name a group by its
                     // address is returned as a failure with detail 200.
                     if (!g || !HasAttr(*g, L"uri")) return code;
                     const std::wstring groupUri = Attr(*g, L"uri");
                     std::vector<std::tuple<std::wstring, std::wstring, std::wstring>> refused;
                     // Users refused one by one do not fail the call. A user without a status-code
                     // counts as accepted: of three users with none, 200 and 403, only the third
                     // is collected. The signal is raised once, with address, status and group
                     // address for each.
                     for (const CXmlElement* u : ListFrom(g, L"user")) {
                         const std::wstring status =
                             HasAttr(*u, L"status-code") ? Attr(*u, L"status-code") : L"200";
                         if (status != L"200")
                             refused.emplace_back(Attr(*u, L"uri"), status, groupUri);
                     }
                     if (!refused.empty()) m_facade->m_inviteRefused(refused);
                     return 0;
                 }));
    });
    // Recorded when the request is handed over, not when it is answered, so a later failure does
    // not take the record back. Two invitations to the same group within one second pass the same
    // text, which is the case the repeat count in SaveInviteGroupHistory covers.
    if (sendable) SaveInviteGroupHistory(group->GetUri()->GetId(), *group);
}

}  // namespace qzbiz
