// The own user: profile, presence, permissions and capabilities.
// Today a seam: only the wiring described below exists, and what it hears is ignored.
//
// A manager of the session (BizManagerBase.h): main thread only. Initialize
// connects it to the signed-in connection manager's package signal.
#pragma once

#include <memory>

#include "qzbiz/core/BizManagerBase.h"

namespace qzbiz {

class CUser;
class CUserManagerImpl;

class CUserManager : public biz_manager_base<CUserManager, CUserManagerImpl> {
public:
    CUserManager(int agentId, CSession* session);
    ~CUserManager() override;

    void Initialize();
    // Empty until the sign-in data has arrived.
    const std::shared_ptr<CUser>& GetCurrentUser() const;
    // The sign-in flow, when the user's data arrives.
    void SetCurrentUser(std::shared_ptr<CUser> user);
};

}  // namespace qzbiz
