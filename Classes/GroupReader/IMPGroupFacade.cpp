/*
 * Fills the group model's function table with the client interface's own functions. Queries and
 * their free functions are stored directly, while the lambdas adapt the others: they turn a vector
 * into pointer and length, copy a text out of a record, or add the completion callback that the
 * table's signatures leave out. Those completions are empty, so the return value of an
 * asynchronous operation tells only whether the request was started.
 */
#include "Classes/GroupReader/IMPGroupFacade.h"

#include "qzlib/QzConfig.h"

namespace {

// The operations' outcomes reach the windows only through the group events: their completions
// have nothing to do.
void Done(_QzAsyncArgs) {}
void FoundById(_QzAsyncArgs, _QzPGroupInfo*) {}
void Found(_QzAsyncArgs, _QzPGroupSearchResult) {}

}  // namespace

// Returned by value, so a caller can replace single entries without changing the table that
// another caller gets.
TPGroupFacade TPGroupFacade::clientInterface() {
    TPGroupFacade f;
    f.queryGroupList = &QzQueryPGroupList;
    f.freeGroupList = &QzFreePGroupList;
    f.queryGroupInfo = &QzQueryPGroupInfo;
    f.freeGroupInfo = &QzFreePGroupInfo;
    // Recommended groups have the same record type as the group list but a free function of their
    // own. The compiler accepts the two swapped, so keep each query beside its match.
    f.queryRecommendGroups = &QzQueryRecommendPGroup;
    f.freeRecommendGroups = &QzFreeRecommendPGroup;
    f.queryMembers = &QzQueryPGroupMembers;
    f.freeMembers = &QzFreePGroupMembers;
    f.queryMemberInfo = &QzQueryPGroupMemberInfo;
    f.freeMemberInfo = &QzFreePGroupMemberInfo;
    f.queryPersonalInfo = &QzQueryPGroupPersonalInfo;
    f.freePersonalInfo = &QzFreePGroupPersonalInfo;
    f.queryTopics = &QzQueryPGroupTopics;
    f.freeGroupTopics = &QzFreePGroupTopics;
    f.queryTopic = &QzQueryPGroupTopic;
    f.freeTopic = &QzFreePGroupTopic;
    // The same holds here: both topic queries return a _QzTopicList, each with its own free
    // function.
    f.queryGlobalTopics = &QzQueryTopics;
    f.freeGlobalTopics = &QzFreeTopics;
    f.queryCategories = &QzQueryPGroupCategories;
    f.freeCategories = &QzFreePGroupCategories;
    f.queryGroupPortrait = &QzGetPGPortrait;
    f.freeGroupPortrait = &QzFreePGPortrait;
    f.groupWebsiteUrl = [](int32_t agent, int32_t group) {
        std::wstring out;
        _QzWebUrl* url = GetGroupWebsiteUrl(agent, group);
        // The text is copied before the record is freed, since url->url belongs to the record. A
        // missing record or a null text leaves the result empty.
        if (url && url->url) out = url->url;
        QzFreeGroupWebsiteUrl(url);
        return out;
    };
    f.openGroups = [](int32_t agent, const std::vector<int32_t>& groups) {
        // The vector's storage is only lent for the call; an empty vector passes length 0.
        return QzOpenPGroup(agent, groups.data(), static_cast<uint32_t>(groups.size()));
    };
    f.sendMessage = &QzSendPGroupImMessage;
    f.blockMember = &QzSetPGMemberBlock;
    f.updatePortrait = [](_QzAsyncArgs a, int32_t g, uint32_t n, const uint8_t* b) {
        return QzUpdatePGPortrait(a, g, n, b, &Done);
    };
    f.upgradeGroup = [](_QzAsyncArgs a, int32_t g) { return QzUpgradePGroup(a, g, &Done); };
    f.deleteMember = [](_QzAsyncArgs a, int32_t m) { return QzDeletePGroupMember(a, m, &Done); };
    f.deleteGroup = [](_QzAsyncArgs a, int32_t g) { return QzDeletePGroup(a, g, &Done); };
    // Here m is a member handle, not a group handle as in most of the neighbouring entries; both
    // are int32_t, so a mix-up compiles.
    f.setPermission = [](_QzAsyncArgs a, int32_t m, signed char p) {
        return QzSetMemberPermission(a, m, p, &Done);
    };
    f.updateGroupInfo = [](_QzAsyncArgs a, int32_t g, const wchar_t* name, const wchar_t* cat,
                           const wchar_t* tags, const wchar_t* intro, const wchar_t* bulletin,
                           uint32_t options) {
        return QzUpdatePGroupInfo(a, g, name, cat, tags, intro, bulletin, options, &Done);
    };
    f.approveInviteJoin = [](_QzAsyncArgs a, _QzApproveInviteJoinInput in) {
        return QzApproveInviteJoin(a, in, &Done);
    };
    f.handleJoin = [](_QzAsyncArgs a, int32_t g, int32_t applicant, signed char d, int32_t u) {
        return QzHandlePGroupJoin(a, g, applicant, d, u, &Done);
    };
    f.handleInvite = [](_QzAsyncArgs a, int32_t g, int32_t inviter, bool accept) {
        return QzHandlePGroupInvite(a, g, inviter, accept, &Done);
    };
    f.inviteFriends = [](_QzAsyncArgs a, const std::vector<int32_t>& contacts, int32_t g) {
        // The order differs from the table's: pointer and length take the place of the vector, and
        // the group follows. The null argument is fixed here, so callers of the table can't set
        // it.
        return QzInviteFriends(a, contacts.data(), static_cast<uint32_t>(contacts.size()), g,
                               nullptr, &Done);
    };
    f.updatePersonalInfo = [](_QzAsyncArgs a, int32_t g, int32_t m, const wchar_t* nick,
                              uint32_t sms, uint32_t msg) {
        return QzUpdatePGroupPersonalInfo(a, g, m, nick, sms, msg, &Done);
    };
    f.createGroup = [](_QzAsyncArgs a, _QzCreatePGroupInput in) {
        return QzCreatePGroup(a, in, &Done);
    };
    f.searchGroups = [](_QzAsyncArgs a, _QzSearchPGroupInput in) {
        return QzSearchPGroup(a, in, &Found);
    };
    f.searchGroupById = [](_QzAsyncArgs a, uint32_t id) {
        // Needs its own completion, because this search reports a single _QzPGroupInfo pointer
        // where searchGroups reports a _QzPGroupSearchResult.
        return QzSearchPGroupById(a, id, &FoundById);
    };
    f.quitGroup = [](_QzAsyncArgs a, int32_t g) { return QzQuitPGroup(a, g, &Done); };
    f.cancelApplyJoin = [](_QzAsyncArgs a, const wchar_t* uri) {
        return QzCancleApplyJoinPGroup(a, uri, &Done);
    };
    f.applyJoin = [](_QzAsyncArgs a, const wchar_t* uri, const wchar_t* desc, const wchar_t* n) {
        return QzApplyJoinPGroup(a, uri, desc, n, &Done);
    };
    return f;
}
