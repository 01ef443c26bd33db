// PLACEHOLDER until the configuration manager lands.
#include "qzbiz/ConfigurationManager.h"

namespace qzbiz {

// Adds nothing to its base but the inherited constructors.
class CConfigurationManagerImpl : public biz_manager_impl_base<CConfigurationManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;
};

CConfigurationManager::CConfigurationManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session) {}

// Defined here, where CConfigurationManagerImpl is complete; the header only declares it.
CConfigurationManager::~CConfigurationManager() = default;

// Has nothing to set up, so it cannot fail.
bool CConfigurationManager::Initialize() { return true; }

}  // namespace qzbiz
