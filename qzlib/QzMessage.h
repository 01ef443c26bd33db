/* Messages, reports and files through the client interface: instant messages with their
 * pictures, SMS, nudges and reports of a contact or a URL. The receivers and text lists
 * they take are declared in QzLib.h with the transfer functions.
 *
 * Contract: as QzLib.h. Dialogs are named by their handle, contacts by theirs. A failed send
 * is not a result of these functions: it arrives later as the send-failed event. */
#ifndef TALVEX_QZLIB_QZMESSAGE_H
#define TALVEX_QZLIB_QZMESSAGE_H

#include "qzbiz/api/QzApiTypes.h"
#include "qzlib/QzLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* QZ_BAD_ARGUMENT for a null or empty text (before anything else), QZ_FAILED for an unknown
 * dialog, QZ_NO_AGENT without a session or when no message was made. Each picture of the list
 * follows the message, in the list's order. */
QZ_API int QzSendImMessage(int32_t agent, int32_t dialog, const wchar_t* text, int32_t contentType,
                           _QzParticipantsInput participants, QzTextList pictures);
/* Queues one picture after `message`, the core's message object (a pointer to its shared
 * pointer, as the interface's own sends hold it). QZ_NO_AGENT also for an unknown dialog;
 * QZ_BAD_ARGUMENT for a null message or an empty path. */
QZ_API int QzSendDirectImage(int32_t agent, int32_t dialog, const void* message,
                             _QzParticipantsInput participants, const wchar_t* path);
/* As QzSendImMessage. */
QZ_API int QzSendSmsMessage(int32_t agent, int32_t dialog, const wchar_t* text);
/* QZ_BAD_ARGUMENT for an unknown dialog. */
QZ_API int QzSendNudge(int32_t agent, int32_t dialog);
/* Reports the contact (kind bits 1, 2, 4). QZ_BAD_ARGUMENT for handle 0 or an unknown
 * contact. */
QZ_API int QzInformContact(_QzAsyncArgs args, int32_t handle, const wchar_t* description,
                           int32_t kinds, QzAsyncCallback callback);
/* Reports a URL the contact sent. QZ_BAD_ARGUMENT for handle 0, no URL or an unknown contact. */
QZ_API int QzInformUrl(_QzAsyncArgs args, int32_t handle, const wchar_t* url,
                       const wchar_t* message, QzAsyncCallback callback);

#ifdef __cplusplus
}
#endif

#endif
