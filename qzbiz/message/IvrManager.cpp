#include "qzbiz/message/IvrManager.h"

#include <boost/signals2/connection.hpp>
#include <cstdint>

#include "qzbiz/core/BizTimerAdapter.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/core/Session.h"

namespace qzbiz {

class CIvrManagerImpl : public biz_manager_impl_base<CIvrManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;

    void Initialize() {
        CSapManager& sap = m_session->GetSapManager();
        m_packageSlot = sap.GetPackageSignal().connect(
            [this](const qzprotocol::pelq::TDownlinkPelqPackage& package) { OnPackage(package); });
    }
    void OnPackage(const qzprotocol::pelq::TDownlinkPelqPackage&) {}
    void Clear() {
        if (m_timerId != 0) m_session->GetTimerAdapter().RemoveTimerFunc(m_timerId);
        m_timerId = 0;
    }

    boost::signals2::scoped_connection m_packageSlot;
    std::uint32_t m_timerId = 0;
};

CIvrManager::CIvrManager(int agentId, CSession* session) : biz_manager_base(agentId, session, this) {}

CIvrManager::~CIvrManager() = default;

void CIvrManager::Initialize() { GetImpl()->Initialize(); }

void CIvrManager::Clear() { GetImpl()->Clear(); }

}  // namespace qzbiz
