/* The own profile: fetched over HTTP before a sign-in, and read from a signed-in agent.
 *
 * Contract: as QzLib.h and QzAccountStore.h (which includes this header). */
#ifndef TALVEX_QZLIB_QZPROFILE_H
#define TALVEX_QZLIB_QZPROFILE_H

#include "qzbiz/api/QzAccountTypes.h"
#include "qzbiz/api/QzApiTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*QzUserInfoCallback)(_QzAsyncArgs args, _QzUserInfo info);

/* The own profile over HTTP for the mobile number and password digest. -2 without an
 * initialised agent, else 0; the callback then runs once with 0 and the profile (carrier code,
 * carrier status and the stranger setting 0), or with the status code and empty texts. */
QZ_API int QzNavGetPersonalInfo(_QzAsyncArgs args, const wchar_t* mobileNo,
                                const wchar_t* passwordDigest, QzUserInfoCallback callback);

/* Null without an initialised agent. Texts are borrowed from the agent's own user: valid until
 * it changes. */
QZ_API _QzUserInfo* QzQueryPersonalInfo(int32_t agent);
QZ_API void QzFreePersonalInfo(_QzUserInfo* info);

#ifdef __cplusplus
}
#endif

#endif
