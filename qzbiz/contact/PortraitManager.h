// Portraits of persons and groups: download, cache and upload.
// Today a seam: only the wiring described below exists, and what it hears is ignored.
//
// A manager of the session (BizManagerBase.h): main thread only; built and
// destroyed by the session, which gives it no initialisation step.
#pragma once

#include "qzbiz/core/BizManagerBase.h"

namespace qzbiz {

class CPortraitManagerImpl;

class CPortraitManager : public biz_manager_base<CPortraitManager, CPortraitManagerImpl> {
public:
    CPortraitManager(int agentId, CSession* session);
    ~CPortraitManager() override;
};

}  // namespace qzbiz
