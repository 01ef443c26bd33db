// The implementation behind CConfigurationManager (see its contract).
#pragma once

#include <memory>
#include <string>

#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/UserConfigurationStore.h"
#include "qzprotocol/WebRequestFactory.h"

namespace qzbiz {

class CLocalConfiguration;

class CConfigurationManagerImpl : public biz_manager_impl_base<CConfigurationManager> {
public:
    // Asked for when the account's id type names neither number.
    static const std::wstring DEFAULT_MOBILE_NO;

    CConfigurationManagerImpl(int agentId, CSession* session, CConfigurationManager* facade);

    bool Initialize();
    CConfiguration& GetConfiguration() { return *m_configuration; }
    const CConfiguration& GetConfiguration() const { return *m_configuration; }

    // ---- navigation ----
    void AsyncLoadNavConfig(AsyncCallback callback);
    void AsyncLoadNavConfigImpl(const std::wstring& address, AsyncCallback callback);
    void LoadNavConfigCallback(const qzprotocol::THttpResponseResult& result,
                               const AsyncCallback& callback, const std::wstring& address);
    void LoadNavConfigFromXml(const qzsys::xml::CXmlNode& node);
    // The per-user cache; false only for a cache that is not XML.
    bool LoadNavConfig();
    // The machine-wide navigation file, which is never written: false.
    bool LoadDefautNavConfig();
    void SaveNavConfig();
    // The completion of the refresh that SaveNavConfig starts without a reply.
    void SaveNavConfig(const CAsyncResult& result);
    bool SaveNavConfigImpl(qzsys::xml::CXmlNode& node);
    bool HasNavConfig() const;
    void LoadConfigsNode(const qzsys::xml::CXmlElement& element);

    // ---- user configuration ----
    CUserConfigurationStore& GetUserConfigurationStore() { return m_userStore; }

private:
    const CLocalConfiguration& LocalConfiguration() const;
    std::wstring LoginInternalId() const;

    std::unique_ptr<CConfiguration> m_configuration = std::make_unique<CConfiguration>();
    // A copy of the last downloaded `config` element not saved yet.
    std::shared_ptr<qzsys::xml::CXmlElement> m_pendingReply;
    CUserConfigurationStore m_userStore;
};

}  // namespace qzbiz
