// Watches whether the machine can reach the network (our reachability layer in platform/, on a
// thread of its own) and posts, on the main thread, "Network Reachability Change" when the
// verdict flips and "Network Switch" for a report that leaves it as it was. Single instance;
// start and stop on the main thread; the verdict is an atomic flag read anywhere.
#pragma once

#include <atomic>
#include <memory>

namespace platform {
class CReachabilityMonitor;
}

class IMNetworkMonitor {
public:
    static IMNetworkMonitor* networkMonitor();
    ~IMNetworkMonitor();

    // Starts the watch unless it was started before in this process.
    void startMonitor();
    // Ends the watch; it is not started again in this process.
    void stopMonitor();
    bool isReachable() const { return m_isReachable.load(); }
    void setIsReachable(bool reachable) { m_isReachable = reachable; }
    bool isMonitoring() const { return m_isMonitoring.load(); }

    // One report of the platform (monitor thread, or a test): exactly one notification.
    void handleReachabilityReport(bool reachable);

private:
    IMNetworkMonitor() = default;
    std::unique_ptr<platform::CReachabilityMonitor> m_monitor;
    bool m_started = false;
    std::atomic<bool> m_isMonitoring{false};
    std::atomic<bool> m_isReachable{false};
};
