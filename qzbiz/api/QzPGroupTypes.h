/* The personal-group records that callers hand to the business layer through the client
 * interface (the records the layer raises are in QzSignalSet.h). Plain C; main thread only, and
 * the texts are only read during the call. */
#ifndef TALVEX_QZBIZ_API_QZPGROUPTYPES_H
#define TALVEX_QZBIZ_API_QZPGROUPTYPES_H

#include "qzbiz/api/QzApiTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A group message to send: the text must be neither null nor empty. */
typedef struct _QzPGroupMessageInput {
    int32_t groupHandle QZ_FIELD_INIT(0);
    const wchar_t* message QZ_FIELD_INIT(nullptr); /* the message markup */
    int32_t contentType QZ_FIELD_INIT(0);          /* 0 plain text, 1 rich-text fragment */
} _QzPGroupMessageInput;

/* A search by condition: empty or null texts and page 0 are left out of the request. */
typedef struct _QzSearchPGroupInput {
    const wchar_t* category QZ_FIELD_INIT(nullptr);
    const wchar_t* tags QZ_FIELD_INIT(nullptr); /* not sent */
    const wchar_t* keywords QZ_FIELD_INIT(nullptr);
    uint32_t pageNo QZ_FIELD_INIT(0);
} _QzSearchPGroupInput;

/* A new group. The reserved members are not read; the shell sets the two reserved bytes to 1
 * and the other reserved members to 0. The portrait bytes are copied during the call. */
typedef struct _QzCreatePGroupInput {
    const wchar_t* name QZ_FIELD_INIT(nullptr); /* required */
    const wchar_t* category QZ_FIELD_INIT(nullptr);
    const wchar_t* tags QZ_FIELD_INIT(nullptr);
    const wchar_t* introduce QZ_FIELD_INIT(nullptr); /* null: sent empty; empty: not sent */
    const wchar_t* bulletin QZ_FIELD_INIT(nullptr);  /* as introduce */
    const wchar_t* reservedText1 QZ_FIELD_INIT(nullptr);
    const wchar_t* reservedText2 QZ_FIELD_INIT(nullptr);
    char reservedByte1 QZ_FIELD_INIT(1);
    char approvedType QZ_FIELD_INIT(0);
    char reservedByte2 QZ_FIELD_INIT(1);
    bool enableSearched QZ_FIELD_INIT(false);
    uint32_t reservedWord QZ_FIELD_INIT(0);
    uint32_t portraitLength QZ_FIELD_INIT(0);
    const uint8_t* portraitBytes QZ_FIELD_INIT(nullptr);
} _QzCreatePGroupInput;

#ifdef __cplusplus
}
#endif

#endif
