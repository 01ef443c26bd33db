#include "qzbiz/core/HistoryManager.h"

namespace qzbiz {

class CHistoryManagerImpl : public biz_manager_impl_base<CHistoryManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;

    // Opened by the sign-in flow's completion in the history store.
    int m_historyAgent = 0;
};

CHistoryManager::CHistoryManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CHistoryManager::~CHistoryManager() = default;

void CHistoryManager::UnInitialize() { GetImpl()->m_historyAgent = 0; }

int CHistoryManager::GetHistoryAgent() const { return GetImpl()->m_historyAgent; }

}  // namespace qzbiz
