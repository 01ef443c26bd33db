// Single sign-in over HTTPS, driven by the sign-in flow.
// Today a seam: only the wiring described below exists, and what it hears is ignored.
//
// A manager of the session (BizManagerBase.h): main thread only; built and
// destroyed by the session, which gives it no initialisation step.
#pragma once

#include "qzbiz/core/BizManagerBase.h"

namespace qzbiz {

class CSsiManagerImpl;

class CSsiManager : public biz_manager_base<CSsiManager, CSsiManagerImpl> {
public:
    CSsiManager(int agentId, CSession* session);
    ~CSsiManager() override;
};

}  // namespace qzbiz
