// Contacts and buddy lists.
//
// CContact is one entry of an account's contact list: a person with its
// presence, kind, relation to the user, buddy lists, usage figures and the
// numbers by which it crosses the client interface. CContactGroup is one buddy
// list. Both are held by shared pointer, created and filled by the contact
// manager and read by conversations, personal groups and the client interface,
// all on the main thread.
//
// The three comparers are strict weak orderings, so they can drive std::sort:
// each orders by a key computed from one contact alone, then by display name
// (code unit by code unit) and, for the first two, by address text.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "qzbiz/core/Participant.h"
#include "qzbiz/core/Presence.h"
#include "qzsys/PcTime.h"

namespace qzbiz {

enum EContactType {
    CONTACT_TYPE_NONE = 0,
    CONTACT_TYPE_BUDDY = 2,
    CONTACT_TYPE_CHAT_FRIEND = 3,
    CONTACT_TYPE_NO_MULTI_CHAT = 4,  // singled out by the multi-chat, file and invite tests
    CONTACT_TYPE_ROBOT = 5,
    CONTACT_TYPE_STRANGER = 6,
};

enum EContactRelationStatus {
    RELATION_NONE = 0,
    RELATION_ESTABLISHED = 1,
    RELATION_OTHER = 2,
};

class CContact : public CPerson {
public:
    CContact();
    CContact(const CContact&) = default;
    CContact& operator=(const CContact&) = default;

    // A non-empty user-set name wins over the display name.
    const std::wstring& GetDisplayName() const override;
    // Stores the user-set name uncut.
    void SetDisplayName(const std::wstring& name) { AssignUserSetName(name); }
    virtual int GetContactType() const { return m_contactType; }
    bool SetContactType(int type) { return Assign(m_contactType, type); }

    int32_t GetHandle() const { return m_handle; }
    void SetHandle(int32_t handle) { m_handle = handle; }
    int32_t GetBlockedHandle() const { return m_blockedHandle; }
    void SetBlockedHandle(int32_t handle) { m_blockedHandle = handle; }

    CContactPresence& GetPresence() { return m_presence; }
    const CContactPresence& GetPresence() const { return m_presence; }
    bool SetPresence(const CContactPresence& presence);
    // Maps the service's raw value through the contact's kind and provision;
    // true when the main presence ends up different from before the call.
    bool SetPresence(int rawValue);

    int GetRelationStatus() const { return m_relationStatus; }
    bool SetRelationStatus(int status) { return Assign(m_relationStatus, status); }
    bool GetOnlineNotify() const { return m_onlineNotify; }
    void SetOnlineNotify(bool notify) { m_onlineNotify = notify; }

    const std::set<int32_t>& GetBelongToGroups() const { return m_belongToGroups; }
    bool SetBelongToGroups(const std::set<int32_t>& groups) {
        return Assign(m_belongToGroups, groups);
    }
    // ";"-separated ids; an empty text means the default list {0}, a piece
    // that is no number counts as 0.
    void SetBelongToGroups(const std::wstring& groups);
    std::wstring GetBelongToGroupsToString() const;

    double GetContactFrequency() const { return m_contactFrequency; }
    bool SetContactFrequency(double frequency) { return Assign(m_contactFrequency, frequency); }
    qzsys::CPcTime GetLastChatTime() const { return m_lastChatTime; }
    bool SetLastChatTime(const qzsys::CPcTime& time) { return Assign(m_lastChatTime, time); }
    int32_t GetScoreLevel() const { return m_scoreLevel; }
    bool SetScoreLevel(int32_t level) { return Assign(m_scoreLevel, level); }
    int32_t GetProvision() const { return m_provision; }
    bool SetProvision(int32_t provision) { return Assign(m_provision, provision); }
    const std::wstring& GetCsBackgroundImage() const { return m_csBackgroundImage; }
    bool SetCsBackgroundImage(const std::wstring& image) {
        return Assign(m_csBackgroundImage, image);
    }
    bool GetIvrEnable() const { return m_ivrEnable; }
    void SetIvrEnable(bool enable) { m_ivrEnable = enable; }
    int32_t GetStatusCode() const { return m_statusCode; }
    void SetStatusCode(int32_t code) { m_statusCode = code; }
    int32_t GetBlogReadVersion() const { return m_blogReadVersion; }
    void SetBlogReadVersion(int32_t version) { m_blogReadVersion = version; }
    const std::wstring& GetContactPermission() const { return m_contactPermission; }
    void SetContactPermission(const std::wstring& text) { m_contactPermission = text; }
    int32_t GetShow() const { return m_show; }
    void SetShow(int32_t show) { m_show = show; }
    std::wstring& GetMultiClient() { return m_multiClient; }
    const std::wstring& GetMultiClient() const { return m_multiClient; }

    bool IsOnline() const { return m_presence.IsOnline(); }
    bool IsOffline() const { return m_presence.IsOffline(); }
    bool IsSmsOnline() const { return m_presence.IsSmsOnline(); }
    bool IsProvisioned() const { return m_provision != 0; }
    bool IsUnprovisionedBuddy() const {
        return m_contactType == CONTACT_TYPE_BUDDY && m_provision == 0;
    }
    bool IsPcClient() const { return m_presence.GetClientType() == CLIENT_TYPE_PC; }
    bool IsRobot() const;
    bool IsBlogOpened() const { return m_presence.GetMivraVersion() > 0; }
    bool IsBlogChanged() const {
        return m_presence.GetMivraVersion() > 0 && m_presence.GetMivraVersion() > m_blogReadVersion;
    }

    bool SupportSimpleIm() const { return HasCapability(CLIENT_CAP_SIMPLE_IM); }
    bool SupportImSession() const { return HasCapability(CLIENT_CAP_IM_SESSION); }
    bool SupportTempGroup() const { return HasCapability(CLIENT_CAP_TEMP_GROUP); }
    bool SupportPoc() const { return HasCapability(CLIENT_CAP_POC); }
    bool SupportPersonalGroup() const { return HasCapability(CLIENT_CAP_PERSONAL_GROUP); }
    bool SupportImRelay() const { return HasCapability(CLIENT_CAP_IM_RELAY); }

    bool EnableAddBuddyResend() const;
    bool EnableSetPermission() const;
    bool EnableInviteImps() const;
    bool EnableInviteJoinGroup() const;
    bool EnableIM() const;
    bool EnableSMS() const;
    bool EnableMultiIM() const;
    bool EnableSendFile() const;
    bool EnableIvr() const;
    bool EnableViewMivra() const;
    bool EnableSavePortrait() const;
    bool EnableInvite() const;

    // Negative: this contact first; 0: equal; positive: the other first; a
    // missing other gives 1.
    int CompareTo(const std::shared_ptr<CContact>& other) const;
    int CompareToByPresence(const std::shared_ptr<CContact>& other) const;
    // Recent chats first, then frequently used contacts. "Now" is read once
    // per call; a sort passes one instant for all its comparisons.
    int64_t CompareToByFrequency(const std::shared_ptr<CContact>& other) const;
    int64_t CompareToByFrequency(const std::shared_ptr<CContact>& other,
                                 const qzsys::CPcTime& now) const;

    // The rank CompareTo orders by (lower first).
    int GetRank() const;
    // The rank CompareToByPresence orders by: online, established contacts by
    // presence kind (1 to 12), every other contact by 100 + GetRank().
    int GetPresenceRank() const;

private:
    bool HasCapability(int bit) const { return (m_presence.GetClientCapability() & bit) != 0; }
    // Established relation with an IM-capable kind of contact.
    bool IsImPartner() const {
        return IsProvisioned() && m_relationStatus == RELATION_ESTABLISHED &&
               m_contactType != CONTACT_TYPE_CHAT_FRIEND && m_contactType != CONTACT_TYPE_STRANGER;
    }
    int CompareNamesAndAddresses(const CContact& other) const;
    int CompareByRank(const std::shared_ptr<CContact>& other, int (CContact::*rank)() const) const;

    int32_t m_handle = 0;
    int32_t m_blockedHandle = 0;
    int32_t m_contactType = CONTACT_TYPE_NONE;
    CContactPresence m_presence;
    int32_t m_relationStatus = RELATION_NONE;
    bool m_onlineNotify = false;
    std::set<int32_t> m_belongToGroups;
    double m_contactFrequency = 0;
    qzsys::CPcTime m_lastChatTime;
    int32_t m_scoreLevel = 0;
    int32_t m_provision = 1;
    std::wstring m_csBackgroundImage;
    bool m_ivrEnable = false;
    int32_t m_statusCode = 0;
    int32_t m_blogReadVersion = 0;
    std::wstring m_contactPermission;
    int32_t m_show = 0;
    std::wstring m_multiClient;
};

// Orderings for std::sort over shared contacts.
struct CContactLess {
    bool operator()(const std::shared_ptr<CContact>& a, const std::shared_ptr<CContact>& b) const {
        return a->CompareTo(b) < 0;
    }
};
struct CContactPresenceLess {
    bool operator()(const std::shared_ptr<CContact>& a, const std::shared_ptr<CContact>& b) const {
        return a->CompareToByPresence(b) < 0;
    }
};
struct CContactFrequencyLess {
    qzsys::CPcTime now = qzsys::CPcTime::Now();
    bool operator()(const std::shared_ptr<CContact>& a, const std::shared_ptr<CContact>& b) const {
        return a->CompareToByFrequency(b, now) < 0;
    }
};

enum EContactGroupType { CONTACT_GROUP_TYPE_NORMAL = 1 };

// One buddy list. The chat friends live in the list with id -1.
class CContactGroup {
public:
    static constexpr int32_t kChatFriendGroupId = -1;

    CContactGroup() = default;
    CContactGroup(const std::wstring& name, int32_t id) : m_id(id), m_name(name) {}

    int32_t GetId() const { return m_id; }
    void SetId(int32_t id) { m_id = id; }
    const std::wstring& GetName() const { return m_name; }
    void SetName(const std::wstring& name) { m_name = name; }
    int32_t GetType() const { return m_type; }
    // The virtual groups the contact manager evaluates have a type of their own.
    void SetType(int32_t type) { m_type = type; }
    bool IsReadOnly() const {
        return !(m_type == CONTACT_GROUP_TYPE_NORMAL && m_id != kChatFriendGroupId);
    }

    // Buddy lists have no order of their own.
    int CompareTo(const CContactGroup&) const { return 0; }
    bool operator<(const CContactGroup&) const { return false; }
    bool operator>(const CContactGroup&) const { return false; }
    bool operator==(const CContactGroup&) const { return true; }

private:
    int32_t m_id = 0;
    std::wstring m_name;
    int32_t m_type = CONTACT_GROUP_TYPE_NORMAL;
};

}  // namespace qzbiz
