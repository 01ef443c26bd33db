/* The client interface: the flat C functions through which a client program drives the whole
 * core, with their plain records and callback tables.
 *
 * Contract:
 * - Every function runs on the client's main thread, which is also the only thread that runs
 *   business code: queued core functions and session timers run inside QzProcessMessage.
 * - The post-message callback given to QzInit is the one exception: the core calls it on any
 *   thread that queues work. It must only hand the message id to the main thread, without
 *   waiting; the main thread then calls QzProcessMessage with it.
 * - Results: QZ_OK, QZ_FAILED, QZ_NO_AGENT, QZ_BAD_ARGUMENT, a function's own codes, or a core
 *   exception as module * 65536 + code. No function lets an exception out and none crashes
 *   on a null or unknown argument.
 * - An asynchronous function takes its _QzAsyncArgs first; its callback runs at most once, on
 *   the main thread, and only when the call returned QZ_OK.
 * - A record returned by a query lives until its free function; which of its texts are copies
 *   and which are borrowed from the core (valid until the core object changes) is said with
 *   each query. Records of the callback tables live for the one call. */
#ifndef TALVEX_QZLIB_QZLIB_H
#define TALVEX_QZLIB_QZLIB_H

#include <stdbool.h>
#include <stdint.h>
#include <wchar.h>

#include "qzbiz/api/QzApiTypes.h"
#include "qzbiz/api/QzSignalSet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Results ---- */
#define QZ_OK 0
#define QZ_FAILED (-1)
#define QZ_NO_AGENT (-2)
#define QZ_BAD_ARGUMENT (-5)
#define QZ_KIND_REFUSED (-6) /* a credential kind this client tag may not ask for */

/* ---- Messages the core posts to the client ---- */
#define QZ_MSG_DISPATCH 0x8001 /* queued core functions wait: drain them */
#define QZ_MSG_TIMER 0x8002    /* the client's timer tick: run the sessions' due timers */

/* ---- Start-up ---- */

/* Four texts; a null one among the first three counts as empty. */
typedef struct _QzInitEnviourment {
    const wchar_t* configPath;      /* "Client.config" */
    const wchar_t* fixedConfigPath; /* "ClientFixed.config", whose keys win */
    const wchar_t* cachePath;       /* root of every data file */
    const wchar_t* machineCode;     /* may be null or empty */
} _QzInitEnviourment;

typedef void (*QzLogCallback)(const wchar_t* text);

typedef struct _QzLogConfig {
    const wchar_t* logDir;
    const wchar_t* logFilter; /* sub-category pattern of the category files */
    int32_t levelMask;
    int32_t folderCount; /* run folders kept */
    uint32_t logType;    /* 0 none, 1 file, 2 callback, 3 both */
    QzLogCallback callback;
} _QzLogConfig;

/* Called on any thread; the return value is ignored. */
typedef int (*QzPostMessageCallback)(uint32_t message, int32_t wParam, int32_t lParam);
typedef void (*QzClientConfigLoadedCallback)(void);

/* QZ_BAD_ARGUMENT (nothing done) without a post-message callback; QZ_FAILED when the HTTP
 * library or the global web request queue cannot start; else QZ_OK, with the client
 * configuration still downloading (`configLoaded`, when given, runs once it is accepted). */
QZ_API int QzInit(_QzInitEnviourment environment, _QzLogConfig log, uint8_t clientTag,
                  const wchar_t* oemTag, uint32_t abilities,
                  QzClientConfigLoadedCallback configLoaded, QzPostMessageCallback postMessage);
/* Stops posting first, then the web queues, the HTTP library and logging. Always QZ_OK. */
QZ_API int QzClean(void);
/* 1 when QzInit found a client configuration in "Client.config"; 0 when that file is missing,
 * empty, damaged, too large or no file at all (a start that then fails is the file's fault, not
 * the network's), and before QzInit. */
QZ_API int QzIsClientConfigUsable(void);
/* QZ_BAD_ARGUMENT for type 2 without a callback, QZ_FAILED before QzInit, else QZ_OK. */
QZ_API int QzChangeLoggerType(uint32_t logType, QzLogCallback callback);
/* Every connection reacts at once as to a lost network. Always QZ_OK. */
QZ_API int QzDisconnectnetwork(void);

/* ---- The message pump ---- */

/* The dispatcher's wake: posts QZ_MSG_DISPATCH through the stored callback, on the calling
 * thread, unless one posted before has not been processed yet (that one drains what is queued
 * now); nothing before QzInit or after QzClean. */
QZ_API void QzFuncDispatcherPostMessage(void);
/* Main thread only. QZ_MSG_DISPATCH drains the core's queue (functions queued meanwhile
 * included), QZ_MSG_TIMER runs the sessions' due timers, anything else does nothing; nothing
 * at all while the core is not initialised. Always QZ_OK. */
QZ_API int QzProcessMessage(int32_t message);

/* ---- Agents ---- */

/* Null texts count as empty. */
typedef struct _QzLoginAccountData {
    const wchar_t* accountId;
    const wchar_t* mobileNo;
    const wchar_t* serviceAddress;
    const wchar_t* internalId;
    const wchar_t* passwordDigest;
    int16_t idType;
    int32_t presence;
} _QzLoginAccountData;

/* A new agent id (from 17, never reused in a run); usable once QzAgentInit has run. */
QZ_API int32_t QzCreateAgent(void);
/* QZ_NO_AGENT, a core exception's code, or QZ_OK. */
QZ_API int QzAgentInit(int32_t agent, _QzLoginAccountData account);
/* An agent for single sign-in only: no Pelq connection, no contacts or history; only its
 * sign-in (QzSsiLogon) and the credentials that keeps fresh. Codes as QzAgentInit. */
QZ_API int QzAgentInitSsiLogon(int32_t agent, _QzLoginAccountData account);
/* Starts the sign-in of such an agent (the navigation configuration first when it has none).
 * Its outcome arrives on slot 1 (OnSsiSignedIn, 0 or the status code), and so does the
 * outcome of each refresh the agent runs by itself before its credentials expire.
 * QZ_NO_AGENT without a session; QZ_BAD_ARGUMENT for an agent made by QzAgentInit. */
QZ_API int QzSsiLogon(int32_t agent);
/* The id is gone at once; the session itself lives until the functions queued before the
 * deletion, and those they queue, have run. */
QZ_API int QzDeleteAgent(int32_t agent);
/* A further registration replaces the table: every event still reaches one callback once. */
QZ_API int QzRegisterEventHandlers(int32_t agent, _QzSignalSet signals);
/* QZ_BAD_ARGUMENT (not QZ_NO_AGENT) for an agent that is not held. */
QZ_API int QzRegisterPGroupEventHandlers(int32_t agent, _QzPGroupSignalSet signals);
/* The session's history agent id (0 when history is off) through `historyAgent`. */
QZ_API int QzQueryHistoryAgent(int32_t agent, int32_t* historyAgent);

#ifdef __cplusplus
}
#endif

/* ---- File, folder and picture transfers ---- */

#ifdef __cplusplus
#include <string>
#include <vector>
/* A list of wide texts (picture paths, transfer ids); only read during the call. */
typedef const std::vector<std::wstring>* QzTextList;
extern "C" {
#else
typedef const void* QzTextList;
#endif

/* The receivers of a picture or file: `count` contact handles. */
typedef struct _QzParticipantsInput {
    int32_t count;
    const int32_t* handles;
} _QzParticipantsInput;

/* Offers the file, folder or picture (content type 1) at the path to the dialog's receivers:
 * the transfer manager's result (0 offered or waiting for the dialog, -1 the same transfer is
 * pending), QZ_NO_AGENT without a session, QZ_FAILED for an unknown dialog. */
QZ_API int QzNotifyPeerEndRecvFile(int32_t agent, int32_t dialog, const wchar_t* path,
                                   _QzParticipantsInput participants, int32_t contentType);
/* Accepts a received offer into the folder; `flag` lets an earlier unfinished receive at the
 * same target continue. The others cancel transfers by id or by dialog with a reason (408 the
 * user, 409 offline, 501 not supported) and drop the finished ones from the list. Each is
 * QZ_OK, or QZ_NO_AGENT without a session; what changes arrives on slots 28 to 31. */
QZ_API int QzAcceptFile(int32_t agent, const wchar_t* folder, const wchar_t* transferId, bool flag);
QZ_API int QzCancelTransfer(int32_t agent, int32_t reason, QzTextList transferIds);
QZ_API int QzClearTransferByDialog(int32_t agent, int32_t dialog, int32_t reason);
QZ_API int QzClearAllCompleteTask(int32_t agent);
/* The program quits: the transfer engine's guard thread stops, and the call returns once it
 * has ended. The shell calls it once, first in its quit sequence; from then on the engine
 * starts, stops and removes no transfer session (the transfer functions still answer, and
 * change nothing in the engine). */
QZ_API void QzExitTransferEngine(void);

#ifdef __cplusplus
}
#endif

/* The other groups of functions. */
#include "qzlib/QzAccount.h"
#include "qzlib/QzAccountStore.h"
#include "qzlib/QzConfig.h"
#include "qzlib/QzContact.h"
#include "qzlib/QzConversation.h"
#include "qzlib/QzMessage.h"
#include "qzlib/QzPGroup.h"
#include "qzlib/QzUtility.h"

/* ---- Personal-group operations: search, creation, joining and leaving, administration and
 * invitations. Each returns QZ_OK when the request was started, QZ_NO_AGENT or QZ_BAD_ARGUMENT
 * (a missing argument, or a group, member or contact that the manager does not hold) as its
 * notes say, and then sends nothing. The callback, which may be null (the request is still
 * sent), runs once on the main thread with the result in word 2: 0, or the core's status code
 * (operation x 10000 + 2000 + detail). Group handles work once the group list is loaded, member
 * handles once that member's group was opened and its member list loaded. ---- */
#ifdef __cplusplus
extern "C" {
#endif

/* One group found by a search; its texts are valid only while the callback runs. */
typedef struct _QzPGroupInfo {
    uint32_t groupID;
    const wchar_t* name;
    const wchar_t* category;
    const wchar_t* tags;
    uint32_t activity;
    char approvedType;
    uint32_t totalMemberCount;
    uint32_t maxMemberCount;
    const wchar_t* uri;
    const wchar_t* introduce;
    const wchar_t* portraitAddress; /* with uri, for QzGetSeachPGPortrait */
} _QzPGroupInfo;

/* A page of a search; the array is freed when the callback returns. */
typedef struct _QzPGroupSearchResult {
    _QzPGroupInfo* groups;
    uint32_t count;
    int32_t pageSize;   /* as the service reported it */
    int32_t groupCount; /* matching groups, as the service reported it */
} _QzPGroupSearchResult;

typedef void (*QzSearchPGroupByIdCallback)(_QzAsyncArgs args, _QzPGroupInfo* group);
typedef void (*QzSearchPGroupCallback)(_QzAsyncArgs args, _QzPGroupSearchResult result);

/* Answers an invitation (accept true, or refuse). -5 for a zero handle; -2 unknown agent; -5
 * when the group is not held (an invitation is held from its event on). */
QZ_API int QzHandlePGroupInvite(_QzAsyncArgs args, int32_t group, int32_t inviter, bool accept,
                                QzAsyncCallback callback);
/* The group pointer is null unless exactly one group was found. -5 for id 0; -2 unknown agent. */
QZ_API int QzSearchPGroupById(_QzAsyncArgs args, uint32_t groupId,
                              QzSearchPGroupByIdCallback callback);
/* -2 unknown agent. An empty page gives null, 0, 0, 0. */
QZ_API int QzSearchPGroup(_QzAsyncArgs args, _QzSearchPGroupInput input,
                          QzSearchPGroupCallback callback);
/* -5 without a name, or with neither category nor tags; -2 unknown agent. The new group is
 * reported by the group events. */
QZ_API int QzCreatePGroup(_QzAsyncArgs args, _QzCreatePGroupInput input, QzAsyncCallback callback);
/* -2 unknown agent; -5 for a null or empty uri. */
QZ_API int QzApplyJoinPGroup(_QzAsyncArgs args, const wchar_t* groupUri, const wchar_t* description,
                             const wchar_t* groupName, QzAsyncCallback callback);
/* -5 for a null or empty uri or one that names no held group; -2 unknown agent. */
QZ_API int QzCancleApplyJoinPGroup(_QzAsyncArgs args, const wchar_t* groupUri,
                                   QzAsyncCallback callback);
/* -5 for a zero or unknown group or an unknown agent. */
QZ_API int QzQuitPGroup(_QzAsyncArgs args, int32_t group, QzAsyncCallback callback);
/* -2 unknown agent; -5 for an unknown group, or null bytes with a length. */
QZ_API int QzUpdatePGPortrait(_QzAsyncArgs args, int32_t group, uint32_t length,
                              const uint8_t* bytes, QzAsyncCallback callback);
/* smsPolicy 1 receive, 2 not, as QzQueryPGroupPersonalInfo reports it; the member handle is
 * not used. -5 for an unknown agent, a zero or unknown group. */
QZ_API int QzUpdatePGroupPersonalInfo(_QzAsyncArgs args, int32_t group, int32_t member,
                                      const wchar_t* nickname, uint32_t smsPolicy,
                                      uint32_t messagePolicy, QzAsyncCallback callback);
/* -5 for an unknown agent, a zero or unknown group, a null array, count 0 or any unknown
 * contact. */
QZ_API int QzInviteFriends(_QzAsyncArgs args, const int32_t* contacts, uint32_t count,
                           int32_t group, const wchar_t* remark, QzAsyncCallback callback);
/* Null or empty name, category or tags keep the group's; a null introduce or bulletin clears
 * it, an empty one keeps it. options: byte 0 the approval type, byte 1 the invite type, bit 16
 * searchable. -5 for an unknown agent, a zero or unknown group. */
QZ_API int QzUpdatePGroupInfo(_QzAsyncArgs args, int32_t group, const wchar_t* name,
                              const wchar_t* category, const wchar_t* tags,
                              const wchar_t* introduce, const wchar_t* bulletin, uint32_t options,
                              QzAsyncCallback callback);
/* -5 for an unknown agent, a zero or unknown member. */
QZ_API int QzSetMemberPermission(_QzAsyncArgs args, int32_t member, signed char permission,
                                 QzAsyncCallback callback);
/* -5 for an unknown agent or a zero handle; -15 when the applicant is not held; -5 when the
 * group is not held. `unused` is not read. */
QZ_API int QzHandlePGroupJoin(_QzAsyncArgs args, int32_t group, int32_t applicant,
                              signed char decision, int32_t unused, QzAsyncCallback callback);
/* -5 for an unknown agent, a zero or unknown member. */
QZ_API int QzDeletePGroupMember(_QzAsyncArgs args, int32_t member, QzAsyncCallback callback);
/* -5 for an unknown agent, a zero or unknown group. */
QZ_API int QzDeletePGroup(_QzAsyncArgs args, int32_t group, QzAsyncCallback callback);
/* -5 for an unknown agent, count 0, null users, a zero group or inviter, or any of them not
 * held. */
QZ_API int QzApproveInviteJoin(_QzAsyncArgs args, _QzApproveInviteJoinInput input,
                               QzAsyncCallback callback);
/* -5 for an unknown agent, a zero or unknown group. The service offers no upgrade: the callback
 * reports a failure. */
QZ_API int QzUpgradePGroup(_QzAsyncArgs args, int32_t group, QzAsyncCallback callback);

#ifdef __cplusplus
}
#endif

#endif
