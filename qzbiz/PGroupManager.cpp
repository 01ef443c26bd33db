/*
 * Ties the group manager to its session: Initialize routes the login-status and package signals to
 * the implementation's handlers, and Clear cancels its timers. The public class only forwards to
 * the implementation, which holds the timer ids and connections.
 */
#include "qzbiz/PGroupManager.h"

#include <boost/signals2/connection.hpp>
#include <cstdint>

#include "qzbiz/BizTimerAdapter.h"
#include "qzbiz/LoginManager.h"
#include "qzbiz/SapManager.h"
#include "qzbiz/Session.h"

namespace qzbiz {

class CPGroupManagerImpl : public biz_manager_impl_base<CPGroupManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;

    // Calling this again replaces the connections, because assigning to a scoped_connection drops
    // the old one first.
    void Initialize() {
        m_statusSlot = m_session->GetLoginManager().GetStatusSignal().connect(
            [this](int status) { OnLoginStatusChanged(status); });
        m_packageSlot = m_session->GetSapManager().GetPackageSignal().connect(
            [this](const qzprotocol::pelq::TDownlinkPelqPackage& package) { OnPackage(package); });
    }

    // Cancels timers only; both signals stay connected.
    void Clear() {
        CBizTimerAdapter& timers = m_session->GetTimerAdapter();
        for (std::uint32_t& id : m_timerIds) {
            // Zero marks a slot without a timer, so a second Clear removes nothing.
            if (id != 0) timers.RemoveTimerFunc(id);
            id = 0;
        }
    }

    void OnLoginStatusChanged(int) {}
    void OnPackage(const qzprotocol::pelq::TDownlinkPelqPackage&) {}

    // Subscription renewal, member refresh and topic refresh.
    std::uint32_t m_timerIds[3] = {0, 0, 0};
    // The slots capture a bare this; these members disconnect them when the implementation is
    // destroyed.
    boost::signals2::scoped_connection m_statusSlot;
    boost::signals2::scoped_connection m_packageSlot;
};

CPGroupManager::CPGroupManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CPGroupManager::~CPGroupManager() = default;

void CPGroupManager::Initialize() { GetImpl()->Initialize(); }

void CPGroupManager::Clear() { GetImpl()->Clear(); }

}  // namespace qzbiz
