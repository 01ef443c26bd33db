/* Stored sign-in accounts, the machine-wide HTTP proxy with its connection test, the account
 * operations that run before a sign-in, and the own profile of a signed-in agent.
 *
 * Contract:
 * - Main thread only, like every function of the client interface; the callbacks run there
 *   too, at most once per call and only when the call returned QZ_OK.
 * - Null text arguments count as empty.
 * - Query/free pairs: a record from a query lives until its free function, which ignores null.
 *   Which texts are copies and which are borrowed from the core (valid until the named core
 *   object changes) is said with each query; the caller copies what it keeps.
 * - Records handed to callbacks live for the call only.
 * - Passwords, password digests and the proxy password are secrets: the functions here never
 *   log them; the account store keeps a remembered digest only in the credential store. */
#ifndef TALVEX_QZLIB_QZACCOUNTSTORE_H
#define TALVEX_QZLIB_QZACCOUNTSTORE_H

#include <stdbool.h>
#include <stdint.h>
#include <wchar.h>

#include "qzbiz/api/QzAccountTypes.h"
#include "qzlib/QzLib.h"
#include "qzlib/QzProfile.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Stored accounts ---- */

typedef struct _QzAccountPersistenceData {
    _QzLoginAccountData account;
    bool autoLogin;
    bool rememberPassword;
} _QzAccountPersistenceData;

typedef struct _QzAccountPersistenceList {
    _QzAccountPersistenceData* accounts;
    int32_t count;
    const wchar_t* lastLoginId;
} _QzAccountPersistenceList;

/* Reloads the accounts file; null when no account is stored. The texts are borrowed from the
 * account cache: valid until the next call of this function, QzRemoveFromAccountsPersistence
 * or QzSaveAccountsPersistence. */
QZ_API _QzAccountPersistenceList* QzQueryAccountsPersistence(void);
QZ_API void QzFreeAccountsPersistence(_QzAccountPersistenceList* list);
/* Removes the account, and the user's files that the flags choose (2 history, 4 contacts,
 * 8 settings). Always QZ_OK. */
QZ_API int QzRemoveFromAccountsPersistence(const wchar_t* accountId, int32_t flags);
/* Stores the agent's sign-in account as the last one, without its digest unless the password
 * is to be remembered. QZ_NO_AGENT or QZ_OK. */
QZ_API int QzSaveAccountsPersistence(int32_t agent, bool autoLogin, bool rememberPassword);
/* The portrait kept for the account (its bytes a copy); null when none is kept or the id is
 * not a plain name. */
QZ_API _QzPortrait* QzQueryAccountPortrait(const wchar_t* accountId);
QZ_API void QzFreeAccountPortrait(_QzPortrait* portrait);

/* ---- Proxy and connection test (machine-wide) ---- */

typedef struct _QzClientProxyInfo {
    int32_t mode;           /* 0 none, 1 the system's settings, 2 manual */
    const wchar_t* address; /* "host:port": a copy, filled for mode 2 with a host */
    const wchar_t* user;    /* modes 1 and 2: borrowed from the proxy setting */
    const wchar_t* password;
} _QzClientProxyInfo;

/* *valid: the text is "host:port" with a dotted quad or a host name and a port 1 to 65535.
 * QZ_OK; QZ_BAD_ARGUMENT for a null out pointer. */
QZ_API int QzProxyIsValid(const wchar_t* address, bool* valid);
/* Mode 0 clears the proxy, 2 sets the manual one, 1 the system's; stored and handed to the web
 * requests. 1 (nothing changed) for mode 2 with an empty or invalid address, else QZ_OK. */
QZ_API int QzUpdateHttpProxy(int32_t mode, const wchar_t* address, const wchar_t* user,
                             const wchar_t* password);
QZ_API _QzClientProxyInfo* QzQueryHttpProxy(void);
QZ_API void QzFreeHttpProxy(_QzClientProxyInfo* info);
/* Starts the connection test: kind 2 through the given proxy, 1 with the system's settings.
 * QZ_OK started, 1 invalid address, 2 a test already runs, QZ_BAD_ARGUMENT for another kind or
 * kind 2 without an address. */
QZ_API int QzTestProxy(int32_t kind, const wchar_t* address, const wchar_t* user,
                       const wchar_t* password);
QZ_API void QzStopTestProxy(void);

typedef void (*QzTestProxyCallback)(_QzTestProxyInfo info);
/* The callback receives every report of every test from now on. A further call replaces the
 * callback (each report reaches one callback once). QZ_OK; QZ_BAD_ARGUMENT for null. */
QZ_API int QzRegisterHandlers(QzTestProxyCallback callback);

/* ---- Account operations before a sign-in (asynchronous) ---- */
/* Each returns QZ_NO_AGENT without an initialised agent, else QZ_OK; the callback then runs
 * once with the status in args.result (0 success) and, on failure, empty results. */

typedef struct _QzFeeInfo {
    const wchar_t* version;
    const wchar_t* text;
    const wchar_t* secondText;
} _QzFeeInfo;

typedef struct _QzAgreement {
    const wchar_t* version;
    const wchar_t* agreement;
} _QzAgreement;

typedef struct _QzPicCode {
    const wchar_t* id;
    _QzBinary picture;
} _QzPicCode;

typedef struct _QzSubscribeResult {
    const wchar_t* sid;
    const wchar_t* uri;
    const wchar_t* freeEndMonth;
    int32_t reserved; /* not filled */
} _QzSubscribeResult;

typedef struct _QzPicCodeInput {
    const wchar_t* id;   /* picture session id */
    const wchar_t* code; /* as the user typed it */
} _QzPicCodeInput;

typedef struct _QzNavSmsInput {
    const wchar_t* password;
    const wchar_t* code; /* the SMS validation code */
} _QzNavSmsInput;

typedef void (*QzFeeInfoCallback)(_QzAsyncArgs args, _QzFeeInfo info);
typedef void (*QzAgreementCallback)(_QzAsyncArgs args, _QzAgreement agreement);
typedef void (*QzPicCodeCallback)(_QzAsyncArgs args, _QzPicCode picture);
typedef void (*QzSubscribeCallback)(_QzAsyncArgs args, _QzSubscribeResult result);

QZ_API int QzNavGetFeeInfo(_QzAsyncArgs args, QzFeeInfoCallback callback);
QZ_API int QzNavGetAgreement(_QzAsyncArgs args, QzAgreementCallback callback);
QZ_API int QzNavGetPicCode(_QzAsyncArgs args, const wchar_t* algorithm, QzPicCodeCallback callback);
QZ_API int QzNavGetSmsCode(_QzAsyncArgs args, _QzPicCodeInput picture, const wchar_t* mobileNo,
                           QzAsyncCallback callback);
QZ_API int QzNavSubscribe(_QzAsyncArgs args, _QzNavSmsInput input, const wchar_t* mobileNo,
                          QzSubscribeCallback callback);
QZ_API int QzNavUpdatePwd(_QzAsyncArgs args, _QzNavSmsInput input, const wchar_t* mobileNo,
                          QzAsyncCallback callback);
#ifdef __cplusplus
}
#endif

#endif
