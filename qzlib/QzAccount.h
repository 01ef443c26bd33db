/* Signing an agent in and out, the own user's presence, portrait and permissions,
 * verification answers, and the credentials the sign-in produced.
 *
 * Contract: as QzLib.h. Borrowed texts point into a core object and stay valid only until that
 * object changes, at the latest until the next message is processed; the client never frees
 * them. */
#ifndef TALVEX_QZLIB_QZACCOUNT_H
#define TALVEX_QZLIB_QZACCOUNT_H

#include "qzbiz/api/QzApiTypes.h"
#include "qzbiz/api/QzPresenceTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The permission model's values, in this order. */
typedef struct _QzBasePermissions {
    int32_t birthday;
    int32_t phone;
    int32_t email;
    int32_t business;
    int32_t voice;
    int32_t contact;
} _QzBasePermissions;

typedef struct _QzGlobalPermissions {
    _QzBasePermissions base;
    int32_t buddy;
} _QzGlobalPermissions;

typedef struct _QzContactPermissions {
    _QzBasePermissions base;
    int32_t identity;
    int32_t presence;
} _QzContactPermissions;

/* A caller's buffer of `capacity` characters, terminator included. */
typedef struct _QzMutableString {
    uint32_t capacity;
    wchar_t* buffer;
} _QzMutableString;

/* ---- Signing in and out ---- */

/* Options bit 0x100: sign in with `presence`, else with the account's own. */
QZ_API int QzLogon(int32_t agent, uint32_t options, int32_t presence);
QZ_API int QzLogonCancel(int32_t agent);
QZ_API int QzLogout(int32_t agent);
/* 0 cached data loaded; 1 the cached digest differs; 2 no cache or a file failed to load. */
QZ_API int QzLoadUserCache(int32_t agent);
QZ_API int QzConfirmed(int32_t agent, bool confirmed);

/* ---- Presence, portrait, permissions ---- */

QZ_API int QzChangePresence(_QzAsyncArgs args, _QzUserPresence presence, QzAsyncCallback callback);
/* A new record (description borrowed), or null without a session; QzFreePresence frees it. */
QZ_API _QzMyPresence* QzQueryPresence(int32_t agent);
QZ_API void QzFreePresence(_QzMyPresence* presence);
/* The SMS status span in whole hours; 0 without a session. */
QZ_API int32_t QzQuerySmsPresence(int32_t agent);
/* A new record whose bytes are borrowed from the portrait cache, or null. */
QZ_API _QzPortrait* QzGetUserPortrait(int32_t agent);
QZ_API void QzFreeUserPortrait(_QzPortrait* portrait);
QZ_API int QzUpdatePortrait(_QzAsyncArgs args, uint32_t count, const uint8_t* bytes,
                            QzAsyncCallback callback);
QZ_API int QzQueryGlobalPermission(int32_t agent, _QzGlobalPermissions* permissions);
QZ_API int QzQueryDefaultGlobalPermission(int32_t agent, _QzGlobalPermissions* permissions);
QZ_API int QzQueryContactPermission(int32_t agent, int32_t contact,
                                    _QzContactPermissions* permissions);

/* ---- Verification answers ---- */

QZ_API int QzInputCertificateCode(int32_t agent, uint32_t handle, int32_t unused,
                                  const wchar_t* algorithm, const wchar_t* pictureId,
                                  const wchar_t* code);
QZ_API int QzCancelCertificateCode(int32_t agent, uint32_t handle);

/* ---- Capabilities and credentials ---- */

QZ_API int32_t QzQueryBasicOperationCapability(int32_t agent);
QZ_API int32_t QzQueryConnectionType(int32_t agent);
/* The credential and its terminator are written only when they fit: otherwise QZ_FAILED and
 * an empty text. */
QZ_API int QzQuerySsiCredential(int32_t agent, _QzMutableString buffer);
/* Kind 1 games (client tag 2 only), 2 partner site, 3 music (client tag 3 only); any other
 * kind, or one this client may not ask for, QZ_KIND_REFUSED. */
QZ_API int QzQuerySsicApplicationCredential(int32_t agent, int32_t kind, _QzMutableString buffer);

#ifdef __cplusplus
}
#endif

#endif
