// PLACEHOLDER until the configuration manager lands: only what the session
// calls.
#pragma once

#include "qzbiz/BizManagerBase.h"

namespace qzbiz {

class CConfigurationManagerImpl;

class CConfigurationManager
    : public biz_manager_base<CConfigurationManager, CConfigurationManagerImpl> {
public:
    CConfigurationManager(int agentId, CSession* session);
    ~CConfigurationManager() override;

    bool Initialize();
};

}  // namespace qzbiz
