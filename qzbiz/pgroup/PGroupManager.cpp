#include "qzbiz/pgroup/PGroupManager.h"

#include <boost/signals2/connection.hpp>
#include <cstdint>

#include "qzbiz/core/BizTimerAdapter.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/core/Session.h"

namespace qzbiz {

class CPGroupManagerImpl : public biz_manager_impl_base<CPGroupManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;

    void Initialize() {
        m_statusSlot = m_session->GetLoginManager().GetStatusSignal().connect(
            [this](int status) { OnLoginStatusChanged(status); });
        m_packageSlot = m_session->GetSapManager().GetPackageSignal().connect(
            [this](const qzprotocol::pelq::TDownlinkPelqPackage& package) { OnPackage(package); });
        m_groupsEnabled =
            CFramework::Instance().GetGlobalConfigManager().ClientConstantAbility().TalvexGroups();
    }

    void Clear() {
        CBizTimerAdapter& timers = m_session->GetTimerAdapter();
        for (std::uint32_t& id : m_timerIds) {
            if (id != 0) timers.RemoveTimerFunc(id);
            id = 0;
        }
    }

    void OnLoginStatusChanged(int) {}
    void OnPackage(const qzprotocol::pelq::TDownlinkPelqPackage&) {}

    // Whether this client offers personal groups at all.
    bool m_groupsEnabled = false;
    // Subscription renewal, member refresh and topic refresh.
    std::uint32_t m_timerIds[3] = {0, 0, 0};
    boost::signals2::scoped_connection m_statusSlot;
    boost::signals2::scoped_connection m_packageSlot;
};

CPGroupManager::CPGroupManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CPGroupManager::~CPGroupManager() = default;

void CPGroupManager::Initialize() { GetImpl()->Initialize(); }

void CPGroupManager::Clear() { GetImpl()->Clear(); }

bool CPGroupManager::IsGroupsEnabled() const { return GetImpl()->m_groupsEnabled; }

}  // namespace qzbiz
