// The window side's model of the signed-in user's personal groups: one IMPGroupInfo per
// group, one IMGroupMemberInfo per loaded member, and a tree (root → group nodes → member
// nodes) that the main window's group tab and the group chat window's member list read, kept
// sorted. The core's five group events (from the core adapter) change it; what changed is
// announced on the notification centre with the names below. It also answers searches over
// the group names, keeps the member portraits, and wraps the group operations of the client
// interface as one-line calls whose outcome the windows learn only from the events.
//
// Contract: main thread only; notifications are posted synchronously. Every facade call goes
// to the current agent; events of another agent, without a record, or naming handles the
// model does not hold change nothing (they are logged), and never crash the client. A group's
// members are loaded only on demand: subscribeGroupWithGroupHandle, then, after "group member
// load success", getGroupMemberListWithGroupHandle. Single instance through pgroupReader.
#pragma once

#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "Classes/GroupReader/IMGroupMemberPortrait.h"
#include "Classes/GroupReader/IMPGroupFacade.h"
#include "Classes/GroupReader/IMPGroupInfo.h"

// The notifications of the group model (object in brackets).
namespace pgroupnote {
inline const char* const kLoadFinish = "group load finish notification";    // none
inline const char* const kMemberLoadSuccess = "group member load success";  // group handle
inline const char* const kMemberLoadFailure = "group member load failure";  // group handle
inline const char* const kListModify = "group list modify notification";    // group handle
inline const char* const kMemberListModify = "group member list modify notification";  // group
inline const char* const kInfoUpdate = "group info update notification";  // group handle
// A QVariantList of group handles (ints); a group may appear more than once.
inline const char* const kMemberInfoUpdate = "group member info update notification";
// The contact handle (int) of a portrait that no loaded member uses.
inline const char* const kStrangeMemberPortrait =
    " group strange member portrait update notification";
}  // namespace pgroupnote

struct IMGroupTreeNode {
    IMGroupNodeObject object;
    IMGroupTreeNode* parent = nullptr;
    std::vector<std::shared_ptr<IMGroupTreeNode>> children;
    QString representedText;  // a root's text ("Group node", "Searcg tree node")
};
using IMGroupTreeNodePtr = std::shared_ptr<IMGroupTreeNode>;

class IMPGroupReader {
public:
    static IMPGroupReader* pgroupReader();
    IMPGroupReader(const IMPGroupReader&) = delete;
    IMPGroupReader& operator=(const IMPGroupReader&) = delete;

    // The client interface by default; tests install a table of their own.
    void setFacade(TPGroupFacade facade) { m_facade = std::move(facade); }
    const TPGroupFacade& facade() const { return m_facade; }
    // The current agent (the core adapter's by default).
    void setAgentProvider(std::function<int32_t()> agent) { m_agent = std::move(agent); }
    int32_t agent() const;
    // Whether the own user is offline (the own-profile model's by default); it decides whether
    // members sort as online.
    void setOwnOfflineProvider(std::function<bool()> offline) { m_ownOffline = std::move(offline); }

    // ---- Loading and lookup ----
    void initGroupList();
    void clearGroupList();
    bool isLoadGroupSuccess() const { return m_isLoadGroupSuccess; }
    std::vector<IMGroupTreeNodePtr> groupTreeNodeArray();
    const IMGroupTreeNodePtr& rootTreeNode() const { return m_rootTreeNode; }

    IMPGroupInfo* getGroupInfoWithGroupHandle(int group) const;
    const IMGroupNodeObject* getGroupNodeObjectWithGroupHandle(int group) const;
    int getGroupCount() const;
    const IMGroupNodeObject* getGroupNodeObjectWithIndex(int index) const;

    void getGroupMemberListWithGroupHandle(int group);
    IMGroupMemberInfo* getGroupMemberInfoWithMemberHandle(int member) const;
    const IMGroupNodeObject* getMemberNodeObjectWithIndex(int index, int group) const;
    int getGroupMemberCountWithGroupHandle(int group) const;
    int getGroupMemberOnlineCountWithGroupHandle(int group) const;
    // The member handles of the group in the sorted order (empty when not loaded).
    std::vector<int> getGroupMemberHandlesWithGroupHandle(int group) const;

    IMGroupMemberPortrait* getGroupMemberPortraitWithBuddyHandle(int buddy) const;
    QImage getGroupMemberPortraitImageWithBuddyHandle(int buddy) const;

    void resortGroupMemberListWithGroupHandle(int group);
    void clearSingleGroupMemberListWithGroupHandle(int group);
    // Null for empty words or no groups; else a root whose children are the matching groups.
    IMGroupTreeNodePtr searchGroupWithKeyWords(const QString& keywords);
    // 0 no match, 1 equal, 2 begins, 3 contains (name, its pinyin or its initials).
    int getGroupSearchTypeWithGroupInfo(const IMPGroupInfo* group, const QString& keywords) const;
    // The member's sort level: 0 online owner … 9 offline plain member.
    int memberLevel(const IMGroupMemberInfo& member) const;

    // ---- Event entries (from the core adapter, with a copy of the record) ----
    void handleGroupLoadStatusChangedWithAgent(int32_t agent, const _QzPGroupLoadStatusArgs* args);
    void handleGroupModifyWithAgent(int32_t agent, const _QzPGroupModifyArgs* args);
    void handleGroupMemberModifyWithAgent(int32_t agent, const _QzPGroupMemberModifyArgs* args);
    void updateGroupInfoWithAgent(int32_t agent, const _QzPGroupChangedArgs* args);
    void updateGroupMembersWithAgent(int32_t agent, const _QzPGroupMemberChangedArgs* args);

    // ---- Single queries: new records, not stored in the model; null when the core has none ----
    std::unique_ptr<IMPGroupInfo> querySingleGroupInfoWithGroupHandle(int group);
    std::unique_ptr<IMGroupMemberInfo> querySingleGroupMemberInfoWithMemberHandle(int member);
    std::unique_ptr<IMPersonalGroupInfo> queryPersonalGroupInfoWithGroupHandle(int group);
    std::unique_ptr<IMGroupTopic> querySigleGroupTopicWithGroupHandle(int group,
                                                                      const QString& topicID);
    std::vector<std::unique_ptr<IMGroupTopic>> getGroupTopicWithGroupHandle(int group);
    void getRecommendGroup();
    void getRecommendTopics();
    void getGroupCategory();
    const std::vector<std::unique_ptr<IMPGroupInfo>>& recommendGroupArray() const {
        return m_recommendGroupArray;
    }
    const std::vector<std::unique_ptr<IMGroupTopic>>& recommendTopicArray() const {
        return m_recommendTopicArray;
    }
    const std::vector<std::unique_ptr<IMGroupCategory>>& groupCategoryArray() const {
        return m_groupCategoryArray;
    }

    // ---- Operations: true when the client interface started the request ----
    // The message is the message markup; contentType 0 plain text, 1 rich-text fragment.
    bool sendGroupInstantMessageWithMessage(const QString& message, int group, int contentType);
    bool updateGroupPortraitWithGroupHandle(int group, const QImage& portrait);
    QString getGroupSpaceURLWithGroupHandle(int group);
    bool upgradeGroupWithGroupHandle(int group);
    bool deleteGroupMemberWithMemberHandle(int member);
    bool deleteGroupWithGroupHandle(int group);
    bool modifyGroupMemberPermissionWithMemberHandle(int member, int permission);
    bool updateGroupInfoWithGroupHandle(int group, const QString& groupName,
                                        const QString& category, const QString& tags,
                                        const QString& introduce, const QString& bulletin,
                                        int approvedType, int inviteType, bool enableSearched);
    // decision 1 approve, 2 refuse.
    bool approveInviteGroupJoinWithInvitedJoinInput(const _QzApproveInviteJoinInput* input,
                                                    int decision, const QString& description);
    bool approveInviteGroupJoinWithGroupHandle(int group, int inviter,
                                               const std::vector<int>& invitedBuddyHandleArray,
                                               int decision, const QString& description);
    // decision 1 accept, 2 refuse, 3 refuse for ever; the description is not transmitted.
    bool approveGroupJoinWithGroupHandle(int group, int decisionMemberHandle, int decision,
                                         const QString& description);
    bool acceptGroupInvitationWithGroupHanle(int group, int inviterHandle);
    // Accepts or refuses an invitation.
    bool answerGroupInvitationWithGroupHandle(int group, int inviterHandle, bool accept);
    bool inviteBuddyToJoinGroupWithBuddyHandleArray(const std::vector<int>& buddies, int group);
    bool shieldGroupMemberWithMemberHandle(int member);
    bool updatePersonalGroupInfoWithGroupHandle(int group, int member, const QString& nickname,
                                                uint32_t smsReceivePolicy,
                                                uint32_t messageReceivePolicy);
    bool createGroupWithGroupName(const QString& groupName, const QImage& groupPortraitImage,
                                  const QString& category, const QString& tags,
                                  const QString& introduce, int approvedType, bool enableSearched);
    bool searchGroupByConditionWithKeywords(const QString& keywords, const QString& category,
                                            const QString& tags);
    bool searchGroupWithGroupID(uint32_t groupID);
    bool retireGroupWithGroupHandle(int group);
    bool undoApplyForJoinGroupWithGroupURI(const QString& uri);
    bool applyForJoinGroupWithGroupURI(const QString& uri, const QString& groupName,
                                       const QString& description);
    bool subscribeGroupWithGroupHandle(int group);
    void subscribeGroups();

private:
    IMPGroupReader();
    void addGroupWithGroupData(const _QzPGroup* data);
    void addMemberWithMemberData(const _QzPGroupMember* data);
    void addGroupMemberPortraitWithBuddyHandle(int buddy, int member);
    // Keeps the one portrait subscription over the contacts of all holders current.
    void watchMemberPortraits();
    void removeGroup(int group);
    void removeMember(int group, int member);
    void sortGroups(IMGroupTreeNode& root) const;
    IMGroupMemberInfo* memberHandleChangedFaultTolerantWithChangedMemberHandle(int member);
    IMGroupTreeNodePtr groupNode(int group) const;
    bool ownOffline() const;
    _QzAsyncArgs asyncArgs() const;
    void post(const char* name, int handle);

    TPGroupFacade m_facade;
    std::function<int32_t()> m_agent;
    std::function<bool()> m_ownOffline;

    bool m_isLoadGroupSuccess = false;
    IMGroupTreeNodePtr m_rootTreeNode;
    std::map<int, IMGroupTreeNodePtr> m_groupNodeDict;
    std::map<int, std::unique_ptr<IMPGroupInfo>> m_groupDict;
    std::map<int, IMGroupTreeNodePtr> m_memberNodeDict;
    std::map<int, std::unique_ptr<IMGroupMemberInfo>> m_memberDict;
    // (group handle, contact handle) → member handle. A pair, not the two numbers written one
    // after the other: "1" "44097" and "14" "4097" would name the same member.
    std::map<std::pair<int, int>, int> m_memberHandleDict;
    std::map<int, std::unique_ptr<IMGroupMemberPortrait>> m_memberPortraitDict;
    uint64_t m_portraitWatch = 0;       // the portrait controller's connection, 0 for none
    bool m_portraitWatchStale = false;  // a holder was added since the set was given
    bool m_loadingMembers = false;      // a member list is being loaded: one update after it
    std::vector<std::unique_ptr<IMGroupTopic>> m_recommendTopicArray;
    std::vector<std::unique_ptr<IMPGroupInfo>> m_recommendGroupArray;
    std::vector<std::unique_ptr<IMGroupCategory>> m_groupCategoryArray;
    std::vector<IMGroupTreeNodePtr> m_groupTreeNodeArray;
};
