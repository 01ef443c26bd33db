// The user-configuration half of a session's configuration manager: loads the
// settings from the per-user settings file, from the registration answer and
// from the service's copy, saves them, and uploads them to the service.
//
// Contract:
// - Main thread only, like the configuration manager that owns it. The upload's
//   answer comes back there through the signed-in connection manager.
// - Every AsyncUpdateUserConfig ends with exactly one call of its completion
//   (when one is given), with operation 1102 and kind 2 on failure: detail 2
//   timed out, 1 not sent, failed or unreadable, else the answer's status.
// - XML errors in stored or received settings are logged, never thrown; what
//   was read before the error stays applied.
// - The held record changes only from the service's answer (or, when nothing
//   needs the service, at once), never while an upload is in flight.
// - An answer that arrives after the store is gone is dropped.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "qzbiz/core/AsyncResult.h"

namespace qzsys::xml {
class CXmlElement;
}
namespace qzprotocol::pelq {
struct TUplinkPelqPackage;
}

namespace qzbiz {

class CConfiguration;
class CSession;
class CUserConfiguration;

// Operation number of the user-configuration upload in status codes.
inline constexpr int kUserConfigOperation = 1102;

class CUserConfigurationStore {
public:
    // The configuration manager's current holder (it replaces the holder when
    // it initialises) and its reader of the service's configs lists.
    using ConfigurationAccess = std::function<CConfiguration&()>;
    using ConfigsReader = std::function<void(const qzsys::xml::CXmlElement&)>;

    CUserConfigurationStore(CSession* session, ConfigurationAccess configuration,
                            ConfigsReader loadConfigsNode);
    CUserConfigurationStore(const CUserConfigurationStore&) = delete;
    CUserConfigurationStore& operator=(const CUserConfigurationStore&) = delete;

    // The per-user settings file (with the machine-wide settings laid over it).
    bool LoadUserConfig();
    // The configuration part of the second registration's "results" element.
    void LoadUserConfigFromReg(const qzsys::xml::CXmlElement* results);
    // The service's copy: a "custom-config" element (null: nothing to do).
    bool LoadUserConfig(const qzsys::xml::CXmlElement* customConfig);
    void SaveUserConfig();
    void AsyncUpdateUserConfig(const CUserConfiguration& record, AsyncCallback completion,
                               bool force);
    void UpdateUserConfigCallback(const qzprotocol::pelq::TUplinkPelqPackage& outcome,
                                  const AsyncCallback& completion);

private:
    bool HasCurrentUserId() const;
    const std::wstring& LoginInternalId() const;
    CUserConfiguration& Held();

    CSession* m_session;
    ConfigurationAccess m_configuration;
    ConfigsReader m_loadConfigsNode;
    // Answers of uploads hold this weakly.
    std::shared_ptr<CUserConfigurationStore*> m_alive;
};

}  // namespace qzbiz
