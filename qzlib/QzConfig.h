/* The navigation, per-user and machine-wide configuration for the settings windows, web
 * addresses that carry the user's sign-on credential, and writing back the per-user settings.
 *
 * Contract: as QzLib.h. "Heap copy": a copy kept until the record's free function.
 * "Borrowed": valid until the core's configuration or user object changes. Free functions
 * ignore null. No function here lets a core exception through. */
#ifndef TALVEX_QZLIB_QZCONFIG_H
#define TALVEX_QZLIB_QZCONFIG_H

#include "qzbiz/api/QzApiTypes.h"
#include "qzbiz/api/QzPresenceTypes.h"
#include "qzbiz/api/QzSignalSet.h"
#include "qzlib/QzAccount.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _QzNavLevelConfig {
    const wchar_t* name; /* the level as decimal text: a heap copy */
    int32_t score;
} _QzNavLevelConfig;

typedef struct _QzScoreConfig {
    int32_t count;
    _QzNavLevelConfig* levels; /* in ascending level order */
} _QzScoreConfig;

typedef struct _QzWebUrl {
    const wchar_t* url; /* heap copy */
} _QzWebUrl;

typedef struct _QzCustomPresenceConfig {
    int32_t count;
    _QzMyPresence* presences; /* descriptions are heap copies */
} _QzCustomPresenceConfig;

typedef struct _QzImpresaListConfig {
    int32_t count;
    const wchar_t** phrases; /* borrowed texts */
} _QzImpresaListConfig;

typedef struct _QzPCMacUpdateInfo {
    const wchar_t* downloadUrl; /* heap copies; both null without a version */
    const wchar_t* version;
} _QzPCMacUpdateInfo;

typedef struct _QzWeatherRegionConfig {
    bool useDefault;
    const wchar_t* nation; /* heap copies from the stored region, borrowed from the profile */
    const wchar_t* province;
    const wchar_t* city;
} _QzWeatherRegionConfig;

typedef struct _QzLocalConfig {
    uint32_t mask; /* bit 0 long SMS, bit 1 save history, bit 2 show latest messages */
    bool useLongSms;
    bool saveHistoryMessage;
    bool showLatestMessage;
} _QzLocalConfig;

typedef struct _QzAwayStatusConfig {
    bool awayOnScreenSaver;
    bool busyOnFullScreen;
    bool messageToSms;
    bool autoReplyEnabled;
    int32_t autoReplyIndex;
    const wchar_t* autoReplies[5]; /* borrowed; null past the configuration's list */
    bool awayOnIdle;
    int32_t awayOnIdleMinutes;
} _QzAwayStatusConfig;

QZ_API _QzScoreConfig* QzQueryScoreConfig(int32_t agent);
QZ_API void QzFreeScoreConfig(_QzScoreConfig* config);
/* Kind 1030 only for an operator mobile user; the credential is percent-encoded. */
QZ_API _QzWebUrl* QzQuerySsiRedirectUrl(int32_t agent, int32_t kind);
QZ_API void QzFreeSsiRedirectUrl(_QzWebUrl* url);
QZ_API _QzCustomPresenceConfig* QzQueryCustomPresenceConfig(int32_t agent);
QZ_API void QzFreeCustomPresenceConfig(_QzCustomPresenceConfig* config);
QZ_API _QzImpresaListConfig* QzQueryImpresaListConfig(int32_t agent);
QZ_API void QzFreeImpresaListConfig(_QzImpresaListConfig* config);
/* 0 when the test could be made (`isCorvane` tells), 1 when not (or a null argument). */
QZ_API int QzIsCorvaneMobileNo(const wchar_t* number, bool* isCorvane);
QZ_API _QzPCMacUpdateInfo* QzQueryPCMacUpdateInfo(void);
QZ_API void QzFreePCMacUpdateInfo(_QzPCMacUpdateInfo* info);
/* Kind 1 password recovery, 3 light-user registration; null for other kinds. */
QZ_API _QzWebUrl* QzQueryWebUrl(int32_t kind);
QZ_API void QzFreeWebUrl(_QzWebUrl* url);
/* Kinds 1 to 5 (5: "?c=" and the percent-encoded portal credential). */
QZ_API _QzWebUrl* QzQueryWebUserUrl(int32_t agent, int32_t kind);
QZ_API void QzFreeWebUserUrl(_QzWebUrl* url);
/* QZ_BAD_ARGUMENT for a capacity under 1024 or a null URL (before the agent is looked up).
 * The credential is added only for an http(s) address of the service's own domains; any other
 * address comes back unchanged. QZ_FAILED when the result does not fit. */
QZ_API int QzQueryOfficialUrl(int32_t agent, const wchar_t* url, _QzMutableString buffer);
QZ_API int QzGetRTMCredential(int32_t agent, _QzMutableString buffer);
QZ_API _QzAwayStatusConfig* QzQueryAwaystautsConfig(int32_t agent);
QZ_API void QzFreeAwaystautsConfig(_QzAwayStatusConfig* config);
QZ_API _QzWeatherRegionConfig* QzQueryWeatherRegionConfig(int32_t agent);
QZ_API void QzFreeWeatherRegionConfig(_QzWeatherRegionConfig* config);
/* The out value is set to false first; QZ_BAD_ARGUMENT for a null out. */
QZ_API int QzQueryIsUseLongSms(int32_t agent, bool* value);
QZ_API int QzQueryIsSaveHistoryMessage(int32_t agent, bool* value);
QZ_API int QzQueryIsShowLastestMessage(int32_t agent, bool* value);
QZ_API int QzUpdateLocalConfig(int32_t agent, _QzLocalConfig config);
/* The signed-in account's SMS counters: day and month limits and the counts sent today and this
 * month, as the navigation configuration holds them (the service's answers to SMS sends keep
 * the counts current). The contact handle is left as the caller set it. QZ_BAD_ARGUMENT for a
 * null out (nothing written); QZ_NO_AGENT, nothing written, without a session. */
QZ_API int QzQueryUserSmsCounts(int32_t agent, _QzSmsChangeArgs* counts);
/* Mask bit 0 away settings, 1 weather region, 2 custom presences. QZ_BAD_ARGUMENT, nothing
 * changed, when bit 1 asks for an own region with a missing part. */
QZ_API int QzUpdateCustomConfig(_QzAsyncArgs args, uint32_t mask, _QzWeatherRegionConfig weather,
                                _QzAwayStatusConfig away, _QzCustomPresenceConfig presences,
                                QzAsyncCallback callback);

#ifdef __cplusplus
}
#endif

#endif
