/*
 * Keeps the local configuration, a proxy setting stored as XML with its password in the platform's
 * credential store, and a client configuration fetched from the network. The local configuration
 * has to be loaded before the download, which takes its address from it, and the download has to
 * succeed before IsCorvaneMobileNo can answer. Loading and saving the proxy setting are tied by
 * m_needsRewrite, which asks for a fresh file once a clear password has moved to the store.
 */
#include "qzbiz/core/GlobalConfigManager.h"

#include "platform/CredentialStore.h"
#include "platform/SystemProxy.h"
#include "qzbiz/core/BizXml.h"
#include "qzbiz/core/Persistence.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/HashCrypto.h"
#include "qzsys/HttpRequest.h"
#include "qzsys/NetworkMonitor.h"
#include "qzsys/QzFuncDispatcher.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlTextWriter.h"

namespace qzbiz {

using qzsys::ClientLogger;
using qzsys::xml::CXmlDocument;
using qzsys::xml::CXmlException;
using qzsys::xml::CXmlNode;
namespace txtutil = qzsys::txtutil;

namespace {

// Proxy use flags.
constexpr int kProxySystem = 1;

}  // namespace

bool CGlobalConfigManager::Initialize() {
    return m_webRequestFactory.Initialize(qzprotocol::kDefaultWebUserAgent, false);
}

void CGlobalConfigManager::UnInitialize() { m_webRequestFactory.UnInitialize(); }

void CGlobalConfigManager::LoadLocalConfig(const std::wstring& baseText,
                                           const std::wstring& fixedText) {
    // The bundle path comes out of the texts just loaded, so Load goes first. A later load that
    // names no bundle does not undo one set earlier.
    m_localConfiguration.Load(baseText, fixedText);
    // An installation that runs its own service names that service's authority here; without
    // the setting the system's authorities stay in force.
    const std::wstring& ca = m_localConfiguration.GetCaBundleFile();
    if (!ca.empty()) qzsys::http::CHttpRequest::SetCaBundle(txtutil::convert_wcs_to_utf8(ca));
}

void CGlobalConfigManager::LoadGlobalUserConfig() {
    LoadGlobalUserConfigFromXml(
        persistence::load_persistence_data(persistence::persistence_setting));
    if (m_needsRewrite) SaveGlobalUserConfig();
}

// The file is written even when the credential store refuses the password, so the other proxy
// fields are not held back; false means that at least one of the two was not kept.
bool CGlobalConfigManager::SaveGlobalUserConfig() {
    std::wstring text;
    const bool passwordKept = SaveGlobalUserConfigToXml(text);
    const bool written = persistence::save_persistence_data(persistence::persistence_setting, text);
    return passwordKept && written;
}

// Text that does not parse, or has another root element, changes nothing. Otherwise the loop
// writes the elements over the current setting one by one, so a field whose element is absent
// keeps the value it had.
void CGlobalConfigManager::LoadGlobalUserConfigFromXml(const std::wstring& text) {
    CXmlDocument document;
    try {
        document.LoadXml(text);
    } catch (const CXmlException& e) {
        ClientLogger::BizError(L"GlobalUserConfig.Load", e.ToErrorMessage());
        return;
    }
    const CXmlElement* root = document.RootElement();
    if (root == nullptr || root->Value() != L"UserConfiguration") return;

    CGlobalUserConfig& config = m_globalUserConfig;
    qzprotocol::TProxySetting& proxy = config.m_proxy;
    std::wstring version;
    root->GetAttribute(L"version", version);
    config.SetVersion(version);
    std::wstring filePassword;
    for (const CXmlNode* node = root->FirstChild(); node != nullptr; node = node->NextSibling()) {
        const CXmlElement* element = node->ToElement();
        if (element == nullptr) continue;
        const std::wstring_view name = element->Value();
        if (name == L"ServerUri") {
            if (bizxml::get_wstring_from_xmlnode(element, proxy.m_host) && !proxy.m_host.empty()) {
                // A stored host selects the system proxy for the moment; a UserProxy element
                // further down overrides this, and since the save writes UserProxy after
                // ServerUri, the saved flag wins.
                proxy.m_useFlag = kProxySystem;
            }
        } else if (name == L"ServerPort") {
            bizxml::get_int32_from_xmlnode(element, proxy.m_port);
        } else if (name == L"UserName") {
            bizxml::get_wstring_from_xmlnode(element, proxy.m_user);
        } else if (name == L"Password") {
            // Held apart from m_password, because the system's settings below may overwrite that
            // field and because a non-empty value here decides whether a password must be moved to
            // the store.
            bizxml::get_wstring_from_xmlnode(element, filePassword);
        } else if (name == L"Type") {
            bizxml::get_int32_from_xmlnode(element, proxy.m_proxyType);
        } else if (name == L"UserProxy") {
            bizxml::get_int32_from_xmlnode(element, proxy.m_useFlag);
        }
    }
    if (proxy.m_useFlag == kProxySystem) {
        // The system's settings replace the stored host and port (empty when the
        // system names no proxy).
        const qzprotocol::TProxySetting system = SystemProxySetting();
        proxy.m_host = system.m_host;
        proxy.m_port = system.m_port;
        if (!system.m_user.empty()) {
            proxy.m_user = system.m_user;
            proxy.m_password = system.m_password;
        }
    }

    m_needsRewrite = false;
    if (!filePassword.empty()) {
        // An older file kept the password in clear: it is still used, and
        // moved into the store so that the file no longer needs it.
        proxy.m_password = filePassword;
        ClientLogger::RegisterSecret(filePassword);
        // True only once the store has accepted the password. If it refuses, the load does not
        // rewrite the file, and the next start can read the password there again.
        m_needsRewrite = platform::StoreCredential(kProxyPasswordEntry, kProxyPasswordAccount,
                                                   txtutil::convert_wcs_to_utf8(filePassword)) ==
                         platform::CREDENTIAL_OK;
        return;
    }
    std::string stored;
    if (platform::LookupCredential(kProxyPasswordEntry, kProxyPasswordAccount, stored) ==
        platform::CREDENTIAL_OK) {
        proxy.m_password = txtutil::convert_utf8_to_wcs_lenient(stored);
        if (!proxy.m_password.empty()) ClientLogger::RegisterSecret(proxy.m_password);
    }
}

qzprotocol::TProxySetting CGlobalConfigManager::SystemProxySetting() {
    qzprotocol::TProxySetting setting;
    const platform::TSystemProxy system = platform::QuerySystemProxy("http");
    if (!system.enabled) return setting;
    setting.m_host = txtutil::convert_utf8_to_wcs_lenient(system.host);
    setting.m_port = system.port;
    setting.m_user = txtutil::convert_utf8_to_wcs_lenient(system.user);
    setting.m_password = txtutil::convert_utf8_to_wcs_lenient(system.password);
    if (!setting.m_password.empty()) ClientLogger::RegisterSecret(setting.m_password);
    return setting;
}

bool CGlobalConfigManager::SaveGlobalUserConfigToXml(std::wstring& text) {
    const qzprotocol::TProxySetting& proxy = m_globalUserConfig.m_proxy;
    text.clear();
    qzsys::xml::CXmlTextWriter writer(&text);
    writer.WriteStartElement(L"UserConfiguration");
    writer.WriteAttributeString(L"version", m_globalUserConfig.GetVersion());
    writer.WriteElementString(L"ServerUri", proxy.m_host);
    writer.WriteElementString(L"ServerPort", txtutil::val_to_wcs(proxy.m_port));
    writer.WriteElementString(L"UserName", proxy.m_user);
    // Left empty so that the password does not reach the file; on the next load the empty value
    // sends LoadGlobalUserConfigFromXml to the credential store.
    writer.WriteElementString(L"Password", L"");
    writer.WriteElementString(L"Type", txtutil::val_to_wcs(proxy.m_proxyType));
    writer.WriteElementString(L"UserProxy", txtutil::val_to_wcs(proxy.m_useFlag));
    writer.WriteEndElement();
    m_needsRewrite = false;

    if (proxy.m_password.empty()) {
        // Without the removal the next load would bring an old password back. Only
        // CREDENTIAL_UNAVAILABLE counts as a failure; any other result lets the save succeed.
        const auto removed = platform::RemoveCredential(kProxyPasswordEntry, kProxyPasswordAccount);
        return removed != platform::CREDENTIAL_UNAVAILABLE;
    }
    ClientLogger::RegisterSecret(proxy.m_password);
    if (platform::StoreCredential(kProxyPasswordEntry, kProxyPasswordAccount,
                                  txtutil::convert_wcs_to_utf8(proxy.m_password)) !=
        platform::CREDENTIAL_OK) {
        ClientLogger::BizError(L"GlobalUserConfig.Save",
                               L"no credential store answers: the proxy password is not kept");
        return false;
    }
    return true;
}

// A request that cannot be created, filled or sent reports the same failed status as a bad
// response; initComplete is called on success alone. The response lambda holds a bare this, so the
// manager must still exist when the response comes in.
void CGlobalConfigManager::AsyncLoadNavClientConfig(AsyncCallback resultCallback,
                                                    InitCompleteCallback initComplete) {
    auto request = m_webRequestFactory.CreateWebRequest(
        [this, resultCallback, initComplete](const qzprotocol::THttpResponseResult& result) {
            OnNavClientConfig(result, resultCallback, initComplete);
        },
        qzprotocol::WEB_RESPONSE_XML);
    const bool started =
        request != nullptr &&
        request->SetPostMessageBody(BuildNavClientConfigRequestBody(), L"text/xml") &&
        request->Request(m_localConfiguration.GetNavigatorUrl(), qzsys::comm::REQUEST_METHOD_POST);
    if (!started) {
        // Reported like a failed download, and as late as one would be.
        qzsys::async::CQzFuncDispatcher::Instance().QueueQzFunction([resultCallback] {
            CAsyncResult failed;
            failed.SetStatusCode(kNavConfigOperation, ASYNC_KIND_PELQ, 1);
            if (resultCallback) resultCallback(failed);
        });
    }
}

void CGlobalConfigManager::OnNavClientConfig(const qzprotocol::THttpResponseResult& result,
                                             const AsyncCallback& resultCallback,
                                             const InitCompleteCallback& initComplete) {
    const CXmlElement* root = result.m_xml ? result.m_xml->RootElement() : nullptr;
    const CXmlElement* clientConfig = result.m_result == qzprotocol::kWebResultSuccess &&
                                              root != nullptr && root->Value() == L"config"
                                          ? bizxml::first_child_element(root, L"client-config")
                                          : nullptr;
    CAsyncResult outcome;
    // A failed refresh leaves m_clientConfig and m_clientConfigLoaded as they were, so a
    // configuration from an earlier download stays in use.
    if (clientConfig == nullptr) {
        outcome.SetStatusCode(kNavConfigOperation, ASYNC_KIND_PELQ, 1);
        if (resultCallback) resultCallback(outcome);
        return;
    }
    LoadNavClientConfigFromXml(*clientConfig);
    // Set before initComplete runs, so that the callback can already ask IsCorvaneMobileNo; the
    // result callback comes last, when both are done.
    m_clientConfigLoaded = true;
    if (initComplete) initComplete();
    outcome.SetOk();
    if (resultCallback) resultCallback(outcome);
}

void CGlobalConfigManager::LoadNavClientConfigFromXml(const CXmlElement& clientConfig) {
    m_clientConfig.LoadFromXml(clientConfig, CClientConfig::GLOBAL_PARSER);
}

// The return value tells whether an answer exists, isCorvane what it is. Before the first
// successful download isCorvane is not even written, so callers must check the result first. A
// number that is not 11 characters long, or a range text that is empty or does not parse, gives
// true with isCorvane false.
bool CGlobalConfigManager::IsCorvaneMobileNo(const std::wstring& number, bool& isCorvane) const {
    if (!m_clientConfigLoaded) return false;
    isCorvane = false;
    const std::wstring& ranges = m_clientConfig.GetMobileNoDist();
    if (number.size() != 11 || ranges.empty()) return true;
    CXmlDocument document;
    try {
        document.LoadXml(ranges);
    } catch (const CXmlException& e) {
        ClientLogger::BizError(L"MobileNoDist.Load", e.ToErrorMessage());
        return true;
    }
    // The list is the c element directly below the document's first node, whose own name is not
    // checked; each d in it gives one range by its s and e attributes.
    const CXmlNode* first = document.FirstChild();
    const CXmlElement* list =
        first != nullptr ? bizxml::first_child_element(first->ToElement(), L"c") : nullptr;
    if (list == nullptr) return true;
    for (const CXmlNode* node = list->FirstChild(L"d"); node != nullptr;
         node = node->NextSibling(L"d")) {
        const CXmlElement* range = node->ToElement();
        // Both bounds are inclusive and need all 11 digits. With s 13400000000 and e 13599999999,
        // 13500000000 is inside. With a short e of 136, 13600000000 would be outside, because a
        // longer text sorts after its own prefix.
        const wchar_t* start = range != nullptr ? range->Attribute(L"s") : nullptr;
        const wchar_t* end = range != nullptr ? range->Attribute(L"e") : nullptr;
        // Bounds of one length compare as numbers when compared as text.
        if (start != nullptr && end != nullptr && number.compare(start) >= 0 &&
            number.compare(end) <= 0) {
            isCorvane = true;
        }
    }
    return true;
}

// Keeps the MD5 of the UTF-8 text in upper-case hex, not the code itself. Trailing line ends go
// first, so ABC with and without a final line break gives the same value.
void CGlobalConfigManager::SetMachineCode(const std::wstring& machineCode) {
    std::wstring code = machineCode;
    txtutil::wcs_trim_right(code, L"\r\n");
    const std::string digest = qzsys::crypto::simple_md5_buf(txtutil::convert_wcs_to_utf8(code));
    m_machineCode = txtutil::convert_to_hex_wcs(digest, txtutil::hex_case_upper);
}

namespace {

struct TClientTag {
    const wchar_t* type;
    const wchar_t* version;
    // The local setting that holds the kind's domain list.
    const std::wstring& (CLocalConfiguration::*domains)() const;
};

const TClientTag* FindClientTag(uint8_t tag) {
    static const TClientTag tags[] = {
        {L"PC", L"4.0.0000", &CLocalConfiguration::GetPCDomains},
        {L"PCGame", L"1.0.0000", &CLocalConfiguration::GetPCGameDomains},
        {L"PCMusic", L"1.0.0000", &CLocalConfiguration::GetPCMusicDomains},
        {L"PCSmart", L"1.0.0000", &CLocalConfiguration::GetPCSmartDomains},
        {L"PCMac", L"1.0.0000", &CLocalConfiguration::GetPCMacDomains},
    };
    // Tags count from 1: 1 gives tags[0], PC, and 5 gives tags[4], PCMac; 0 and anything above 5
    // give null. The limit is written out, so a new row needs it raised too. The table is static,
    // so the returned pointer stays valid.
    return tag >= 1 && tag <= 5 ? &tags[tag - 1] : nullptr;
}

}  // namespace

std::wstring CGlobalConfigManager::GetClientTagType() const {
    const TClientTag* tag = FindClientTag(m_clientTag);
    return tag != nullptr ? tag->type : L"";
}

std::wstring CGlobalConfigManager::GetClientTagVersion() const {
    const TClientTag* tag = FindClientTag(m_clientTag);
    return tag != nullptr ? tag->version : L"";
}

std::wstring CGlobalConfigManager::GetClientDomains() const {
    const TClientTag* tag = FindClientTag(m_clientTag);
    // Copies the list out of the current local configuration, so a later LoadLocalConfig shows in
    // the next call but not in a text already returned.
    return tag != nullptr ? (m_localConfiguration.*(tag->domains))() : L"";
}

}  // namespace qzbiz
