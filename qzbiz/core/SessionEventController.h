// The bridge from this session's manager events to the client interface's callback tables.
// Today a seam: only the wiring described below exists, and what it hears is ignored.
//
// A manager of the session (BizManagerBase.h): main thread only; built and
// destroyed by the session, which gives it no initialisation step.
#pragma once

#include "qzbiz/core/BizManagerBase.h"

namespace qzbiz {

class CSessionEventControllerImpl;

class CSessionEventController
    : public biz_manager_base<CSessionEventController, CSessionEventControllerImpl> {
public:
    CSessionEventController(int agentId, CSession* session);
    ~CSessionEventController() override;
};

}  // namespace qzbiz
