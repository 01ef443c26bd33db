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

#ifdef __cplusplus
}
#endif

#endif
