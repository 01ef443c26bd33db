// Start-up and shut-down, the message pump, agents, and the helpers of QzCoreInternal.h.
#include <atomic>
#include <memory>
#include <string>

#include "platform/CredentialStore.h"
#include "qzbiz/api/SessionEventController.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/core/OrvUri.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/SsiManager.h"
#include "qzftlib/TransferLog.h"
#include "qzlib/QzCoreInternal.h"
#include "qzprotocol/WebRequestFactory.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/NetworkMonitor.h"
#include "qzsys/QzFuncDispatcher.h"
#include "qzsys/TxtUtil.h"

namespace {

// Written by QzInit before any other thread queues work and cleared first by QzClean; queuing
// threads read it, so it is atomic rather than the plain word it could be on a quiet machine.
std::atomic<QzPostMessageCallback> g_postMessage{nullptr};
// A QZ_MSG_DISPATCH is on its way to the main thread. Wakes meanwhile add none: the one on its
// way drains everything. A slice that a drain queues for after it therefore waits for a message
// posted after that drain, behind whatever the client's loop has to do first, and never runs in
// a drain that an earlier, stale message starts at once.
std::atomic<bool> g_dispatchPosted{false};

qzsys::async::CQzFuncDispatcher& dispatcher() {
    return qzsys::async::CQzFuncDispatcher::Instance();
}

qzbiz::CFramework& framework() { return qzbiz::CFramework::Instance(); }

qzbiz::TAccountData to_account(const _QzLoginAccountData& in) {
    using qzlib::text_or_empty;
    qzbiz::TAccountData account;
    account.m_accountId = text_or_empty(in.accountId);
    account.m_mobileNo = text_or_empty(in.mobileNo);
    account.m_serviceAddress = text_or_empty(in.serviceAddress);
    account.m_internalId = text_or_empty(in.internalId);
    account.m_passwordDigest = text_or_empty(in.passwordDigest);
    if (!account.m_serviceAddress.empty()) {
        qzbiz::COrvUri uri(account.m_serviceAddress);
        account.m_domain = uri.GetDomain();
        // A bare "tel:" address names the mobile number the user signs in with.
        if (account.m_mobileNo.empty() && uri.GetType() == qzbiz::URI_TYPE_MOBILE &&
            uri.GetDomain().empty()) {
            account.m_mobileNo = uri.GetId();
        }
    }
    account.m_idType = static_cast<std::uint16_t>(in.idType);
    account.m_presence = in.presence;
    account.m_autoLogin = false;
    account.m_rememberPassword = false;
    return account;
}

}  // namespace

namespace qzlib {

std::shared_ptr<qzbiz::CSession> find_session(int agentId) {
    std::shared_ptr<qzbiz::CSession> session;
    if (!framework().TryGetSession(agentId, session) || !session || !session->IsInitialized())
        return nullptr;
    return session;
}

bool agent_exists(int agentId) {
    std::shared_ptr<qzbiz::CSession> session;
    return framework().TryGetSession(agentId, session);
}

qzbiz::CGlobalConfigManager& global_config() { return framework().GetGlobalConfigManager(); }

void log_api_exception(const wchar_t* function, ELogForm form, const std::wstring& message) {
    switch (form) {
        case ELogForm::kNamedSummary:
            qzsys::ClientLogger::BizError(L"QzAPI", std::wstring(function) + L" Exception",
                                          message);
            break;
        case ELogForm::kMessageSummary:
            qzsys::ClientLogger::BizError(L"QzAPI", message, std::wstring());
            break;
        case ELogForm::kSilent:
            break;
    }
}

qzbiz::AsyncCallback make_completion(_QzAsyncArgs args, QzAsyncCallback callback) {
    return [args, callback](const qzbiz::CAsyncResult& result) {
        if (!callback) return;
        _QzAsyncArgs back = args;
        back.result = result.IsOK() ? 0 : result.GetStatusCode();
        callback(back);
    };
}

bool copy_to_buffer(const std::wstring& text, wchar_t* buffer, std::uint32_t capacity) {
    if (!buffer || capacity == 0) return false;
    if (text.size() + 1 > capacity) {
        buffer[0] = L'\0';
        return false;
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = L'\0';
    return true;
}

}  // namespace qzlib

using qzlib::find_session;
using qzlib::guarded;

extern "C" {

void QzFuncDispatcherPostMessage(void) {
    QzPostMessageCallback post = g_postMessage.load(std::memory_order_acquire);
    if (!post || g_dispatchPosted.exchange(true, std::memory_order_acq_rel)) return;
    post(QZ_MSG_DISPATCH, 0, 0);
}

int QzInit(_QzInitEnviourment environment, _QzLogConfig log, uint8_t clientTag,
           const wchar_t* oemTag, uint32_t abilities, QzClientConfigLoadedCallback configLoaded,
           QzPostMessageCallback postMessage) {
    if (!postMessage) return QZ_BAD_ARGUMENT;
    return guarded(L"QzInit", [&]() {
        g_dispatchPosted.store(false, std::memory_order_release);
        g_postMessage.store(postMessage, std::memory_order_release);
        dispatcher().InitializeDispatcher(&QzFuncDispatcherPostMessage);

        qzsys::_QzLogConfig logConfig{};
        logConfig.log_dir = log.logDir;
        logConfig.log_filter = log.logFilter;
        logConfig.log_level_mask = log.levelMask;
        logConfig.log_folder_count = log.folderCount;
        logConfig.log_type = log.logType;
        logConfig.log_api_callback = log.callback;
        qzsys::ClientLogger::InitClientLogger(logConfig);
        // The transfer engine's own logs go to the same folder.
        if (log.logDir && *log.logDir)
            CTransferLog::GetInstance().SetLogFolder(
                qzsys::txtutil::convert_wcs_to_utf8(log.logDir));

        qzbiz::persistence::_QzInitEnviourment paths{};
        paths.client_config_path = environment.configPath;
        paths.fixed_config_path = environment.fixedConfigPath;
        paths.cache_path = environment.cachePath;
        paths.machine_code = environment.machineCode;
        qzbiz::persistence::init_persistence_env(paths);

        qzbiz::CGlobalConfigManager& global = qzlib::global_config();
        if (!qzprotocol::CWebRequestFactory::InitializeInstance()) return QZ_FAILED;
        if (!global.Initialize()) return QZ_FAILED;

        if (environment.machineCode && environment.machineCode[0] != L'\0')
            global.SetMachineCode(environment.machineCode);

        global.LoadGlobalUserConfig();
        const qzprotocol::TProxySetting& proxy = global.GetProxySetting();
        if (proxy.m_useFlag != 0)
            global.GetWebRequestFactory().SetProxy(
                std::make_shared<const qzprotocol::TProxySetting>(proxy));

        qzbiz::CGlobalConfigManager::InitCompleteCallback loaded;
        if (configLoaded) loaded = [configLoaded] { configLoaded(); };
        global.AsyncLoadNavClientConfig(qzbiz::AsyncCallback(), loaded);

        global.SetClientTag(clientTag);
        if (oemTag) global.SetOemTag(oemTag);
        global.ClientConstantAbility().SetClientConstantAbility(abilities);

        qzsys::network::CNetworkMonitor::Instance().start_network_monitor();
        return QZ_OK;
    });
}

int QzClean(void) {
    // No more posts first: threads that still queue work must not reach a client that is
    // going away.
    g_postMessage.store(nullptr, std::memory_order_release);
    // One posted before and dropped by the client on its way out must not stop the next QzInit.
    g_dispatchPosted.store(false, std::memory_order_release);
    // A password remembered just before quitting still reaches the keyring, unless the
    // keyring holds it (a dialog nobody answers): quitting waits a little, never for ever.
    platform::WaitForQueuedCredentials(std::chrono::seconds(5));
    guarded(L"QzClean", [] {
        qzlib::global_config().UnInitialize();
        qzprotocol::CWebRequestFactory::UnInitializeInstance();
        qzsys::ClientLogger::TermClientLogger();
        qzsys::network::CNetworkMonitor::Instance().stop_network_monitor();
        return QZ_OK;
    });
    return QZ_OK;
}

int QzIsClientConfigUsable(void) { return qzbiz::persistence::client_config_usable() ? 1 : 0; }

int QzChangeLoggerType(uint32_t logType, QzLogCallback callback) {
    return guarded(L"QzChangeLoggerType",
                   [&] { return qzsys::ClientLogger::ChangeLoggerType(logType, callback); });
}

int QzDisconnectnetwork(void) {
    guarded(L"QzDisconnectnetwork", [] {
        qzsys::network::CNetworkMonitor::Instance().senddisconnect_network_signal();
        return QZ_OK;
    });
    return QZ_OK;
}

int QzProcessMessage(int32_t message) {
    if (!g_postMessage.load(std::memory_order_acquire)) return QZ_OK;
    switch (message) {
        case QZ_MSG_DISPATCH:
            // Cleared first: a function queued during the drain must post again.
            g_dispatchPosted.store(false, std::memory_order_release);
            // A function that throws ends this drain; the dispatcher wakes us again for the
            // rest, so one bad function never strands the queue.
            guarded(L"QzProcessMessage", [] {
                dispatcher().ProcessQzFuncDispatcherMessage();
                return QZ_OK;
            });
            break;
        case QZ_MSG_TIMER:
            guarded(L"QzProcessMessage", [] {
                framework().ProcessTimerMessage();
                return QZ_OK;
            });
            break;
        default:
            break;
    }
    return QZ_OK;
}

int32_t QzCreateAgent(void) {
    return qzlib::guarded_value<int32_t>(L"QzCreateAgent", 0, [] {
        return framework().AddSession(std::make_shared<qzbiz::CSession>());
    });
}

int QzAgentInit(int32_t agent, _QzLoginAccountData account) {
    std::shared_ptr<qzbiz::CSession> session;
    if (!framework().TryGetSession(agent, session) || !session) return QZ_NO_AGENT;
    return guarded(
        L"QzAgentInit",
        [&] {
            session->Initialize(agent, to_account(account));
            return QZ_OK;
        },
        qzlib::ELogForm::kSilent);
}

int QzAgentInitSsiLogon(int32_t agent, _QzLoginAccountData account) {
    std::shared_ptr<qzbiz::CSession> session;
    if (!framework().TryGetSession(agent, session) || !session) return QZ_NO_AGENT;
    return guarded(
        L"QzAgentInitSsiLogon",
        [&] {
            return session->InitializeSsiLogon(agent, to_account(account)) == 0 ? QZ_OK : QZ_FAILED;
        },
        qzlib::ELogForm::kSilent);
}

int QzSsiLogon(int32_t agent) {
    auto session = qzlib::find_session(agent);
    if (!session) return QZ_NO_AGENT;
    if (!session->GetSsiManager().IsSsiLogon()) return QZ_BAD_ARGUMENT;
    return guarded(L"QzSsiLogon", [&] {
        session->GetSsiManager().AsyncSsiLogon();
        return QZ_OK;
    });
}

int QzDeleteAgent(int32_t agent) {
    return guarded(L"QzDeleteAgent",
                   [&] { return framework().DeleteSession(agent) ? QZ_OK : QZ_NO_AGENT; });
}

int QzRegisterEventHandlers(int32_t agent, _QzSignalSet signals) {
    return qzlib::call_session_manager_method(
        L"QzRegisterEventHandlers", agent, &qzbiz::CSession::GetEventController,
        [&](qzbiz::CSessionEventController& bridge) { bridge.SetSessionSignals(signals); });
}

int QzRegisterPGroupEventHandlers(int32_t agent, _QzPGroupSignalSet signals) {
    if (!find_session(agent)) return QZ_BAD_ARGUMENT;
    return qzlib::call_session_manager_method(
        L"QzRegisterPGroupEventHandlers", agent, &qzbiz::CSession::GetEventController,
        [&](qzbiz::CSessionEventController& bridge) { bridge.SetGroupSignals(signals); });
}

int QzQueryHistoryAgent(int32_t agent, int32_t* historyAgent) {
    if (!historyAgent) return QZ_BAD_ARGUMENT;
    return qzlib::call_session_manager_method_ex(
        L"QzQueryHistoryAgent", agent, &qzbiz::CSession::GetHistoryManager, historyAgent,
        [](qzbiz::CHistoryManager& history) { return history.GetHistoryAgent(); });
}

}  // extern "C"
