#include "qzsys/NetworkMonitor.h"

namespace qzsys::network {

network_changed_signal g_network_changed;

namespace {

// This platform's implementation: the shell watches the network, the core only
// passes the disconnect on.
class CNetworkMonitorNoWatch : public CNetworkMonitorImpl {
public:
    void start_network_monitor() override {}
    void stop_network_monitor() override {}
    void senddisconnect_network_signal() override { g_network_changed(false); }
};

}  // namespace

CNetworkMonitor::CNetworkMonitor() : m_impl(std::make_shared<CNetworkMonitorNoWatch>()) {}

CNetworkMonitor& CNetworkMonitor::Instance() {
    // Lives until process exit, by design.
    static CNetworkMonitor* const instance = new CNetworkMonitor();
    return *instance;
}

void CNetworkMonitor::bind_network_changed_signal(const std::function<void(bool)>& slot) {
    g_network_changed.connect(slot);
}

network_changed_signal& CNetworkMonitor::get_network_signal() { return g_network_changed; }

void CNetworkMonitor::start_network_monitor() { m_impl->start_network_monitor(); }
void CNetworkMonitor::stop_network_monitor() { m_impl->stop_network_monitor(); }
void CNetworkMonitor::senddisconnect_network_signal() { m_impl->senddisconnect_network_signal(); }

}  // namespace qzsys::network
