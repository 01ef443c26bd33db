/* Personal groups: the records and queries of what the agent's personal-group manager holds
 * (groups, members, own settings, topics, categories, portraits), and the operations that open
 * groups, send group messages and group SMS, and block members.
 *
 * Contract: as QzLib.h. Every record a query returns is the caller's until its free function,
 * which accepts null; its texts and bytes are copies kept with the record, so they stay valid
 * until that free whatever the core does meanwhile. A null text means absent. A list query
 * that would give an empty list gives null. Group lookups work once the group list is loaded
 * after sign-in, member lookups once the group's member list is loaded (QzOpenPGroup). */
#ifndef TALVEX_QZLIB_QZPGROUP_H
#define TALVEX_QZLIB_QZPGROUP_H

#include "qzbiz/api/QzApiTypes.h"
#include "qzbiz/api/QzPGroupTypes.h"
#include "qzlib/QzConfig.h" /* _QzWebUrl */
#include "qzlib/QzLib.h"    /* QZ_API */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _QzPGroup {
    int32_t handle;
    uint32_t groupID; /* the group number, from its leading digits */
    const wchar_t* uri;
    const wchar_t* name;
    const wchar_t* category;
    const wchar_t* tags;
    const wchar_t* introduce;
    const wchar_t* bulletin;
    const wchar_t* provinceCode; /* never filled */
    const wchar_t* cityCode;     /* never filled */
    uint32_t portraitCRC;
    uint32_t totalMemberCount;
    uint32_t onlineMemberCount;
    uint32_t maxMemberCount;
    uint32_t activity;
    uint32_t groupRank;
    uint32_t maxGroupRank; /* never filled */
    char groupType;
    char identity; /* 1 owner, 2 manager, 3 member; 4 and 5 applications */
    char approvedType;
    char inviteType;
    bool enableSearched;
    _QzDateTime creationTime;
} _QzPGroup;

typedef struct _QzPGroupList {
    _QzPGroup* groups;
    uint32_t count;
} _QzPGroupList;

typedef struct _QzPGroupMember {
    int32_t groupHandle;
    int32_t memberHandle;
    int32_t buddyHandle; /* the member's contact: one is made where there was none */
    const wchar_t* internalID;
    const wchar_t* sID;
    const wchar_t* uri;
    const wchar_t* nickname; /* in this group; null when it has none */
    const wchar_t* memberName;
    const wchar_t* localName;
    bool isVIP;
    bool isOnline;
    char identity;
} _QzPGroupMember;

typedef struct _QzPGroupMemberList {
    _QzPGroupMember* members;
    uint32_t count;
} _QzPGroupMemberList;

typedef struct _QzTopic {
    const wchar_t* title;
    const wchar_t* url;
    const wchar_t* topicID;
    char topicType;
    char recommendType;
    _QzDateTime createDate;
} _QzTopic;

typedef struct _QzTopicList {
    _QzTopic* topics;
    uint32_t count;
} _QzTopicList;

typedef struct _QzPGroupCategory {
    const wchar_t* categoryID;
    const wchar_t* name;
    struct _QzPGroupCategory* children; /* top-level records only; null when none */
    uint32_t childCount;
} _QzPGroupCategory;

typedef struct _QzPGroupCategoryList {
    _QzPGroupCategory* categories;
    uint32_t count;
} _QzPGroupCategoryList;

typedef struct _QzPGroupPersonalInfo {
    int32_t groupHandle;
    int32_t memberHandle; /* the user's own member handle, 0 when not loaded */
    const wchar_t* groupNickname;
    uint32_t smsReceivePolicy; /* 1 receive, 2 not: the value QzUpdatePGroupPersonalInfo takes */
    uint32_t messageReceivePolicy;
} _QzPGroupPersonalInfo;

/* ---- Queries: null for an unknown agent, a zero or unknown handle ---- */
QZ_API _QzPGroupList* QzQueryPGroupList(int32_t agent);
QZ_API void QzFreePGroupList(_QzPGroupList* list);
QZ_API _QzPGroup* QzQueryPGroupInfo(int32_t agent, int32_t group);
QZ_API void QzFreePGroupInfo(_QzPGroup* group);
QZ_API _QzPGroupList* QzQueryRecommendPGroup(int32_t agent);
QZ_API void QzFreeRecommendPGroup(_QzPGroupList* list);
/* One element per member in the group's order; null before the member list is loaded. */
QZ_API _QzPGroupMemberList* QzQueryPGroupMembers(int32_t agent, int32_t group);
QZ_API void QzFreePGroupMembers(_QzPGroupMemberList* list);
QZ_API _QzPGroupMember* QzQueryPGroupMemberInfo(int32_t agent, int32_t member);
QZ_API void QzFreePGroupMemberInfo(_QzPGroupMember* member);
QZ_API _QzPGroupPersonalInfo* QzQueryPGroupPersonalInfo(int32_t agent, int32_t group);
QZ_API void QzFreePGroupPersonalInfo(_QzPGroupPersonalInfo* info);
/* The group's recommended topics (recommendType 1), then its new ones (0). */
QZ_API _QzTopicList* QzQueryPGroupTopics(int32_t agent, int32_t group);
QZ_API void QzFreePGroupTopics(_QzTopicList* list);
QZ_API _QzTopic* QzQueryPGroupTopic(int32_t agent, int32_t group, const wchar_t* topicId);
QZ_API void QzFreePGroupTopic(_QzTopic* topic);
QZ_API _QzTopicList* QzQueryTopics(int32_t agent);
QZ_API void QzFreeTopics(_QzTopicList* list);
/* Two levels: top-level records with their children. */
QZ_API _QzPGroupCategoryList* QzQueryPGroupCategories(int32_t agent);
QZ_API void QzFreePGroupCategories(_QzPGroupCategoryList* list);
/* Null when the portrait is not at hand; the portrait manager then fetches it and the group
 * callbacks report it. */
QZ_API _QzPortrait* QzGetPGPortrait(int32_t agent, int32_t group);
QZ_API void QzFreePGPortrait(_QzPortrait* portrait);
QZ_API _QzPortrait* QzGetSeachPGPortrait(int32_t agent, const wchar_t* groupUri,
                                         const wchar_t* portraitAddress);
QZ_API void QzFreeGetSeachPGPortrait(_QzPortrait* portrait);
/* The member's contact handle (made when missing); 0 for an unknown agent or member. */
QZ_API int32_t QzFindOrCreateContactByPGMember(int32_t agent, int32_t member);
/* The group's web space: the single-sign-on redirect address of page kind 1009 with
 * "&GroupID=" and the group's id; null for an unknown agent or group, or without a redirect
 * address. */
QZ_API _QzWebUrl* GetGroupWebsiteUrl(int32_t agent, int32_t group);
QZ_API void QzFreeGroupWebsiteUrl(_QzWebUrl* url);

/* ---- Operations ---- */
/* Asks for each named group's member list; unknown handles are skipped. QZ_BAD_ARGUMENT for a
 * null array or a zero count; QZ_OK (and nothing done) for an unknown agent. */
QZ_API int QzOpenPGroup(int32_t agent, const int32_t* groups, uint32_t count);
/* QZ_BAD_ARGUMENT for an unknown agent, a zero or unknown group, a null or empty message. A
 * failed send comes back as the group's send-failed event. */
QZ_API int QzSendPGroupImMessage(int32_t agent, _QzPGroupMessageInput input);
/* Switches the member's blocking locally; QZ_BAD_ARGUMENT for an unknown agent or member. */
QZ_API int QzSetPGMemberBlock(int32_t agent, int32_t member);
/* An SMS to every member of the group (the text HTML-encoded by the SMS manager). QZ_NO_AGENT
 * for an unknown agent; QZ_BAD_ARGUMENT for a zero or unknown group, a null or empty text; else
 * the SMS manager's result. The callback, when given, gets the SMS result's status code
 * unchanged in the third word (0 on success), and runs only while the agent exists. */
QZ_API int QzSendPGroupSMS(_QzAsyncArgs args, int32_t group, const wchar_t* text,
                           QzAsyncCallback callback);

#ifdef __cplusplus
}
#endif

#endif
