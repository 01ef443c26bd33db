// The shell's contact-list model outside the windows: the contacts as TContactInfo records by
// handle, the buddy-list groups in display order (the ungrouped group, the strangers, then the
// others sorted by name), kept current from the client interface's change reports. Subscribers
// (IContactSubscriber) receive coalesced lists of contact and group changes; a paused
// subscriber's changes are held (up to 99, beyond which it gets one "everything changed") and go
// out with the first fire after it is resumed, placed where they stood among the changes of
// their time. No window subscribes: the windows read the buddy-list model (IMContactReader).
// Handles and group ids the model does not hold are ignored. Main thread only; nothing locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qzlib/QzContact.h"
#include "qzlib/QzLib.h"

// One contact as the shell's own code sees it, filled from the client interface's summary.
struct TContactInfo {
    // Bits of the change mask: which fields the last fill changed.
    enum : uint32_t {
        kServiceNumber = 0x1,
        kInternalId = 0x2,
        kLocalName = 0x4,
        kNickname = 0x8,
        kMobileNumber = 0x10,
        kContactType = 0x20,
        kMoodPhrase = 0x40,
        kClientType = 0x80,
        kPresence = 0x100,
        kPresenceDescription = 0x200,
        kBlockedHandle = 0x400,
        kScoreLevel = 0x800,
        kVip = 0x1000,
        kRelationStatus = 0x2000,
        kGroups = 0x4000,
        kProvision = 0x8000,
        kCarrierCategory = 0x10000,
        kCarrierStatus = 0x20000,
        kReceivesSms = 0x40000,
    };

    std::wstring showName;
    std::vector<int> groups, previousGroups;
    int handle = 0;
    std::wstring serviceNumber, internalId, localName, nickname, mobileNumber;
    int contactType = 0;
    std::wstring moodPhrase;
    int clientType = 0;
    int presence = 0;
    std::wstring presenceDescription;
    int blockedHandle = 0;
    uint8_t provision = 0, carrierCategory = 0, carrierStatus = 0;
    int scoreLevel = 0;
    bool vip = false, receivesSms = false;
    std::vector<std::wstring> pinyin;
    int relationStatus = 0;
    uint32_t changeMask = 0;

    void FromBiz(const _QzContactCatalog& catalog);
    void BuildShowName();
    void BuildPinYin();
    std::wstring GetShowName() const { return showName; }
};

struct ContactGroup {
    int id = 0;
    std::wstring name;
    std::vector<std::shared_ptr<TContactInfo>> members;  // in insertion order
    int onlineCount = 0;                                 // members whose presence is above 0
};

// What the model reads from the client interface; the records handed to a function are valid
// during the call only. An empty answer (or false) means the interface gave nothing.
class IContactCatalogSource {
public:
    virtual ~IContactCatalogSource() = default;
    virtual std::optional<std::vector<std::pair<int, std::wstring>>> groups() = 0;
    virtual bool contacts(const std::function<void(const _QzContactCatalog&)>& each) = 0;
    virtual bool catalog(int handle, const std::function<void(const _QzContactCatalog&)>& with) = 0;
};

class IContactSubscriber {
public:
    enum et_chane_type { added = 0, removed = 1, changed = 2 };
    struct contact_chg {
        et_chane_type kind;
        int id;
        uint32_t mask;
        bool operator==(const contact_chg& o) const {
            return kind == o.kind && id == o.id && mask == o.mask;
        }
    };
    using group_chg = contact_chg;
    virtual ~IContactSubscriber() = default;
    virtual void OnContactChange(const std::vector<contact_chg>& changes) = 0;
    virtual void OnGroupChange(const std::vector<group_chg>& changes) = 0;
};

class CContactController {
public:
    static constexpr uint32_t kAllBits = 0xFFFFFFFFu;
    static constexpr int kUngroupedId = 0, kStrangersId = -1;
    // The source is the client interface of the current agent unless one is given.
    explicit CContactController(IContactCatalogSource* source = nullptr) : m_source(source) {}
    virtual ~CContactController() = default;

    // The one controller of the program: made by Initialize (true; nothing when it exists),
    // null before it, destroyed by Uninitialize.
    static bool Initialize(IContactCatalogSource* source = nullptr);
    static CContactController* GetInstance();
    static void Uninitialize();

    // Groups, then (when the interface gave a list of them, even an empty one) contacts;
    // answers the number of contacts loaded.
    int Init();
    int LoadCustomGroups();
    int LoadContacts();

    // Changes from the client interface.
    void UpdateContact(int handle);
    void UpdateContactList(const std::vector<std::pair<int, uint32_t>>& changes);
    void ModifyContact(const _QzContactModifiedArgs& args);
    void ModifyGroup(int id, const std::wstring& name, int kind);

    std::shared_ptr<TContactInfo> FindContact(int handle) const;
    std::shared_ptr<ContactGroup> FindGroup(int id) const;
    int DoFindGroup(int id) const;   // its position in the group list, or -1
    int FindGroupIdx(int id) const;  // its place among the sorted groups (position minus 2)
    int FindContactIdx(int groupId, int handle) const;
    const std::vector<std::shared_ptr<ContactGroup>>& Groups() const { return m_groupList; }
    size_t ContactCount() const { return m_contactMap.size(); }

    // True when a sorts before b: by name, class by class (other ASCII, digits, letters, the
    // rest), ASCII by code, non-ASCII characters alike; then shorter first; then by id.
    static bool CompareGroup(const ContactGroup& a, const ContactGroup& b);
    static int _GetContactType(const TContactInfo& c);
    static int _GetRelationStatus(const TContactInfo& c);
    static bool _GetBaseServ(const TContactInfo& c);
    static int _GetPresence(const TContactInfo& c);
    static int _GetContactSort(const TContactInfo& c);  // smaller ranks first

    void RegisterView(IContactSubscriber* view, bool paused);
    void UnregisterView(IContactSubscriber* view);
    // A null view pauses or resumes delivery to everybody.
    void PauseView(IContactSubscriber* view);
    void ResumeView(IContactSubscriber* view);

    // Without a view the change goes to everybody; with one, only to that view.
    void NoticeContactChange(IContactSubscriber::et_chane_type kind, int id, uint32_t mask,
                             IContactSubscriber* view = nullptr);
    void NoticeGroupChange(IContactSubscriber::et_chane_type kind, int id, uint32_t mask,
                           IContactSubscriber* view = nullptr);
    void FireContactChange();
    void FireGroupChange();
    void FireChange() {
        FireGroupChange();
        FireContactChange();
    }

private:
    using Change = IContactSubscriber::contact_chg;
    IContactCatalogSource* source();
    void ResetGroupList();
    void AddGroupToGroupList(std::shared_ptr<ContactGroup> group);
    void RemoveGroupFromGroupList(int id);
    void AddContact(const _QzContactCatalog& catalog);
    void RemoveContact(int handle);
    std::vector<int> BelongGroups(const TContactInfo& c) const;
    void AddContactToBelongGroups(const std::shared_ptr<TContactInfo>& c);
    void RemoveContactFromBelongGroups(const TContactInfo& c);
    static void ClearGroupContactList(ContactGroup& group);

    struct THeld {
        size_t position;  // the length of the global list when the change was noted
        Change change;
    };
    struct ContactView {
        IContactSubscriber* view;
        bool paused;
        std::list<THeld> contacts, groups;
    };
    ContactView* FindView(IContactSubscriber* view);
    static void Notice(std::vector<Change>& global, std::list<THeld>* held, Change change);
    static std::vector<Change> Prepare(const std::vector<Change>& global, std::list<THeld>& held);
    void Fire(bool contacts);

    bool m_paused = false;
    std::vector<Change> m_contacts, m_groups;
    std::vector<ContactView> m_views;
    std::map<int, std::shared_ptr<TContactInfo>> m_contactMap;
    std::vector<std::shared_ptr<ContactGroup>> m_groupList;
    IContactCatalogSource* m_source = nullptr;
    bool m_groupsListed = false;  // the last LoadCustomGroups had a list, maybe empty
};

// Two subscribers of no behaviour of their own.
class ClientTypeContactView : public IContactSubscriber {
public:
    void OnContactChange(const std::vector<contact_chg>&) override {}
    void OnGroupChange(const std::vector<group_chg>&) override {}
};
class StatusContactView : public IContactSubscriber {
public:
    void OnContactChange(const std::vector<contact_chg>&) override {}
    void OnGroupChange(const std::vector<group_chg>&) override {}
};
