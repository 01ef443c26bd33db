#include "qzbiz/login/UserManager.h"

#include <boost/signals2/connection.hpp>
#include <utility>

#include "qzbiz/core/Session.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/login/User.h"

namespace qzbiz {

class CUserManagerImpl : public biz_manager_impl_base<CUserManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;

    void Initialize() {
        m_packageSlot = m_session->GetSapManager().GetPackageSignal().connect(
            [this](const qzprotocol::pelq::TDownlinkPelqPackage& package) { OnPackage(package); });
    }
    void OnPackage(const qzprotocol::pelq::TDownlinkPelqPackage&) {}

    std::shared_ptr<CUser> m_user;
    boost::signals2::scoped_connection m_packageSlot;
};

CUserManager::CUserManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CUserManager::~CUserManager() = default;

void CUserManager::Initialize() { GetImpl()->Initialize(); }

const std::shared_ptr<CUser>& CUserManager::GetCurrentUser() const { return GetImpl()->m_user; }

void CUserManager::SetCurrentUser(std::shared_ptr<CUser> user) {
    GetImpl()->m_user = std::move(user);
}

}  // namespace qzbiz
