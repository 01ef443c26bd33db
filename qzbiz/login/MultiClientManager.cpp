#include "qzbiz/login/MultiClientManager.h"

#include <boost/signals2/connection.hpp>
#include <cstdint>

#include "qzbiz/core/Session.h"
#include "qzbiz/login/SapManager.h"

namespace qzbiz {

class CMultiClientManagerImpl : public biz_manager_impl_base<CMultiClientManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;

    void Initialize() {
        CSapManager& sap = m_session->GetSapManager();
        m_packageSlot = sap.GetPackageSignal().connect(
            [this](const qzprotocol::pelq::TDownlinkPelqPackage& package) { OnPackage(package); });
        m_disconnectedSlot = sap.GetDisconnectedSignal().connect(
            [this](qzprotocol::pelq::EPelqConnectionError error) { OnDisconnected(error); });
    }
    void OnPackage(const qzprotocol::pelq::TDownlinkPelqPackage&) {}
    void OnDisconnected(qzprotocol::pelq::EPelqConnectionError) {}

    boost::signals2::scoped_connection m_packageSlot;
    boost::signals2::scoped_connection m_disconnectedSlot;
};

CMultiClientManager::CMultiClientManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CMultiClientManager::~CMultiClientManager() = default;

void CMultiClientManager::Initialize() { GetImpl()->Initialize(); }

}  // namespace qzbiz
