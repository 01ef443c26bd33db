// The user's personal groups: members, topics, categories and their messages.
// Today a seam: only the wiring described below exists, and what it hears is ignored.
//
// A manager of the session (BizManagerBase.h): main thread only. Initialize
// connects it to the login manager and the signed-in connection manager and
// reads the client's personal-group ability; Clear
// empties its groups, resets its state and removes its session timers.
#pragma once

#include "qzbiz/core/BizManagerBase.h"

namespace qzbiz {

class CPGroupManagerImpl;

class CPGroupManager : public biz_manager_base<CPGroupManager, CPGroupManagerImpl> {
public:
    CPGroupManager(int agentId, CSession* session);
    ~CPGroupManager() override;

    void Initialize();
    void Clear();
    // The client's personal-group ability, read when the manager initialises.
    bool IsGroupsEnabled() const;
};

}  // namespace qzbiz
