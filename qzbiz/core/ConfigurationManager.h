// A session's configuration manager: the holder of the navigation and user
// configuration, the navigation download with its per-user cache, and the
// user-configuration operations.
//
// Contract:
// - Main thread only. The session builds the manager, calls `Initialize`
//   when it starts (again for each new start: a fresh holder each time), and
//   every other manager reads the configuration through `GetConfiguration`.
// - Downloads go through the session's web request queue, which drops the
//   completions of a session that has been uninitialised; a callback given
//   to a download is called exactly once otherwise, on the main thread.
// - The per-user navigation cache holds the last saved reply as received,
//   marked with the navigation address it came from ("Navigator-Url"); a
//   cache written for another address is deleted when it is next read.
// - Nothing here throws: XML errors of stored or received documents are
//   logged and the configuration keeps what it held.
#pragma once

#include "qzbiz/core/AsyncResult.h"
#include "qzbiz/core/BizManagerBase.h"
#include "qzbiz/core/Configuration.h"

namespace qzsys::xml {
class CXmlElement;
class CXmlNode;
}  // namespace qzsys::xml

namespace qzbiz {

class CConfigurationManagerImpl;

class CConfigurationManager
    : public biz_manager_base<CConfigurationManager, CConfigurationManagerImpl> {
public:
    CConfigurationManager(int agentId, CSession* session);
    ~CConfigurationManager() override;

    // A fresh holder with the built-in defaults, then the stored user settings.
    bool Initialize();
    CConfiguration& GetConfiguration();

    // Downloads the navigation configuration from the local configuration's
    // navigation address, once more from its candidate address when that
    // fails and a candidate is set. The callback may be empty.
    void AsyncLoadNavConfig(AsyncCallback callback);
    // Parses the `config` child of the node into the live configuration.
    void LoadNavConfigFromXml(const qzsys::xml::CXmlNode& node);
    // At the end of a sign-in: saves the reply of this sign-in's download,
    // or (the sign-in used the cache) downloads again and saves that.
    void SaveNavConfig();
    // Whether the servers section names both the Pelq proxy and the tunnel,
    // so that a sign-in may skip the download.
    bool HasNavConfig() const;
    // The service's per-user settings of a "configs" list.
    void LoadConfigsNode(const qzsys::xml::CXmlElement& element);

    // The per-user navigation cache of the signing-in account; then the
    // stored user settings.
    bool LoadCurrentUserConfig();
    // The configuration part of the second registration's "results" element.
    void LoadUserConfigFromReg(const qzsys::xml::CXmlElement* results);
    // Writes the held user settings to the per-user settings file.
    void SaveUserConfig();
    // Stores a changed record: uploads it, or only saves it when nothing the
    // service keeps has changed and `force` is false.
    void AsyncUpdateUserConfig(const CUserConfiguration& record, AsyncCallback completion,
                               bool force);
};

}  // namespace qzbiz
