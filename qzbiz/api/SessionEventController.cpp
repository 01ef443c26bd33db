#include "qzbiz/api/SessionEventController.h"

namespace qzbiz {

class CSessionEventControllerImpl : public biz_manager_impl_base<CSessionEventController> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;

    _QzSignalSet m_session{};
    _QzPGroupSignalSet m_group{};
};

CSessionEventController::CSessionEventController(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CSessionEventController::~CSessionEventController() = default;

void CSessionEventController::SetSessionSignals(_QzSignalSet signals) {
    GetImpl()->m_session = signals;
}

void CSessionEventController::SetGroupSignals(_QzPGroupSignalSet signals) {
    GetImpl()->m_group = signals;
}

}  // namespace qzbiz
