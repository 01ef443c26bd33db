// The client-interface functions that the personal-group model calls, gathered in one table
// so that the model can be driven by a table of recorded answers in tests. The default table
// is the client interface itself. Every query's record is freed by the table's matching free
// function; the operations return the client interface's result (0: the request was started).
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qzlib/QzLib.h"
#include "qzlib/QzPGroup.h"

struct TPGroupFacade {
    std::function<_QzPGroupList*(int32_t agent)> queryGroupList;
    std::function<void(_QzPGroupList*)> freeGroupList;
    std::function<_QzPGroup*(int32_t agent, int32_t group)> queryGroupInfo;
    std::function<void(_QzPGroup*)> freeGroupInfo;
    std::function<_QzPGroupList*(int32_t agent)> queryRecommendGroups;
    std::function<void(_QzPGroupList*)> freeRecommendGroups;
    std::function<_QzPGroupMemberList*(int32_t agent, int32_t group)> queryMembers;
    std::function<void(_QzPGroupMemberList*)> freeMembers;
    std::function<_QzPGroupMember*(int32_t agent, int32_t member)> queryMemberInfo;
    std::function<void(_QzPGroupMember*)> freeMemberInfo;
    std::function<_QzPGroupPersonalInfo*(int32_t agent, int32_t group)> queryPersonalInfo;
    std::function<void(_QzPGroupPersonalInfo*)> freePersonalInfo;
    std::function<_QzTopicList*(int32_t agent, int32_t group)> queryTopics;
    std::function<void(_QzTopicList*)> freeGroupTopics;
    std::function<_QzTopic*(int32_t agent, int32_t group, const wchar_t* id)> queryTopic;
    std::function<void(_QzTopic*)> freeTopic;
    std::function<_QzTopicList*(int32_t agent)> queryGlobalTopics;
    std::function<void(_QzTopicList*)> freeGlobalTopics;
    std::function<_QzPGroupCategoryList*(int32_t agent)> queryCategories;
    std::function<void(_QzPGroupCategoryList*)> freeCategories;
    std::function<_QzPortrait*(int32_t agent, int32_t group)> queryGroupPortrait;
    std::function<void(_QzPortrait*)> freeGroupPortrait;
    // The group's web-space address; empty for an unknown group or without a redirect address.
    std::function<std::wstring(int32_t agent, int32_t group)> groupWebsiteUrl;

    std::function<int(int32_t agent, const std::vector<int32_t>& groups)> openGroups;
    std::function<int(int32_t agent, _QzPGroupMessageInput input)> sendMessage;
    std::function<int(int32_t agent, int32_t member)> blockMember;
    // The asynchronous operations: the agent goes in word 0 of the arguments.
    std::function<int(_QzAsyncArgs, int32_t group, uint32_t length, const uint8_t* bytes)>
        updatePortrait;
    std::function<int(_QzAsyncArgs, int32_t group)> upgradeGroup;
    std::function<int(_QzAsyncArgs, int32_t member)> deleteMember;
    std::function<int(_QzAsyncArgs, int32_t group)> deleteGroup;
    std::function<int(_QzAsyncArgs, int32_t member, signed char permission)> setPermission;
    std::function<int(_QzAsyncArgs, int32_t group, const wchar_t* name, const wchar_t* category,
                      const wchar_t* tags, const wchar_t* introduce, const wchar_t* bulletin,
                      uint32_t options)>
        updateGroupInfo;
    std::function<int(_QzAsyncArgs, _QzApproveInviteJoinInput input)> approveInviteJoin;
    std::function<int(_QzAsyncArgs, int32_t group, int32_t applicant, signed char decision,
                      int32_t unused)>
        handleJoin;
    std::function<int(_QzAsyncArgs, int32_t group, int32_t inviter, bool accept)> handleInvite;
    std::function<int(_QzAsyncArgs, const std::vector<int32_t>& contacts, int32_t group)>
        inviteFriends;
    std::function<int(_QzAsyncArgs, int32_t group, int32_t member, const wchar_t* nickname,
                      uint32_t smsPolicy, uint32_t messagePolicy)>
        updatePersonalInfo;
    std::function<int(_QzAsyncArgs, _QzCreatePGroupInput input)> createGroup;
    std::function<int(_QzAsyncArgs, _QzSearchPGroupInput input)> searchGroups;
    std::function<int(_QzAsyncArgs, uint32_t groupId)> searchGroupById;
    std::function<int(_QzAsyncArgs, int32_t group)> quitGroup;
    std::function<int(_QzAsyncArgs, const wchar_t* uri)> cancelApplyJoin;
    std::function<int(_QzAsyncArgs, const wchar_t* uri, const wchar_t* description,
                      const wchar_t* groupName)>
        applyJoin;

    // The client interface's own functions.
    static TPGroupFacade clientInterface();
};
