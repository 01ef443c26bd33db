#include "qzbiz/message/ConversationManager.h"

#include <boost/signals2/connection.hpp>
#include <cstdint>
#include <vector>

#include "qzbiz/core/BizTimerAdapter.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/core/Session.h"

namespace qzbiz {

class CConversationManagerImpl : public biz_manager_impl_base<CConversationManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;

    void Initialize() {
        m_statusSlot = m_session->GetLoginManager().GetStatusSignal().connect(
            [this](int status) { OnLoginStatusChanged(status); });
        m_packageSlot = m_session->GetSapManager().GetPackageSignal().connect(
            [this](const qzprotocol::pelq::TDownlinkPelqPackage& package) { OnPackage(package); });
    }

    void Clear() {
        CBizTimerAdapter& timers = m_session->GetTimerAdapter();
        for (std::uint32_t id : m_timerIds) timers.RemoveTimerFunc(id);
        m_timerIds.clear();
    }

    void OnLoginStatusChanged(int) {}
    void OnPackage(const qzprotocol::pelq::TDownlinkPelqPackage&) {}

    std::vector<std::uint32_t> m_timerIds;
    boost::signals2::scoped_connection m_statusSlot;
    boost::signals2::scoped_connection m_packageSlot;
};

CConversationManager::CConversationManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CConversationManager::~CConversationManager() = default;

void CConversationManager::Initialize() { GetImpl()->Initialize(); }

void CConversationManager::Clear() { GetImpl()->Clear(); }

}  // namespace qzbiz
