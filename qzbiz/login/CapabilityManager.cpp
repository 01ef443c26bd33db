#include "qzbiz/login/CapabilityManager.h"

namespace qzbiz {

class CCapabilityManagerImpl : public biz_manager_impl_base<CCapabilityManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;
};

CCapabilityManager::CCapabilityManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CCapabilityManager::~CCapabilityManager() = default;

}  // namespace qzbiz
