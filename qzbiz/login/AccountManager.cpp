#include "qzbiz/login/AccountManager.h"

namespace qzbiz {

class CAccountManagerImpl : public biz_manager_impl_base<CAccountManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;
};

CAccountManager::CAccountManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CAccountManager::~CAccountManager() = default;

}  // namespace qzbiz
