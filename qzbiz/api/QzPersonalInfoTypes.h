/* What the profile editor hands the own-user manager through the client interface.
 *
 * Contract: C and C++ see the same layout (this header is compiled by both); C++ code also gets
 * the defaults. Texts are borrowed for the one call. */
#ifndef TALVEX_QZBIZ_API_QZPERSONALINFOTYPES_H
#define TALVEX_QZBIZ_API_QZPERSONALINFOTYPES_H

#include "qzbiz/api/QzAccountTypes.h"
#include "qzbiz/api/QzApiTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The privacy values (-1 not set) in the order of _QzGlobalPermissions, the profile, the SMS
 * status span in hours, and which of the three to apply (bit 0 profile, 1 privacy, 2 span). */
typedef struct _QzPersonalInfoInput {
    int32_t birthday QZ_FIELD_INIT(-1);
    int32_t phone QZ_FIELD_INIT(-1);
    int32_t email QZ_FIELD_INIT(-1);
    int32_t business QZ_FIELD_INIT(-1);
    int32_t ivr QZ_FIELD_INIT(-1);
    int32_t contact QZ_FIELD_INIT(-1);
    int32_t buddy QZ_FIELD_INIT(-1);
    _QzUserInfo userInfo;
    int32_t smsOffHours QZ_FIELD_INIT(0);
    uint32_t flags QZ_FIELD_INIT(0);
} _QzPersonalInfoInput;

#ifdef __cplusplus
}
#endif

#endif
