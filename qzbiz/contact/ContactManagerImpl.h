// The state and inner workings of CContactManager; only the manager's own
// source files include this header. Main thread only, like the facade.
#pragma once

#include <boost/signals2/connection.hpp>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qzbiz/contact/ContactManager.h"
#include "qzprotocol/PelqConnection.h"

namespace qzsys::xml {
class CXmlDocument;
class CXmlNode;
class CXmlTextWriter;
}  // namespace qzsys::xml

namespace qzbiz {

class CUser;

namespace contactxml {

using qzsys::xml::CXmlElement;
using qzsys::xml::CXmlNode;

// The short form of an attribute when present, else the long one, else "".
std::wstring ShortOrLong(const CXmlElement& e, const wchar_t* shortName, const wchar_t* longName);
bool HasShortOrLong(const CXmlElement& e, const wchar_t* shortName, const wchar_t* longName);
std::wstring Attr(const CXmlElement& e, const wchar_t* name);
bool HasAttr(const CXmlElement& e, const wchar_t* name);
// A decimal integer read as a text stream reads it; `fallback` when it is none.
int ToInt(const std::wstring& text, int fallback = 0);
bool TryInt(const std::wstring& text, int& value);
// The first child element with the name, or null.
const CXmlElement* Child(const CXmlNode* parent, const wchar_t* name);
// Every child element, whatever its name.
std::vector<const CXmlElement*> Children(const CXmlNode* parent);
// Elements from the first with the name on, every following sibling element.
std::vector<const CXmlElement*> SiblingsFrom(const CXmlNode* parent, const wchar_t* name);
// A message body as XML: the tree the parser made, else the text parsed here.
// Null for an empty body; also for a malformed one, which sets `malformed`.
std::shared_ptr<const qzsys::xml::CXmlDocument> XmlBodyOf(const qzprotocol::pelq::CPelqMessage& m,
                                                          bool* malformed = nullptr);

}  // namespace contactxml

class CContactManagerImpl : public biz_manager_impl_base<CContactManager> {
public:
    using ContactPtr = std::shared_ptr<CContact>;
    using GroupPtr = std::shared_ptr<CContactGroup>;
    using AsyncCallback = CContactManager::AsyncCallback;
    using Package = qzprotocol::pelq::TUplinkPelqPackage;
    using CXmlElement = qzsys::xml::CXmlElement;

    CContactManagerImpl(int agentId, CSession* session, CContactManager* facade);
    ~CContactManagerImpl() override;

    // --- core
    void Init();
    void ClearImpl();
    void OnReceivePackage(const qzprotocol::pelq::TDownlinkPelqPackage& package);
    CContactCollection& GetContacts() { return m_contacts; }
    CContactGroupCollection& GetGroups() { return m_groups; }
    bool IsLoaded() const { return m_loaded; }

    bool ContactBelongToGroupImpl(const ContactPtr& contact, const GroupPtr& group) const;
    std::wstring GetContactPresenceTextImpl(const ContactPtr& contact) const;
    void UpdateContactFrequency(const ContactPtr& contact, bool strong);
    static double CalcContactFrequency(const qzsys::CPcTime& lastChat, double stored);
    static void ClearContactFrequency(const ContactPtr& contact);
    void CalcOftenContactFrequency();
    void GetContactFrequencyPre(std::vector<ContactPtr>& out);
    double GetOftenThreshold() const { return m_oftenThreshold; }

    // --- the list document and its file
    void LoadContactListFromReg(const CXmlElement* results);
    // The same merge in slices of m_mergeSliceSize contacts, each in a turn of the main
    // thread of its own, the closing steps in one more; `done` runs once the list is whole,
    // in a turn after the last slice (also when there was nothing to merge). `keep` holds
    // what `results` lives in until then. Every other load of the list first finishes a
    // merge under way; ClearImpl drops it (its `done` still runs).
    void AsyncLoadContactListFromReg(const CXmlElement* results, std::shared_ptr<const void> keep,
                                     std::function<void()> done);
    bool IsMerging() const { return m_merge != nullptr; }
    // 0: every slice takes all that is left.
    void SetMergeSliceSize(size_t contacts) { m_mergeSliceSize = contacts; }
    // Where the next slice goes (tests step through them); the session's dispatcher's turn
    // after the running drain by default.
    void SetMergeScheduler(std::function<void(std::function<void()>)> schedule) {
        m_mergeScheduler = std::move(schedule);
    }
    bool LoadContactListFromLocalImpl();
    // In the background: the text is made and written on the store's writer thread.
    void SaveContactListToLocalImpl(bool inBackground = false);
    void MergeGroupListNode(const CXmlElement& root, bool raise);
    void MergeContactListNode(const CXmlElement& root, bool raise);
    // One list element onto its contact (a new one when `isNew`); false for an element that
    // is neither a buddy nor a chat friend.
    bool ApplyListElement(const ContactPtr& contact, const CXmlElement& e, bool isNew, bool raise);
    void ParseBlackListNode(const CXmlElement& root);
    void ParseAllowListNode(const CXmlElement& root);
    std::wstring GenerateGetContactListXmlBody(bool withVersion) const;
    void InnerAdjustContactBelongGroup(const ContactPtr& contact);
    GroupPtr EnsureChatFriendGroup(bool raise);

    // --- the details cache
    bool ParseContactInfoNode(const CXmlElement* element, bool fromCache);
    void InnerBuildPersonalNode(qzsys::xml::CXmlTextWriter& writer, const CContact& contact) const;
    void InnerBuildLocalNode(qzsys::xml::CXmlTextWriter& writer, const CContact& contact) const;
    void SaveContactInfoToLocal();
    bool LoadContactsInfoFromLocal();
    void SaveContactInfo_Tick();

    // --- list-change notifications
    void DoReceiveSyncUserInfoNotify(const qzprotocol::pelq::CPelqRequest& request);
    void ParseSyncUserInfo(const CXmlElement& event);
    void ParseGroupListNode(const CXmlElement& contactList);
    void ParseContactListNode(const CXmlElement& contactList);
    void DoReceiveAddBuddy(const CXmlElement& buddy, const std::wstring& userId);
    void DoReceiveUpdateBuddy(const CXmlElement& buddy, const std::wstring& userId);
    void DoReceiveDeleteBuddy(const std::wstring& userId);

    // --- presence
    void AsyncSubscribePresenceBatchAllV4Impl(AsyncCallback callback);
    void DoReceivePresenceNotify(const qzprotocol::pelq::CPelqRequest& request);
    void ParseContactPresenceChanged(const CXmlElement& c, const ContactPtr& contact);
    void ContactDownGrade(const ContactPtr& contact, const COrvUri& newUri);
    bool AllowPresenceChangedNotifyWindow(const ContactPtr& contact) const;
    void SmsOnline_Tick();
    void SetOfflineLoginPresenceImpl();
    void SetOnLineLoginPresenceImpl();
    void AddToAllowListImpl(const std::wstring& uri);
    void RemoveFromAllowListImpl(const std::wstring& uri);

    // --- add-buddy applications
    void DoReceiveContactNotify(const qzprotocol::pelq::CPelqRequest& request);
    void DoSignalAddBuddyApplication(TAddBuddyApplicationEventArgs& args);
    void AsyncHandleContactRequestImpl(const std::wstring& userId, int result,
                                       std::wstring localName, const GroupPtr& group, bool block,
                                       bool expose, AsyncCallback callback);
    int HandleContactRequestCallbackResponse(const Package& package);

    // --- details requests, permissions, lookup and invitations
    void AsyncGetContactInfoImpl(const ContactPtr& contact, AsyncCallback callback);
    std::shared_ptr<CContactPermission> GetContactPermissionImpl(const ContactPtr& contact) const;
    static std::wstring GetContactPermissionStringImpl(const CContactPermission& permission);
    void AsyncGetUriImpl(const std::wstring& id, CContactManager::GetUriCallback callback);
    void AsyncInviteUserImpl(const std::wstring& invitee, const wchar_t* desc, int kind,
                             CContactManager::ReasonCallback callback);

    // --- buddies
    void AsyncAddBuddyImpl(const std::wstring& uri, const std::wstring& mobileNo,
                           std::wstring localName, const std::wstring& desc, int groupId,
                           int phraseId, CContactManager::ReasonCallback callback);
    _QzReasonResult AsyncAddBuddyCallback(const Package& package, const std::wstring& requestUri,
                                          const std::wstring& mobileNo);
    void AsyncBatchAddBuddyImpl(const std::vector<std::wstring>& uris,
                                const std::vector<std::wstring>& localNames,
                                const std::wstring& desc, int phraseId, int groupId,
                                CContactManager::BatchAddCallback callback);
    _QzReasonResult ParseAddBuddy(const CXmlElement& buddy, const std::wstring& mobileNo);
    void AddContactToContactCollection(const ContactPtr& contact);

    // --- buddy lists
    void AsyncAddContactGroupImpl(const std::wstring& name, AsyncCallback callback);
    void AsyncDeleteContactGroupImpl(const GroupPtr& group, AsyncCallback callback);
    void AsyncUpdateContactGroupInfoImpl(const GroupPtr& group, const std::wstring& name,
                                         AsyncCallback callback);

    // --- blacklist
    void AsyncAddToBlackListImpl(const std::vector<CContactManager::AddressAndName>& entries,
                                 AsyncCallback callback);
    void AsyncRemoveFromBlackListImpl(const std::wstring& userId, AsyncCallback callback);

    // --- chat friends, deletion, contact changes
    void AsyncAddChatFriendImpl(const std::wstring& uri, AsyncCallback callback);
    void AsyncDeleteBuddy(const std::wstring& userId, AsyncCallback callback);
    void AsyncDeleteChatFriend(const std::wstring& userId, AsyncCallback callback);
    void DeleteContactFromContactCollection(const ContactPtr& contact);
    void AsyncSetContactInfoImpl(const CContact& edited, AsyncCallback callback);

    // --- helpers shared by the parts
    void RaiseContactAdded(int32_t handle);
    void RaiseContactRemoved(int32_t handle);
    void RaiseInfoChanged(const ContactPtr& contact, uint32_t mask, uint8_t flag = 0);
    void RaiseInfoChanged(std::vector<std::shared_ptr<CContactInfoChanged>> changes);
    void RaiseBlacklist(uint8_t kind, const std::shared_ptr<CBlockContact>& entry);
    void RaiseGroup(boost::signals2::signal<void(TContactGroupEventArgs&)>& signal,
                    const GroupPtr& group);
    // A SERVICE (or other) request from the own user with the event header;
    // null when it cannot be made (no own user, no signed-in connection).
    qzprotocol::pelq::PelqRequestPtr MakeRequest(const wchar_t* method, const wchar_t* event);
    // Sends the request (a null one fails at once); the handler sees only the
    // final outcome.
    void Send(qzprotocol::pelq::PelqRequestPtr request, const std::wstring& body,
              std::function<void(const Package&)> handler);
    std::shared_ptr<CUser> CurrentUser() const;
    std::wstring CurrentUserId() const;
    bool HasLogon() const;
    // Stores the collection's version when the text differs.
    void UpdateListVersion(const std::wstring& version);
    // The outcome of a deletion answer; on success `userId` is the id of the
    // `list`/`item` entry it names, and the list version has moved with it.
    int ReadDeletionAnswer(const Package& package, int operation, const wchar_t* list,
                           const wchar_t* item, std::wstring& userId);
    // Ties the contact to its blacklist entry, found by user id first and
    // then by the addresses in order.
    void LinkBlockedEntry(const ContactPtr& contact, std::initializer_list<std::wstring> uris);
    // Takes the buddy's relation from the answer, stores the list and tells of
    // the change; a relation that moved is a general change as well.
    void SettleBuddyChange(const ContactPtr& contact, const CXmlElement& buddy, uint32_t mask);
    void SaveAddBuddyHistory(const std::shared_ptr<CParticipant>& sender,
                             const std::shared_ptr<CParticipant>& receiver, uint8_t flag,
                             uint8_t status, const std::wstring& body, const std::wstring& extend);

    std::function<int()> m_ownPresenceQuery;
    std::function<void(const CXmlElement&)> m_ownPresenceEntry;
    std::function<void(const TAddBuddyHistoryRecord&)> m_historySink;
    std::function<void(const ContactPtr&)> m_portraitRequest;

    // A sign-in merge of contacts is cut at about this many (some milliseconds each).
    static constexpr size_t kDefaultMergeSliceSize = 2000;

private:
    struct TContactMerge;
    struct TListMerge;
    void BeginContactMerge(TContactMerge& merge, const CXmlElement& root);
    // Up to `budget` contacts of the merge (0: all); true once every contact is done.
    bool StepContactMerge(TContactMerge& merge, const CXmlElement& root, size_t budget);
    // The whole list at once: the registration merge's steps after the version check.
    void MergeWholeList(const CXmlElement& list, const std::wstring& version);
    void CloseListMerge(const CXmlElement& list, const std::wstring& version);
    // One slice of the merge under way, and the next one scheduled.
    void ContinueMerge();
    // A merge under way ends now, its remaining slices at once.
    void FinishMerge();
    // A merge under way is given up (the list is being emptied).
    void DropMerge();
    void ScheduleMergeWork(std::function<void()> work);

    CContactCollection m_contacts;
    CContactGroupCollection m_groups;
    int m_subscribeCallId = -1;
    int m_subscribeCSeq = -1;
    bool m_loaded = false;
    double m_oftenThreshold = 0;
    std::wstring m_presenceText;
    boost::signals2::scoped_connection m_packageSlot;
    std::shared_ptr<TListMerge> m_merge;
    size_t m_mergeSliceSize = kDefaultMergeSliceSize;
    std::function<void(std::function<void()>)> m_mergeScheduler;
    // Lets answers that arrive after the manager is gone find it gone.
    std::shared_ptr<CContactManagerImpl*> m_alive;
};

}  // namespace qzbiz
