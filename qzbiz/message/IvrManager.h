// Voice-chat invitations.
// Today a seam: only the wiring described below exists, and what it hears is ignored.
//
// A manager of the session (BizManagerBase.h): main thread only. Initialize
// connects it to the signed-in connection manager's signals.
#pragma once

#include "qzbiz/core/BizManagerBase.h"

namespace qzbiz {

class CIvrManagerImpl;

class CIvrManager : public biz_manager_base<CIvrManager, CIvrManagerImpl> {
public:
    CIvrManager(int agentId, CSession* session);
    ~CIvrManager() override;

    void Initialize();
    // Removes its session timer.
    void Clear();
};

}  // namespace qzbiz
