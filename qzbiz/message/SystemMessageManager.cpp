#include "qzbiz/message/SystemMessageManager.h"

namespace qzbiz {

class CSystemMessageManagerImpl : public biz_manager_impl_base<CSystemMessageManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;
};

CSystemMessageManager::CSystemMessageManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CSystemMessageManager::~CSystemMessageManager() = default;

}  // namespace qzbiz
