/* The contact list through the client interface: buddy lists, contacts as summary and detail
 * records, portraits, the blacklist, game and music presence, client kinds and operation
 * capabilities; and the operations that change the list on the service.
 *
 * Contract: as QzLib.h.
 * - Queries: a record lives until its free function (null is ignored). Texts are borrowed from
 *   the contact objects of the core unless said otherwise: valid until that contact changes or
 *   the list is reloaded, at the latest until the next message is processed.
 * - Operations return at once; QZ_OK means the request was started and the callback (when not
 *   null) runs once on the main thread with the outcome in args.result. Any other result means
 *   nothing was sent and the callback never runs. */
#ifndef TALVEX_QZLIB_QZCONTACT_H
#define TALVEX_QZLIB_QZCONTACT_H

#include "qzbiz/api/QzApiTypes.h"
#include "qzbiz/api/QzContactTypes.h"
#include "qzlib/QzLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records ---- */

typedef struct _QzContactGroup {
    int32_t id;
    const wchar_t* name;
} _QzContactGroup;

typedef struct _QzContactGroupList {
    int32_t count;
    _QzContactGroup* groups;
} _QzContactGroupList;

typedef struct _QzContactCatalog {
    int32_t* belongToGroups; /* the contact's buddy-list ids, ascending; owned by the record */
    int32_t groupCount;
    int32_t zodiac;        /* lunar animal: 0 in the summary queries */
    int32_t constellation; /* western sign: 0 in the summary queries */
    int32_t handle;
    const wchar_t* uri;
    const wchar_t* sid;
    const wchar_t* uid; /* internal id */
    const wchar_t* mobileNo;
    const wchar_t* localName; /* the name the user gave the contact */
    const wchar_t* nickname;
    int32_t contactType; /* strangers (6) and type 7 come as 0 */
    const wchar_t* moodPhrase;
    int32_t clientType;
    int32_t mainPresence;
    int32_t presenceRaw; /* before rounding */
    const wchar_t* presenceDescription;
    int32_t relationStatus;
    int32_t blockedHandle;
    uint8_t basicServiceStatus; /* provisioned */
    uint8_t carrierCategory;    /* 1 "CORVANE", 2 "TAMREL", else 0 */
    uint8_t carrierStatus;      /* low byte */
    int32_t scoreLevel;
    bool isVip;
    bool isReceiveSms; /* SMS-off span zero and carrier status 0 */
} _QzContactCatalog;

typedef struct _QzContactList {
    int32_t count;
    _QzContactCatalog* contacts; /* in the contact list's order */
} _QzContactList;

typedef struct _QzContactInfo {
    _QzContactCatalog catalog; /* zodiac and constellation filled */
    const wchar_t* name;
    int32_t gender;
    int32_t bloodType;
    _QzSimpleDate birthday; /* month and day 0 when not valid */
    uint8_t isBirthdayValid;
    const wchar_t* nation; /* the user-set region */
    const wchar_t* province;
    const wchar_t* city;
    const wchar_t* carrierNation; /* the carrier region */
    const wchar_t* carrierProvince;
    const wchar_t* carrierCity;
    int32_t reserved1; /* 0 */
    int32_t reserved2; /* 0 */
    const wchar_t* company;
    const wchar_t* companyHomePage;
    const wchar_t* jobTitle;
    const wchar_t* workEmail;
    const wchar_t* workPhone;
} _QzContactInfo;

typedef struct _QzBlockedContact {
    int32_t blockedHandle;
    int32_t contactHandle; /* 0 when the person is not in the contact list */
    wchar_t* id;           /* the id part of the blocked address; owned by the record */
    int32_t uriType;
    const wchar_t* userId;
    const wchar_t* name; /* the contact's local name, else the entry's own name */
} _QzBlockedContact;

typedef struct _QzBlacklist {
    int32_t count;
    _QzBlockedContact* entries; /* in the blacklist's order */
} _QzBlacklist;

/* ---- Queries (no session: null or 0) ---- */

/* Every buddy list except the one of contacts in no list (id -1). */
QZ_API _QzContactGroupList* QzQueryContactGroupList(int32_t agent);
QZ_API void QzFreeContactGroupList(_QzContactGroupList* list);
/* Null when there is no contact. */
QZ_API _QzContactList* QzQueryContactList(int32_t agent);
QZ_API void QzFreeContactList(_QzContactList* list);
QZ_API _QzContactCatalog* QzQueryContactCatalog(int32_t agent, int32_t handle);
QZ_API void QzFreeContactCatalog(_QzContactCatalog* catalog);
QZ_API _QzContactInfo* QzQueryContactInfo(int32_t agent, int32_t handle);
QZ_API void QzFreeContactInfo(_QzContactInfo* info);
/* The cached portrait; null when none is cached. Its bytes stay valid until the free. */
QZ_API _QzPortrait* QzGetContactPortrait(int32_t agent, int32_t handle);
QZ_API void QzFreeContactPortrait(_QzPortrait* portrait);
/* Kind 1 service id, 2 mobile number: the handle of the contact, made when missing; 0 for
 * another kind, an empty number or no session. */
QZ_API int32_t QzFindOrCreateContact(int32_t agent, int32_t kind, const wchar_t* number);
QZ_API _QzBlacklist* QzQueryBlacklist(int32_t agent);
QZ_API void QzFreeBlacklist(_QzBlacklist* list);
QZ_API _QzBlockedContact* QzQueryBlocked(int32_t agent, int32_t blockedHandle);
QZ_API void QzFreeBlocked(_QzBlockedContact* blocked);
/* Items and their array are kept until the free; the texts are borrowed. Null for an unknown
 * contact or an empty list. */
QZ_API _QzPcgamePresenceList* QzQueryContactPCGamePresence(int32_t agent, int32_t handle);
QZ_API void QzFreeContactPCGamePresence(_QzPcgamePresenceList* list);
QZ_API _QzPcmusicPresence* QzQueryContactPCMusicPresence(int32_t agent, int32_t handle);
QZ_API void QzFreeContactPCMusicPresence(_QzPcmusicPresence* presence);
/* Bits of the client kinds the contact is signed in with: 1 PC, 2 PCGame, 4 PCMusic,
 * 8 PCSmart. */
QZ_API int32_t QzQueryContactMultiClient(int32_t agent, int32_t handle);
QZ_API int32_t QzQueryContactOperationCapability(int32_t agent, int32_t handle);
QZ_API int32_t QzQueryCurrentUserOperationCapability(int32_t agent);

/* ---- Operations ---- */

typedef struct _QzAddBuddyInput {
    int32_t kind; /* 1 service id, 2 mobile number */
    const wchar_t* number;
    const wchar_t* localName;   /* null or empty: none */
    const wchar_t* description; /* the first entry's only */
    int32_t groupId;            /* the first entry's only */
    int32_t phraseId;           /* the first entry's only */
} _QzAddBuddyInput;

/* The per-entry outcomes; the array lives for the callback only. */
typedef struct _QzAddBuddiesResult {
    _QzReasonResult* results;
    int32_t count;
} _QzAddBuddiesResult;

typedef void (*QzAddBuddyCallback)(_QzAsyncArgs args, _QzAddBuddiesResult results);
typedef void (*QzReasonCallback)(_QzAsyncArgs args, _QzReasonResult result);

QZ_API int QzGetContactInfo(_QzAsyncArgs args, int32_t handle, QzAsyncCallback callback);
/* 1 for a single entry naming the user; QZ_BAD_ARGUMENT for no entries. */
QZ_API int QzAddBuddy(_QzAsyncArgs args, const _QzAddBuddyInput* entries, int32_t count,
                      QzAddBuddyCallback callback);
/* answer 0 refuse, 1 accept, 2 as the service defines it; options bit 0 blocks with a refusal,
 * bit 8 shows the own mobile number and name with an acceptance. */
QZ_API int QzHandleContactRequest(_QzAsyncArgs args, int32_t answer, int32_t handle,
                                  const wchar_t* localName, int32_t groupId, uint32_t options,
                                  QzAsyncCallback callback);
/* QZ_FAILED (not QZ_NO_AGENT) without a session. */
QZ_API int QzDelContact(_QzAsyncArgs args, int32_t handle, QzAsyncCallback callback);
QZ_API int QzSetContactInfo(_QzAsyncArgs args, int32_t handle, const _QzContactInfoInput* input,
                            QzAsyncCallback callback);
/* 1 name in use, 2 null or empty, 3 longer than 64 characters. */
QZ_API int QzAddContactGroup(_QzAsyncArgs args, const wchar_t* name, QzAsyncCallback callback);
/* 1, 2, 3 as above for the new name; 4 no buddy list with the group's id. */
QZ_API int QzUpdateContactGroupName(_QzAsyncArgs args, _QzContactGroup group, const wchar_t* name,
                                    QzAsyncCallback callback);
/* 5 for the last buddy list. */
QZ_API int QzDelContactGroup(_QzAsyncArgs args, _QzContactGroup group, QzAsyncCallback callback);
QZ_API int QzCopyContactToGroup(_QzAsyncArgs args, int32_t handle, int32_t groupId,
                                QzAsyncCallback callback);
QZ_API int QzMoveContactToGroup(_QzAsyncArgs args, int32_t handle, int32_t fromGroupId,
                                int32_t toGroupId, QzAsyncCallback callback);
QZ_API int QzDeleteContactFromGroup(_QzAsyncArgs args, int32_t handle, int32_t groupId,
                                    QzAsyncCallback callback);
/* 1 for the user itself or an unknown contact. */
QZ_API int QzBlockContact(_QzAsyncArgs args, int32_t handle, const wchar_t* localName,
                          QzAsyncCallback callback);
QZ_API int QzUnblockContact(_QzAsyncArgs args, int32_t blockedHandle, QzAsyncCallback callback);
/* QZ_BAD_ARGUMENT for a kind above 1 or no invitee, before the agent is looked up. */
QZ_API int QzInviteUser(_QzAsyncArgs args, _QzInviteUserInput input, QzReasonCallback callback);

#ifdef __cplusplus
}
#endif

#endif
