#include "qzbiz/login/SsiManager.h"

namespace qzbiz {

class CSsiManagerImpl : public biz_manager_impl_base<CSsiManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;
};

CSsiManager::CSsiManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CSsiManager::~CSsiManager() = default;

}  // namespace qzbiz
