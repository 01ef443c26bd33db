/* Opening, finding and closing conversations, their dialogs, invitations, and conversations
 * with strangers.
 *
 * Contract: as QzLib.h. Handle-returning functions give 0 for every failure; status functions
 * give QZ_OK, QZ_FAILED (no such dialog or conversation), QZ_NO_AGENT, QZ_BAD_ARGUMENT or a
 * core exception's code. */
#ifndef TALVEX_QZLIB_QZCONVERSATION_H
#define TALVEX_QZLIB_QZCONVERSATION_H

#include "qzbiz/api/QzApiTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _QzDialogInfo {
    int32_t dialog;
    uint32_t count;
    int32_t* participants; /* contact handles, in the dialog's order; freed with the record */
    int32_t contentType;
} _QzDialogInfo;

typedef struct _QzConversationList {
    uint32_t count;
    int32_t* conversations; /* handles in the conversation manager's order; freed with the list */
} _QzConversationList;

/* One handle opens a one-to-one conversation, more a multi-party one; 0 for count 0. */
QZ_API int32_t QzOpenConversation(int32_t agent, uint32_t count, const int32_t* contacts);
QZ_API int32_t QzQueryCurrentDialog(int32_t agent, int32_t conversation);
QZ_API _QzDialogInfo* QzQueryDialogInfo(int32_t agent, int32_t dialog);
QZ_API void QzFreeDialogInfo(_QzDialogInfo* info);
/* QZ_BAD_ARGUMENT for count 0 (checked first). */
QZ_API int QzInviteParticipants(int32_t agent, int32_t dialog, uint32_t count,
                                const int32_t* contacts);
QZ_API int QzCloseConversation(int32_t agent, int32_t conversation);
/* Every open conversation of the agent's session; null without a session. */
QZ_API _QzConversationList* QzQueryConversationList(int32_t agent);
QZ_API void QzFreeConversationList(_QzConversationList* list);
QZ_API int32_t QzQueryOwnerConversation(int32_t agent, int32_t dialog);
QZ_API int32_t QzFindConversationByContact(int32_t agent, int32_t contact);
QZ_API int QzValidateStrangerConversation(_QzAsyncArgs args, int32_t dialog,
                                          const wchar_t* challengeId, const wchar_t* response,
                                          QzAsyncCallback callback);
/* Dialog 0: QZ_OK and nothing sent. */
QZ_API int QzGetStrangerCovnAbility(_QzAsyncArgs args, int32_t dialog, QzAsyncCallback callback);
/* The new conversation's handle; 0 for contact 0; QZ_NO_AGENT; QZ_BAD_ARGUMENT for an
 * unknown contact; QZ_FAILED when nothing was opened. */
QZ_API int32_t QzOpenStrangerConversation(int32_t agent, int32_t contact);

#ifdef __cplusplus
}
#endif

#endif
