// The personal-group manager's implementation, shared by its source files:
// PGroupManager.cpp (state, routing, reactions, finds), PGroupList.cpp (the
// after-sign-in work: list, information, settings, subscription, presence),
// PGroupMembers.cpp (member lists and their file), PGroupCatalogue.cpp
// (categories, topics, recommended groups) and PGroupMessages.cpp (group
// messages), PGroupOperations.cpp (search, creation, membership,
// administration, invitations) and PGroupNotifications.cpp (the service's
// notices). Internal to qzbiz/pgroup; main thread only.
#pragma once

#include <boost/signals2/connection.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qzbiz/pgroup/PGroupManager.h"
#include "qzprotocol/WebRequestFactory.h"
#include "qzsys/XmlDocument.h"

namespace qzbiz {

class CContact;
class CUser;
struct TContactsInfoChangedEventArgs;

namespace pgroupxml {

using qzsys::xml::CXmlElement;
using qzsys::xml::CXmlNode;

// The attribute's text, "" when absent.
std::wstring Attr(const CXmlElement& e, const wchar_t* name);
bool HasAttr(const CXmlElement& e, const wchar_t* name);
// A decimal number from the text's leading digits (after an optional sign);
// false when there are none.
bool TryInt(const std::wstring& text, int& value);
int ToInt(const std::wstring& text);
const CXmlElement* Child(const CXmlNode* parent, const wchar_t* name);
// A list: the first child element with the name and every element sibling
// after it, whatever its name. Text between elements (the whitespace of an
// indented document) and comments are passed over, so a pretty-printed body
// reads like a compact one.
std::vector<const CXmlElement*> ListFrom(const CXmlNode* parent, const wchar_t* name);
// The body as XML: the tree the parser made, else the text parsed here; null
// for an empty or malformed body (malformed then says which).
std::shared_ptr<const qzsys::xml::CXmlDocument> XmlBodyOf(const qzprotocol::pelq::CPelqMessage& m,
                                                          bool* malformed = nullptr);

}  // namespace pgroupxml

class CPGroupManagerImpl : public biz_manager_impl_base<CPGroupManager> {
public:
    using GroupPtr = CPGroupManager::GroupPtr;
    using MemberPtr = CPGroupManager::MemberPtr;
    using TopicPtr = CPGroupManager::TopicPtr;
    using CategoryPtr = CPGroupManager::CategoryPtr;
    using Groups = std::vector<GroupPtr>;
    using Uplink = qzprotocol::pelq::TUplinkPelqPackage;
    using Downlink = qzprotocol::pelq::TDownlinkPelqPackage;
    using CXmlElement = qzsys::xml::CXmlElement;

    // Group messages waiting for one group's member list; older ones give way.
    static constexpr std::size_t kMaxHeldMessagesPerGroup = 200;
    // The shortest subscription renewal: the service asks for renewals well
    // before its grant ends, and a grant of 1800 s or less must not make the
    // timer fire on every tick.
    static constexpr int kMinRenewalSeconds = 60;
    // Renewal when the service grants no Expires (its default grant of 25200 s
    // less the 1800 s margin).
    static constexpr int kDefaultExpiresSeconds = 25200;
    static constexpr int kRenewalMarginSeconds = 1800;
    static constexpr int kSaveMembersSeconds = 600;
    static constexpr int kPresenceResendSeconds = 60;
    // Invitations not yet answered, and members known only from notices per
    // group: whoever sends notices must not grow the client without end, so
    // the oldest give way.
    static constexpr std::size_t kMaxInvitedGroups = 64;
    static constexpr std::size_t kMaxNoticeMembersPerGroup = 64;

    CPGroupManagerImpl(int agentId, CSession* session, CPGroupManager* facade);
    ~CPGroupManagerImpl();

    // --- PGroupManager.cpp
    void Initialize();
    void Clear();
    void OnReceivePackage(const Downlink& package);
    void OnLoginStatusChanged(const _QzLogonStatusChangedArgs& args);
    void OnUserInfoChanged(std::uint8_t mask);
    void OnContactInfoChanged(const TContactsInfoChangedEventArgs& args);
    void OnGroupMemberLoadStatusChanged(_QzPGroupLoadStatusArgs& args);
    void ClearGroupList();
    std::shared_ptr<CUser> GetCurrentUser() const;
    int MainPresence() const;
    bool HasLogon() const;
    int GetOwnPGroupCount() const;
    int GetJoinedPGroupCount() const;
    GroupPtr FindGroupPtrById(const std::wstring& id) const;
    GroupPtr FindGroupPtrByUri(const std::wstring& uri) const;
    bool FindGroupByUri(const std::wstring& uri, GroupPtr& group) const;
    GroupPtr FindGroupPtrByHandle(int handle) const;
    MemberPtr FindGroupMember(int memberHandle) const;
    int NextHandle() { return m_handleCounter++; }
    CBizTimerAdapter& Timers();
    std::uint32_t QueueTimer(std::function<void()> f, int seconds, bool repeat);
    void RemoveTimer(std::uint32_t& id);
    void RaiseMembersChanged(const std::vector<_QzPGroupMemberChangedStruct>& changes);
    void RaiseGroupChanged(int handle, unsigned kind);
    void RaiseLoadStatus(int handle, unsigned status);

    // Pelq requests of this manager: a SERVICE request with its event, sent
    // with one final outcome to `handler` (also when nothing could be sent).
    qzprotocol::pelq::PelqRequestPtr MakeServiceRequest(const wchar_t* event);
    void Send(qzprotocol::pelq::PelqRequestPtr request, const std::wstring& body,
              std::function<void(const Uplink&)> handler);
    // The code of an outcome by the common mapping: 0 for status 200.
    static int OutcomeCode(const Uplink& package, int operation);
    static void Complete(const AsyncCallback& callback, int code);
    static void LogFailure(const std::wstring& subCategory, const Uplink& package);

    // --- PGroupList.cpp
    void AsyncDoAfterLogin(AsyncCallback callback);
    void AsyncGetGroupList(AsyncCallback callback);
    void AsyncGetGroupListCallback(const Uplink& package, const AsyncCallback& callback);
    bool ParseGetGroupList(const CXmlElement& groupList);
    void AfterGetGroupList();
    void AsyncGetGroupInfo(const Groups& groups, AsyncCallback callback);
    bool ParseGetGroupInfo(const CXmlElement& groups);
    // `notify` false: a search result, which has no handle and raises nothing.
    void LoadGroupInfoFromXmlNode(const GroupPtr& group, const CXmlElement& e,
                                  bool withPersonal = false, bool notify = true);
    void AsyncGetGroupPersonalInfo(const Groups& groups, AsyncCallback callback);
    void ParseGetGroupPersonalInfo(const CXmlElement& results);
    void LoadPersonalInfoFromXmlNode(const GroupPtr& group, const CXmlElement& e);
    void AsyncSubscribe(const Groups& groups, bool membersLoaded);
    void AsyncSubscribeCallback(const Uplink& package);
    void KeepSubscribe_Tick();
    void AsyncUnsubscribe(const Groups& groups);
    void AsyncSetPresence(const Groups& groups, const std::wstring& presence,
                          AsyncCallback callback);
    void ParseSetPresence(const CXmlElement& results);
    void AsyncSetAllGroupPresenceHandler();
    static int MemberPresenceChange(int oldPresence, int newPresence);
    static int RenewalSeconds(int expires);
    void AsyncStartGroupConversation(const Groups& groups);
    void CloseGroupConversation(const GroupPtr& group);
    void UpdatePGroupPortrait(int groupHandle);
    void OnChangeGroupPortrait(const GroupPtr& group, unsigned kind, int checksum);
    void AsyncDoBeforeLogout();
    // Reads the `group` elements of a subscription answer's status codes.
    bool ReadSubscriptionStatus(const Uplink& package);

    // --- PGroupMembers.cpp
    void SavePGroupToLocal();
    void SavePGroupMemberLocalFile();
    std::wstring MemberFileUserId() const;
    bool GetGroupMemberList(const GroupPtr& group, AsyncCallback callback);
    void AsyncGetGroupMemberList(const GroupPtr& group, AsyncCallback callback);
    void AsyncGetGroupMemberListCallback(const Uplink& package, const GroupPtr& group,
                                         const AsyncCallback& callback);
    GroupPtr ParseGetGroupMember(const CXmlElement& e, bool fromFile);
    void LoadMemberInfoFromXmlNode(const MemberPtr& member, const CXmlElement& e);
    void SetGroupMemberBlock(const MemberPtr& member);
    void FinishMemberLoad(const GroupPtr& group);

    // --- PGroupCatalogue.cpp
    bool InitGroupCategorys();
    void AsyncGetGroupCategorys();
    void AsyncGetGroupCategorysCallback(const qzprotocol::THttpResponseResult& result);
    void ParseGetGroupCategorys(const CXmlElement& e);
    bool LoadPGCategorysFromLocal();
    std::wstring GroupCategoryIdToStr(const std::wstring& id) const;
    void AsyncGetGroupTopic(const std::wstring& version, AsyncCallback callback);
    void AsyncGetCommendGroup(AsyncCallback callback);
    bool LoadRecommendTopicsFromLocal();
    bool LoadRecommendTopics(const std::wstring& text);
    std::wstring SaveCommendTopicsFile() const;
    void ClearGroupCategory() { m_categories.clear(); }
    void ClearCommendTopics() { m_recommendTopics.clear(); }
    void ClearCommendGroups() { m_recommendGroups.clear(); }

    // --- PGroupMessages.cpp
    void AsyncSendGroupMessage(const _QzPGroupMessageInput& input);
    void DoReceiveMessage(const Downlink& package, bool redelivered = false);
    std::shared_ptr<CImMessage> GetReceiveMessage(const Downlink& package,
                                                  const std::shared_ptr<CContact>& sender,
                                                  const GroupPtr& group);
    void SaveGroupHistory(const CPersonalGroup& group, const CMessage& message);
    void HoldBack(const std::wstring& groupUri, const Downlink& package);

    // --- PGroupOperations.cpp
    using SearchCallback = CPGroupManager::SearchCallback;
    using CreateCallback = CPGroupManager::CreateCallback;
    void AsyncSearchGroup(int groupNumber, SearchCallback callback);
    void AsyncSearchGroup(const _QzSearchPGroupInput& input, SearchCallback callback);
    void SendSearch(const std::wstring& body, SearchCallback callback);
    void AsyncCreatePersonalGroup(const _QzCreatePGroupInput& input, CreateCallback callback);
    void AfterCreateGroupInfo(const GroupPtr& group, const std::string& portrait);
    void AsyncApplyJoinGroup(const std::wstring& groupUri, const std::wstring& groupName,
                             const std::wstring& description, AsyncCallback callback);
    void ApplyJoined(const CXmlElement& result, const std::wstring& groupName);
    void ApplyAgain(const GroupPtr& group, const std::wstring& status);
    void AsyncUndoApply(const GroupPtr& group, AsyncCallback callback);
    void AsyncHandleGroupInvite(const std::wstring& groupUri, bool accept, AsyncCallback callback);
    void AsyncExitGroup(const GroupPtr& group, AsyncCallback callback);
    void AsyncUpdateGroupInfo(const CPersonalGroup& wanted, AsyncCallback callback);
    void AsyncUpdatePersonalInfo(const CPersonalGroup& wanted, AsyncCallback callback);
    void AsyncSetMemberPermission(const MemberPtr& member, const std::wstring& permission,
                                  AsyncCallback callback);
    void AsyncHandleGroupJoin(const std::wstring& groupUri, const std::wstring& applicantUri,
                              const std::wstring& decision, AsyncCallback callback);
    void AsyncDeleteGroupMember(const MemberPtr& member, AsyncCallback callback);
    void AsyncDeletePersonalGroup(const GroupPtr& group, AsyncCallback callback);
    void AsyncApproveInviteJoin(const _QzApproveInviteJoinInput& input, AsyncCallback callback);
    void AsyncUpgradeGroup(const GroupPtr& group, AsyncCallback callback);
    void AsyncInviteFriends(const std::vector<std::shared_ptr<CContact>>& contacts,
                            const GroupPtr& group, const std::wstring& remark,
                            AsyncCallback callback);
    // The member of a joined group with that address; one that is not in
    // the member list is kept among the group's notice members (made when
    // missing, with the next handle). Null when the group is not joined.
    MemberPtr FindGroupMember(int groupHandle, const std::wstring& uri);
    // The user's own display name; empty when not signed in.
    std::wstring OwnDisplayName() const;
    std::wstring OwnUri() const;
    // "0" when the user's main presence is 1, else "400".
    std::wstring OwnGroupPresence() const;
    // Takes a joined group out: its notice members go with it.
    void RemoveJoinedGroup(const GroupPtr& group);
    GroupPtr FindInvitedGroup(const std::wstring& uri) const;
    void RemoveInvitedGroup(const GroupPtr& group);
    void RaiseGroupModified(int handle, int kind);
    void RaiseMemberModified(int groupHandle, int memberHandle, int kind);

    // --- PGroupNotifications.cpp
    void OnNotification(const CXmlElement& event);
    void DoReceiveInviteJoinGroup(const CXmlElement& event);
    void DoReceiveMemberExitedNotify(const CXmlElement& event);
    void DoReceiveApproveResultNotify(const CXmlElement& event);
    void DoReceiveGroupDeletedNotify(const CXmlElement& event);
    void DoReceiveGroupMemberDeletedNotify(const CXmlElement& event);
    void DoReceiveApplyJoinGroupNotify(const CXmlElement& event);
    void DoReceiveMemberJoinedNotify(const CXmlElement& event);
    void DoReceiveMeJoinedNotify(const std::wstring& uri, const std::wstring& name,
                                 std::int8_t identity);
    void DoReceiveMemberDestroyedNotify(const CXmlElement& event);
    void DoReceivePresenceChanged(const CXmlElement& event);
    void DoReceiveMemberUriChanged(const CXmlElement& event);
    void DoReceiveMemberReliveNotify(const CXmlElement& event);
    void DoReceiveMemberIdentifyChanged(const CXmlElement& event);
    void DoReceivePGSubscriptionNotify(const CXmlElement& event);
    void DoReceiveGroupTopic(const CXmlElement& event);
    void UpdateGroupTopic(const CXmlElement& topic, const GroupPtr& group,
                          CPersonalGroup::TopicMap& map, int del, int recommendType);
    void DoReceiveApproveInviteJoin(const CXmlElement& event);
    void DoReceiveApproveInviteJoinResult(const CXmlElement& event);
    void DoReceiveInviteJoinResult(const CXmlElement& event);
    void SaveInviteGroupHistory(const std::wstring& idText, const CPersonalGroup& group);

    // State, in the manager's order.
    std::wstring m_categoryVersion;
    std::vector<CategoryPtr> m_categories;
    Groups m_groups;
    int m_subscribeCallId = 0;
    int m_subscribeCSeq = 1;
    bool m_renewalArmed = false;
    int m_groupLoadStatus = PGROUP_LIST_NOT_LOADED;
    std::vector<std::wstring> m_deletedGroups;
    std::wstring m_topicListVersion;
    int m_topicMaxCount = 0;
    std::vector<TopicPtr> m_recommendTopics;
    Groups m_recommendGroups;
    std::wstring m_groupListVersion;
    std::uint32_t m_saveTimerId = 0;
    std::uint32_t m_thirdTimerId = 0;
    std::uint32_t m_renewalTimerId = 0;
    int m_handleCounter = 1;
    // Held-back messages: each entry is one group's, oldest first.
    std::map<std::wstring, std::deque<Downlink>> m_heldMessages;
    std::map<int, std::string> m_pendingPortraits;

    // Invitations not yet answered, oldest first (kMaxInvitedGroups).
    Groups m_invitedGroups;
    // Per group handle: members known only from notices, oldest first.
    std::map<int, std::deque<MemberPtr>> m_noticeMembers;
    // The last invite-record text and how often it came again in its second.
    std::wstring m_lastInviteText;
    int m_inviteRepeat = 0;

    bool m_groupsEnabled = false;
    // Category answers handled so far, whatever they held.
    int m_categoryAnswers = 0;
    CBizTimerAdapter* m_timers = nullptr;
    std::vector<boost::signals2::scoped_connection> m_slots;
    // Answer handlers and web callbacks hold this weakly: a manager that is
    // gone ignores late outcomes.
    std::shared_ptr<CPGroupManagerImpl*> m_alive;
};

}  // namespace qzbiz
