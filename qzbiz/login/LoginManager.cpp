#include "qzbiz/login/LoginManager.h"

#include <boost/signals2/connection.hpp>

#include "qzbiz/core/Session.h"
#include "qzbiz/login/SapManager.h"

namespace qzbiz {

class CLoginManagerImpl : public biz_manager_impl_base<CLoginManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;

    void Initialize() {
        m_pending.clear();
        CSapManager& sap = m_session->GetSapManager();
        m_packageSlot = sap.GetPackageSignal().connect(
            [this](const qzprotocol::pelq::TDownlinkPelqPackage& package) { OnPackage(package); });
        m_disconnectedSlot = sap.GetDisconnectedSignal().connect(
            [this](qzprotocol::pelq::EPelqConnectionError error) { OnDisconnected(error); });
    }

    // The sign-in flow reads the server's requests and the connection's loss here.
    void OnPackage(const qzprotocol::pelq::TDownlinkPelqPackage&) {
        if (m_stopped) return;
    }
    void OnDisconnected(qzprotocol::pelq::EPelqConnectionError) {
        if (m_stopped) return;
    }

    TAccountData m_account;
    std::wstring m_pending;
    bool m_stopped = false;
    boost::signals2::scoped_connection m_packageSlot;
    boost::signals2::scoped_connection m_disconnectedSlot;
};

CLoginManager::CLoginManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CLoginManager::~CLoginManager() = default;

void CLoginManager::SetLoginAccount(const TAccountData& account) { GetImpl()->m_account = account; }

const TAccountData& CLoginManager::GetLoginAccount() const { return GetImpl()->m_account; }

void CLoginManager::Initialize() { GetImpl()->Initialize(); }

void CLoginManager::UnInitialize() { GetImpl()->m_stopped = true; }

bool CLoginManager::IsStopped() const { return GetImpl()->m_stopped; }

}  // namespace qzbiz
