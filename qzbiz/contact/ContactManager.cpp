/*
 * Holds the contact list and contact groups of a session, decides which group a contact falls
 * into, and passes edits on towards the service. CContactManager is the front that callers use: it
 * checks or fills in arguments, builds an edited copy of a contact where one is needed, and hands
 * the work to CContactManagerImpl, which owns the collections. Initialize has to run before
 * notices from the service can arrive, because it connects the handler that sorts incoming
 * requests by event name. Changes are announced through signals that live on the front object and
 * are raised by the implementation. The chat scores and the threshold computed from them are
 * shared state: the group test reads both, so the threshold has to be recalculated when scores
 * move.
 */
#include "qzbiz/contact/ContactManager.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "qzbiz/contact/ContactManagerImpl.h"
#include "qzbiz/core/BizTimerAdapter.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzprotocol/PelqEventHeader.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"

namespace qzbiz {

namespace pelq = qzprotocol::pelq;
using qzsys::xml::CXmlElement;
using qzsys::xml::CXmlNode;

namespace contactxml {

// A missing attribute and an empty one both come back as an empty string. Use HasAttr where the
// difference matters.
std::wstring Attr(const CXmlElement& e, const wchar_t* name) {
    const wchar_t* value = e.Attribute(name);
    return value ? std::wstring(value) : std::wstring();
}

bool HasAttr(const CXmlElement& e, const wchar_t* name) { return e.Attribute(name) != nullptr; }

// The short name wins whenever it is present, even with an empty value; the long name is then not
// looked at. With neither present the result is empty, which HasShortOrLong can tell apart from an
// attribute that is there but blank.
std::wstring ShortOrLong(const CXmlElement& e, const wchar_t* shortName, const wchar_t* longName) {
    if (const wchar_t* value = e.Attribute(shortName)) return value;
    if (const wchar_t* value = e.Attribute(longName)) return value;
    return std::wstring();
}

bool HasShortOrLong(const CXmlElement& e, const wchar_t* shortName, const wchar_t* longName) {
    return HasAttr(e, shortName) || HasAttr(e, longName);
}

bool TryInt(const std::wstring& text, int& value) {
    return qzsys::txtutil::try_parse_wcs_to_int(text, value);
}

// The parse result is used only on success, so the fallback comes back even if the parser has
// already written something into value. For example, ToInt(L"", -1) gives -1 if the empty text
// does not parse.
int ToInt(const std::wstring& text, int fallback) {
    int value = fallback;
    return TryInt(text, value) ? value : fallback;
}

// Looks at direct children, not deeper ones, and returns the first match. ToElement gives null for
// nodes that are not elements, such as text, and those are passed over. A null parent gives null,
// so lookups can be chained without a check at each step.
const CXmlElement* Child(const CXmlNode* parent, const wchar_t* name) {
    if (!parent) return nullptr;
    for (const CXmlNode* n = parent->FirstChild(); n; n = n->NextSibling()) {
        if (const CXmlElement* e = n->ToElement(); e && e->Value() == name) return e;
    }
    return nullptr;
}

std::vector<const CXmlElement*> Children(const CXmlNode* parent) {
    std::vector<const CXmlElement*> out;
    if (!parent) return out;
    for (const CXmlNode* n = parent->FirstChild(); n; n = n->NextSibling()) {
        if (const CXmlElement* e = n->ToElement()) out.push_back(e);
    }
    return out;
}

// Collects the first child with this name and every element after it, whatever the later ones are
// called. For children a, b, c, b and the name b, the result is b, c, b. Children before the first
// match are left out, and with no match or a null parent the result is empty.
std::vector<const CXmlElement*> SiblingsFrom(const CXmlNode* parent, const wchar_t* name) {
    std::vector<const CXmlElement*> out;
    for (const CXmlNode* n = Child(parent, name); n; n = n->NextSibling()) {
        if (const CXmlElement* e = n->ToElement()) out.push_back(e);
    }
    return out;
}

// Gives the body already parsed on the message if there is one, and otherwise parses the raw text.
// A null result has two meanings that malformed separates: false for a message with no body, true
// for text that failed to parse. Callers that don't care may pass null for malformed. Keep the
// returned pointer for as long as elements of the document are in use.
std::shared_ptr<const qzsys::xml::CXmlDocument> XmlBodyOf(const pelq::CPelqMessage& m,
                                                          bool* malformed) {
    // Reset before the early returns, so a value left over from an earlier call can't be taken for
    // a parse failure.
    if (malformed) *malformed = false;
    if (m.GetXmlBody()) return m.GetXmlBody();
    if (m.GetBody().empty()) return nullptr;
    auto document = std::make_shared<qzsys::xml::CXmlDocument>();
    try {
        document->LoadXml(m.GetBody());
    } catch (const qzsys::xml::CXmlException&) {
        if (malformed) *malformed = true;
        return nullptr;
    }
    return document;
}

}  // namespace contactxml

// ---------------------------------------------------------------------------
// Implementation core

CContactManagerImpl::CContactManagerImpl(int agentId, CSession* session, CContactManager* facade)
    : biz_manager_impl_base(agentId, session, facade),
      m_alive(std::make_shared<CContactManagerImpl*>(this)) {}

// A list file still being written in the background lands before the session that owns it goes.
CContactManagerImpl::~CContactManagerImpl() { persistence::wait_for_background_saves(); }

// Puts the subscription ids, load flag, threshold and presence text back to their starting values,
// then starts the two periodic jobs and listens for packages. The state is reset before the
// package handler is connected, so the first notice doesn't meet old values.
void CContactManagerImpl::Init() {
    m_subscribeCallId = -1;
    m_subscribeCSeq = -1;
    m_loaded = false;
    m_oftenThreshold = 0;
    m_presenceText.clear();
    CBizTimerAdapter& timers = m_session->GetTimerAdapter();
    timers.QueueTimerFunc([this] { SmsOnline_Tick(); }, CContactManager::kSmsSpanInterval, true);
    timers.QueueTimerFunc([this] { SaveContactInfo_Tick(); },
                          CContactManager::kSaveContactsInfoInterval, true);
    m_packageSlot = m_session->GetSapManager().GetPackageSignal().connect(
        [this](const pelq::TDownlinkPelqPackage& package) { OnReceivePackage(package); });
}

// Lets through only requests with the method BN that carry an event header. Responses without a
// request, other methods and unknown event names are dropped silently. The names are compared
// exactly, including case, so a new kind of notice needs its own branch here.
void CContactManagerImpl::OnReceivePackage(const pelq::TDownlinkPelqPackage& package) {
    if (!package.request || package.request->Method() != L"BN") return;
    auto event = package.request->Event();
    if (!event) return;
    const std::wstring name = event->Value();
    if (name == L"contact") {
        DoReceiveContactNotify(*package.request);
    } else if (name == L"PresenceV4") {
        DoReceivePresenceNotify(*package.request);
    } else if (name == L"SyncUserInfoV4") {
        DoReceiveSyncUserInfoNotify(*package.request);
    }
}

// The order matters. A merge in progress is dropped first so that it can't go on filling the
// collections, and contact info is saved while the collections still hold their entries. Only then
// are they emptied and the list marked as not loaded.
void CContactManagerImpl::ClearImpl() {
    DropMerge();
    SaveContactInfoToLocal();
    m_contacts.Clear();
    m_groups.Clear();
    m_loaded = false;
}

// Works out membership from the contact's present state. Type 1 is the one case that reads the
// stored group ids; the others are computed on each call, so a contact can change group without
// any edit to its id set. A null contact or group, or an unknown group type, gives false.
bool CContactManagerImpl::ContactBelongToGroupImpl(const ContactPtr& c, const GroupPtr& g) const {
    if (!c || !g) return false;
    const bool established = c->GetRelationStatus() == RELATION_ESTABLISHED;
    const bool unprovisioned = c->IsUnprovisionedBuddy();
    const int client = c->GetPresence().GetClientType();
    // Online in the narrow sense used by the three client type groups: an established relation,
    // not offline, not reached by SMS and not a robot. Robots are matched by their own case
    // instead.
    const bool reachable = established && !c->IsOffline() && !c->IsSmsOnline() && !c->IsRobot();
    const int type = c->GetContactType();
    const double score = c->GetContactFrequency();
    // The test for a score above zero is needed because the threshold itself can be 0. Without it,
    // contacts that have never been scored would count as often used whenever the list is short.
    const bool often = score > 0 && score >= m_oftenThreshold;
    const qzsys::CPcTime last = c->GetLastChatTime();
    const bool lastSet = !last.IsNull();
    // The limit is one second over a day and the comparison is strict, so a chat exactly 86400
    // seconds ago is still recent and one 86401 seconds ago is not. A null time never counts as
    // recent.
    const bool recent =
        lastSet && (qzsys::CPcTime::Now() - last) < qzsys::CPcTimeDelta::FromSeconds(86401);
    const bool ordinary = type != CONTACT_TYPE_CHAT_FRIEND && type != CONTACT_TYPE_STRANGER;
    switch (g->GetType()) {
        case 1:
            return c->GetBelongToGroups().count(g->GetId()) != 0;
        case 0x10:
            return reachable && (client == CLIENT_TYPE_PC || client == CLIENT_TYPE_WEB);
        case 0x20:
            return reachable && client == CLIENT_TYPE_SMARTPHONE;
        case 0x30:
            return reachable && client == CLIENT_TYPE_WAP;
        case 0x40:
            // Differs from case 0x200 in leaving out unprovisioned buddies, who are matched by
            // case 0x50 instead. Cases 0x70 and 0x300 differ in the same way for offline contacts.
            return established && !c->IsOffline() && !unprovisioned && c->IsSmsOnline();
        case 0x50:
            return established && unprovisioned;
        case 0x60:
            return c->IsRobot();
        case 0x70:
            return established && !unprovisioned && c->IsOffline();
        case 0x80:
        case 0x400:
            return !established;
        case 0x100:
            return established && c->IsOnline();
        case 0x200:
            return established && c->IsSmsOnline();
        case 0x300:
            return established && c->IsOffline();
        case 0x1000:
            // This case and 0x2000 are exact opposites for contacts that are neither chat friends
            // nor strangers, so such a contact matches one of the two and never both. Change the
            // two conditions together, or contacts will vanish from both groups or show up twice.
            return ordinary && (recent || often);
        case 0x2000:
            return ordinary && !often && !recent;
        case 0x3000:
            return type == CONTACT_TYPE_CHAT_FRIEND;
        default:
            return false;
    }
}

// Chat friends get an empty text whatever their presence holds, and so does a null contact.
std::wstring CContactManagerImpl::GetContactPresenceTextImpl(const ContactPtr& contact) const {
    if (!contact || contact->GetContactType() == CONTACT_TYPE_CHAT_FRIEND) return std::wstring();
    return contact->GetPresence().GetDescription();
}

// Adds 15 for a strong contact event and 10 otherwise. Listeners are told only when the setter
// reports true. The often used threshold is left alone here; CalcOftenContactFrequency has to run
// for it to follow the new scores.
void CContactManagerImpl::UpdateContactFrequency(const ContactPtr& contact, bool strong) {
    if (!contact) return;
    if (contact->SetContactFrequency(contact->GetContactFrequency() + (strong ? 15.0 : 10.0)))
        RaiseInfoChanged(contact, CONTACT_CHANGED_DETAILS);
}

// Lets a stored score fade by 30 percent for each day since the last chat. A score of 100 after
// two days becomes 100 * 0.7 * 0.7 = 49. Without a last chat time or a positive score the result
// is 0; writing the test as !(stored > 0) also catches a value that is not a number.
double CContactManagerImpl::CalcContactFrequency(const qzsys::CPcTime& lastChat, double stored) {
    if (lastChat.ToInt64Value() <= 0 || !(stored > 0)) return 0;
    const int64_t days = (qzsys::CPcTime::Now() - lastChat).InDays();
    return stored * std::pow(0.7, static_cast<double>(days));
}

// Clears the time along with the score, as CalcContactFrequency needs both to give anything above
// 0. The contact must not be null.
void CContactManagerImpl::ClearContactFrequency(const ContactPtr& contact) {
    contact->SetContactFrequency(0);
    contact->SetLastChatTime(qzsys::CPcTime::FromInt64Value(0));
}

// Sets the threshold to the twentieth highest score, so that roughly the top twenty contacts count
// as often used. Contacts tied at that score all pass, which can make it more than twenty.
void CContactManagerImpl::CalcOftenContactFrequency() {
    const auto& list = m_contacts.GetContacts();
    // With fewer than twenty contacts there is no twentieth score to take, and the index below
    // would run past the start of the vector. A threshold of 0 lets every contact with a positive
    // score pass.
    if (list.size() < 20) {
        m_oftenThreshold = 0;
        return;
    }
    std::vector<double> scores;
    scores.reserve(list.size());
    for (const auto& c : list) scores.push_back(c->GetContactFrequency());
    std::sort(scores.begin(), scores.end());
    // Scores are in ascending order, so counting back from the end gives the twentieth highest.
    // With 25 contacts this is index 5, leaving five entries below it; with exactly 20 it is index
    // 0, the lowest score.
    m_oftenThreshold = scores[scores.size() - 20];
}

// Replaces the contents of out with the contacts sorted by score, highest first. Since the order
// is descending, the entries below 1e-5 sit together at the end and can be popped until a larger
// score turns up. The result may be empty.
void CContactManagerImpl::GetContactFrequencyPre(std::vector<ContactPtr>& out) {
    out.assign(m_contacts.GetContacts().begin(), m_contacts.GetContacts().end());
    std::sort(out.begin(), out.end(), [](const ContactPtr& a, const ContactPtr& b) {
        return a->GetContactFrequency() > b->GetContactFrequency();
    });
    while (!out.empty() && out.back()->GetContactFrequency() < 1e-5) out.pop_back();
}

// --- helpers

void CContactManagerImpl::RaiseContactAdded(int32_t handle) {
    TContactEventArgs args{handle};
    m_facade->m_contactAddedSignal(args);
}

void CContactManagerImpl::RaiseContactRemoved(int32_t handle) {
    TContactEventArgs args{handle};
    m_facade->m_contactRemovedSignal(args);
}

// Wraps a single change in a list of one, so that listeners get the same argument type for one
// change as for many.
void CContactManagerImpl::RaiseInfoChanged(const ContactPtr& contact, uint32_t mask, uint8_t flag) {
    RaiseInfoChanged({std::make_shared<CContactInfoChanged>(mask, contact, flag)});
}

// The whole batch goes out in a single signal. Callers with many changes should gather them and
// call this once instead of raising one signal per contact.
void CContactManagerImpl::RaiseInfoChanged(
    std::vector<std::shared_ptr<CContactInfoChanged>> changes) {
    TContactsInfoChangedEventArgs args;
    args.m_changes = std::move(changes);
    m_facade->m_contactsInfoChangedSignal(args);
}

void CContactManagerImpl::RaiseBlacklist(uint8_t kind,
                                         const std::shared_ptr<CBlockContact>& entry) {
    TBlacklistEventArgs args{kind, entry};
    m_facade->m_blacklistSignal(args);
}

// The signal takes its argument by non-const reference, which is why args is a named local. Slots
// run one after another on the same object, so a change made by one is visible to the next.
void CContactManagerImpl::RaiseGroup(boost::signals2::signal<void(TContactGroupEventArgs&)>& signal,
                                     const GroupPtr& group) {
    TContactGroupEventArgs args{group};
    signal(args);
}

std::shared_ptr<CUser> CContactManagerImpl::CurrentUser() const {
    return m_session->GetUserManager().GetCurrentUser();
}

// Empty when there is no current user, so callers must not take an empty id for a real one.
std::wstring CContactManagerImpl::CurrentUserId() const {
    auto user = CurrentUser();
    return user ? user->GetInternalId() : std::wstring();
}

bool CContactManagerImpl::HasLogon() const { return m_session->GetSapManager().IsSignedIn(); }

void CContactManagerImpl::UpdateListVersion(const std::wstring& version) {
    if (m_contacts.Compare(version) != 0) m_contacts.SetVersion(version);
}

// Returns null when there is no current user or when the request could not be created. The user's
// domain and sid go into the request, so it has to be built while that user is current. Check the
// result before handing it to Send.
pelq::PelqRequestPtr CContactManagerImpl::MakeRequest(const wchar_t* method, const wchar_t* event) {
    auto user = CurrentUser();
    if (!user) return nullptr;
    auto request = m_session->GetSapManager().CreatePelqRequest(method, user->GetUri()->GetDomain(),
                                                                user->GetSid());
    if (request) request->AddHeader(std::make_shared<pelq::CPelqEventHeader>(std::wstring(event)));
    return request;
}

// Ownership of the request passes on here, so the caller can't use it afterwards. m_alive, made in
// the constructor around this object's address, goes along with the handler.
void CContactManagerImpl::Send(pelq::PelqRequestPtr request, const std::wstring& body,
                               std::function<void(const Package&)> handler) {
    m_session->GetSapManager().SendRequest(std::move(request), body, m_alive, std::move(handler));
}

// ---------------------------------------------------------------------------
// Facade

CContactManager::CContactManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

// Defaulted here and not in the header, because this is where ContactManagerImpl.h is included and
// the implementation type is complete.
CContactManager::~CContactManager() = default;

void CContactManager::Initialize() { GetImpl()->Init(); }
void CContactManager::Clear() { GetImpl()->ClearImpl(); }
// The pointer returned here, like the one from GetGroupList, refers to a collection owned by the
// implementation. Callers must not delete it or use it after the manager is gone, and Clear
// empties what it points to.
CContactCollection* CContactManager::GetContactList() { return &GetImpl()->GetContacts(); }
CContactGroupCollection* CContactManager::GetGroupList() { return &GetImpl()->GetGroups(); }
bool CContactManager::IsContactListLoad() const { return GetImpl()->IsLoaded(); }

bool CContactManager::ContactBelongToGroup(const std::shared_ptr<CContact>& contact,
                                           const std::shared_ptr<CContactGroup>& group) {
    // The argument is a reference to the caller's pointer, which could be reset while the call
    // runs. The local copy holds its own count and keeps the contact alive until the return. The
    // other methods with a local called keep do the same.
    auto keep = contact;
    return GetImpl()->ContactBelongToGroupImpl(keep, group);
}

std::wstring CContactManager::GetContactPresenceText(const std::shared_ptr<CContact>& contact) {
    auto keep = contact;
    return GetImpl()->GetContactPresenceTextImpl(keep);
}

void CContactManager::LoadContactListFromReg(const CXmlElement* results) {
    GetImpl()->LoadContactListFromReg(results);
}

// results is a bare pointer that doesn't keep its document alive. keep is an owner of unspecified
// type that the caller can use to hold the data behind results until the work is finished.
void CContactManager::AsyncLoadContactListFromReg(const CXmlElement* results,
                                                  std::shared_ptr<const void> keep,
                                                  std::function<void()> done) {
    GetImpl()->AsyncLoadContactListFromReg(results, std::move(keep), std::move(done));
}

bool CContactManager::IsContactListMerging() const { return GetImpl()->IsMerging(); }

void CContactManager::SetMergeSliceSize(size_t contacts) { GetImpl()->SetMergeSliceSize(contacts); }

void CContactManager::SetMergeScheduler(std::function<void(std::function<void()>)> schedule) {
    GetImpl()->SetMergeScheduler(std::move(schedule));
}

bool CContactManager::LoadContactListFromLocal() {
    return GetImpl()->LoadContactListFromLocalImpl();
}
void CContactManager::SaveContactListToLocal() { GetImpl()->SaveContactListToLocalImpl(); }

void CContactManager::AsyncSubscribePresenceBatchAll(AsyncCallback callback) {
    GetImpl()->AsyncSubscribePresenceBatchAllV4Impl(std::move(callback));
}
void CContactManager::SetOfflineLoginPresence() { GetImpl()->SetOfflineLoginPresenceImpl(); }
void CContactManager::SetOnLineLoginPresence() { GetImpl()->SetOnLineLoginPresenceImpl(); }
void CContactManager::AddToAllowList(const std::wstring& uri) {
    GetImpl()->AddToAllowListImpl(uri);
}
void CContactManager::RemoveFromAllowList(const std::wstring& uri) {
    GetImpl()->RemoveFromAllowListImpl(uri);
}

void CContactManager::AsyncHandleContactRequest(const std::wstring& userId, int result,
                                                const std::wstring& localName,
                                                const std::shared_ptr<CContactGroup>& group,
                                                bool block, bool expose, AsyncCallback callback) {
    GetImpl()->AsyncHandleContactRequestImpl(userId, result, localName, group, block, expose,
                                             std::move(callback));
}

void CContactManager::AsyncGetContactInfo(const std::shared_ptr<CContact>& contact,
                                          AsyncCallback callback, const std::wstring&) {
    auto keep = contact;
    GetImpl()->AsyncGetContactInfoImpl(keep, std::move(callback));
}

std::shared_ptr<CContactPermission> CContactManager::GetContactPermission(
    const std::shared_ptr<CContact>& contact) {
    auto keep = contact;
    return GetImpl()->GetContactPermissionImpl(keep);
}

// A null permission stands for a default CContactPermission. The new value is compared in its text
// form; if it matches what the contact has and there is a callback, that callback gets an OK
// result before this method returns, and nothing is sent. Otherwise the change is made on a copy,
// leaving the caller's contact as it was.
void CContactManager::AsyncUpdateContactPermission(
    const std::shared_ptr<CContact>& contact, const std::shared_ptr<CContactPermission>& permission,
    AsyncCallback callback) {
    auto keep = contact;
    const std::wstring text = CContactManagerImpl::GetContactPermissionStringImpl(
        permission ? *permission : CContactPermission());
    if (text == keep->GetContactPermission() && callback) {
        CAsyncResult ok;
        ok.SetOk();
        callback(ok);
        return;
    }
    CContact copy(*keep);
    copy.SetContactPermission(text);
    GetImpl()->AsyncSetContactInfoImpl(copy, std::move(callback));
}

void CContactManager::AsyncSetContactInfo(const std::shared_ptr<CContact>& contact,
                                          const _QzContactInfoInput& input,
                                          AsyncCallback callback) {
    auto keep = contact;
    CContact copy(*keep);
    // The two low bits of flags choose what is edited: 1 for the local name, 2 for the
    // permissions, 3 for both. A null local_name leaves the name as it is even when its bit is
    // set.
    if ((input.flags & 1) && input.local_name) copy.SetUserSetName(input.local_name);
    if (input.flags & 2) {
        // Starts from a fresh permission object instead of the contact's present one, so the eight
        // inputs replace the old settings together. A caller that wants to change just one must
        // fill in the other seven with their current values.
        CContactPermission permission;
        permission.SetBirthdayPermission(input.birthday);
        permission.SetPhonePermission(input.phone);
        permission.SetEmailPermission(input.email);
        permission.SetBusinessPermission(input.business);
        permission.SetIvrPermission(input.ivr);
        permission.SetContactPermission(input.contact);
        permission.SetIdentityPermission(input.identity);
        permission.SetPresencePermission(input.presence);
        copy.SetContactPermission(CContactManagerImpl::GetContactPermissionStringImpl(permission));
    }
    GetImpl()->AsyncSetContactInfoImpl(copy, std::move(callback));
}

void CContactManager::AsyncSetContactInfo(const CContact& edited, AsyncCallback callback) {
    GetImpl()->AsyncSetContactInfoImpl(edited, std::move(callback));
}

void CContactManager::AsyncGetUri(const std::wstring& id, GetUriCallback callback) {
    GetImpl()->AsyncGetUriImpl(id, std::move(callback));
}

void CContactManager::AsyncInviteUser(const _QzInviteUserInput& input, int kind,
                                      ReasonCallback callback) {
    // The invitee arrives as a C string that may be null. A std::wstring can't be built from a
    // null pointer, so an empty string is passed instead.
    GetImpl()->AsyncInviteUserImpl(input.invitee ? input.invitee : L"", input.desc, kind,
                                   std::move(callback));
}

void CContactManager::AsyncAddBuddy(const std::wstring& uri, const std::wstring& mobileNo,
                                    const std::wstring& localName, const std::wstring& desc,
                                    int groupId, int phraseId, ReasonCallback callback) {
    GetImpl()->AsyncAddBuddyImpl(uri, mobileNo, localName, desc, groupId, phraseId,
                                 std::move(callback));
}

void CContactManager::AsyncBatchAddBuddy(const std::vector<std::wstring>& uris,
                                         const std::vector<std::wstring>& localNames,
                                         const std::wstring& desc, int phraseId, int groupId,
                                         BatchAddCallback callback) {
    GetImpl()->AsyncBatchAddBuddyImpl(uris, localNames, desc, phraseId, groupId,
                                      std::move(callback));
}

void CContactManager::AsyncAddChatFriend(const std::wstring& uri, AsyncCallback callback) {
    GetImpl()->AsyncAddChatFriendImpl(uri, std::move(callback));
}

void CContactManager::AsyncDeleteContact(const std::shared_ptr<CContact>& contact,
                                         AsyncCallback callback) {
    auto keep = contact;
    // A chat friend added by address alone has no internal id yet; the
    // service knows it by the id of its address, as GetId gives it.
    AsyncDeleteContact(keep->GetId(), keep->GetContactType(), std::move(callback));
}

// Picks the delete operation by contact type; buddies and robots share one. Other types, strangers
// among them, are refused locally, and their callback runs before this method returns.
void CContactManager::AsyncDeleteContact(const std::wstring& userId, int contactType,
                                         AsyncCallback callback) {
    switch (contactType) {
        case CONTACT_TYPE_BUDDY:
        case CONTACT_TYPE_ROBOT:
            GetImpl()->AsyncDeleteBuddy(userId, std::move(callback));
            return;
        case CONTACT_TYPE_CHAT_FRIEND:
            GetImpl()->AsyncDeleteChatFriend(userId, std::move(callback));
            return;
        default:
            // Nothing to delete on the service; the caller still hears back once.
            if (callback) {
                CAsyncResult refused;
                refused.SetStatusCode(2232, ASYNC_KIND_LOCAL, 1);
                callback(refused);
            }
    }
}

void CContactManager::AsyncCopyContactToGroup(const std::shared_ptr<CContact>& contact, int groupId,
                                              AsyncCallback callback) {
    CContact copy(*contact);
    // This is a copy of the set, so the edited version has to be written back with
    // SetBelongToGroups or the change is lost. The same holds for the move and delete methods
    // below.
    auto groups = copy.GetBelongToGroups();
    groups.insert(groupId);
    copy.SetBelongToGroups(groups);
    GetImpl()->AsyncSetContactInfoImpl(copy, std::move(callback));
}

void CContactManager::AsyncMoveContactToGroup(const std::shared_ptr<CContact>& contact,
                                              int fromGroupId, int toGroupId,
                                              AsyncCallback callback) {
    CContact copy(*contact);
    auto groups = copy.GetBelongToGroups();
    // Erasing before inserting keeps a move to the same group harmless: going from 3 to 3 ends
    // with 3 still in the set, while the reverse order would remove it. Moving a contact in groups
    // 1 and 3 from 3 to 5 gives 1 and 5.
    groups.erase(fromGroupId);
    groups.insert(toGroupId);
    copy.SetBelongToGroups(groups);
    GetImpl()->AsyncSetContactInfoImpl(copy, std::move(callback));
}

// Takes the contact out of one group and leaves the contact itself in the list. If that was its
// last group, the set sent on is empty.
void CContactManager::AsyncDeleteContactFromGroup(const std::shared_ptr<CContact>& contact,
                                                  int groupId, AsyncCallback callback) {
    CContact copy(*contact);
    auto groups = copy.GetBelongToGroups();
    groups.erase(groupId);
    copy.SetBelongToGroups(groups);
    GetImpl()->AsyncSetContactInfoImpl(copy, std::move(callback));
}

// An unchanged name counts as success without any request, and the callback, if there is one, runs
// before this method returns. Callers should be ready for that when they hold locks or set up
// state after the call.
void CContactManager::AsyncSetContactLocalName(const std::shared_ptr<CContact>& contact,
                                               const std::wstring& localName,
                                               AsyncCallback callback) {
    if (localName == contact->GetUserSetName()) {
        if (callback) {
            CAsyncResult ok;
            ok.SetOk();
            callback(ok);
        }
        return;
    }
    CContact copy(*contact);
    copy.SetUserSetName(localName);
    GetImpl()->AsyncSetContactInfoImpl(copy, std::move(callback));
}

void CContactManager::AsyncAddContactGroup(const std::wstring& name, AsyncCallback callback) {
    GetImpl()->AsyncAddContactGroupImpl(name, std::move(callback));
}

void CContactManager::AsyncDeleteContactGroup(const std::shared_ptr<CContactGroup>& group,
                                              AsyncCallback callback) {
    GetImpl()->AsyncDeleteContactGroupImpl(group, std::move(callback));
}

// An id with no group behind it is answered at once with a local failure code, before the method
// returns. The rename by id below works the same way but with its own code, so the two failures
// can be told apart.
void CContactManager::AsyncDeleteContactGroupById(int groupId, AsyncCallback callback) {
    if (auto group = GetImpl()->GetGroups().FindContactGroup(groupId)) {
        GetImpl()->AsyncDeleteContactGroupImpl(group, std::move(callback));
    } else if (callback) {
        CAsyncResult missing;
        missing.SetStatusCode(2231, ASYNC_KIND_LOCAL, 1);
        callback(missing);
    }
}

void CContactManager::AsyncUpdateContactGroupInfo(const std::shared_ptr<CContactGroup>& group,
                                                  const std::wstring& name,
                                                  AsyncCallback callback) {
    GetImpl()->AsyncUpdateContactGroupInfoImpl(group, name, std::move(callback));
}

void CContactManager::AsyncUpdateContactGroupInfoById(int groupId, const std::wstring& name,
                                                      AsyncCallback callback) {
    if (auto group = GetImpl()->GetGroups().FindContactGroup(groupId)) {
        GetImpl()->AsyncUpdateContactGroupInfoImpl(group, name, std::move(callback));
    } else if (callback) {
        CAsyncResult missing;
        missing.SetStatusCode(2242, ASYNC_KIND_LOCAL, 1);
        callback(missing);
    }
}

void CContactManager::AsyncAddToBlackList(const std::wstring& uri, const std::wstring& localName,
                                          AsyncCallback callback) {
    GetImpl()->AsyncAddToBlackListImpl({{uri, localName}}, std::move(callback));
}

void CContactManager::AsyncAddToBlackList(const std::vector<AddressAndName>& entries,
                                          AsyncCallback callback) {
    GetImpl()->AsyncAddToBlackListImpl(entries, std::move(callback));
}

void CContactManager::AsyncRemoveFromBlackList(const std::wstring& userId, AsyncCallback callback) {
    GetImpl()->AsyncRemoveFromBlackListImpl(userId, std::move(callback));
}

void CContactManager::SmsOnline_Tick() { GetImpl()->SmsOnline_Tick(); }
// Contact info is saved before logout, and DoAfterLogout then switches the contacts to their
// offline presence. Keep the two steps apart so that saving comes first.
void CContactManager::DoBeforeLogout() { GetImpl()->SaveContactInfoToLocal(); }
void CContactManager::DoAfterLogout() { GetImpl()->SetOfflineLoginPresenceImpl(); }

void CContactManager::CalcOftenContactFrequency() { GetImpl()->CalcOftenContactFrequency(); }
void CContactManager::GetContactFrequencyPre(std::vector<std::shared_ptr<CContact>>& out) {
    GetImpl()->GetContactFrequencyPre(out);
}
void CContactManager::UpdateContactFrequency(const std::shared_ptr<CContact>& contact,
                                             bool strong) {
    auto keep = contact;
    GetImpl()->UpdateContactFrequency(keep, strong);
}
// The value from the last CalcOftenContactFrequency run, or 0 if it has not run since Init. It
// does not follow later score changes by itself.
double CContactManager::GetOftenContactThreshold() const { return GetImpl()->GetOftenThreshold(); }

// There is one slot for this function, so a second call replaces the first, unlike the signals,
// which can have several listeners. The three setters below work the same way.
void CContactManager::SetOwnPresenceQuery(std::function<int()> query) {
    GetImpl()->m_ownPresenceQuery = std::move(query);
}
void CContactManager::SetOwnPresenceEntryHandler(
    std::function<void(const qzsys::xml::CXmlElement&)> handler) {
    GetImpl()->m_ownPresenceEntry = std::move(handler);
}
void CContactManager::SetAddBuddyHistorySink(
    std::function<void(const TAddBuddyHistoryRecord&)> sink) {
    GetImpl()->m_historySink = std::move(sink);
}
void CContactManager::SetPortraitRequestHandler(
    std::function<void(const std::shared_ptr<CContact>&)> handler) {
    GetImpl()->m_portraitRequest = std::move(handler);
}

}  // namespace qzbiz
