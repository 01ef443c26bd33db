// The user's personal groups: the group list with each group's information
// and the user's own settings, presence and its subscription, member lists
// (kept on disk between sign-ins), categories, topics, recommended groups and
// group messages.
//
// A manager of the session (BizManagerBase.h). Contract:
// - Main thread only: every call, answer handler, timer function and signal
//   slot; no lock is taken. Signals are raised synchronously on the main
//   thread and their texts and arrays are valid only while they are raised.
// - Initialize connects it to the signed-in connection's package signal, the
//   login status, the own user and the contact list, but only when the
//   client's fixed abilities include personal groups; without them the
//   manager stays empty and sends nothing.
// - Every request that takes a completion runs it exactly once, with success
//   or with the operation's status code (operation x 10000 + 2000 + detail:
//   detail 2 for a time-out or a send failure, the answer's status for another
//   status, 1 for an unreadable answer).
// - Each incoming group message is answered once; it is shown and stored only
//   after its group's member list is loaded and its writer is a member, and
//   never when that member is blocked. Messages waiting for a member list are
//   held in a bounded list per group.
// - Clear empties the groups and catalogues and removes the manager's session
//   timers; handles keep counting from where they stopped.
// - Answers are matched to what was asked: an answer that names no group, or
//   another group than the one asked about, completes with a failure and
//   changes nothing. Groups the user is only invited into, and members known
//   only from notices (applicants, inviters, invitees), are held apart from
//   the joined groups and their member lists, in bounded lists, so that they
//   are never counted, saved or given presence as if they belonged.
#pragma once

#include <boost/signals2/signal.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "qzbiz/api/QzPGroupTypes.h"
#include "qzbiz/api/QzSignalSet.h"
#include "qzbiz/core/AsyncResult.h"
#include "qzbiz/core/BizManagerBase.h"
#include "qzbiz/pgroup/PersonalGroup.h"
#include "qzprotocol/PelqStack.h"
#include "qzsys/PcTime.h"

namespace qzbiz {

class CContact;
class CImDialog;
class CImMessage;
class CMessage;
class CPGroupManagerImpl;
class CBizTimerAdapter;

// Load states of the group list.
enum EPGroupListStatus : int {
    PGROUP_LIST_NOT_LOADED = 0,
    PGROUP_LIST_LOADED = 1,
    PGROUP_LIST_FAILED = 6,
};

class CPGroupManager : public biz_manager_base<CPGroupManager, CPGroupManagerImpl> {
public:
    using GroupPtr = std::shared_ptr<CPersonalGroup>;
    using MemberPtr = std::shared_ptr<CPGroupMember>;
    using TopicPtr = std::shared_ptr<CPGroupTopic>;
    using CategoryPtr = std::shared_ptr<CPGroupCategory>;
    using AsyncCallback = qzbiz::AsyncCallback;

    using MemberModifiedSignal = boost::signals2::signal<void(const _QzPGroupMemberModifyArgs&)>;
    using PGroupModifiedSignal = boost::signals2::signal<void(const _QzPGroupModifyArgs&)>;
    using MembersInfoChangedSignal =
        boost::signals2::signal<void(const _QzPGroupMemberChangedArgs&)>;
    using GroupInfoChangedSignal = boost::signals2::signal<void(const _QzPGroupChangedArgs&)>;
    using SuperManagerReLivedSignal = boost::signals2::signal<void(const _QzPGroupMemberArgs&)>;
    using HandleSignal = boost::signals2::signal<void(int)>;
    using IviteJoinGroupSignal = boost::signals2::signal<void(const _QzIviteJoinPGroupArgs&)>;
    using ReplyResultSignal = boost::signals2::signal<void(const _QzApproveResultArgs&)>;
    using ApplyJoinGroupSignal = boost::signals2::signal<void(const _QzApplyJoinPGroupArgs&)>;
    using MemberDestroyedSignal = boost::signals2::signal<void(const _QzMemberDestroyArgs&)>;
    using LoadStatusSignal = boost::signals2::signal<void(const _QzPGroupLoadStatusArgs&)>;
    using ApproveInviteJoinSignal = boost::signals2::signal<void(const _QzApproveInviteJoinInput&)>;
    using InviteRefusedSignal = boost::signals2::signal<void(
        const std::vector<std::tuple<std::wstring, std::wstring, std::wstring>>&)>;
    using ApproveInviteJoinResultSignal =
        boost::signals2::signal<void(const _QzApproveInviteJoinResultArgs&)>;
    using InviteJoinResultSignal = boost::signals2::signal<void(const _QzInviteJoinResultArgs&)>;
    using ReceiveMessageSignal = boost::signals2::signal<void(const std::shared_ptr<CImMessage>&)>;
    using SendMessageFailedSignal = boost::signals2::signal<void(
        const std::shared_ptr<CImDialog>&, const std::shared_ptr<CImMessage>&, int)>;
    using MemberLoadReplaySignal = boost::signals2::signal<void(_QzPGroupLoadStatusArgs&)>;

    CPGroupManager(int agentId, CSession* session);
    ~CPGroupManager() override;

    void Initialize();
    void Clear();
    // The client's personal-group ability, read when the manager initialises.
    bool IsGroupsEnabled() const;

    // Withdraws the group presence and the subscription; waits for nothing.
    void DoBeforeLogout();
    // A MESSAGE of the main connection from a personal-group address.
    void DoReceiveMessage(const qzprotocol::pelq::TDownlinkPelqPackage& package);
    // A group message the service accepted: stored in the history then.
    void OnGroupMessageAccepted(const std::wstring& groupUri, const CMessage& message);

    const std::vector<GroupPtr>& GetGroupList() const;
    const std::vector<CategoryPtr>& GetCategorys() const;
    const std::vector<TopicPtr>& GetRecommendTopicList() const;
    const std::vector<GroupPtr>& GetRecommendGroupList() const;
    const std::vector<MemberPtr>& GetGroupMemberList(const GroupPtr& group) const;
    const CPersonalGroup::TopicMap& GetPGroupRecommendTopicList(const GroupPtr& group) const;
    const CPersonalGroup::TopicMap& GetPGroupNewTopicList(const GroupPtr& group) const;
    int GroupLoadStatus() const;

    // A joined group, else a group the user is invited into.
    GroupPtr FindPGroup(int handle) const;
    GroupPtr FindPGroup(const std::wstring& uri) const;
    // A loaded member by handle, searched in every group, then among the
    // members known from notices.
    MemberPtr FindPGroupMember(int memberHandle) const;
    // The member of the group with that raw address.
    MemberPtr FindPGroupMember(int groupHandle, const std::wstring& uri) const;

    void SetGroupMemberBlock(const MemberPtr& member);
    // Fills the list from the member file, then asks the service.
    bool GetGroupMemberList(const GroupPtr& group, AsyncCallback callback);
    void OpenGroup(const GroupPtr& group);
    void OpenGroup(const std::vector<GroupPtr>& groups);
    void AsyncSendGroupMessage(const _QzPGroupMessageInput& input);
    void AsyncGetGroupPersonalInfo(const std::vector<GroupPtr>& groups, AsyncCallback callback);

    // Search, creation, joining and leaving, administration and invitations:
    // one request each; the completion runs once on the main thread (at once
    // when nothing could be sent, detail 12 when the own name is empty).
    using SearchCallback = std::function<void(const CAsyncResult&, const TSearchGroupResult&)>;
    using CreateCallback = std::function<void(const CAsyncResult&, const GroupPtr&)>;
    void AsyncSearchGroup(int groupNumber, SearchCallback callback);
    void AsyncSearchGroup(const _QzSearchPGroupInput& input, SearchCallback callback);
    void AsyncCreatePersonalGroup(const _QzCreatePGroupInput& input, CreateCallback callback);
    void AsyncApplyJoinGroup(const std::wstring& groupUri, const std::wstring& groupName,
                             const std::wstring& description, AsyncCallback callback);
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
    // Not offered by the service: completes at once with a failure.
    void AsyncUpgradeGroup(const GroupPtr& group, AsyncCallback callback);
    void AsyncInviteFriends(const std::vector<std::shared_ptr<CContact>>& contacts,
                            const GroupPtr& group, const std::wstring& remark,
                            AsyncCallback callback);
    // Groups the user is invited into and has not answered; not joined.
    const std::vector<GroupPtr>& GetInvitedGroups() const;

    // The implementation, for the subsystem's own tests.
    CPGroupManagerImpl* GetImplementation() const { return GetImpl(); }
    // Tests: the timers run on this adapter instead of the session's.
    void SetTimerAdapter(CBizTimerAdapter* timers);

    MemberModifiedSignal& GetMemberModifiedSignal() { return m_memberModified; }
    PGroupModifiedSignal& GetPGroupModifiedSignal() { return m_pgroupModified; }
    MembersInfoChangedSignal& GetMembersInfoChangedSignal() { return m_membersInfoChanged; }
    GroupInfoChangedSignal& GetGroupInfoChangedSignal() { return m_groupInfoChanged; }
    SuperManagerReLivedSignal& GetSuperManagerReLivedSignal() { return m_superManagerReLived; }
    IviteJoinGroupSignal& GetIviteJoinGroupSignal() { return m_iviteJoinGroup; }
    ReplyResultSignal& GetReplyResultSignal() { return m_replyResult; }
    ApplyJoinGroupSignal& GetApplyJoinGroupSignal() { return m_applyJoinGroup; }
    MemberDestroyedSignal& GetMemberDestroyedSignal() { return m_memberDestroyed; }
    LoadStatusSignal& GetGroupLoadStatusChangedSignal() { return m_loadStatusChanged; }
    HandleSignal& GetGroupTopicChangedSignal() { return m_groupTopicChanged; }
    ApproveInviteJoinSignal& GetApproveInviteJoinSignal() { return m_approveInviteJoin; }
    ApproveInviteJoinResultSignal& GetApproveInviteJoinResultSignal() {
        return m_approveInviteJoinResult;
    }
    InviteJoinResultSignal& GetInviteJoinResultSignal() { return m_inviteJoinResult; }
    ReceiveMessageSignal& GetReceiveMessageSignal() { return m_receiveMessage; }
    SendMessageFailedSignal& GetSendMessageFailedSignal() { return m_sendMessageFailed; }

    // The 19 signals in their order; 6, 14 and 19 have no accessor.
    MemberModifiedSignal m_memberModified;
    PGroupModifiedSignal m_pgroupModified;
    MembersInfoChangedSignal m_membersInfoChanged;
    GroupInfoChangedSignal m_groupInfoChanged;
    SuperManagerReLivedSignal m_superManagerReLived;
    HandleSignal m_ownApplication;
    IviteJoinGroupSignal m_iviteJoinGroup;
    ReplyResultSignal m_replyResult;
    ApplyJoinGroupSignal m_applyJoinGroup;
    MemberDestroyedSignal m_memberDestroyed;
    LoadStatusSignal m_loadStatusChanged;
    HandleSignal m_groupTopicChanged;
    ApproveInviteJoinSignal m_approveInviteJoin;
    InviteRefusedSignal m_inviteRefused;
    ApproveInviteJoinResultSignal m_approveInviteJoinResult;
    InviteJoinResultSignal m_inviteJoinResult;
    ReceiveMessageSignal m_receiveMessage;
    SendMessageFailedSignal m_sendMessageFailed;
    MemberLoadReplaySignal m_memberLoadReplay;
};

}  // namespace qzbiz
