// The capabilities of the own client and of the service, driven by the sign-in flow.
// Today a seam: only the wiring described below exists, and what it hears is ignored.
//
// A manager of the session (BizManagerBase.h): main thread only; built and
// destroyed by the session, which gives it no initialisation step.
#pragma once

#include "qzbiz/core/BizManagerBase.h"

namespace qzbiz {

class CCapabilityManagerImpl;

class CCapabilityManager : public biz_manager_base<CCapabilityManager, CCapabilityManagerImpl> {
public:
    CCapabilityManager(int agentId, CSession* session);
    ~CCapabilityManager() override;
};

}  // namespace qzbiz
