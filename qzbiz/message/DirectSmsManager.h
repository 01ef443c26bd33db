// SMS to any mobile number.
// Today a seam: only the wiring described below exists, and what it hears is ignored.
//
// A manager of the session (BizManagerBase.h): main thread only; built and
// destroyed by the session, which gives it no initialisation step.
#pragma once

#include "qzbiz/core/BizManagerBase.h"

namespace qzbiz {

class CDirectSmsManagerImpl;

class CDirectSmsManager : public biz_manager_base<CDirectSmsManager, CDirectSmsManagerImpl> {
public:
    CDirectSmsManager(int agentId, CSession* session);
    ~CDirectSmsManager() override;
};

}  // namespace qzbiz
