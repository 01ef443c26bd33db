// Share-content transfers: invitations, channel negotiation and block transfer.
// Today a seam: only the wiring described below exists, and what it hears is ignored.
//
// A manager of the session (BizManagerBase.h): main thread only. Initialize
// connects it to the conversation manager; Clear disconnects it again and
// empties its table of transfers.
#pragma once

#include "qzbiz/core/BizManagerBase.h"

namespace qzbiz {

class CFileShareManagerImpl;

class CFileShareManager : public biz_manager_base<CFileShareManager, CFileShareManagerImpl> {
public:
    CFileShareManager(int agentId, CSession* session);
    ~CFileShareManager() override;

    void Initialize();
    void Clear();
    bool IsConnectedToConversations() const;
};

}  // namespace qzbiz
