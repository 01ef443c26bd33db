// The contacts of one signed-in account, and its buddy lists.
//
// CContactCollection is where the core turns an address or a handle into a
// CContact: the contact list (buddies, chat friends, robots), the strangers met
// in conversations, the blacklist and the allow list. FindOrCreateContact is
// the one road by which an unknown sender becomes a stranger contact.
//
// Ownership: the lists and the stranger map own their contacts; the maps by
// handle, address and address id refer without owning. A handle keeps
// resolving while anything still holds its contact, also after the contact has
// left the lists. Contact handles count from 4097, blacklist handles from 8193;
// Clear keeps both counters, so a handle is never given out twice.
//
// Lookups by address, address id and handle are hashed. The lookups by sid,
// mobile number, id and user id, which run once per contact while the list is
// loaded, go through an index of the contact list kept current by the
// contacts' own setters (IPersonKeyObserver); each still returns the first
// contact in list order. That index is built on the first such lookup, so
// adding a whole list costs none of it. Strangers and the blacklist are
// searched in order.
//
// Bounds: the maps by handle, address and id drop their entries for contacts
// that no longer exist (a lookup of those yields nothing either way), in a
// sweep whenever they have doubled since the last one. Past kStrangersKept
// strangers, the strangers that nothing outside the collection holds are let
// go in the same way; one a conversation or window still holds stays, and a
// sender let go becomes a new stranger with a new handle when it writes again.
//
// Owned by the contact manager of one account; main thread only, no locks.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "qzbiz/core/BizVersion.h"
#include "qzbiz/core/Contact.h"

namespace qzbiz {

// One blacklist entry; the contact is empty when the blocked address is no contact.
struct CBlockContact {
    std::shared_ptr<CContact> m_contact;
    int32_t m_handle = 0;
    std::wstring m_uri;
    std::wstring m_userId;
    std::wstring m_localName;
};

class CContactCollection : public CBizVersion {
public:
    using ContactPtr = std::shared_ptr<CContact>;
    using ContactList = std::list<ContactPtr>;
    using BlackList = std::list<std::shared_ptr<CBlockContact>>;
    using AllowList = std::list<std::shared_ptr<std::wstring>>;
    using StrangerMap = std::map<std::wstring, ContactPtr>;

    static constexpr int32_t kFirstContactHandle = 4097;
    static constexpr int32_t kFirstBlockedHandle = 8193;
    static constexpr size_t kStrangersKept = 1024;

    CContactCollection();
    ~CContactCollection() override;
    CContactCollection(const CContactCollection&) = delete;
    CContactCollection& operator=(const CContactCollection&) = delete;

    // Gives a contact without handle the next one and appends it (no duplicate
    // check); the address, address id and handle maps keep an entry they have.
    void Add(const ContactPtr& contact);
    // Room for that many more contacts in the list's maps, for a whole list
    // added at once (a sign-in's 5,000 would otherwise rehash them all again
    // and again).
    void Reserve(size_t more);
    // Takes the first list entry with the contact's address out and forgets its
    // address and address id; the recent list and the handle map stay.
    bool Remove(const ContactPtr& contact);
    bool RemoveFromRecent(const ContactPtr& contact);
    bool Contains(const ContactPtr& contact) const;
    bool Contains(const std::wstring& uri) const;
    // Empties the lists, maps by address and id, strangers and blacklist and
    // unsets the version; the allow list, handle maps and counters stay.
    void Clear();

    // By address text, else by the id of the parsed address.
    ContactPtr FindContactByUri(const std::wstring& uri) const;
    ContactPtr FindContactBySid(const std::wstring& sid) const;
    ContactPtr FindContactByMobileNo(const std::wstring& mobileNo) const;
    // By GetId: the internal id, else the address id.
    ContactPtr FindContactById(const std::wstring& id) const;
    ContactPtr FindContactByUserId(const std::wstring& userId) const;
    // Never empty: a sender nobody knows becomes a new stranger.
    ContactPtr FindOrCreateContact(const std::wstring& uri);
    ContactPtr FindContactByHandle(int32_t handle) const;

    size_t GetContactsCount() const { return m_contacts.size(); }
    // Grows with every Add, Remove and Clear: a job that works on the list in slices sees
    // whether anyone else changed it in between.
    uint64_t GetChangeCount() const { return m_changes; }
    size_t GetBlockedContactCount() const { return m_blackList.size(); }
    // The contact list changes only through Add, Remove and Clear, which keep
    // the indexes; the other lists are the contact manager's to fill.
    const ContactList& GetContacts() const { return m_contacts; }
    ContactList& GetRecentBuddies() { return m_recentBuddies; }
    BlackList& GetBlackList() { return m_blackList; }
    AllowList& GetAllowList() { return m_allowList; }
    const StrangerMap& GetStrangers() const { return m_strangers; }
    // Entries of the maps by handle, address and id, dead ones included.
    size_t GetIndexEntryCount() const;

    ContactPtr FindStrangerByUri(const std::wstring& uri) const;
    ContactPtr FindStrangerById(const std::wstring& userId) const;
    ContactPtr CreateStranger(const std::wstring& uri);
    // Marks the contact a stranger and stores it under its address unless one is there.
    void AddStranger(const ContactPtr& contact);
    void AddStranger(const std::wstring& uri, const ContactPtr& contact);
    void RemoveStranger(const std::wstring& uri);

    bool IsInBlackList(const std::wstring& uri) const;
    bool IsInBlackList(const ContactPtr& contact) const;
    std::shared_ptr<CBlockContact> FindBlackById(const std::wstring& userId) const;
    std::shared_ptr<CBlockContact> FindBlackByUri(const std::wstring& uri) const;
    int32_t GetContactHandleOfBlocked(const ContactPtr& contact) const;
    std::shared_ptr<CBlockContact> FindBlockedByHandle(int32_t handle) const;
    // Gives the entry the next blacklist handle, appends it, and marks the
    // contact with the entry's user id as blocked under that handle.
    int32_t AddToBlackList(const std::shared_ptr<CBlockContact>& entry);
    std::shared_ptr<CBlockContact> RemoveFromBlackList(const std::wstring& uri);
    std::shared_ptr<CBlockContact> RemoveFromBlackListById(const std::wstring& userId);

    // Follows a contact whose address changed: the entries under the old
    // address and the old address id move to the new ones.
    void UpdateKey(const std::wstring& oldUri, const std::wstring& newUri);

private:
    class CIndex;

    void TrimStrangers();
    void SweepDeadEntries();

    ContactPtr FindStrangerWhere(const std::wstring& value,
                                 const std::wstring& (*key)(const CContact&)) const;

    BlackList m_blackList;
    ContactList m_contacts;
    ContactList m_recentBuddies;
    AllowList m_allowList;
    StrangerMap m_strangers;
    uint64_t m_changes = 0;
    int32_t m_lastContactHandle = kFirstContactHandle - 1;
    int32_t m_lastBlockedHandle = kFirstBlockedHandle - 1;
    std::unordered_map<int32_t, std::weak_ptr<CBlockContact>> m_blockedByHandle;
    std::unordered_map<int32_t, std::weak_ptr<CContact>> m_contactsByHandle;
    std::unordered_map<std::wstring, std::weak_ptr<CContact>> m_contactsByUri;
    std::unordered_map<std::wstring, std::weak_ptr<CContact>> m_contactsById;
    std::shared_ptr<CIndex> m_index;
    size_t m_strangerSweepAt = kStrangersKept;
    size_t m_deadSweepAt = kStrangersKept;
};

// The buddy lists of an account, in the order they were added.
class CContactGroupCollection : public CBizVersion {
public:
    using GroupPtr = std::shared_ptr<CContactGroup>;
    using GroupList = std::list<GroupPtr>;

    void Add(const GroupPtr& group) { m_groups.push_back(group); }
    void Clear();
    bool Contains(const GroupPtr& group) const;
    bool Remove(const GroupPtr& group);
    GroupPtr FindContactGroup(int32_t id) const;
    GroupPtr FindContactGroup(const std::wstring& name) const;
    GroupList& GetGroups() { return m_groups; }
    const GroupList& GetGroups() const { return m_groups; }
    size_t GetCount() const { return m_groups.size(); }

private:
    GroupList m_groups;
};

}  // namespace qzbiz
