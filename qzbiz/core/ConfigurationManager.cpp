/*
 * Keeps one session's navigation and user configuration and moves it between the navigation
 * service, the per-user cache and the live object. The facade methods forward to the
 * implementation, which leaves stored user settings to a separate store. A download ends in
 * LoadNavConfigCallback, which parses the reply into the live configuration and keeps a copy in
 * m_pendingReply; SaveNavConfig later marks that copy with its navigation address and writes it.
 * LoadNavConfig reads the cache back on a later sign-in and accepts it only if the mark still
 * matches the configured address. Initialize replaces the configuration object, so it comes before
 * the loads.
 */
#include "qzbiz/core/ConfigurationManager.h"

#include "qzbiz/core/BizXml.h"
#include "qzbiz/core/ConfigurationManagerImpl.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/FuncDispatcherWrapper.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/core/WebRequestFactoryWrapper.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"

namespace qzbiz {

using qzsys::ClientLogger;
using qzsys::xml::CXmlDocument;
using qzsys::xml::CXmlElement;
using qzsys::xml::CXmlException;
using qzsys::xml::CXmlNode;
namespace txtutil = qzsys::txtutil;

const std::wstring CConfigurationManagerImpl::DEFAULT_MOBILE_NO = L"13910000000";

namespace {

// The attribute that marks a saved reply with the address it came from.
constexpr wchar_t kNavigatorUrlAttribute[] = L"Navigator-Url";

// Chooses the name and value pair that identifies the account in the navigation request. An
// account of the Talvex number type with id 12345 gives "sid" and 12345; a mobile account gives
// "mobile-no" and its own number. Any other id type still yields a usable pair, built from the
// default number.
TNavRequestUser RequestUser(const TAccountData& account) {
    switch (account.m_idType) {
        case ACCOUNT_ID_TALVEX_NO:
            return {L"sid", account.m_accountId};
        case ACCOUNT_ID_MOBILE_NO:
            return {L"mobile-no", account.m_mobileNo};
        default:
            return {L"mobile-no", CConfigurationManagerImpl::DEFAULT_MOBILE_NO};
    }
}

}  // namespace

// ---- facade ---------------------------------------------------------------------

CConfigurationManager::CConfigurationManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CConfigurationManager::~CConfigurationManager() = default;

bool CConfigurationManager::Initialize() { return GetImpl()->Initialize(); }

CConfiguration& CConfigurationManager::GetConfiguration() { return GetImpl()->GetConfiguration(); }

void CConfigurationManager::AsyncLoadNavConfig(AsyncCallback callback) {
    GetImpl()->AsyncLoadNavConfig(std::move(callback));
}

void CConfigurationManager::LoadNavConfigFromXml(const CXmlNode& node) {
    GetImpl()->LoadNavConfigFromXml(node);
}

void CConfigurationManager::SaveNavConfig() { GetImpl()->SaveNavConfig(); }

bool CConfigurationManager::HasNavConfig() const { return GetImpl()->HasNavConfig(); }

void CConfigurationManager::LoadConfigsNode(const CXmlElement& element) {
    GetImpl()->LoadConfigsNode(element);
}

// The navigation cache is applied first, then the user settings. The result is the user store's
// alone: a navigation cache that does not parse is logged and does not make this call fail.
bool CConfigurationManager::LoadCurrentUserConfig() {
    GetImpl()->LoadNavConfig();
    return GetImpl()->GetUserConfigurationStore().LoadUserConfig();
}

void CConfigurationManager::LoadUserConfigFromReg(const CXmlElement* results) {
    GetImpl()->GetUserConfigurationStore().LoadUserConfigFromReg(results);
}

void CConfigurationManager::SaveUserConfig() {
    GetImpl()->GetUserConfigurationStore().SaveUserConfig();
}

void CConfigurationManager::AsyncUpdateUserConfig(const CUserConfiguration& record,
                                                  AsyncCallback completion, bool force) {
    GetImpl()->GetUserConfigurationStore().AsyncUpdateUserConfig(record, std::move(completion),
                                                                 force);
}

// ---- implementation --------------------------------------------------------------

CConfigurationManagerImpl::CConfigurationManagerImpl(int agentId, CSession* session,
                                                     CConfigurationManager* facade)
    : biz_manager_impl_base(agentId, session, facade),
      m_userStore(
          session, [this]() -> CConfiguration& { return *m_configuration; },
          [this](const CXmlElement& configs) { LoadConfigsNode(configs); }) {}

const CLocalConfiguration& CConfigurationManagerImpl::LocalConfiguration() const {
    return CFramework::Instance().GetGlobalConfigManager().GetLocalConfiguration();
}

std::wstring CConfigurationManagerImpl::LoginInternalId() const {
    return m_session->GetLoginManager().GetLoginAccount().m_internalId;
}

bool CConfigurationManagerImpl::Initialize() {
    // The old object is destroyed here, so a reference taken from GetConfiguration before this
    // call must not be used afterwards. The user store is unaffected, because it asks for the
    // object through a lambda each time instead of keeping a reference.
    m_configuration = std::make_unique<CConfiguration>();
    LoadDefautNavConfig();
    return m_userStore.LoadUserConfig();
}

bool CConfigurationManagerImpl::LoadDefautNavConfig() {
    ClientLogger::BizInfo(L"Config", L"加载默认的导航配置", L"");
    const std::wstring text =
        persistence::load_persistence_data(persistence::persistence_configuration);
    return !text.empty();
}

void CConfigurationManagerImpl::AsyncLoadNavConfig(AsyncCallback callback) {
    AsyncLoadNavConfigImpl(LocalConfiguration().GetNavigatorUrl(), std::move(callback));
}

// Runs one attempt against one address. The address travels with the completion, because
// LoadNavConfigCallback compares it with the configured one to decide whether another attempt is
// due. Callback and address are captured by copy, since the completion runs after this call has
// returned.
void CConfigurationManagerImpl::AsyncLoadNavConfigImpl(const std::wstring& address,
                                                       AsyncCallback callback) {
    ClientLogger::BizInfo(L"Config", L"异步获取导航配置", L"");
    const std::wstring body =
        BuildNavRequestBody(RequestUser(m_session->GetLoginManager().GetLoginAccount()));
    // The session's queue drops this completion once the session is
    // uninitialised, so it never outlives the manager it calls.
    auto request = m_session->GetWebRequestFactory().CreateWebRequest(
        [this, callback, address](const qzprotocol::THttpResponseResult& result) {
            LoadNavConfigCallback(result, callback, address);
        },
        qzprotocol::WEB_RESPONSE_XML);
    // The three conditions are tested in order and stop at the first failure, so nothing is sent
    // without a body. Once Request accepts, its completion is responsible for the callback, and
    // the early return keeps the queued failure below from reporting a second time.
    if (request != nullptr && request->SetPostMessageBody(body, L"text/xml") &&
        request->Request(address, qzsys::comm::REQUEST_METHOD_POST)) {
        return;
    }
    // Reported like a transfer that brought no response, and as late as one.
    m_session->GetFuncDispatcher().QueueFunction([this, callback, address] {
        // Passing a made-up failure through the ordinary completion means that a request which
        // could not even be started also gets the attempt at the candidate address.
        qzprotocol::THttpResponseResult failed;
        failed.m_result = qzprotocol::kWebResultFailed;
        failed.m_statusCode = qzprotocol::kWebStatusNoResponse;
        LoadNavConfigCallback(failed, callback, address);
    });
}

void CConfigurationManagerImpl::LoadNavConfigCallback(const qzprotocol::THttpResponseResult& result,
                                                      const AsyncCallback& callback,
                                                      const std::wstring& address) {
    CAsyncResult outcome;
    if (result.m_result == qzprotocol::kWebResultSuccess) {
        // A successful response without a parsed document leaves the configuration as it was. The
        // check of the proxies below then judges the values already held.
        if (result.m_xml) LoadNavConfigFromXml(*result.m_xml);
        outcome.SetOk();
        const CServersConfiguration& servers =
            m_configuration->GetNavConfiguration().GetServersConfiguration();
        // Both proxies must be named. If either is empty after the reply is applied, the outcome
        // carries the local status code 2 instead of an HTTP one.
        if (servers.GetPelqSslProxy().empty() || servers.GetPelqProxy().empty()) {
            outcome.SetStatusCode(kNavConfigOperation, ASYNC_KIND_LOCAL, 2);
        }
    } else {
        const CLocalConfiguration& local = LocalConfiguration();
        // Only a failure at the configured navigation address leads on to the candidate. A failure
        // at a different address falls through to the error report.
        if (address == local.GetNavigatorUrl() && !local.GetNavigatorUriCandidateIP().empty()) {
            ClientLogger::BizInfo(L"Config", L"获取导航信息失败，开始重试！", L"");
            AsyncLoadNavConfigImpl(local.GetNavigatorUriCandidateIP(), callback);
            // The callback has been handed to the new attempt, so it must not be called here as
            // well.
            return;
        }
        ClientLogger::BizError(L"Config", L"异步获取导航信息失败",
                               static_cast<unsigned>(result.m_statusCode));
        outcome.SetStatusCode(kNavConfigOperation, ASYNC_KIND_HTTP, result.m_statusCode);
    }
    if (callback) callback(outcome);
}

void CConfigurationManagerImpl::LoadNavConfigFromXml(const CXmlNode& node) {
    const CXmlElement* config = bizxml::first_child_element(&node, L"config");
    if (config == nullptr) return;
    // The mark is written only when a reply is saved, so its absence tells a fresh download from a
    // cached copy. Without this test, loading a marked cache would fill m_pendingReply, and
    // SaveNavConfig would write the old copy back instead of refreshing it.
    if (config->Attribute(kNavigatorUrlAttribute) == nullptr) {
        // A fresh reply, to be saved at the end of the sign-in.
        m_pendingReply.reset(static_cast<CXmlElement*>(config->Clone()));
    }
    m_configuration->GetNavConfiguration().LoadFromXml(*config);
}

// Having no cache, no config element or a cache from another address all count as success, with
// the live configuration untouched. Parsing is finished before anything is applied, so malformed
// text cannot leave it half changed.
bool CConfigurationManagerImpl::LoadNavConfig() {
    ClientLogger::BizInfo(L"Config", L"开始加载用户导航配置", L"");
    const std::wstring internalId = LoginInternalId();
    const std::wstring text = persistence::load_persistence_user_data(
        persistence::persistence_user_configuration, internalId);
    if (text.empty()) return true;
    CXmlDocument document;
    try {
        document.LoadXml(text);
    } catch (const CXmlException& e) {
        ClientLogger::BizError(L"Config", e.ToErrorMessage(), ClientLogger::Excerpt(text));
        return false;
    }
    const CXmlElement* config = bizxml::first_child_element(&document, L"config");
    if (config == nullptr) return true;
    const wchar_t* cachedFrom = config->Attribute(kNavigatorUrlAttribute);
    // A missing mark is compared as an empty address, so an unmarked cache is deleted whenever a
    // navigation address is configured.
    if ((cachedFrom != nullptr ? cachedFrom : L"") != LocalConfiguration().GetNavigatorUrl()) {
        persistence::del_persistence_user_data(persistence::persistence_user_configuration,
                                               internalId);
        return true;
    }
    LoadNavConfigFromXml(document);
    return true;
}

void CConfigurationManagerImpl::SaveNavConfig() {
    if (m_pendingReply != nullptr) {
        ClientLogger::BizInfo(L"Config", L"保存导航配置", L"");
        // Moving the pointer out empties the member, so each reply is saved at most once and a
        // second call downloads again. The reply is also given up when SaveNavConfigImpl refuses
        // for want of a user.
        const auto reply = std::move(m_pendingReply);
        SaveNavConfigImpl(*reply);
        return;
    }
    // The download's completion fills m_pendingReply before it calls this lambda. The overload
    // taking a result never starts a download itself, so a failed refresh ends there.
    AsyncLoadNavConfig([this](const CAsyncResult& result) { SaveNavConfig(result); });
}

void CConfigurationManagerImpl::SaveNavConfig(const CAsyncResult& result) {
    ClientLogger::BizInfo(L"Config", L"保存导航配置", L"");
    if (!result.IsOK() || m_pendingReply == nullptr) return;
    const auto reply = std::move(m_pendingReply);
    SaveNavConfigImpl(*reply);
}

// Takes a mutable node because the mark is set on it directly. The node is the config element
// itself; once written and parsed again it becomes the document's child, which is where
// LoadNavConfig looks for it.
bool CConfigurationManagerImpl::SaveNavConfigImpl(CXmlNode& node) {
    const auto& user = m_session->GetUserManager().GetCurrentUser();
    if (user == nullptr || user->GetInternalId().empty()) {
        ClientLogger::BizInfo(L"Config", L"保存导航配置失败", L"UserId为空！");
        return false;
    }
    CXmlElement* config = node.ToElement();
    if (config != nullptr && config->Value() == L"config") {
        config->SetAttribute(kNavigatorUrlAttribute, LocalConfiguration().GetNavigatorUrl());
    }
    // Saved at every sign-in, while the windows wait: written on the store's writer thread.
    m_session->SavePersistenceUserDataInBackground(persistence::persistence_user_configuration,
                                                   [text = node.ToString()] { return text; });
    return true;
}

bool CConfigurationManagerImpl::HasNavConfig() const {
    const CServersConfiguration& servers =
        m_configuration->GetNavConfiguration().GetServersConfiguration();
    return !servers.GetPelqProxy().empty() && !servers.GetHttpTunnel().empty();
}

// Applies each named entry separately: settings that the list does not mention keep their values,
// and unknown names are skipped. If a name occurs twice, the later entry is applied over the
// earlier one.
void CConfigurationManagerImpl::LoadConfigsNode(const CXmlElement& element) {
    CUserConfiguration& user = m_configuration->GetUserConfiguration();
    for (const CXmlNode* node = element.FirstChild(L"config"); node != nullptr;
         node = node->NextSibling(L"config")) {
        const CXmlElement* config = node->ToElement();
        const wchar_t* name = config != nullptr ? config->Attribute(L"name") : nullptr;
        if (name == nullptr) continue;
        const std::wstring key = name;
        std::wstring text;
        // Without value text the string stays empty, and each setting below deals with that in its
        // own way.
        const bool hasText = bizxml::get_wstring_from_xmlnode(config, text);
        if (key == L"weather-city") {
            int32_t city = 0;
            if (!bizxml::get_int32_from_xmlnode(config, city)) continue;
            // -1 stands for the default city. A text of -1 switches the default on and leaves the
            // stored city id alone, while 101 switches it off and stores 101. An entry without
            // text changes neither.
            if (city == -1) {
                user.SetWeatherUseDefault(true);
            } else {
                user.SetWeatherUseDefault(false);
                user.SetCityID(city);
            }
        } else if (key == L"weather-region") {
            // An entry without text counts as an empty region and so clears the one held.
            if (text != user.GetWeatherRegion()) user.SetWeatherRegion(text);
        } else if (key == L"multi-client") {
            int32_t multiClient = 0;
            if (bizxml::get_int32_from_xmlnode(config, multiClient)) {
                user.SetMultiClientConfig(multiClient);
            }
        } else if (key == L"private-presence") {
            std::vector<std::wstring> presences;
            txtutil::wcs_split(text, L";", presences);
            // The received list replaces the held one as a whole, so presences missing from it are
            // dropped.
            user.GetPrivatePresences().assign(presences.begin(), presences.end());
        } else if (key == L"directsms-rec") {
            int value = -1;
            // Missing or unreadable text stores -1, unlike multi-client, where missing text keeps
            // the held value. The assignment is repeated so that the result does not depend on
            // what a failed parse left in the variable.
            if (!hasText || !txtutil::try_parse_wcs_to_int(text, value)) value = -1;
            user.SetDirectSmsRecConfig(value);
        }
    }
}

}  // namespace qzbiz
