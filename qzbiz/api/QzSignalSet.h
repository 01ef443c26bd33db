/* The two callback tables an agent registers, and every record they carry.
 *
 * Contract:
 * - Every callback runs on the main thread, synchronously inside the business call that raised
 *   the event. A null slot is never called: its event is dropped.
 * - Records are passed by value. Their texts point into the business object that raised the
 *   event and their arrays are allocated for the one call: both are valid only while the
 *   callback runs, so a callback that keeps one copies it.
 * - Handles are the business layer's numbers: dialogs, contacts (from 4097), blacklist entries
 *   (from 8193), buddy lists, personal groups and their members. */
#ifndef TALVEX_QZBIZ_API_QZSIGNALSET_H
#define TALVEX_QZBIZ_API_QZSIGNALSET_H

#include "qzbiz/api/QzApiTypes.h"

/* The transfer records of slots 28 to 31 are the business layer's own objects: C code only
 * passes the pointers on. */
#ifdef __cplusplus
#include <vector>
namespace qzbiz {
struct TFileTransferRecoder;
}
typedef qzbiz::TFileTransferRecoder QzTransferRecord;
typedef std::vector<qzbiz::TFileTransferRecoder> QzTransferRecordList;
extern "C" {
#else
typedef struct QzTransferRecord QzTransferRecord;
typedef struct QzTransferRecordList QzTransferRecordList;
#endif

/* ---- The session table ---- */

typedef struct _QzLogonStatusChangedArgs {
    int32_t oldStatus QZ_FIELD_INIT(0); /* 0 offline, 2 signing in, 4 online, 8 signing out,
                                           16 connection lost */
    int32_t newStatus QZ_FIELD_INIT(0);
    int32_t reason QZ_FIELD_INIT(0); /* bits: 1 lost, 2 deregistered, 4 unsubscribed,
                                        8 cancelled, 16 navigation loaded, 32 single sign-in
                                        done, 64 registered, 128 sign-in failed */
    int32_t code QZ_FIELD_INIT(0);   /* the result code */
    /* Null on reports that carry no result. */
    const wchar_t* text QZ_FIELD_INIT(nullptr);
    const wchar_t* referUrl QZ_FIELD_INIT(nullptr);
} _QzLogonStatusChangedArgs;

typedef struct _QzUserInfoChangedArgs {
    uint8_t changes; /* 1 presence, 2 nickname, 4 mood phrase, ... */
} _QzUserInfoChangedArgs;

typedef struct _QzUserPortraitReceivedArgs {
    uint8_t hasPortrait; /* always 1 */
    _QzPortrait portrait;
} _QzUserPortraitReceivedArgs;

typedef struct _QzContactModifiedArgs {
    int32_t contact;
    uint8_t kind; /* 1 added, 2 removed */
} _QzContactModifiedArgs;

typedef struct _QzContactChangedArgs {
    int32_t contact;
    uint32_t mask;
} _QzContactChangedArgs;

typedef struct _QzContactsChangedArgs {
    int32_t count;
    const _QzContactChangedArgs* changes;
} _QzContactsChangedArgs;

typedef struct _QzBlacklistModifiedArgs {
    int32_t entry;
    int32_t contact; /* 0 when the entry has no contact */
    uint8_t kind;    /* 1 added, 2 removed */
} _QzBlacklistModifiedArgs;

typedef struct _QzContactPortraitReceivedArgs {
    int32_t contact;
    _QzPortrait portrait;
} _QzContactPortraitReceivedArgs;

typedef struct _QzAddBuddyApplicationArgs {
    int32_t contact;
    const wchar_t* serviceId;
    bool typeFlag; /* the application's type attribute was 1 */
    const wchar_t* description;
    int32_t phraseId;
} _QzAddBuddyApplicationArgs;

typedef struct _QzMessageReceivedArgs {
    int32_t dialog;
    _QzDateTime sendTime;
    int32_t sender; /* 0 when there is none or it is not a contact */
    const wchar_t* body;
    int32_t contentType; /* 0 plain text, 1 rich-text fragment */
} _QzMessageReceivedArgs;

typedef struct _QzMessageSendFailedArgs {
    int32_t dialog;
    _QzDateTime time;
    int32_t failureCode;
    int32_t receiver; /* the first receiver's contact, 0 when none */
    const wchar_t* body;
    int32_t contentType;
} _QzMessageSendFailedArgs;

typedef struct _QzParticipantChangedArgs {
    int32_t dialog;
    int32_t contact;
} _QzParticipantChangedArgs;

typedef struct _QzModifiedArgs {
    int32_t buddyList;
    const wchar_t* name;
    uint8_t kind; /* 1 added, 2 removed, 3 changed */
} _QzModifiedArgs;

typedef struct _QzRequireCertificateCodeArgs {
    int32_t handle;
    uint8_t kind; /* 1 GeneralPic, 2 GeneralSms, 3 UserPic, 4 Sms, 5 PicSms */
    const wchar_t* algorithm;
    const wchar_t* reason;
    const wchar_t* tips;
    uint8_t reasonFlag; /* 1 when the request that needs it was answered 420 */
    const wchar_t* referenceUrl;
} _QzRequireCertificateCodeArgs;

typedef struct _QzAutoReplyArgs {
    int32_t dialog;
    _QzDateTime time;
    const wchar_t* text;
} _QzAutoReplyArgs;

typedef struct _QzWeatherItem {
    _QzSimpleDate date;
    int32_t firstCode;
    int32_t secondCode; /* 0 when the day has one code */
    const wchar_t* description;
    const wchar_t* temperature;
    const wchar_t* windDirection;
    const wchar_t* windPower;
} _QzWeatherItem;

typedef struct _QzWeatherConfig {
    int32_t region;
    int32_t count;
    const _QzWeatherItem* days;
} _QzWeatherConfig;

typedef struct _QzNudgeReceivedArgs {
    int32_t dialog;
    int32_t contact;
} _QzNudgeReceivedArgs;

typedef struct _QzIvrDialogInfo {
    int32_t callId;
    int32_t contact;
    int32_t status;
} _QzIvrDialogInfo;

typedef struct _QzIvrReceivedInviteArgs {
    int32_t invitation;
    const int32_t* contacts; /* null when count is 0 */
    uint32_t count;
} _QzIvrReceivedInviteArgs;

typedef struct _QzFileTransferArgs {
    const wchar_t* shareId;
    int32_t dialog;
    int32_t contact;
    int32_t status; /* 1 to 6 */
    int32_t reason;
} _QzFileTransferArgs;

typedef struct _QzShareContentNoticeArgs {
    const wchar_t* shareId;
    int32_t kind; /* 1 status 2, 2 status 4, 3 status 6 */
    int32_t reason;
} _QzShareContentNoticeArgs;

typedef struct _QzSystemMessageArgs {
    const wchar_t* id;
    int16_t type; /* 0 when the type text is not a number */
    const wchar_t* content;
    const wchar_t* link;
    uint8_t showMinimised;
    uint8_t popUp;
    int32_t height;
    int32_t width;
} _QzSystemMessageArgs;

typedef struct _QzDirectSmsReceivedArgs {
    const wchar_t* sender;
    const wchar_t* body;
    _QzDateTime time;
} _QzDirectSmsReceivedArgs;

/* Day and month SMS counts after a message went out as SMS. */
typedef struct _QzSmsChangeArgs {
    int32_t m_contactHandle QZ_FIELD_INIT(0); /* the first receiver, 0 when none */
    int32_t m_dayLimit QZ_FIELD_INIT(0);
    int32_t m_monthLimit QZ_FIELD_INIT(0);
    int32_t m_dayCount QZ_FIELD_INIT(0);
    int32_t m_monthCount QZ_FIELD_INIT(0);
} _QzSmsChangeArgs;

/* Slot 24, OnHistoryWriteFailed: the history file cannot be written (no room, removed, not
 * writable); raised once, and again only after a save has been kept in between. */
typedef struct _QzSignalSet {
    void (*OnLogonStatusChanged)(int32_t agent, _QzLogonStatusChangedArgs args);           /* 0 */
    void (*OnSsiSignedIn)(int32_t agent, int32_t result);                                  /* 1 */
    void (*OnUserInfoChanged)(int32_t agent, _QzUserInfoChangedArgs args);                 /* 2 */
    void (*OnUserPortraitReceived)(int32_t agent, _QzUserPortraitReceivedArgs args);       /* 3 */
    void (*OnContactModified)(int32_t agent, _QzContactModifiedArgs args);                 /* 4 */
    void (*OnContactsInfoChanged)(int32_t agent, _QzContactsChangedArgs args);             /* 5 */
    void (*OnBlacklistModified)(int32_t agent, _QzBlacklistModifiedArgs args);             /* 6 */
    void (*OnContactPortraitReceived)(int32_t agent, _QzContactPortraitReceivedArgs args); /* 7 */
    void (*OnAddBuddyApplication)(int32_t agent, _QzAddBuddyApplicationArgs args);         /* 8 */
    void (*OnMessageReceived)(int32_t agent, _QzMessageReceivedArgs args);                 /* 9 */
    void (*OnMessageSendFailed)(int32_t agent, _QzMessageSendFailedArgs args);             /* 10 */
    void (*OnParticipantJoined)(int32_t agent, _QzParticipantChangedArgs args);            /* 11 */
    void (*OnParticipantLeft)(int32_t agent, _QzParticipantChangedArgs args);              /* 12 */
    void (*OnBuddyListModified)(int32_t agent, _QzModifiedArgs args);                      /* 13 */
    void (*OnRequireCertificateCode)(int32_t agent, _QzRequireCertificateCodeArgs args);   /* 14 */
    void (*OnAutoReply)(int32_t agent, _QzAutoReplyArgs args);                             /* 15 */
    void (*OnWeatherReport)(int32_t agent, _QzWeatherConfig args);                         /* 16 */
    void (*OnNudgeReceived)(int32_t agent, _QzNudgeReceivedArgs args);                     /* 17 */
    void (*OnStrangerValidation)(int32_t agent, int32_t dialog);                           /* 18 */
    void (*OnIvrStatusChanged)(int32_t agent, _QzIvrDialogInfo args);                      /* 19 */
    void (*OnIvrInviteReceived)(int32_t agent, _QzIvrReceivedInviteArgs args);             /* 20 */
    void (*OnShareContentInDialog)(int32_t agent, _QzFileTransferArgs args);               /* 21 */
    void (*OnShareContentNotice)(int32_t agent, _QzShareContentNoticeArgs args);           /* 22 */
    void (*OnSystemMessage)(int32_t agent, _QzSystemMessageArgs args);                     /* 23 */
    void (*OnHistoryWriteFailed)(int32_t agent);                                           /* 24 */
    void (*Reserved25)(void);                                                              /* 25 */
    void (*OnDirectSmsReceived)(int32_t agent, _QzDirectSmsReceivedArgs args);             /* 26 */
    void (*OnVersionUnsupported)(int32_t agent);                                           /* 27 */
    void (*OnFileTransferOffered)(const QzTransferRecord* record);                         /* 28 */
    void (*OnTransferListChanged)(const QzTransferRecordList* records);                    /* 29 */
    void (*OnTransferProgress)(const QzTransferRecord* record);                            /* 30 */
    void (*OnTransferCancelled)(const QzTransferRecord* record, int32_t reason,
                                int32_t byPeer); /* 31: byPeer 1 the peer, 0 this side */
    void (*OnSmsChanged)(int32_t agent, _QzSmsChangeArgs args); /* 32 */
} _QzSignalSet;

/* ---- The personal-group table ---- */

/* handle 0 names the group list, else a group's member list. */
typedef struct _QzPGroupLoadStatusArgs {
    int32_t handle QZ_FIELD_INIT(0);
    uint32_t status QZ_FIELD_INIT(0);
} _QzPGroupLoadStatusArgs;

typedef struct _QzPGroupModifyArgs {
    int32_t handle QZ_FIELD_INIT(0);
    int32_t kind QZ_FIELD_INIT(0); /* 1 joined, 2 deleted, 3 left, 4 removed, 5 created */
} _QzPGroupModifyArgs;

typedef struct _QzPGroupMemberModifyArgs {
    int32_t groupHandle QZ_FIELD_INIT(0);
    int32_t memberHandle QZ_FIELD_INIT(0);
    int32_t kind QZ_FIELD_INIT(0); /* 1 joined, 2 left, 3 deleted */
} _QzPGroupMemberModifyArgs;

typedef struct _QzPGroupChangedArgs {
    int32_t handle QZ_FIELD_INIT(0);
    uint32_t kind QZ_FIELD_INIT(0); /* the change mask; 8: the portrait changed */
} _QzPGroupChangedArgs;

typedef struct _QzPGroupMemberChangedStruct {
    int32_t handle QZ_FIELD_INIT(0); /* the member */
    uint32_t kind QZ_FIELD_INIT(0);  /* the change mask */
} _QzPGroupMemberChangedStruct;

typedef struct _QzPGroupMemberChangedArgs {
    const _QzPGroupMemberChangedStruct* items QZ_FIELD_INIT(nullptr);
    uint32_t count QZ_FIELD_INIT(0);
} _QzPGroupMemberChangedArgs;

typedef struct _QzPGroupReceiveMessageArgs {
    int32_t groupHandle QZ_FIELD_INIT(0);
    int32_t memberHandle QZ_FIELD_INIT(0); /* the sender */
    const wchar_t* body QZ_FIELD_INIT(nullptr);
    _QzDateTime time;
    int32_t contentType QZ_FIELD_INIT(0);
    bool offline QZ_FIELD_INIT(false); /* stored by the service while the user was offline */
} _QzPGroupReceiveMessageArgs;

typedef struct _QzIviteJoinPGroupArgs {
    int32_t groupHandle QZ_FIELD_INIT(0);
    int32_t inviterHandle QZ_FIELD_INIT(0); /* a contact */
} _QzIviteJoinPGroupArgs;

typedef struct _QzApproveResultArgs {
    int32_t handle QZ_FIELD_INIT(0);
    int32_t result QZ_FIELD_INIT(0);                /* 1 approved, 2 refused */
    const wchar_t* nickname QZ_FIELD_INIT(nullptr); /* the approver */
    const wchar_t* note QZ_FIELD_INIT(nullptr);
} _QzApproveResultArgs;

typedef struct _QzApplyJoinPGroupArgs {
    int32_t groupHandle QZ_FIELD_INIT(0);
    int32_t memberHandle QZ_FIELD_INIT(0); /* the applicant */
    const wchar_t* note QZ_FIELD_INIT(nullptr);
} _QzApplyJoinPGroupArgs;

typedef struct _QzMemberDestroyArgs {
    int32_t groupHandle QZ_FIELD_INIT(0);
    int32_t memberHandle QZ_FIELD_INIT(0);
    _QzDateTime beginTime;
    _QzDateTime destroyTime;
    uint8_t unused QZ_FIELD_INIT(0); /* this event leaves it unset */
    uint8_t reason QZ_FIELD_INIT(0);
} _QzMemberDestroyArgs;

typedef struct _QzPGroupMemberArgs {
    int32_t groupHandle QZ_FIELD_INIT(0);
    int32_t memberHandle QZ_FIELD_INIT(0);
} _QzPGroupMemberArgs;

/* Also the input of the approval call. */
typedef struct _QzApproveInviteJoinInput {
    int32_t handle QZ_FIELD_INIT(0);
    int32_t inviter QZ_FIELD_INIT(0);            /* the inviter's member handle in the group */
    const int32_t* users QZ_FIELD_INIT(nullptr); /* the invitees' contact handles */
    uint32_t count QZ_FIELD_INIT(0);
    int32_t approveAdvice QZ_FIELD_INIT(0);
    const wchar_t* note QZ_FIELD_INIT(nullptr);
} _QzApproveInviteJoinInput;

typedef struct _QzApproveInviteJoinResultArgs {
    int32_t handle QZ_FIELD_INIT(0);
    int32_t result QZ_FIELD_INIT(0);
    const wchar_t* note QZ_FIELD_INIT(nullptr);
} _QzApproveInviteJoinResultArgs;

typedef struct _QzInviteJoinResultArgs {
    int32_t handle QZ_FIELD_INIT(0);
    int32_t memberHandle QZ_FIELD_INIT(0); /* the invited user */
} _QzInviteJoinResultArgs;

typedef struct _QzPGroupMessageSendFailedArgs {
    int32_t groupHandle QZ_FIELD_INIT(0);
    _QzDateTime time;
    int32_t failureCode QZ_FIELD_INIT(0);
    const wchar_t* body QZ_FIELD_INIT(nullptr);
    int32_t contentType QZ_FIELD_INIT(0);
} _QzPGroupMessageSendFailedArgs;

/* A group that is not the user's (found by search). */
typedef struct _QzGroupPortraitReceiveArgs {
    const wchar_t* address QZ_FIELD_INIT(nullptr);
    _QzPortrait portrait;
} _QzGroupPortraitReceiveArgs;

typedef struct _QzPGroupSignalSet {
    void (*OnLoadStatusChanged)(int32_t agent, _QzPGroupLoadStatusArgs args);              /* 0 */
    void (*OnGroupModified)(int32_t agent, _QzPGroupModifyArgs args);                      /* 1 */
    void (*OnMemberModified)(int32_t agent, _QzPGroupMemberModifyArgs args);               /* 2 */
    void (*OnGroupInfoChanged)(int32_t agent, _QzPGroupChangedArgs args);                  /* 3 */
    void (*OnMembersInfoChanged)(int32_t agent, _QzPGroupMemberChangedArgs args);          /* 4 */
    void (*OnTopicChanged)(int32_t agent, int32_t group);                                  /* 5 */
    void (*OnMessageReceived)(int32_t agent, _QzPGroupReceiveMessageArgs args);            /* 6 */
    void (*OnInviteJoin)(int32_t agent, _QzIviteJoinPGroupArgs args);                      /* 7 */
    void (*OnApproveResult)(int32_t agent, _QzApproveResultArgs args);                     /* 8 */
    void (*OnApplyJoin)(int32_t agent, _QzApplyJoinPGroupArgs args);                       /* 9 */
    void (*OnMemberDestroyed)(int32_t agent, _QzMemberDestroyArgs args);                   /* 10 */
    void (*OnSuperManagerReLived)(int32_t agent, _QzPGroupMemberArgs args);                /* 11 */
    void (*OnApproveInviteJoin)(int32_t agent, _QzApproveInviteJoinInput args);            /* 12 */
    void (*OnApproveInviteJoinResult)(int32_t agent, _QzApproveInviteJoinResultArgs args); /* 13 */
    void (*OnInviteJoinResult)(int32_t agent, _QzInviteJoinResultArgs args);               /* 14 */
    void (*OnMessageSendFailed)(int32_t agent, _QzPGroupMessageSendFailedArgs args);       /* 15 */
    void (*OnGroupPortraitReceived)(int32_t agent, _QzGroupPortraitReceiveArgs args);      /* 16 */
} _QzPGroupSignalSet;

#ifdef __cplusplus
}
#endif

#endif
