/* The presence records that the own-user manager and the client interface share.
 *
 * Contract: C and C++ see the same layouts (this header is compiled by both); C++ code also
 * gets zeroed defaults. Texts and pointers are borrowed, any may be null: whoever hands a
 * record over says how long they stay valid. Nothing here owns memory. */
#ifndef TALVEX_QZBIZ_API_QZPRESENCETYPES_H
#define TALVEX_QZBIZ_API_QZPRESENCETYPES_H

#include "qzbiz/api/QzApiTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _QzMyPresence {
    int32_t presence QZ_FIELD_INIT(0); /* 0 offline, -1 SMS-online, 100 to 999 online states */
    const wchar_t* description QZ_FIELD_INIT(nullptr);
} _QzMyPresence;

/* One game-presence item, as the presence model holds it. */
typedef struct _QzPcgamePresenceItem {
    int32_t id QZ_FIELD_INIT(0);
    const wchar_t* name QZ_FIELD_INIT(nullptr);
    int32_t value QZ_FIELD_INIT(0);
    int16_t code QZ_FIELD_INIT(0);
    const wchar_t* text QZ_FIELD_INIT(nullptr);
    uint8_t kind QZ_FIELD_INIT(0); /* 1 "s", 2 "p", 3 "w", other "t" on the wire */
} _QzPcgamePresenceItem;

typedef struct _QzPcgamePresenceList {
    const _QzPcgamePresenceItem* items QZ_FIELD_INIT(nullptr);
    uint32_t count QZ_FIELD_INIT(0);
} _QzPcgamePresenceList;

typedef struct _QzPcmusicPresence {
    const wchar_t* description QZ_FIELD_INIT(nullptr); /* sent as "d" */
    const wchar_t* text QZ_FIELD_INIT(nullptr);        /* sent as "p" */
} _QzPcmusicPresence;

/* Only myPresence is read, unless the client tag is 2 (games) or 3 (music). */
typedef struct _QzUserPresence {
    const _QzMyPresence* myPresence QZ_FIELD_INIT(nullptr);
    const _QzPcgamePresenceList* pcgame QZ_FIELD_INIT(nullptr);
    const _QzPcmusicPresence* pcmusic QZ_FIELD_INIT(nullptr);
} _QzUserPresence;

#ifdef __cplusplus
}
#endif

#endif
