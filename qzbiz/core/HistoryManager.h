// The session's handle on the message history store.
//
// A manager of the session (BizManagerBase.h): main thread only. UnInitialize
// releases the history agent when one is held.
#pragma once

#include "qzbiz/core/BizManagerBase.h"

namespace qzbiz {

class CHistoryManagerImpl;

class CHistoryManager : public biz_manager_base<CHistoryManager, CHistoryManagerImpl> {
public:
    CHistoryManager(int agentId, CSession* session);
    ~CHistoryManager() override;

    void UnInitialize();
    // The history store's agent of this user; 0 while none is held.
    int GetHistoryAgent() const;
};

}  // namespace qzbiz
