/* Signing an agent in and out, the own user's presence, portrait and permissions,
 * verification answers, and the credentials the sign-in produced.
 *
 * Contract: as QzLib.h. Borrowed texts point into a core object and stay valid only until that
 * object changes, at the latest until the next message is processed; the client never frees
 * them. */
#ifndef TALVEX_QZLIB_QZACCOUNT_H
#define TALVEX_QZLIB_QZACCOUNT_H

#include "qzbiz/api/QzApiTypes.h"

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

typedef struct _QzMyPresence {
    int32_t presence; /* 0 offline, -1 SMS-online, 100 to 999 online states */
    const wchar_t* description;
} _QzMyPresence;

/* Copied as the presence model holds it; the facade gives the fields no meaning. */
typedef struct _QzPcgamePresenceItem {
    int32_t value1;
    const wchar_t* text1;
    int32_t value2;
    int16_t code;
    const wchar_t* text2;
    uint8_t value3;
} _QzPcgamePresenceItem;

typedef struct _QzPcgamePresenceList {
    _QzPcgamePresenceItem* items;
    uint32_t count;
} _QzPcgamePresenceList;

typedef struct _QzPcmusicPresence {
    const wchar_t* text1;
    const wchar_t* text2;
} _QzPcmusicPresence;

/* Only `presence` is read, unless the client tag is 2 (games) or 3 (music). */
typedef struct _QzUserPresence {
    _QzMyPresence* presence;
    _QzPcgamePresenceList* games;
    _QzPcmusicPresence* music;
} _QzUserPresence;

/* A caller's buffer of `capacity` characters, terminator included. */
typedef struct _QzMutableString {
    uint32_t capacity;
    wchar_t* buffer;
} _QzMutableString;

#ifdef __cplusplus
}
#endif

#endif
