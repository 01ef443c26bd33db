// The sign-in state machine of one session: navigation, single sign-in,
// connection and registration, and the login-status reports.
//
// A manager of the session (BizManagerBase.h): main thread only. Initialize
// connects it to the signed-in connection manager; after UnInitialize it
// ignores every further sign-in event.
#pragma once

#include <boost/signals2/signal.hpp>

#include "qzbiz/core/BizManagerBase.h"
#include "qzbiz/login/AccountData.h"

namespace qzbiz {

class CLoginManagerImpl;

class CLoginManager : public biz_manager_base<CLoginManager, CLoginManagerImpl> {
public:
    // The login status that the session's managers follow.
    using StatusSignal = boost::signals2::signal<void(int status)>;

    CLoginManager(int agentId, CSession* session);
    ~CLoginManager() override;

    void SetLoginAccount(const TAccountData& account);
    const TAccountData& GetLoginAccount() const;
    void Initialize();
    void UnInitialize();
    bool IsStopped() const;

    StatusSignal& GetStatusSignal() { return m_statusSignal; }

private:
    StatusSignal m_statusSignal;
};

}  // namespace qzbiz
