#include "qzbiz/login/SapManager.h"

#include <utility>

#include "qzprotocol/PelqStack.h"

namespace qzbiz {

namespace pelq = qzprotocol::pelq;

class CSapManagerImpl : public biz_manager_impl_base<CSapManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;

    void SetUserAgent(std::shared_ptr<pelq::CPelqUserAgent> agent) {
        m_downlinkSlot.disconnect();
        m_disconnectedSlot.disconnect();
        m_agent = std::move(agent);
        if (!m_agent) return;
        CSapManager* facade = m_facade;
        m_downlinkSlot =
            m_agent->Downlink().connect([facade](const pelq::TDownlinkPelqPackage& package) {
                facade->GetPackageSignal()(package);
            });
        m_disconnectedSlot = m_agent->Disconnected().connect(
            [facade](pelq::EPelqConnectionError error) { facade->GetDisconnectedSignal()(error); });
    }

    std::shared_ptr<pelq::CPelqUserAgent> m_agent;
    bool m_signedIn = false;
    pelq::PelqClock::time_point m_lastSend{};
    boost::signals2::scoped_connection m_downlinkSlot;
    boost::signals2::scoped_connection m_disconnectedSlot;
};

CSapManager::CSapManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CSapManager::~CSapManager() = default;

pelq::PelqRequestPtr CSapManager::CreatePelqRequest(const std::wstring& method,
                                                    const std::wstring& address,
                                                    const std::wstring& from) {
    if (!GetImpl()->m_agent) return nullptr;
    return GetImpl()->m_agent->CreatePelqRequest(method, address, from);
}

void CSapManager::SendPackage(pelq::PelqRequestPtr request, pelq::PelqCallback callback) {
    CSapManagerImpl& impl = *GetImpl();
    impl.m_lastSend = pelq::PelqClock::now();
    if (impl.m_signedIn && impl.m_agent && request) {
        impl.m_agent->SendPackage(std::move(request), std::move(callback));
        return;
    }
    if (!callback) return;
    pelq::TUplinkPelqPackage failed;
    failed.type = pelq::eUplinkFailed;
    failed.request = std::move(request);
    callback(failed);
}

void CSapManager::SetUserAgent(std::shared_ptr<pelq::CPelqUserAgent> agent) {
    GetImpl()->SetUserAgent(std::move(agent));
}

const std::shared_ptr<pelq::CPelqUserAgent>& CSapManager::GetUserAgent() const {
    return GetImpl()->m_agent;
}

void CSapManager::SetSignedIn(bool signedIn) { GetImpl()->m_signedIn = signedIn; }

bool CSapManager::IsSignedIn() const { return GetImpl()->m_signedIn && GetImpl()->m_agent; }

pelq::PelqClock::time_point CSapManager::GetLastSendTime() const { return GetImpl()->m_lastSend; }

}  // namespace qzbiz
