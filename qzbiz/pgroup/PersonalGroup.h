// The personal-group model: one group (a participant of type 8), its members,
// its topics, the category tree and a page of search results.
//
// Contract:
// - Main thread only; objects are shared by shared pointer and hold data. The
//   personal-group manager creates, fills and drops them; the client
//   interface only reads them.
// - A group owns its members and topics; neither points back to its group (a
//   member names it by the group handle).
// - The orders are strict weak orderings (PGroupLess, PGroupMemberLess), so
//   std::sort may use them; CompareTo reports the same order as 1/0 ("this
//   one sorts first") for callers that want a number.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qzbiz/core/Participant.h"
#include "qzsys/PcTime.h"

namespace qzbiz {

// A member's or the user's standing in a group.
enum EPGroupIdentity : int {
    PGROUP_IDENTITY_INVITED = 0,  // not a member: an invitation is pending
    PGROUP_IDENTITY_OWNER = 1,
    PGROUP_IDENTITY_MANAGER = 2,
    PGROUP_IDENTITY_MEMBER = 3,
    PGROUP_IDENTITY_APPLYING = 4,  // not a member: the application awaits approval
    PGROUP_IDENTITY_REFUSED = 5,   // not a member: the application was refused
};

// Member-list load states.
enum EPGroupMembersLoadStatus : int {
    PGROUP_MEMBERS_NOT_LOADED = 0,
    PGROUP_MEMBERS_LOADED = 2,
    PGROUP_MEMBERS_FAILED = 6,
};

class CPGroupMember {
public:
    explicit CPGroupMember(int groupHandle) : m_groupHandle(groupHandle) {}

    // Negative when this member sorts first: online before offline, then
    // owner, managers (with a service before without), other members; then
    // the display name, then the address.
    int CompareTo(const std::shared_ptr<CPGroupMember>& other) const;
    // The name shown for the member: the name the user gave the contact, else
    // the contact's nickname, else the member's nickname in the group, else
    // its service nickname, else the address id. Returns whether it changed.
    bool UpdateDisplayName();

    int m_groupHandle;
    int m_memberHandle = 0;
    std::int8_t m_identity = 0;
    std::wstring m_displayName;
    std::wstring m_nickName;
    std::wstring m_orvNickName;
    std::wstring m_userId;
    std::wstring m_contactNickName;
    std::wstring m_localName;
    int m_serviceId = -1;
    bool m_blocked = false;
    COrvUri m_uri;
    bool m_online = false;
    bool m_hasService = false;
};

class CPGroupTopic {
public:
    int GetTopicType() const { return m_topicType; }
    void SetTopicType(int type) { m_topicType = type; }
    int GetRecommendType() const { return m_recommendType; }
    void SetRecommendType(int type) { m_recommendType = type; }
    const qzsys::CPcTime& CreateDate() const { return m_createDate; }
    // An unreadable text leaves the date unset.
    void SetCreateDate(const std::wstring& text);
    const COrvUri& GetUri() const { return m_uri; }
    void SetUri(const std::wstring& text) { m_uri = COrvUri(text); }
    const std::wstring& GetTitle() const { return m_title; }
    void SetTitle(const std::wstring& title) { m_title = title; }
    const std::wstring& GetTopicUrl() const { return m_url; }
    void SetTopicUrl(const std::wstring& url) { m_url = url; }
    const std::wstring& GetTopicId() const { return m_topicId; }
    void SetTopicId(const std::wstring& id) { m_topicId = id; }

    // 1 when this topic was created before the other, else 0 (also when the
    // other is missing).
    int CompareTo(const std::shared_ptr<CPGroupTopic>& other) const;

private:
    int m_topicType = 1;
    int m_recommendType = 0;
    qzsys::CPcTime m_createDate;
    COrvUri m_uri;
    std::wstring m_title;
    std::wstring m_url;
    std::wstring m_topicId;
};

class CPGroupCategory {
public:
    using Ptr = std::shared_ptr<CPGroupCategory>;
    CPGroupCategory(std::wstring id, std::wstring name, std::weak_ptr<CPGroupCategory> parent)
        : m_id(std::move(id)), m_name(std::move(name)), m_parent(std::move(parent)) {}

    const std::wstring& Id() const { return m_id; }
    const std::wstring& Name() const { return m_name; }
    // Empty for a top-level category. Weak: the parent owns its children.
    Ptr Parent() const { return m_parent.lock(); }
    std::vector<Ptr>& ChildList() { return m_children; }
    const std::vector<Ptr>& ChildList() const { return m_children; }

private:
    std::wstring m_id;
    std::wstring m_name;
    std::weak_ptr<CPGroupCategory> m_parent;
    std::vector<Ptr> m_children;
};

class CPersonalGroup : public CParticipant {
public:
    using MemberPtr = std::shared_ptr<CPGroupMember>;
    using TopicPtr = std::shared_ptr<CPGroupTopic>;
    using TopicMap = std::map<std::wstring, TopicPtr>;

    CPersonalGroup() { SetType(PARTICIPANT_PERSONAL_GROUP); }
    CPersonalGroup(const CPersonalGroup& other) = default;
    CPersonalGroup& operator=(const CPersonalGroup& other) = default;

    // Groups take no part in the contact search.
    virtual bool MatchSearch(const std::wstring&) const { return false; }

    const std::wstring& Category() const { return m_category; }
    // The service's retired category "270" lives on as "271".
    void Category(const std::wstring& id) { m_category = id == L"270" ? L"271" : id; }
    const std::wstring& Tags() const { return m_tags; }
    void Tags(const std::wstring& v) { m_tags = v; }
    const std::wstring& Introduce() const { return m_introduce; }
    void Introduce(const std::wstring& v) { m_introduce = v; }
    const std::wstring& Bulletin() const { return m_bulletin; }
    void Bulletin(const std::wstring& v) { m_bulletin = v; }
    const std::wstring& GroupActivity() const { return m_activity; }
    void GroupActivity(const std::wstring& v) { m_activity = v.empty() ? L"0" : v; }
    const std::wstring& GroupRank() const { return m_rank; }
    void GroupRank(const std::wstring& v) { m_rank = v.empty() ? L"0" : v; }

    // The group's portrait checksum; 0 means no portrait.
    int PortraitCrc() const { return m_portraitCrc; }
    void SetPortraitCrc(int crc) { m_portraitCrc = crc; }
    // The download address ("get-group-portrait-hds").
    const std::wstring& GetGroupPortraitHds() const { return m_getPortraitHds; }
    void SetDownloadGroupPortraitHds(const std::wstring& v) { m_getPortraitHds = v; }
    // The upload address ("set-group-portrait-hds"): a getter despite its name.
    const std::wstring& SetGroupPortraitHds() const { return m_setPortraitHds; }
    void SetUploadGroupPortraitHds(const std::wstring& v) { m_setPortraitHds = v; }
    void SetPortraitAddresses(const std::wstring& download, const std::wstring& upload) {
        m_getPortraitHds = download;
        m_setPortraitHds = upload;
    }
    // The group's address, from its information.
    void SetUri(const std::wstring& text) { m_uri = std::make_shared<COrvUri>(text); }

    int GetCurMemCount() const { return m_currentMemberCount; }
    int GetOnlineMemebersCount() const { return m_onlineMemberCount; }
    int GetLimitMemCount() const { return m_memberLimit; }
    bool Searchable() const { return m_searchable; }
    void Searchable(bool v) { m_searchable = v; }
    std::int8_t InviteType() const { return m_inviteType; }
    void InviteType(std::int8_t v) { m_inviteType = v; }
    std::int8_t GetIdentity() const { return m_identity; }
    void SetIdentity(std::int8_t v) { m_identity = v; }
    std::int8_t ApprovedType() const { return m_approvedType; }
    void ApprovedType(std::int8_t v) { m_approvedType = v; }
    std::int8_t GetPGroupType() const { return m_groupType; }
    const qzsys::CPcTime& CreateDate() const { return m_createTime; }
    const qzsys::CPcTime& DestroyTime() const { return m_destroyTime; }
    const std::wstring& GroupNickName() const { return m_groupNickName; }
    void GroupNickName(const std::wstring& v) { m_groupNickName = v; }
    bool SmsPolicy() const { return m_smsPolicy; }
    void SmsPolicy(bool v) { m_smsPolicy = v; }
    bool GetXenoConversationEnable() const { return m_xenoConversation; }
    void SetXenoConversationEnable(bool v) { m_xenoConversation = v; }
    bool GetTopicNotifyEnable() const { return m_topicNotify; }
    void SetTopicNotifyEnable(bool v) { m_topicNotify = v; }
    std::int8_t MessagePloicy() const { return m_messagePolicy; }
    void MessagePloicy(std::int8_t v) { m_messagePolicy = v; }
    std::vector<MemberPtr>& Members() { return m_members; }
    const std::vector<MemberPtr>& Members() const { return m_members; }
    int MembersLoadStatus() const { return m_membersLoadStatus; }
    TopicMap& RecommendTopics() { return m_recommendTopics; }
    TopicMap& NewTopics() { return m_newTopics; }
    const TopicMap& RecommendTopics() const { return m_recommendTopics; }
    const TopicMap& NewTopics() const { return m_newTopics; }
    int GetHandle() const { return m_handle; }
    const std::shared_ptr<std::wstring>& GetNamePY() const { return m_namePY; }
    const std::shared_ptr<std::wstring>& GetNamePYAb() const { return m_namePYAb; }

    bool IsSuperManager() const { return m_identity == PGROUP_IDENTITY_OWNER; }
    bool IsGroupManager() const {
        return m_identity == PGROUP_IDENTITY_OWNER || m_identity == PGROUP_IDENTITY_MANAGER;
    }
    bool IsGroupMember() const {
        return m_identity != PGROUP_IDENTITY_INVITED && m_identity != PGROUP_IDENTITY_APPLYING &&
               m_identity != PGROUP_IDENTITY_REFUSED;
    }
    bool EnableConversation() const { return IsGroupMember(); }
    bool EnableInviteFriends() const {
        return IsGroupManager() || (m_identity == PGROUP_IDENTITY_MEMBER && m_inviteType == 1);
    }

    void RemoveMember(const MemberPtr& member);
    void ClearNewTopics() { m_newTopics.clear(); }
    MemberPtr GetSuperManager() const;
    MemberPtr FindGroupMemberPtrByUri(const std::wstring& uri) const;
    MemberPtr FindGroupMemberPtrById(const std::wstring& userId) const;
    MemberPtr FindGroupMemberPtrBySid(const std::wstring& sid) const;
    MemberPtr FindMemberPtrByHandle(int handle) const;
    MemberPtr FindGroupMemberByGroupHandle(int groupHandle) const;
    // Whole days since the group was created.
    std::int64_t GetGroupAge() const;
    // 1 when this group sorts before the other (see PGroupLess), else 0.
    int CompareTo(const std::shared_ptr<CPersonalGroup>& other) const;

    // Fields the manager fills directly from the service's XML.
    int m_unreadCount = 0;
    std::wstring m_category;
    std::wstring m_tags;
    std::wstring m_introduce;
    std::wstring m_bulletin;
    std::wstring m_activity = L"0";
    std::wstring m_rank = L"0";
    std::wstring m_maxRank;
    std::wstring m_statusCode;
    std::wstring m_setPortraitHds;
    std::wstring m_getPortraitHds;
    int m_portraitCrc = 0;
    int m_currentMemberCount = 0;
    int m_onlineMemberCount = 0;
    int m_memberLimit = 0;
    bool m_searchable = true;
    std::int8_t m_inviteType = 1;
    std::int8_t m_identity = 1;
    std::int8_t m_approvedType = 3;
    std::int8_t m_groupType = 1;
    qzsys::CPcTime m_createTime;
    qzsys::CPcTime m_destroyTime;
    std::wstring m_groupNickName;
    bool m_smsPolicy = true;
    bool m_xenoConversation = true;
    bool m_topicNotify = true;
    std::int8_t m_messagePolicy = 1;
    std::vector<MemberPtr> m_members;
    std::wstring m_memberListMajorVersion;
    std::wstring m_memberListMinorVersion;
    int m_membersLoadStatus = PGROUP_MEMBERS_NOT_LOADED;
    TopicMap m_recommendTopics;
    TopicMap m_newTopics;
    int m_handle = 0;
    std::shared_ptr<std::wstring> m_namePY;
    std::shared_ptr<std::wstring> m_namePYAb;
};

// One page of a group search: each found group copied in.
struct TSearchGroupResult {
    int m_pageSize = 0;
    int m_groupCount = 0;
    std::vector<CPersonalGroup> m_groups;
};

// The sort rank of an own identity: owners first, then managers, members,
// applicants, and everything else last.
int PGroupIdentityRank(int identity);

// Strict weak orderings for std::sort: identity rank, then display name, then
// raw address.
struct PGroupLess {
    bool operator()(const CPersonalGroup& a, const CPersonalGroup& b) const;
    bool operator()(const std::shared_ptr<CPersonalGroup>& a,
                    const std::shared_ptr<CPersonalGroup>& b) const;
};
struct PGroupMemberLess {
    bool operator()(const std::shared_ptr<CPGroupMember>& a,
                    const std::shared_ptr<CPGroupMember>& b) const;
};

}  // namespace qzbiz
