#include "qzbiz/message/SmsManager.h"

namespace qzbiz {

class CSmsManagerImpl : public biz_manager_impl_base<CSmsManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;
};

CSmsManager::CSmsManager(int agentId, CSession* session) : biz_manager_base(agentId, session, this) {}

CSmsManager::~CSmsManager() = default;

}  // namespace qzbiz
