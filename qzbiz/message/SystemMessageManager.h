// System messages of the service.
// Today a seam: only the wiring described below exists, and what it hears is ignored.
//
// A manager of the session (BizManagerBase.h): main thread only; built and
// destroyed by the session, which gives it no initialisation step.
#pragma once

#include "qzbiz/core/BizManagerBase.h"

namespace qzbiz {

class CSystemMessageManagerImpl;

class CSystemMessageManager
    : public biz_manager_base<CSystemMessageManager, CSystemMessageManagerImpl> {
public:
    CSystemMessageManager(int agentId, CSession* session);
    ~CSystemMessageManager() override;
};

}  // namespace qzbiz
