// The contact list, presence subscription and contact operations of a session.
// Today a seam: only the wiring described below exists, and what it hears is ignored.
//
// A manager of the session (BizManagerBase.h): main thread only. Initialize
// queues its two repeating session timers and connects it to the signed-in
// connection manager's package signal.
#pragma once

#include <chrono>

#include "qzbiz/core/BizManagerBase.h"

namespace qzbiz {

class CContactManagerImpl;

class CContactManager : public biz_manager_base<CContactManager, CContactManagerImpl> {
public:
    // How often the contacts' SMS spans count down.
    static constexpr std::chrono::seconds kSmsSpanInterval{10};
    // How often the contact details are saved.
    static constexpr std::chrono::minutes kSaveContactsInfoInterval{5};

    CContactManager(int agentId, CSession* session);
    ~CContactManager() override;

    void Initialize();
};

}  // namespace qzbiz
