// SMS to contacts and groups.
// Today a seam: only the wiring described below exists, and what it hears is ignored.
//
// A manager of the session (BizManagerBase.h): main thread only; built and
// destroyed by the session, which gives it no initialisation step.
#pragma once

#include "qzbiz/core/BizManagerBase.h"

namespace qzbiz {

class CSmsManagerImpl;

class CSmsManager : public biz_manager_base<CSmsManager, CSmsManagerImpl> {
public:
    CSmsManager(int agentId, CSession* session);
    ~CSmsManager() override;
};

}  // namespace qzbiz
