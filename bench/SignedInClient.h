// What the benchmarks that sign a client in against the loopback login service share: the main
// thread's wait for queued work, the sample accounts' sign-in data, and pointing the framework
// at the service with a scratch cache folder (and back again).
#pragma once

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/AccountData.h"
#include "qzbiz/login/LoginManager.h"
#include "qzsys/HashCrypto.h"
#include "qzsys/HttpRequest.h"
#include "qzsys/QzFuncDispatcher.h"
#include "qzsys/TxtUtil.h"
#include "testing/service/LoginService.h"

namespace talvex_bench {

inline std::mutex g_mutex;
inline std::condition_variable g_woken;
inline bool g_pending = false;

inline void Wake() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_pending = true;
    g_woken.notify_one();
}

// The main thread: waits for queued work and runs it until `done` holds.
template <class Done>
bool Pump(Done done) {
    auto& dispatcher = qzsys::async::CQzFuncDispatcher::Instance();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        {
            std::unique_lock<std::mutex> lock(g_mutex);
            g_woken.wait_for(lock, std::chrono::milliseconds(20), [] { return g_pending; });
            g_pending = false;
        }
        dispatcher.ProcessQzFuncDispatcherMessage();
        if (std::chrono::steady_clock::now() > until) return false;
    }
    return true;
}

inline qzbiz::TAccountData Account(const std::string& sid, const std::string& password) {
    namespace txt = qzsys::txtutil;
    qzbiz::TAccountData account;
    account.m_accountId = txt::convert_utf8_to_wcs(sid);
    account.m_passwordDigest = txt::convert_to_hex_wcs(
        qzsys::crypto::simple_sha1_buf("talvex.corvane.example:" + password), txt::hex_case_lower);
    account.m_presence = 400;
    account.m_idType = qzbiz::ACCOUNT_ID_TALVEX_NO;
    return account;
}

// Initialises the session with the account and signs it in with the whole flow; whether it is
// online.
inline bool SignIn(qzbiz::CSession& session, int agentId, const std::string& sid,
                   const std::string& password) {
    if (session.Initialize(agentId, Account(sid, password)) != 0) return false;
    int status = -1;
    session.GetLoginManager().LogonStatusChanged().connect(
        [&status](const qzbiz::_QzLogonStatusChangedArgs& a) { status = a.newStatus; });
    session.GetLoginManager().AsyncLogin();
    const bool online = Pump([&] { return status == qzbiz::LOGIN_STATUS_ONLINE || status == 0; });
    session.GetLoginManager().LogonStatusChanged().disconnect_all_slots();
    return online && status == qzbiz::LOGIN_STATUS_ONLINE;
}

// Points the local configuration and the HTTPS trust at `service` and lets queued work wake the
// main thread.
inline void UseService(const talvex::testing::CLoginService& service) {
    qzbiz::CGlobalConfigManager& global = qzbiz::CFramework::Instance().GetGlobalConfigManager();
    global.GetLocalConfiguration().Load(
        talvex::testing::CLoginService::Wide(service.ClientConfiguration()), L"");
    qzsys::http::CHttpRequest::SetCaBundle(service.CaPath());
    qzsys::async::CQzFuncDispatcher::Instance().InitializeDispatcher(&Wake);
}

// A fresh folder from the mkdtemp `pattern` as the cache path; empty when none could be made.
inline std::string UseScratchCache(std::string pattern) {
    if (!mkdtemp(pattern.data())) return std::string();
    qzbiz::persistence::init_cache_path(qzsys::txtutil::convert_utf8_to_wcs(pattern) + L"/");
    return pattern;
}

// Undoes UseService and UseScratchCache, removing the cache folder.
inline void LeaveService(const std::string& cacheDir) {
    qzsys::http::CHttpRequest::SetCaBundle("");
    qzbiz::persistence::init_cache_path(std::wstring());
    std::error_code ignored;
    if (!cacheDir.empty()) std::filesystem::remove_all(cacheDir, ignored);
}

}  // namespace talvex_bench
