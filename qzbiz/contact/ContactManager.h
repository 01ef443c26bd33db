// The contact list of a signed-in account: buddies, chat friends, robots,
// buddy lists, the blacklist and the allow list, kept in step with the service.
//
// Contract:
// - A manager of the session (BizManagerBase.h): main thread only, no locks.
//   Initialize queues the two repeating session timers (SMS-off countdown,
//   details save) and connects the manager to the signed-in connection
//   manager's package signal; it answers none of the server's requests.
// - GetContactList hands out the live collection, never a copy.
// - Every change of the list is announced through the eight signals below,
//   raised synchronously on the main thread; a slot may call back into the
//   manager.
// - Operations that change something on the service send one Pelq SERVICE
//   request and change the local model only when the answer confirms it; a
//   refused or failed operation leaves the model as it was. Every completion
//   given runs exactly once, on the main thread (also for a request that
//   could not be sent), unless the session is torn down first.
// - Provisional answers (status below 200) are ignored; only the final
//   outcome of a request counts.
#pragma once

#include <boost/signals2/signal.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qzbiz/api/QzContactTypes.h"
#include "qzbiz/core/AsyncResult.h"
#include "qzbiz/core/BizManagerBase.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/Permission.h"

namespace qzsys::xml {
class CXmlElement;
}

namespace qzbiz {

class CContactManagerImpl;

struct TContactEventArgs {
    int32_t m_handle = 0;
};

enum EBlacklistEventKind : uint8_t { BLACKLIST_ADDED = 1, BLACKLIST_REMOVED = 2 };

struct TBlacklistEventArgs {
    uint8_t m_kind = BLACKLIST_ADDED;
    std::shared_ptr<CBlockContact> m_entry;
};

struct TContactGroupEventArgs {
    std::shared_ptr<CContactGroup> m_group;
};

// What changed in a contact.
enum EContactInfoChangedMask : uint32_t {
    CONTACT_CHANGED_GENERAL = 0x1,        // names, lists, address, type, presence, mood
    CONTACT_CHANGED_PORTRAIT = 0x2,       // portrait checksum changed, portrait requested
    CONTACT_CHANGED_PERMISSION = 0x10,    // permission text
    CONTACT_CHANGED_SHOW = 0x20,          // a show value arrived
    CONTACT_CHANGED_MULTI_CLIENT = 0x40,  // multi-client text
    CONTACT_CHANGED_PC_GAME = 0x80,       // PC-game list replaced
    CONTACT_CHANGED_PC_MUSIC = 0x100,     // PC-music entry
    CONTACT_CHANGED_RELATION = 0x200,     // always sent with 0x1
    CONTACT_CHANGED_DETAILS = 0x400,      // profile details, score, frequency, mobile number
};

class CContactInfoChanged {
public:
    CContactInfoChanged() = default;
    CContactInfoChanged(uint32_t mask, std::shared_ptr<CContact> contact, uint8_t flag = 0)
        : m_mask(mask), m_contact(std::move(contact)), m_flag(flag) {}

    // Every bit of the argument is set.
    bool Contains(uint32_t mask) const { return (m_mask & mask) == mask; }

    uint32_t m_mask = 0;
    std::shared_ptr<CContact> m_contact;
    // Presence notifications only: whether a came-online notice may be shown.
    uint8_t m_flag = 0;
};

struct TContactsInfoChangedEventArgs {
    std::vector<std::shared_ptr<CContactInfoChanged>> m_changes;
};

struct TAddBuddyApplicationEventArgs {
    std::wstring m_applicantId;  // the id part of the applicant's address
    std::wstring m_uri;
    int32_t m_handle = 0;
    std::wstring m_desc;
    std::wstring m_time;
    int m_phraseId = 0;
    bool m_flag = false;  // the application's type is 1
};

// An add-buddy record for the message history: who asked whom and when.
struct TAddBuddyHistoryRecord {
    std::wstring m_messageId;
    qzsys::_QzDateTime m_time;
    uint8_t m_flag = 0;  // 1: the own user sent the request
    std::shared_ptr<CParticipant> m_sender;
    std::vector<std::shared_ptr<CParticipant>> m_receivers;
    uint8_t m_status = 0;
};

class CContactManager : public biz_manager_base<CContactManager, CContactManagerImpl> {
public:
    using AsyncCallback = std::function<void(const CAsyncResult&)>;
    using ReasonCallback = std::function<void(const _QzReasonResult&)>;
    using GetUriCallback = std::function<void(const CAsyncGetUriResult&)>;
    using BatchAddCallback =
        std::function<void(const std::map<int, _QzReasonResult>&, const CAsyncResult&)>;
    using AddressAndName = std::pair<std::wstring, std::wstring>;

    // How often the contacts' SMS spans count down.
    static constexpr std::chrono::seconds kSmsSpanInterval{10};
    // How often the contact details are saved.
    static constexpr std::chrono::minutes kSaveContactsInfoInterval{5};

    CContactManager(int agentId, CSession* session);
    ~CContactManager() override;

    void Initialize();
    void Clear();

    CContactCollection* GetContactList();
    CContactGroupCollection* GetGroupList();
    bool IsContactListLoad() const;
    bool ContactBelongToGroup(const std::shared_ptr<CContact>& contact,
                              const std::shared_ptr<CContactGroup>& group);
    std::wstring GetContactPresenceText(const std::shared_ptr<CContact>& contact);

    // The sign-in flow: the second registration answer's `results` element
    // (null changes nothing). Merged only when the list version differs.
    void LoadContactListFromReg(const qzsys::xml::CXmlElement* results);
    // The same merge as the sign-in runs it: in slices of a few thousand contacts, each in a
    // turn of the main thread of its own (the event loop runs between them), and `done` once
    // the whole list is in, in a turn after the last slice; also when nothing was to merge.
    // Until then the list in memory is part merged: whoever must not act on that waits for
    // `done` (the sign-in holds the server's requests meanwhile). `keep` holds what `results`
    // lives in. Any other load of the list first finishes a merge under way; Clear gives it up
    // (`done` still runs).
    void AsyncLoadContactListFromReg(const qzsys::xml::CXmlElement* results,
                                     std::shared_ptr<const void> keep, std::function<void()> done);
    bool IsContactListMerging() const;
    // Contacts a slice (0: the whole list in one), and where the next slice is queued (by
    // default the session's dispatcher, after the drain that runs now); for tests.
    void SetMergeSliceSize(size_t contacts);
    void SetMergeScheduler(std::function<void(std::function<void()>)> schedule);
    // The cached list of the current user; false when there is none or it is
    // unreadable.
    bool LoadContactListFromLocal();
    void SaveContactListToLocal();

    void AsyncSubscribePresenceBatchAll(AsyncCallback callback);
    void SetOfflineLoginPresence();
    void SetOnLineLoginPresence();
    void AddToAllowList(const std::wstring& uri);
    void RemoveFromAllowList(const std::wstring& uri);

    // result: 0 refuse, 1 accept, 2 as the service defines it.
    void AsyncHandleContactRequest(const std::wstring& userId, int result,
                                   const std::wstring& localName,
                                   const std::shared_ptr<CContactGroup>& group, bool block,
                                   bool expose, AsyncCallback callback);

    void AsyncGetContactInfo(const std::shared_ptr<CContact>& contact, AsyncCallback callback,
                             const std::wstring& what = L"all");
    std::shared_ptr<CContactPermission> GetContactPermission(
        const std::shared_ptr<CContact>& contact);
    void AsyncUpdateContactPermission(const std::shared_ptr<CContact>& contact,
                                      const std::shared_ptr<CContactPermission>& permission,
                                      AsyncCallback callback);
    void AsyncSetContactInfo(const std::shared_ptr<CContact>& contact,
                             const _QzContactInfoInput& input, AsyncCallback callback);
    void AsyncSetContactInfo(const CContact& edited, AsyncCallback callback);

    void AsyncGetUri(const std::wstring& id, GetUriCallback callback);
    // kind: 0 mobile number, 1 e-mail address.
    void AsyncInviteUser(const _QzInviteUserInput& input, int kind, ReasonCallback callback);

    void AsyncAddBuddy(const std::wstring& uri, const std::wstring& mobileNo,
                       const std::wstring& localName, const std::wstring& desc, int groupId,
                       int phraseId, ReasonCallback callback);
    void AsyncBatchAddBuddy(const std::vector<std::wstring>& uris,
                            const std::vector<std::wstring>& localNames, const std::wstring& desc,
                            int phraseId, int groupId, BatchAddCallback callback);
    void AsyncAddChatFriend(const std::wstring& uri, AsyncCallback callback);
    void AsyncDeleteContact(const std::shared_ptr<CContact>& contact, AsyncCallback callback);
    void AsyncDeleteContact(const std::wstring& userId, int contactType, AsyncCallback callback);
    void AsyncCopyContactToGroup(const std::shared_ptr<CContact>& contact, int groupId,
                                 AsyncCallback callback);
    void AsyncMoveContactToGroup(const std::shared_ptr<CContact>& contact, int fromGroupId,
                                 int toGroupId, AsyncCallback callback);
    void AsyncDeleteContactFromGroup(const std::shared_ptr<CContact>& contact, int groupId,
                                     AsyncCallback callback);
    void AsyncSetContactLocalName(const std::shared_ptr<CContact>& contact,
                                  const std::wstring& localName, AsyncCallback callback);

    void AsyncAddContactGroup(const std::wstring& name, AsyncCallback callback);
    void AsyncDeleteContactGroup(const std::shared_ptr<CContactGroup>& group,
                                 AsyncCallback callback);
    void AsyncDeleteContactGroupById(int groupId, AsyncCallback callback);
    void AsyncUpdateContactGroupInfo(const std::shared_ptr<CContactGroup>& group,
                                     const std::wstring& name, AsyncCallback callback);
    void AsyncUpdateContactGroupInfoById(int groupId, const std::wstring& name,
                                         AsyncCallback callback);

    void AsyncAddToBlackList(const std::wstring& uri, const std::wstring& localName,
                             AsyncCallback callback);
    void AsyncAddToBlackList(const std::vector<AddressAndName>& entries, AsyncCallback callback);
    void AsyncRemoveFromBlackList(const std::wstring& userId, AsyncCallback callback);

    // The SMS-off countdown's step, which the 10-second timer runs.
    void SmsOnline_Tick();
    void DoBeforeLogout();
    void DoAfterLogout();

    void CalcOftenContactFrequency();
    void GetContactFrequencyPre(std::vector<std::shared_ptr<CContact>>& out);
    void UpdateContactFrequency(const std::shared_ptr<CContact>& contact, bool strong);
    double GetOftenContactThreshold() const;

    // Seams to the own-user and history parts, which wire them in: the own
    // user's main presence (an online value is assumed without it), the own
    // entry of a presence notification, and add-buddy history records.
    void SetOwnPresenceQuery(std::function<int()> query);
    void SetOwnPresenceEntryHandler(std::function<void(const qzsys::xml::CXmlElement&)> handler);
    void SetAddBuddyHistorySink(std::function<void(const TAddBuddyHistoryRecord&)> sink);
    // A contact whose portrait checksum changed in a details answer.
    void SetPortraitRequestHandler(std::function<void(const std::shared_ptr<CContact>&)> handler);

    boost::signals2::signal<void(TAddBuddyApplicationEventArgs&)> m_addBuddyApplicationSignal;
    boost::signals2::signal<void(TContactEventArgs&)> m_contactAddedSignal;
    boost::signals2::signal<void(TContactEventArgs&)> m_contactRemovedSignal;
    boost::signals2::signal<void(TBlacklistEventArgs&)> m_blacklistSignal;
    boost::signals2::signal<void(TContactsInfoChangedEventArgs&)> m_contactsInfoChangedSignal;
    boost::signals2::signal<void(TContactGroupEventArgs&)> m_groupAddedSignal;
    boost::signals2::signal<void(TContactGroupEventArgs&)> m_groupRemovedSignal;
    boost::signals2::signal<void(TContactGroupEventArgs&)> m_groupChangedSignal;
};

}  // namespace qzbiz
