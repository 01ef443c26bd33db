// The business side of the file-transfer engine: offers, progress and records
// of the transfers of this session's conversations.
// Today a seam: only the wiring described below exists, and what it hears is ignored.
//
// A manager of the session (BizManagerBase.h), held through a shared pointer:
// main thread only. Initialize connects it to the login manager's status
// signal; Clear has nothing to do.
#pragma once

#include "qzbiz/core/BizManagerBase.h"

namespace qzbiz {

class CFileTransferManagerImpl;

class CFileTransferManager
    : public biz_manager_base<CFileTransferManager, CFileTransferManagerImpl> {
public:
    CFileTransferManager(int agentId, CSession* session);
    ~CFileTransferManager() override;

    void Initialize();
    void Clear();
};

}  // namespace qzbiz
