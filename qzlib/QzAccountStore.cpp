// Stored accounts, proxy, connection test, pre-sign-in operations and the own profile.
#include "qzlib/QzAccountStore.h"

#include <boost/signals2/connection.hpp>
#include <cstring>
#include <memory>
#include <regex>
#include <string>

#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/login/AccountCache.h"
#include "qzbiz/login/AccountManager.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/TestConnectManager.h"
#include "qzlib/QzCoreInternal.h"
#include "qzsys/NetworkMonitor.h"
#include "qzsys/TxtUtil.h"

namespace {

using qzlib::find_session;
using qzlib::global_config;
using qzlib::guarded;
using qzlib::text_or_empty;
namespace txt = qzsys::txtutil;

// The cache hangs off the process-wide framework object, not off a session. That is why stored
// accounts can be listed and removed without an agent.
qzbiz::CAccountCache& account_cache() { return qzbiz::CFramework::Instance().GetAccountCache(); }

// ---- proxy addresses ----

struct TProxyAddress {
    std::wstring host;
    // Stays 0 until a parse succeeds. Accepted ports start at 1, so 0 cannot be mistaken for a
    // parsed one.
    int port = 0;
};

// Accepts exactly "host:port", the host being a dotted quad or a name with at least one dot, so
// "localhost:80" is refused. The output is written only after every check has passed; on false it
// still holds what it held before.
bool ParseProxyAddress(const std::wstring& text, TProxyAddress& address) {
    if (text.empty()) return false;
    const auto colon = text.find(L':');
    if (colon == std::wstring::npos || text.find(L':', colon + 1) != std::wstring::npos) {
        return false;
    }
    const std::wstring host = text.substr(0, colon), port = text.substr(colon + 1);
    // Five characters are at most 99999, so the sum below cannot overflow an int. Leading zeros
    // count towards the length: "00080" gives 80, while "000080" is refused.
    if (host.empty() || port.empty() || port.size() > 5) return false;
    int value = 0;
    for (wchar_t c : port) {
        // Compares against the plain digits, which excludes signs, blanks and digits of other
        // scripts.
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + (c - L'0');
    }
    // Catches what the length check lets through: 0, and 65536 to 99999.
    if (value < 1 || value > 65535) return false;
    // Being static, both patterns are compiled once, on first use. Each part of the quad runs from
    // 0 to 255. A quad with 256 in it does not pass as a host name either, because that pattern
    // wants letters in the last label.
    static const std::wregex kDottedQuad(
        L"((2[0-4]\\d|25[0-5]|[01]?\\d\\d?)\\.){3}(2[0-4]\\d|25[0-5]|[01]?\\d\\d?)");
    // A label has up to 63 characters (1 + 61 + 1) and neither starts nor ends with a hyphen. The
    // last label is 2 to 6 letters.
    static const std::wregex kHostName(
        L"^([a-zA-Z0-9]([a-zA-Z0-9\\-]{0,61}[a-zA-Z0-9])?\\.)+[a-zA-Z]{2,6}$");
    // A host name has at most 253 characters; anything longer is refused before the
    // pattern, whose backtracking grows with the length.
    if (host.size() > 253) return false;
    if (!std::regex_match(host, kDottedQuad) && !std::regex_match(host, kHostName)) return false;
    address.host = host;
    address.port = value;
    return true;
}

// What the system names as its HTTP proxy (an empty host when none).
qzprotocol::TProxySetting SystemProxy() {
    return qzbiz::CGlobalConfigManager::SystemProxySetting();
}

// Holds the client's one progress connection for the whole process. Assigning to a
// scoped_connection disconnects the one it held before, which is what QzRegisterHandlers relies
// on.
boost::signals2::scoped_connection& test_connection() {
    static boost::signals2::scoped_connection connection;
    return connection;
}

// ---- operations that need the navigation configuration first ----

int32_t StatusOf(const qzbiz::CAsyncResult& result) {
    // Success is reported as 0 whatever code the result carries, because the reporters below hand
    // out data only for status 0.
    return result.IsOK() ? 0 : result.GetStatusCode();
}

// The report of a navigation call whose callback carries nothing but the status: hands the
// caller's arguments back with the status written in.
auto StatusReporter(_QzAsyncArgs args, QzAsyncCallback callback) {
    // Captures by value, since the report may run long after the calling function has returned.
    // Without a callback the status is dropped.
    return [args, callback](int32_t status) {
        if (!callback) return;
        _QzAsyncArgs out = args;
        out.result = status;
        callback(out);
    };
}

// Runs `start(session)` at once when the navigation configuration is cached, else after it
// arrived; `fail(status)` reports a failed download. Both run on the main thread, and only
// while the session is alive.
template <class Start, class Fail>
int WithNavConfig(const wchar_t* function, _QzAsyncArgs args, Start start, Fail fail) {
    // With an unknown agent neither start nor fail runs, so the return value is the client's only
    // notice. QZ_OK means that the operation was started or the download requested; the outcome
    // comes through the callback.
    auto session = find_session(args.agent);
    if (!session) return QZ_NO_AGENT;
    return guarded(function, [&]() {
        // On this path start runs inside the call itself, before QZ_OK is returned.
        if (session->GetConfigurationManager().HasNavConfig()) {
            start(*session);
            return QZ_OK;
        }
        // A weak pointer keeps a pending download from holding the session alive after it has been
        // dropped elsewhere.
        std::weak_ptr<qzbiz::CSession> weak = session;
        session->GetConfigurationManager().AsyncLoadNavConfig(
            [weak, start, fail](const qzbiz::CAsyncResult& result) mutable {
                auto alive = weak.lock();
                // If the session has gone or is no longer initialized, neither start nor fail is
                // called, and the client's callback stays silent.
                if (!alive || !alive->IsInitialized()) return;
                if (!result.IsOK()) {
                    fail(result.GetStatusCode());
                    return;
                }
                start(*alive);
            });
        return QZ_OK;
    });
}

}  // namespace

extern "C" {

// ---- stored accounts ----

_QzAccountPersistenceList* QzQueryAccountsPersistence(void) {
    // Stays null until the list is complete, so an empty cache and a failure both return null.
    _QzAccountPersistenceList* list = nullptr;
    guarded(L"QzQueryAccountsPersistence", [&]() {
        auto& cache = account_cache();
        // Reloads the cache on each query. The texts handed out below point into that cache, so a
        // client should copy what it needs from one list before asking for the next.
        cache.LoadCacheFromPersistence();
        const auto& accounts = cache.GetLoginAccountsCache();
        if (accounts.empty()) return QZ_OK;
        // Both allocations stay in smart pointers while the list is filled, so an exception on the
        // way frees them.
        auto result = std::make_unique<_QzAccountPersistenceList>();
        auto array = std::make_unique<_QzAccountPersistenceData[]>(accounts.size());
        int i = 0;
        // The reference matters: with a copy of each account, the c_str pointers would dangle as
        // soon as the loop moved on.
        for (const auto& [key, account] : accounts) {
            _QzAccountPersistenceData& data = array[i++];
            data.account.accountId = account.m_accountId.c_str();
            data.account.mobileNo = account.m_mobileNo.c_str();
            data.account.serviceAddress = account.m_serviceAddress.c_str();
            data.account.internalId = account.m_internalId.c_str();
            data.account.passwordDigest = account.m_passwordDigest.c_str();
            data.account.idType = static_cast<int16_t>(account.m_idType);
            data.account.presence = account.m_presence;
            data.autoLogin = account.m_autoLogin;
            data.rememberPassword = account.m_rememberPassword;
        }
        result->count = i;
        result->lastLoginId = cache.GetLastLoginId().c_str();
        // Ownership is given up only after the last step that could throw. From here on the raw
        // pointers are the client's, to be returned through QzFreeAccountsPersistence.
        result->accounts = array.release();
        list = result.release();
        return QZ_OK;
    });
    return list;
}

void QzFreeAccountsPersistence(_QzAccountPersistenceList* list) {
    if (!list) return;
    // The array was allocated as one block and is freed as one. The texts in its entries belong to
    // the account cache and are left alone.
    delete[] list->accounts;
    delete list;
}

int QzRemoveFromAccountsPersistence(const wchar_t* accountId, int32_t flags) {
    guarded(L"QzRemoveFromAccountsPersistence", [&]() {
        account_cache().RemoveAccountFromCache(text_or_empty(accountId), flags);
        return QZ_OK;
    });
    // The guarded status is not passed on, so QZ_OK does not confirm that an entry was removed.
    return QZ_OK;
}

int QzSaveAccountsPersistence(int32_t agent, bool autoLogin, bool rememberPassword) {
    auto session = find_session(agent);
    if (!session) return QZ_NO_AGENT;
    return guarded(L"QzSaveAccountsPersistence", [&]() {
        // Works on a copy, so the flags set here and the cleared digest do not touch the account
        // the session is signed in with.
        qzbiz::TAccountData account = session->GetLoginManager().GetLoginAccount();
        account.m_autoLogin = autoLogin;
        account.m_rememberPassword = rememberPassword;
        // Without "remember password" the digest is emptied before the save, so it does not go
        // into the cache with the account.
        if (!rememberPassword) account.m_passwordDigest.clear();
        account_cache().SaveAccoutToCache(account);
        return QZ_OK;
    });
}

_QzPortrait* QzQueryAccountPortrait(const wchar_t* accountId) {
    // Needs no agent, because the portrait is read from the stored files. Null covers an empty id,
    // a portrait that could not be loaded and a failure alike.
    _QzPortrait* portrait = nullptr;
    guarded(L"QzQueryAccountPortrait", [&]() {
        const std::wstring id = text_or_empty(accountId);
        if (id.empty()) return QZ_OK;
        std::int32_t checksum = 0;
        std::string image;
        // The store builds the path only from a plain name, so an id with separators or
        // ".." finds nothing.
        if (!qzbiz::persistence::load_user_portrait(id, id, checksum, image)) return QZ_OK;
        auto result = std::make_unique<_QzPortrait>();
        result->crc = checksum;
        result->image.count = static_cast<uint32_t>(image.size());
        // For an empty image the record is still returned, with a count of 0 and null bytes.
        if (!image.empty()) {
            // The bytes are copied because the loaded string ends with this function. Nothing
            // between the allocation and its hand-over to the record can throw, so the raw pointer
            // cannot leak.
            auto* bytes = new uint8_t[image.size()];
            std::memcpy(bytes, image.data(), image.size());
            result->image.bytes = bytes;
        }
        portrait = result.release();
        return QZ_OK;
    });
    return portrait;
}

void QzFreeAccountPortrait(_QzPortrait* portrait) {
    if (!portrait) return;
    // This record owns its bytes, unlike the one from QzGetUserPortrait. For an empty image the
    // pointer is null, which delete[] accepts.
    delete[] portrait->image.bytes;
    delete portrait;
}

// ---- proxy ----

int QzProxyIsValid(const wchar_t* address, bool* valid) {
    // The verdict travels through the pointer, not the return value: a malformed address still
    // returns QZ_OK, with *valid set to false.
    if (!valid) return QZ_BAD_ARGUMENT;
    TProxyAddress parsed;
    *valid = ParseProxyAddress(text_or_empty(address), parsed);
    return QZ_OK;
}

int QzUpdateHttpProxy(int32_t mode, const wchar_t* address, const wchar_t* user,
                      const wchar_t* password) {
    // Mode 2 takes the address from the caller, mode 0 keeps the default-constructed setting, and
    // any other mode starts from the system proxy.
    qzprotocol::TProxySetting setting;
    if (mode == 2) {
        TProxyAddress parsed;
        // Returns before anything has been stored, so a malformed address leaves the proxy in use
        // as it was.
        if (!ParseProxyAddress(text_or_empty(address), parsed)) return 1;
        setting.m_useFlag = 2;
        setting.m_host = parsed.host;
        setting.m_port = parsed.port;
        setting.m_user = text_or_empty(user);
        setting.m_password = text_or_empty(password);
    } else if (mode != 0) {
        setting = SystemProxy();
        // Credentials from the caller replace the system's, but only when they are not empty. The
        // emptiness test also has to come first because the raw pointer is assigned afterwards.
        if (!text_or_empty(user).empty()) setting.m_user = user;
        if (!text_or_empty(password).empty()) setting.m_password = password;
        // Has to follow the assignment from SystemProxy, which overwrites the whole setting, this
        // flag included.
        setting.m_useFlag = mode;
    }
    setting.m_proxyType = 0;
    setting.m_reserved.clear();
    return guarded(L"QzUpdateHttpProxy", [&]() {
        auto& config = global_config();
        config.SetProxySetting(setting);
        config.SaveGlobalUserConfig();
        // Web requests get their own constant copy, so changing the configuration alone does not
        // reach them; it takes another SetProxy. For mode 0 they get a default setting.
        config.GetWebRequestFactory().SetProxy(std::make_shared<const qzprotocol::TProxySetting>(
            mode != 0 ? setting : qzprotocol::TProxySetting()));
        return QZ_OK;
    });
}

_QzClientProxyInfo* QzQueryHttpProxy(void) {
    _QzClientProxyInfo* info = nullptr;
    guarded(L"QzQueryHttpProxy", [&]() {
        const qzprotocol::TProxySetting& setting = global_config().GetProxySetting();
        auto record = std::make_unique<_QzClientProxyInfo>();
        *record = _QzClientProxyInfo{setting.m_useFlag, nullptr, nullptr, nullptr};
        // The configuration has no joined "host:port" text to lend, so one is allocated and
        // registered under the record. Host "h" with port 8080 becomes "h:8080", the form
        // ParseProxyAddress splits.
        if (setting.m_useFlag == 2 && !setting.m_host.empty()) {
            record->address = qzlib::qz_copy_text(
                record.get(), setting.m_host + L":" + txt::val_to_wcs(setting.m_port));
        }
        // These two texts are borrowed from the configuration. For other flags they stay null.
        if (setting.m_useFlag == 1 || setting.m_useFlag == 2) {
            record->user = setting.m_user.c_str();
            record->password = setting.m_password.c_str();
        }
        info = record.release();
        return QZ_OK;
    });
    return info;
}

void QzFreeHttpProxy(_QzClientProxyInfo* info) {
    if (!info) return;
    // Comes before the delete because the address text was allocated with this record's pointer as
    // its owner. User and password are borrowed and not freed.
    qzlib::qz_free(info);
    delete info;
}

int QzTestProxy(int32_t kind, const wchar_t* address, const wchar_t* user,
                const wchar_t* password) {
    qzprotocol::TProxySetting setting;
    if (kind == 2) {
        const std::wstring text = text_or_empty(address);
        // A missing address and a malformed one give different answers: QZ_BAD_ARGUMENT here, 1
        // after the parse.
        if (text.empty()) return QZ_BAD_ARGUMENT;
        TProxyAddress parsed;
        if (!ParseProxyAddress(text, parsed)) return 1;
        setting.m_useFlag = 2;
        setting.m_host = parsed.host;
        setting.m_port = parsed.port;
        setting.m_user = text_or_empty(user);
        setting.m_password = text_or_empty(password);
    } else if (kind == 1) {
        setting = SystemProxy();
        // Here the system's own credentials win and the caller's only fill gaps, the reverse of
        // QzUpdateHttpProxy.
        if (setting.m_user.empty()) setting.m_user = text_or_empty(user);
        if (setting.m_password.empty()) setting.m_password = text_or_empty(password);
        setting.m_useFlag = 0;
    } else {
        return QZ_BAD_ARGUMENT;
    }
    return guarded(L"QzTestProxy", [&]() {
        qzbiz::CTestConnectFlow& flow = global_config().GetTestConnectManager().CreateFlow();
        // The proxy is set only on an idle flow, and before it starts. The result 2 covers both a
        // flow that is not idle and one that did not start. The tested setting is not written to
        // the configuration.
        if (flow.GetState() != qzbiz::CTestConnectFlow::kIdle) return 2;
        flow.UseProxy(setting);
        return flow.StartFlow() ? QZ_OK : 2;
    });
}

void QzStopTestProxy(void) {
    guarded(L"QzStopTestProxy", []() {
        global_config().GetTestConnectManager().DestroyFlow();
        return QZ_OK;
    });
}

// Connects to the progress signal of the flow that GetFlow returns at the time of this call.
int QzRegisterHandlers(QzTestProxyCallback callback) {
    if (!callback) return QZ_BAD_ARGUMENT;
    return guarded(L"QzRegisterHandlers", [&]() {
        // One connection at a time: registering again must not deliver every report twice.
        test_connection() =
            global_config().GetTestConnectManager().GetFlow().GetProgressSignal().connect(
                [callback](_QzTestProxyInfo info) { callback(info); });
        return QZ_OK;
    });
}

// ---- pre-sign-in operations ----

int QzNavGetFeeInfo(_QzAsyncArgs args, QzFeeInfoCallback callback) {
    // One report serves both outcomes. A failed configuration download has no result object and
    // passes null, so the pointer is tested along with the status.
    auto report = [args, callback](int32_t status, const qzbiz::CAsyncGetFeeInfoResult* result) {
        if (!callback) return;
        _QzAsyncArgs out = args;
        out.result = status;
        // Empty texts rather than null pointers, so the client can read the record after a failure
        // too.
        _QzFeeInfo info{L"", L"", L""};
        if (result && status == 0) {
            // The texts point into the result, so the client has to copy what it wants to keep
            // before its callback returns.
            info = _QzFeeInfo{result->m_version.c_str(), result->m_text.c_str(),
                              result->m_secondText.c_str()};
        }
        callback(out, info);
    };
    return WithNavConfig(
        L"QzNavGetFeeInfo", args,
        [report](qzbiz::CSession& session) {
            session.GetAccountManager().AsyncGetFeeInfo(
                [report](const qzbiz::CAsyncGetFeeInfoResult& r) { report(StatusOf(r), &r); });
        },
        [report](int32_t status) { report(status, nullptr); });
}

int QzNavGetAgreement(_QzAsyncArgs args, QzAgreementCallback callback) {
    auto report = [args, callback](int32_t status, const qzbiz::CAsyncGetAgreementResult* r) {
        if (!callback) return;
        _QzAsyncArgs out = args;
        out.result = status;
        // As with the fee information, a failure delivers empty texts next to the status.
        _QzAgreement agreement{L"", L""};
        if (r && status == 0)
            agreement = _QzAgreement{r->m_version.c_str(), r->m_agreement.c_str()};
        callback(out, agreement);
    };
    return WithNavConfig(
        L"QzNavGetAgreement", args,
        [report](qzbiz::CSession& session) {
            session.GetAccountManager().AsyncGetAgreement(
                [report](const qzbiz::CAsyncGetAgreementResult& r) { report(StatusOf(r), &r); });
        },
        [report](int32_t status) { report(status, nullptr); });
}

int QzNavGetPicCode(_QzAsyncArgs args, const wchar_t* algorithm, QzPicCodeCallback callback) {
    auto report = [args, callback](int32_t status, const qzbiz::CAsyncGetPicCodeResult* r) {
        if (!callback) return;
        _QzAsyncArgs out = args;
        out.result = status;
        _QzPicCode picture{L"", {0, nullptr}};
        // Declared outside the condition so that the decoded image is still alive when the
        // callback reads it.
        std::string bytes;
        if (r && status == 0) {
            bytes = txt::convert_from_base64_wcs(r->m_picc);
            picture.id = r->m_id.c_str();
            // The count is that of the decoded bytes, not of the base64 text. If nothing was
            // decoded, the client gets 0 and a null pointer.
            picture.picture.count = static_cast<uint32_t>(bytes.size());
            picture.picture.bytes =
                bytes.empty() ? nullptr : reinterpret_cast<const uint8_t*>(bytes.data());
        }
        callback(out, picture);
    };
    // Copied now, because the request may start only after the configuration has arrived, when the
    // caller's pointer may no longer be valid.
    const std::wstring algorithmText = text_or_empty(algorithm);
    return WithNavConfig(
        L"QzNavGetPicCode", args,
        [report, algorithmText](qzbiz::CSession& session) {
            session.GetAccountManager().AsyncGetPicCode(
                algorithmText,
                [report](const qzbiz::CAsyncGetPicCodeResult& r) { report(StatusOf(r), &r); });
        },
        [report](int32_t status) { report(status, nullptr); });
}

int QzNavGetSmsCode(_QzAsyncArgs args, _QzPicCodeInput picture, const wchar_t* mobileNo,
                    QzAsyncCallback callback) {
    const auto report = StatusReporter(args, callback);
    // The three texts are copied for the same reason and then travel inside the start function.
    const std::wstring mobile = text_or_empty(mobileNo), id = text_or_empty(picture.id),
                       code = text_or_empty(picture.code);
    return WithNavConfig(
        L"QzNavGetSmsCode", args,
        [report, mobile, id, code](qzbiz::CSession& session) {
            // The reporter takes nothing but a status, so the same object serves as the answer to
            // this request and as the fail function for the download.
            session.GetAccountManager().AsyncGetSmsCode(
                mobile, id, code, [report](const qzbiz::CAsyncResult& r) { report(StatusOf(r)); });
        },
        report);
}

int QzNavSubscribe(_QzAsyncArgs args, _QzNavSmsInput input, const wchar_t* mobileNo,
                   QzSubscribeCallback callback) {
    auto report = [args, callback](int32_t status, const qzbiz::CAsyncSubscribeResult* r) {
        if (!callback) return;
        _QzAsyncArgs out = args;
        out.result = status;
        // Only the three texts are filled on success; the last member is 0 in either case.
        _QzSubscribeResult result{L"", L"", L"", 0};
        if (r && status == 0) {
            result.sid = r->m_sid.c_str();
            result.uri = r->m_uri.c_str();
            result.freeEndMonth = r->m_freeEndMonth.c_str();
        }
        callback(out, result);
    };
    const std::wstring mobile = text_or_empty(mobileNo), password = text_or_empty(input.password),
                       code = text_or_empty(input.code);
    return WithNavConfig(
        L"QzNavSubscribe", args,
        [report, mobile, password, code](qzbiz::CSession& session) {
            session.GetAccountManager().AsyncSubscribe(
                mobile, password, code,
                [report](const qzbiz::CAsyncSubscribeResult& r) { report(StatusOf(r), &r); });
        },
        [report](int32_t status) { report(status, nullptr); });
}

int QzNavUpdatePwd(_QzAsyncArgs args, _QzNavSmsInput input, const wchar_t* mobileNo,
                   QzAsyncCallback callback) {
    // Needs no reporter of its own, as a password change answers with a status and no data.
    const auto report = StatusReporter(args, callback);
    const std::wstring mobile = text_or_empty(mobileNo), password = text_or_empty(input.password),
                       code = text_or_empty(input.code);
    return WithNavConfig(
        L"QzNavUpdatePwd", args,
        [report, mobile, password, code](qzbiz::CSession& session) {
            // Runs at once or after the download, as WithNavConfig decides. It uses the captured
            // copies, not the caller's input record.
            session.GetAccountManager().AsyncChangePassword(
                mobile, password, code,
                [report](const qzbiz::CAsyncResult& r) { report(StatusOf(r)); });
        },
        report);
}

}  // extern "C"
