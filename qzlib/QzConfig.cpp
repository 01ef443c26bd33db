// Configuration queries, credential-bearing web addresses and per-user settings updates.
#include "qzlib/QzConfig.h"

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/NavConfiguration.h"
#include "qzbiz/core/Presence.h"
#include "qzbiz/core/ServiceAddresses.h"
#include "qzbiz/core/UserConfiguration.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/SsiManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzlib/QzCoreInternal.h"
#include "qzsys/TxtUtil.h"

using qzlib::find_session;
using qzlib::qz_copy_text;

namespace {

// Returns the session's live configuration object, not a copy. QzUpdateLocalConfig relies on this
// to change settings in place, and the borrowed texts in the away and impresa records point into
// it. A caller that must be able to give up halfway, such as QzUpdateCustomConfig, has to copy it
// first.
qzbiz::CUserConfiguration& UserConfig(qzbiz::CSession& session) {
    return session.GetConfigurationManager().GetConfiguration().GetUserConfiguration();
}

// The region parts of the current user: the carrier's for an operator mobile user.
const qzbiz::TRegion& UserRegion(qzbiz::CSession& session) {
    // The result refers into the current user object, so texts taken from it are valid only as
    // long as that object keeps its region. QzQueryWeatherRegionConfig hands out such pointers.
    const auto& user = session.GetUserManager().GetCurrentUser();
    return user->IsCorvane() ? user->GetCarrierRegion() : user->GetUserRegion();
}

// Turns an empty text into null, so a caller never gets a record with an empty address. The copy
// is made with the record as its owner, which is why the record must go back through FreeUrl and
// not through a plain delete.
_QzWebUrl* NewUrl(const std::wstring& text) {
    if (text.empty()) return nullptr;
    auto* record = new _QzWebUrl{};
    record->url = qz_copy_text(record, text);
    return record;
}

// Shared by the free functions of the three kinds of address record. The owned text is released
// through the record's address first, then the record itself; after the delete there would be no
// valid owner left to name.
void FreeUrl(_QzWebUrl* url) {
    if (!url) return;
    qzlib::qz_free(url);
    delete url;
}

// Runs a query behind the barrier; null when it throws.
template <class T, class Body>
T* Query(const wchar_t* name, Body&& body) {
    // Null is the fallback value here, and the agent queries also return null for an unknown
    // agent, so a caller cannot tell the two apart from the result.
    return qzlib::guarded_value<T*>(name, nullptr, std::forward<Body>(body),
                                    qzlib::ELogForm::kMessageSummary);
}

// Keeps empty parts and always returns at least one element: "A..B" split at "." gives "A", "" and
// "B", and an empty text gives one empty part. Callers must therefore test the parts for emptiness
// as well as their number.
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(
            text.substr(start, at == std::wstring::npos ? std::wstring::npos : at - start));
        if (at == std::wstring::npos) return parts;
        start = at + 1;
    }
}

// Whether a sign-on credential may travel to this address: http(s) to the service's own
// domains only, so that a caller-chosen address never receives it.
bool IsServiceAddress(const std::wstring& url) {
    std::wstring lower(url);
    // Only this working copy is lowered, because scheme and host compare without regard to case.
    // The caller's address keeps its spelling, which matters for the path and query.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    size_t hostStart;
    if (lower.rfind(L"https://", 0) == 0)
        hostStart = 8;
    else if (lower.rfind(L"http://", 0) == 0)
        hostStart = 7;
    else
        return false;
    const size_t hostEnd = lower.find_first_of(L"/?#:@", hostStart);
    if (hostEnd != std::wstring::npos && lower[hostEnd] == L'@') return false;  // user info
    const std::wstring host = lower.substr(
        hostStart, hostEnd == std::wstring::npos ? std::wstring::npos : hostEnd - hostStart);
    const auto& local = qzlib::global_config().GetLocalConfiguration();
    for (const std::wstring& domain : {local.GetServiceDomain(), local.GetPwdDomain(),
                                       std::wstring(qzbiz::service_addresses::kPortalDomain)}) {
        if (domain.empty()) continue;
        std::wstring d(domain);
        std::transform(d.begin(), d.end(), d.begin(),
                       [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
        if (host == d) return true;
        if (host.size() > d.size() && host.compare(host.size() - d.size(), d.size(), d) == 0 &&
            host[host.size() - d.size() - 1] == L'.')
            return true;
    }
    return false;
}

// For credentials that are pasted into a query string: "a+b=" becomes "a%2Bb%3D" and so stays one
// parameter value.
std::wstring Encoded(const std::wstring& credential) {
    return qzsys::txtutil::url_encode(credential);
}

// Common body of the three exported flag queries, which differ only in the getter they pass. They
// also share the one name given to the barrier, so a report from there does not tell which flag
// was asked for.
template <class Getter>
int QueryFlagWith(int32_t agent, bool* value, Getter getter) {
    if (!value) return QZ_BAD_ARGUMENT;
    *value = false;
    // The value is already false at this point, so false alone does not mean the setting is off;
    // the return code has to be checked too.
    auto session = find_session(agent);
    if (!session) return QZ_NO_AGENT;
    return qzlib::guarded(
        L"QzQueryConfigFlag",
        [&] {
            *value = getter(UserConfig(*session));
            return QZ_OK;
        },
        qzlib::ELogForm::kMessageSummary);
}

}  // namespace

extern "C" {

_QzScoreConfig* QzQueryScoreConfig(int32_t agent) {
    auto session = find_session(agent);
    if (!session) return nullptr;
    return Query<_QzScoreConfig>(L"QzQueryScoreConfig", [&] {
        const auto& levels = session->GetConfigurationManager()
                                 .GetConfiguration()
                                 .GetNavConfiguration()
                                 .GetParametersConfiguration()
                                 .GetLevelScore();
        auto* record = new _QzScoreConfig{};
        record->count = static_cast<int32_t>(levels.size());
        // The array belongs to the record and has exactly one slot per level, filled in step with
        // the map by the index below. Readers must go by count, which is 0 for an empty map.
        record->levels = qzlib::qz_allocate_array<_QzNavLevelConfig>(record, levels.size());
        size_t i = 0;
        // The map keeps the levels as numbers: their names are the decimal texts.
        for (const auto& [level, score] : levels) {
            // Numeric keys give numeric order, so level 2 comes before level 10; sorting the names
            // as texts would reverse them.
            record->levels[i].name = qz_copy_text(record, std::to_wstring(level));
            record->levels[i].score = score;
            ++i;
        }
        return record;
    });
}

void QzFreeScoreConfig(_QzScoreConfig* config) {
    if (!config) return;
    qzlib::qz_free(config);
    delete config;
}

_QzWebUrl* QzQuerySsiRedirectUrl(int32_t agent, int32_t kind) {
    auto session = find_session(agent);
    if (!session) return nullptr;
    // The return type is spelled out because the body returns both nullptr and a record pointer,
    // from which the compiler cannot deduce a single type.
    return Query<_QzWebUrl>(L"QzQuerySsiRedirectUrl", [&]() -> _QzWebUrl* {
        if (kind == 1030 && !session->GetUserManager().GetCurrentUser()->IsCorvane())
            return nullptr;
        const std::wstring& redirect = session->GetConfigurationManager()
                                           .GetConfiguration()
                                           .GetNavConfiguration()
                                           .GetClientConfig()
                                           .GetInfoRedirectUrl();
        // Has to be tested before the parts are joined. NewUrl refuses only an empty text, and the
        // kind and credential would make the text non-empty even without a configured address.
        if (redirect.empty()) return nullptr;
        // The kind is appended directly, and "&c=" assumes that a query is already open, so the
        // configured address must end where the number belongs: ".../go?id=" with kind 12 gives
        // ".../go?id=12&c=" and the credential.
        return NewUrl(redirect + std::to_wstring(kind) + L"&c=" +
                      Encoded(session->GetSsiManager().GetSsiCredential()));
    });
}

void QzFreeSsiRedirectUrl(_QzWebUrl* url) { FreeUrl(url); }

_QzCustomPresenceConfig* QzQueryCustomPresenceConfig(int32_t agent) {
    auto session = find_session(agent);
    if (!session) return nullptr;
    return Query<_QzCustomPresenceConfig>(L"QzQueryCustomPresenceConfig", [&] {
        const auto& list = UserConfig(*session).GetCustomerPresences();
        auto* record = new _QzCustomPresenceConfig{};
        record->count = static_cast<int32_t>(list.size());
        // The array and every description are owned by the record, so the result stays readable
        // after the configuration's list changes, for instance through QzUpdateCustomConfig with
        // mask bit 2.
        record->presences = qzlib::qz_allocate_array<_QzMyPresence>(record, list.size());
        size_t i = 0;
        for (const qzbiz::CPresence& presence : list) {
            record->presences[i].presence = presence.GetMainPresence();
            record->presences[i].description = qz_copy_text(record, presence.GetDescription());
            ++i;
        }
        return record;
    });
}

void QzFreeCustomPresenceConfig(_QzCustomPresenceConfig* config) {
    if (!config) return;
    qzlib::qz_free(config);
    delete config;
}

_QzImpresaListConfig* QzQueryImpresaListConfig(int32_t agent) {
    auto session = find_session(agent);
    if (!session) return nullptr;
    return Query<_QzImpresaListConfig>(L"QzQueryImpresaListConfig", [&] {
        const auto& list = UserConfig(*session).GetMoodPhrases();
        auto* record = new _QzImpresaListConfig{};
        record->count = static_cast<int32_t>(list.size());
        record->phrases = qzlib::qz_allocate_array<const wchar_t*>(record, list.size());
        size_t i = 0;
        // Only the pointer array belongs to the record; the phrases stay in the configuration. The
        // loop variable must remain a reference, since with a copy each pointer would dangle after
        // its round.
        for (const std::wstring& phrase : list) record->phrases[i++] = phrase.c_str();
        return record;
    });
}

void QzFreeImpresaListConfig(_QzImpresaListConfig* config) {
    if (!config) return;
    qzlib::qz_free(config);
    delete config;
}

// Answers with plain 0 and 1 instead of the QZ codes. The result goes through a local variable, so
// the caller's value is left untouched whenever 1 is returned.
int QzIsCorvaneMobileNo(const wchar_t* number, bool* isCorvane) {
    if (!number || !isCorvane) return 1;
    bool answer = false;
    if (!qzlib::global_config().IsCorvaneMobileNo(number, answer)) return 1;
    *isCorvane = answer;
    return 0;
}

// Needs no agent and never returns null for a missing version: the record then comes back with
// both texts null, so callers test the version and not the pointer. A download address without a
// version is not passed on.
_QzPCMacUpdateInfo* QzQueryPCMacUpdateInfo(void) {
    auto* record = new _QzPCMacUpdateInfo{};
    const auto& global = qzlib::global_config();
    if (!global.GetPCMacVersion().empty()) {
        record->version = qz_copy_text(record, global.GetPCMacVersion());
        record->downloadUrl = qz_copy_text(record, global.GetPCMacDownloadUrl());
    }
    return record;
}

void QzFreePCMacUpdateInfo(_QzPCMacUpdateInfo* info) {
    if (!info) return;
    qzlib::qz_free(info);
    delete info;
}

// Works without an agent, so it can serve before a sign-in. Null means either an unsupported kind,
// 2 included, or an address that is empty in the global configuration.
_QzWebUrl* QzQueryWebUrl(int32_t kind) {
    const auto& global = qzlib::global_config();
    if (kind == 1) return NewUrl(global.GetGetPwdUrl());
    if (kind == 3) return NewUrl(global.GetLiteUserRegisterUrl());
    return nullptr;
}

void QzFreeWebUrl(_QzWebUrl* url) { FreeUrl(url); }

_QzWebUrl* QzQueryWebUserUrl(int32_t agent, int32_t kind) {
    auto session = find_session(agent);
    if (!session) return nullptr;
    return Query<_QzWebUrl>(L"QzQueryWebUserUrl", [&]() -> _QzWebUrl* {
        const auto& global = qzlib::global_config();
        // Kinds 1 to 4 take an address from the global configuration and let the login manager put
        // the credential into it. Kind 5 is different: it yields only a query string without
        // scheme or host, which the caller has to append to an address.
        qzbiz::CLoginManager& login = session->GetLoginManager();
        switch (kind) {
            case 1:
                return NewUrl(login.ReplaceCredential(global.GetUpdatePwdUrl()));
            case 2:
                return NewUrl(login.ReplaceCredential(global.GetSetPwdQuestionUrl()));
            case 3:
                return NewUrl(login.ReplaceCredential(global.GetQueryPwdQuestionUrl()));
            case 4:
                return NewUrl(login.ReplaceCredential(global.GetBindMobileUrl()));
            case 5:
                // Encoded like every other credential: "+", "&" or "=" in it would break the
                // address otherwise.
                return NewUrl(L"?c=" + Encoded(login.GetThirdPartyCredential(
                                           qzbiz::service_addresses::kPortalDomain)));
            default:
                return nullptr;
        }
    });
}

void QzFreeWebUserUrl(_QzWebUrl* url) { FreeUrl(url); }

int QzQueryOfficialUrl(int32_t agent, const wchar_t* url, _QzMutableString buffer) {
    // The arguments are checked before the agent, so a small buffer gives QZ_BAD_ARGUMENT even
    // when the agent is unknown too. QzGetRTMCredential checks in the opposite order.
    if (buffer.capacity < 1024 || !buffer.buffer || !url) return QZ_BAD_ARGUMENT;
    auto session = find_session(agent);
    if (!session) return QZ_NO_AGENT;
    return qzlib::guarded(
        L"QzQueryOfficialUrl",
        [&] {
            std::wstring result(url);
            // An address that fails this test is still copied out with QZ_OK, so the return code
            // does not tell whether a credential was added. The credential is requested only
            // inside the branch.
            if (IsServiceAddress(result)) {
                const std::wstring credential =
                    Encoded(session->GetLoginManager().GetThirdPartyCredential(
                        qzbiz::service_addresses::kPortalDomain));
                result += (result.find(L'?') == std::wstring::npos ? L"?" : L"&");
                result += L"c=" + credential;
            }
            return qzlib::copy_to_buffer(result, buffer.buffer, buffer.capacity) ? QZ_OK
                                                                                 : QZ_FAILED;
        },
        qzlib::ELogForm::kMessageSummary);
}

int QzGetRTMCredential(int32_t agent, _QzMutableString buffer) {
    auto session = find_session(agent);
    if (!session) return QZ_NO_AGENT;
    if (!buffer.buffer || buffer.capacity == 0) return QZ_BAD_ARGUMENT;
    return qzlib::guarded(
        L"QzGetRTMCredential",
        [&] {
            // Handed out as the bare value, without Encoded, because it is not placed in an
            // address here. It is requested for the real-time media domain, so it is not
            // interchangeable with the portal credential used by the web address functions.
            const std::wstring credential = session->GetLoginManager().GetThirdPartyCredential(
                qzbiz::service_addresses::kRealTimeMediaDomain);
            return qzlib::copy_to_buffer(credential, buffer.buffer, buffer.capacity) ? QZ_OK
                                                                                     : QZ_FAILED;
        },
        qzlib::ELogForm::kMessageSummary);
}

_QzAwayStatusConfig* QzQueryAwaystautsConfig(int32_t agent) {
    auto session = find_session(agent);
    if (!session) return nullptr;
    return Query<_QzAwayStatusConfig>(L"QzQueryAwaystautsConfig", [&] {
        const qzbiz::CUserConfiguration& c = UserConfig(*session);
        auto* record = new _QzAwayStatusConfig{};
        record->awayOnScreenSaver = c.GetAwayOnScreenSaver();
        record->busyOnFullScreen = c.GetBusyOnFullScreen();
        record->messageToSms = c.GetMessageToSMS();
        record->autoReplyEnabled = c.GetAutoReplyEnabled();
        record->autoReplyIndex = c.GetAutoReplyIndex();
        size_t i = 0;
        for (const std::wstring& reply : c.GetAutoReplies()) {
            // The record has five slots, so longer lists are cut. With three configured replies,
            // slots 3 and 4 keep the null from the record's initialisation.
            if (i == 5) break;
            record->autoReplies[i++] = reply.c_str();
        }
        record->awayOnIdle = c.GetAwayOnIdle();
        record->awayOnIdleMinutes = c.GetAwayOnIdleMinutes();
        return record;
    });
}

// A plain delete is enough because this record owns no copies; its replies are borrowed. If a
// field ever becomes a copy, qz_free has to run first, as in the other free functions.
void QzFreeAwaystautsConfig(_QzAwayStatusConfig* config) { delete config; }

_QzWeatherRegionConfig* QzQueryWeatherRegionConfig(int32_t agent) {
    auto session = find_session(agent);
    if (!session) return nullptr;
    return Query<_QzWeatherRegionConfig>(L"QzQueryWeatherRegionConfig", [&] {
        const qzbiz::CUserConfiguration& c = UserConfig(*session);
        auto* record = new _QzWeatherRegionConfig{};
        record->useDefault = c.GetWeatherUseDefault();
        if (!record->useDefault) {
            const auto parts = Split(c.GetWeatherRegion(), L'.');
            // A stored region counts only with three non-empty parts, and further parts are
            // ignored. "CN.Hebei.Baoding" is used as it stands; "CN..Baoding" or "CN.Hebei" falls
            // through to the user's own region below, with useDefault still false in the record.
            if (parts.size() >= 3 && !parts[0].empty() && !parts[1].empty() && !parts[2].empty()) {
                record->nation = qz_copy_text(record, parts[0]);
                record->province = qz_copy_text(record, parts[1]);
                record->city = qz_copy_text(record, parts[2]);
                return record;
            }
        }
        const qzbiz::TRegion& region = UserRegion(*session);
        // On this path the texts are borrowed from the user object, unlike the copies above. The
        // free function serves both cases, since it releases only what was allocated for the
        // record.
        record->nation = region.m_parts[0].c_str();
        record->province = region.m_parts[1].c_str();
        record->city = region.m_parts[2].c_str();
        return record;
    });
}

void QzFreeWeatherRegionConfig(_QzWeatherRegionConfig* config) {
    if (!config) return;
    qzlib::qz_free(config);
    delete config;
}

int QzQueryIsUseLongSms(int32_t agent, bool* value) {
    return QueryFlagWith(agent, value,
                         [](const qzbiz::CUserConfiguration& c) { return c.GetLongSMSSetting(); });
}

int QzQueryUserSmsCounts(int32_t agent, _QzSmsChangeArgs* counts) {
    if (!counts) return QZ_BAD_ARGUMENT;
    auto session = find_session(agent);
    if (!session) return QZ_NO_AGENT;
    return qzlib::guarded(
        L"QzQueryUserSmsCounts",
        [&] {
            // The same parameters object that supplies the level scores. The numbers are read from
            // the held configuration; no request is made here.
            const auto& parameters = session->GetConfigurationManager()
                                         .GetConfiguration()
                                         .GetNavConfiguration()
                                         .GetParametersConfiguration();
            counts->m_dayLimit = parameters.GetDayLimitSmsCnt();
            counts->m_monthLimit = parameters.GetMonthlimitCnt();
            counts->m_dayCount = parameters.GetSendCnt();
            counts->m_monthCount = parameters.GetMonthCnt();
            return QZ_OK;
        },
        qzlib::ELogForm::kMessageSummary);
}

int QzQueryIsSaveHistoryMessage(int32_t agent, bool* value) {
    return QueryFlagWith(agent, value,
                         [](const qzbiz::CUserConfiguration& c) { return c.GetSaveMessage(); });
}

int QzQueryIsShowLastestMessage(int32_t agent, bool* value) {
    return QueryFlagWith(
        agent, value, [](const qzbiz::CUserConfiguration& c) { return c.GetShowLatestMessages(); });
}

int QzUpdateLocalConfig(int32_t agent, _QzLocalConfig config) {
    auto session = find_session(agent);
    if (!session) return QZ_NO_AGENT;
    return qzlib::guarded(
        L"QzUpdateLocalConfig",
        [&] {
            qzbiz::CUserConfiguration& c = UserConfig(*session);
            // Only the fields whose bit is set are taken over. Mask 5 (1 + 4) changes long SMS and
            // show latest messages and leaves the history setting alone, whatever
            // saveHistoryMessage holds. The setters act on the live object, so the flag queries
            // see the new values at once; the save below runs even for mask 0.
            if (config.mask & 1) c.SetLongSMSSetting(config.useLongSms);
            if (config.mask & 2) c.SetSaveMessage(config.saveHistoryMessage);
            if (config.mask & 4) c.SetShowLatestMessages(config.showLatestMessage);
            session->GetConfigurationManager().SaveUserConfig();
            return QZ_OK;
        },
        qzlib::ELogForm::kMessageSummary);
}

int QzUpdateCustomConfig(_QzAsyncArgs args, uint32_t mask, _QzWeatherRegionConfig weather,
                         _QzAwayStatusConfig away, _QzCustomPresenceConfig presences,
                         QzAsyncCallback callback) {
    auto session = find_session(args.agent);
    if (!session) return QZ_NO_AGENT;
    // Refused before anything is read from the array. A null array with count 0 is allowed and
    // means an empty list.
    if ((mask & 4) && presences.count > 0 && !presences.presences) return QZ_BAD_ARGUMENT;
    return qzlib::guarded(
        L"QzUpdateCustomConfig",
        [&] {
            // All changes go into a copy, so the QZ_BAD_ARGUMENT return further down can leave in
            // the middle without the live configuration having changed. The copy also carries the
            // settings whose mask bits are clear, so they are sent along with their present
            // values.
            qzbiz::CUserConfiguration copy = UserConfig(*session);
            if (mask & 2) {
                copy.SetWeatherUseDefault(weather.useDefault);
                if (weather.useDefault) {
                    const qzbiz::TRegion& region = UserRegion(*session);
                    // The region text is written in the default case as well, although
                    // QzQueryWeatherRegionConfig skips the stored text while useDefault is set.
                    // The dot-joined form must match what that function splits.
                    copy.SetWeatherRegion(region.m_parts[0] + L"." + region.m_parts[1] + L"." +
                                          region.m_parts[2]);
                } else {
                    // Must come before the concatenation, because building a std::wstring from a
                    // null pointer is undefined.
                    if (!weather.nation || !weather.province || !weather.city)
                        return QZ_BAD_ARGUMENT;
                    copy.SetWeatherRegion(std::wstring(weather.nation) + L"." + weather.province +
                                          L"." + weather.city);
                }
            }
            if (mask & 1) {
                copy.SetAwayOnScreenSaver(away.awayOnScreenSaver);
                copy.SetAutoReplyEnabled(away.autoReplyEnabled);
                copy.SetAwayOnIdle(away.awayOnIdle);
                copy.SetAwayOnIdleMinutes(away.awayOnIdleMinutes);
                copy.SetBusyOnFullScreen(away.busyOnFullScreen);
                copy.SetMessageToSMS(away.messageToSms);
                copy.SetAutoReplyIndex(away.autoReplyIndex);
                size_t i = 0;
                // Walks the configuration's own replies by reference and overwrites them in place,
                // so the length of the list never changes. With three replies, slots 3 and 4 of
                // the argument are ignored; replies after the fifth keep their text.
                for (std::wstring& reply : copy.GetAutoReplies()) {
                    if (i == 5) break;
                    // A null slot (past the list the query gave) counts as empty.
                    reply = qzlib::text_or_empty(away.autoReplies[i++]);
                }
            }
            if (mask & 4) {
                auto& list = copy.GetCustomerPresences();
                // The given presences replace the old ones and are not merged with them. A count
                // of 0 therefore removes all custom presences, and a caller that wants to add one
                // must pass the full list.
                list.clear();
                for (int32_t i = 0; i < presences.count; ++i) {
                    qzbiz::CPresence presence;
                    presence.SetMainPresence(presences.presences[i].presence);
                    presence.SetDescription(
                        qzlib::text_or_empty(presences.presences[i].description));
                    list.push_back(presence);
                }
            }
            // QZ_OK means only that the update was handed over; its outcome is reported through
            // the completion. The earlier error returns leave before the completion is built, so
            // the callback does not run for them.
            session->GetConfigurationManager().AsyncUpdateUserConfig(
                copy, qzlib::make_completion(args, callback), true);
            return QZ_OK;
        },
        qzlib::ELogForm::kMessageSummary);
}

}  // extern "C"
