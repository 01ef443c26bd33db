/* Records of contact operations that the contact manager and the client interface share.
 *
 * Contract: C and C++ see the same layouts (this header is compiled by both); C++ code also
 * gets the defaults shown. Texts are borrowed for the call they are passed to. */
#ifndef TALVEX_QZBIZ_API_QZCONTACTTYPES_H
#define TALVEX_QZBIZ_API_QZCONTACTTYPES_H

#include <stdint.h>
#include <wchar.h>

#include "qzbiz/api/QzAccountTypes.h" /* QZ_FIELD_INIT */

#ifdef __cplusplus
extern "C" {
#endif

/* The outcome of one add-buddy entry or of an invitation: the status code (0 success) and a
 * refusal reason (0 none). */
typedef struct _QzReasonResult {
    int32_t status_code QZ_FIELD_INIT(1);
    int32_t reason QZ_FIELD_INIT(0);
} _QzReasonResult;

/* A contact's settings: eight permission values (-1 not set), a local name and which of them
 * to apply (bit 0 the local name when it is not null, bit 1 the permissions). */
typedef struct _QzContactInfoInput {
    int32_t birthday QZ_FIELD_INIT(-1);
    int32_t phone QZ_FIELD_INIT(-1);
    int32_t email QZ_FIELD_INIT(-1);
    int32_t business QZ_FIELD_INIT(-1);
    int32_t ivr QZ_FIELD_INIT(-1);
    int32_t contact QZ_FIELD_INIT(-1);
    int32_t identity QZ_FIELD_INIT(-1);
    int32_t presence QZ_FIELD_INIT(-1);
    const wchar_t* local_name QZ_FIELD_INIT(nullptr);
    uint32_t flags QZ_FIELD_INIT(0);
} _QzContactInfoInput;

/* An invitation: whom (a mobile number, kind 0, or an e-mail address, kind 1) and the
 * invitation text (may be null). */
typedef struct _QzInviteUserInput {
    const wchar_t* invitee QZ_FIELD_INIT(nullptr);
    const wchar_t* desc QZ_FIELD_INIT(nullptr);
    int32_t kind QZ_FIELD_INIT(0);
} _QzInviteUserInput;

#ifdef __cplusplus
}
#endif

#endif
