// The other clients signed in with the same account.
// Today a seam: only the wiring described below exists, and what it hears is ignored.
//
// A manager of the session (BizManagerBase.h): main thread only. Initialize
// connects it to the signed-in connection manager's signals.
#pragma once

#include "qzbiz/core/BizManagerBase.h"

namespace qzbiz {

class CMultiClientManagerImpl;

class CMultiClientManager : public biz_manager_base<CMultiClientManager, CMultiClientManagerImpl> {
public:
    CMultiClientManager(int agentId, CSession* session);
    ~CMultiClientManager() override;

    void Initialize();
};

}  // namespace qzbiz
