#include "Classes/Controller/IMNetworkMonitor.h"

#include "Classes/Utility/IMNotificationCenter.h"
#include "platform/ReachabilityMonitor.h"

IMNetworkMonitor* IMNetworkMonitor::networkMonitor() {
    static IMNetworkMonitor* monitor = new IMNetworkMonitor;
    return monitor;
}

IMNetworkMonitor::~IMNetworkMonitor() = default;

void IMNetworkMonitor::startMonitor() {
    if (m_started) return;
    m_started = true;
    // Reports with an unchanged verdict (another interface or address) become "Network
    // Switch", on which the main window reconnects.
    platform::CReachabilityMonitor::TOptions options;
    options.report_path_changes = true;
    m_monitor = std::make_unique<platform::CReachabilityMonitor>(
        [this](bool reachable) { handleReachabilityReport(reachable); }, options);
    if (!m_monitor->Start()) {
        m_monitor.reset();  // silent: no notification will come
        return;
    }
    m_isReachable = m_monitor->IsReachable();
    m_isMonitoring = true;
}

void IMNetworkMonitor::stopMonitor() {
    if (!m_monitor) return;
    m_monitor->Stop();
    m_monitor.reset();
    m_isMonitoring = false;
}

void IMNetworkMonitor::handleReachabilityReport(bool reachable) {
    // Posting from the monitor thread hands the notification to the main thread, where its
    // observers may call into the core.
    if (reachable != m_isReachable.exchange(reachable)) {
        IMNotificationCenter::defaultCenter().postNotification("Network Reachability Change");
    } else {
        IMNotificationCenter::defaultCenter().postNotification("Network Switch");
    }
}
