#include "qzbiz/contact/PortraitManager.h"

namespace qzbiz {

class CPortraitManagerImpl : public biz_manager_impl_base<CPortraitManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;
};

CPortraitManager::CPortraitManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CPortraitManager::~CPortraitManager() = default;

}  // namespace qzbiz
