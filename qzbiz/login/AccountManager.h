// The stored accounts of this session: reading, remembering and forgetting them.
// Today a seam: only the wiring described below exists, and what it hears is ignored.
//
// A manager of the session (BizManagerBase.h): main thread only; built and
// destroyed by the session, which gives it no initialisation step.
#pragma once

#include "qzbiz/core/BizManagerBase.h"

namespace qzbiz {

class CAccountManagerImpl;

class CAccountManager : public biz_manager_base<CAccountManager, CAccountManagerImpl> {
public:
    CAccountManager(int agentId, CSession* session);
    ~CAccountManager() override;
};

}  // namespace qzbiz
