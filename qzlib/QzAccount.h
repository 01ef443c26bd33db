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

#ifdef __cplusplus
}
#endif

#endif
