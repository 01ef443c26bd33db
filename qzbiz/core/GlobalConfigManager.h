// The configuration of the installation, as opposed to a signed-in account:
// the local configuration files, the client's fixed abilities, the
// machine-wide proxy, the client-config section fetched at start-up, the
// global web request queue, and the client tag, OEM tag and machine code the
// sign-in requests carry.
//
// Contract:
// - The framework owns exactly one, for the whole process. Every operation
//   runs on the main thread; completions of the start-up download arrive
//   there through the global web request queue and are dropped once the
//   queue is gone.
// - The proxy password is a secret: it lives in the platform's credential
//   store, never in "Setting.dat" and never in a log. Where no store
//   answers, it is not kept, and saving says so.
// - `AsyncLoadNavClientConfig` calls exactly one of its outcomes: on success
//   the init-complete callback and then the result callback with success;
//   on any failure only the result callback, with 1101 / Pelq kind / 1.
// - Nothing here throws.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "qzbiz/core/AsyncResult.h"
#include "qzbiz/core/BizVersion.h"
#include "qzbiz/core/ClientConstantAbility.h"
#include "qzbiz/core/LocalConfiguration.h"
#include "qzbiz/core/NavConfiguration.h"
#include "qzbiz/login/TestConnectManager.h"
#include "qzprotocol/ProxySetting.h"
#include "qzprotocol/WebRequestFactory.h"

namespace qzbiz {

// The machine-wide user settings: the proxy. Use flag 0 no proxy, 1 the
// system's settings (none on this platform), 2 the stored host and port.
class CGlobalUserConfig : public CBizVersion {
public:
    qzprotocol::TProxySetting m_proxy;
};

// Operation number of the configuration downloads in CAsyncResult codes.
inline constexpr int kNavConfigOperation = 1101;

class CGlobalConfigManager {
public:
    using InitCompleteCallback = std::function<void()>;

    // Under this entry (and account) the credential store keeps the proxy password.
    static constexpr char kProxyPasswordEntry[] = "proxy-password";
    static constexpr char kProxyPasswordAccount[] = "machine";

    // What the system names as its HTTP proxy (platform/SystemProxy.h), use flag 0; an
    // empty host when it names none.
    static qzprotocol::TProxySetting SystemProxySetting();

    CGlobalConfigManager() = default;
    CGlobalConfigManager(const CGlobalConfigManager&) = delete;
    CGlobalConfigManager& operator=(const CGlobalConfigManager&) = delete;

    // Starts (stops) the global web request queue; the queue's result.
    bool Initialize();
    void UnInitialize();

    // The two local configuration file texts, once at start-up.
    void LoadLocalConfig(const std::wstring& baseText, const std::wstring& fixedText);

    const CLocalConfiguration& GetLocalConfiguration() const { return m_localConfiguration; }
    CLocalConfiguration& GetLocalConfiguration() { return m_localConfiguration; }
    CClientConstantAbility& ClientConstantAbility() { return m_clientConstantAbility; }
    const CClientConstantAbility& ClientConstantAbility() const { return m_clientConstantAbility; }
    // The client interface writes the record, then calls SaveGlobalUserConfig.
    qzprotocol::TProxySetting& GetProxySetting() { return m_globalUserConfig.m_proxy; }
    const qzprotocol::TProxySetting& GetProxySetting() const { return m_globalUserConfig.m_proxy; }
    void SetProxySetting(const qzprotocol::TProxySetting& proxy) {
        m_globalUserConfig.m_proxy = proxy;
    }
    const CGlobalUserConfig& GetGlobalUserConfig() const { return m_globalUserConfig; }
    qzprotocol::CWebRequestFactory& GetWebRequestFactory() { return m_webRequestFactory; }
    CTestConnectManager& GetTestConnectManager() { return m_testConnectManager; }

    // Reads "Setting.dat" (global data file 1) as below, and writes it again
    // when that moved a clear password into the credential store.
    void LoadGlobalUserConfig();
    // Writes "Setting.dat"; false when the file could not be written or a
    // password could not be kept.
    bool SaveGlobalUserConfig();

    // "Setting.dat" as a document. Reading: without a `UserConfiguration`
    // root nothing changes; a host without a use flag means use flag 1, which
    // drops the stored host and port. The password comes from the credential
    // store; a password still found in an old file is taken, moved to the
    // store and then no longer written (see `NeedsRewrite`).
    void LoadGlobalUserConfigFromXml(const std::wstring& text);
    // Writing: the document with an empty `Password`; the password goes to
    // the credential store (an empty one is removed from it). False when a
    // password could not be kept because no store answers.
    bool SaveGlobalUserConfigToXml(std::wstring& text);
    // True after a load that moved a clear password into the store: the
    // file should be written again so that it no longer holds it.
    bool NeedsRewrite() const { return m_needsRewrite; }

    // The client-only navigation download, before anybody signs in.
    void AsyncLoadNavClientConfig(AsyncCallback resultCallback, InitCompleteCallback initComplete);
    void LoadNavClientConfigFromXml(const CXmlElement& clientConfig);
    bool HasClientConfigBeenLoaded() const { return m_clientConfigLoaded; }

    // Whether the number lies in the operator's number ranges ("mobile-no-dist").
    // False, `isCorvane` untouched, before the client config has arrived;
    // otherwise true with the answer in `isCorvane`.
    bool IsCorvaneMobileNo(const std::wstring& number, bool& isCorvane) const;

    const std::wstring& GetGetPwdUrl() const { return m_clientConfig.GetGetPwdUrl(); }
    const std::wstring& GetUpdatePwdUrl() const { return m_clientConfig.GetUpdatePwdUrl(); }
    const std::wstring& GetQueryPwdQuestionUrl() const {
        return m_clientConfig.GetQueryPwdQuestionUrl();
    }
    const std::wstring& GetSetPwdQuestionUrl() const {
        return m_clientConfig.GetSetPwdQuestionUrl();
    }
    const std::wstring& GetLiteUserRegisterUrl() const {
        return m_clientConfig.GetLiteUserRegisterUrl();
    }
    const std::wstring& GetBindMobileUrl() const { return m_clientConfig.GetBindMobileUrl(); }
    const std::wstring& GetPCMacVersion() const { return m_clientConfig.GetPCMacVersion(); }
    const std::wstring& GetPCMacDownloadUrl() const { return m_clientConfig.GetPCDownloadUrl(); }
    const CClientConfig& GetClientConfig() const { return m_clientConfig; }

    // The MD5 of the text (trailing CR and LF removed) as 32 upper-case hex digits.
    void SetMachineCode(const std::wstring& machineCode);
    const std::wstring& GetMachineCode() const { return m_machineCode; }

    void SetClientTag(uint8_t tag) { m_clientTag = tag; }
    uint8_t GetClientTag() const { return m_clientTag; }
    void SetOemTag(const std::wstring& tag) { m_oemTag = tag; }
    const std::wstring& GetOemTag() const { return m_oemTag; }
    // By client tag 1 to 5; empty for any other tag. The domain list is the
    // tag's local setting (`PCDomains`, `PCMacDomains` and so on).
    std::wstring GetClientTagType() const;
    std::wstring GetClientTagVersion() const;
    std::wstring GetClientDomains() const;

private:
    void OnNavClientConfig(const qzprotocol::THttpResponseResult& result,
                           const AsyncCallback& resultCallback,
                           const InitCompleteCallback& initComplete);

    CClientConstantAbility m_clientConstantAbility;
    CLocalConfiguration m_localConfiguration;
    CGlobalUserConfig m_globalUserConfig;
    CClientConfig m_clientConfig;
    bool m_clientConfigLoaded = false;
    CTestConnectManager m_testConnectManager;
    qzprotocol::CWebRequestFactory m_webRequestFactory;
    std::wstring m_machineCode;
    uint8_t m_clientTag = 1;
    std::wstring m_oemTag;
    bool m_needsRewrite = false;
};

}  // namespace qzbiz
