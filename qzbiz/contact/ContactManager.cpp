#include "qzbiz/contact/ContactManager.h"

#include <boost/signals2/connection.hpp>
#include <string>

#include "qzbiz/core/BizTimerAdapter.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/core/Session.h"

namespace qzbiz {

class CContactManagerImpl : public biz_manager_impl_base<CContactManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;

    void Initialize() {
        m_pending.clear();
        CBizTimerAdapter& timers = m_session->GetTimerAdapter();
        timers.QueueTimerFunc([this] { CountDownSmsSpans(); }, CContactManager::kSmsSpanInterval,
                              true);
        timers.QueueTimerFunc([this] { SaveContactsInfo(); },
                              CContactManager::kSaveContactsInfoInterval, true);
        m_packageSlot = m_session->GetSapManager().GetPackageSignal().connect(
            [this](const qzprotocol::pelq::TDownlinkPelqPackage& package) { OnPackage(package); });
    }

    // The contact list fills these in.
    void CountDownSmsSpans() {}
    void SaveContactsInfo() {}
    void OnPackage(const qzprotocol::pelq::TDownlinkPelqPackage&) {}

    std::wstring m_pending;
    boost::signals2::scoped_connection m_packageSlot;
};

CContactManager::CContactManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CContactManager::~CContactManager() = default;

void CContactManager::Initialize() { GetImpl()->Initialize(); }

}  // namespace qzbiz
