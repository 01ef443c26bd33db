#include "qzbiz/message/DirectSmsManager.h"

namespace qzbiz {

class CDirectSmsManagerImpl : public biz_manager_impl_base<CDirectSmsManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;
};

CDirectSmsManager::CDirectSmsManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CDirectSmsManager::~CDirectSmsManager() = default;

}  // namespace qzbiz
