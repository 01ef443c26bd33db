/*
 * Defines the controller, which passes itself to the manager base, and its implementation class,
 * which adds only the inherited constructors.
 */
#include "qzbiz/core/SessionEventController.h"

namespace qzbiz {

class CSessionEventControllerImpl : public biz_manager_impl_base<CSessionEventController> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;
};

CSessionEventController::CSessionEventController(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CSessionEventController::~CSessionEventController() = default;

}  // namespace qzbiz
