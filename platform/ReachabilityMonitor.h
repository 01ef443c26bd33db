// Watches whether the machine can reach a network.
//
// Contract:
// - Reachable means: some interface other than loopback is up and running and
//   has an IPv4 address outside 169.254/16 or an IPv6 address that is neither
//   link-local nor loopback.
// - The monitor runs one thread of its own. It listens for the kernel's route
//   and address events (netlink) and checks again after each burst; where no
//   netlink socket can be opened it checks every poll interval instead.
// - The listener runs on the monitor's thread, only when the state changes
//   (or, with report_path_changes, when the reachable addresses change while
//   the state stays reachable: it is then called with the same state), and
//   never while a lock of the monitor is held. It must return promptly and
//   hand its work to the main thread (the desktop shell calls the client
//   interface's disconnect entry from there when the network is lost).
// - Stop (and the destructor) wakes and joins the thread; after it returns the
//   listener is not called again. Never call Stop from the listener.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace platform {

// Whether an interface that can reach a network exists right now (getifaddrs).
bool HasReachableInterface();
// The usable addresses of those interfaces, "name address" sorted, one a line:
// a change means the network path moved (another interface or address).
std::string ReachableAddresses();

class CReachabilityMonitor {
public:
    using Listener = std::function<void(bool reachable)>;
    using Probe = std::function<bool()>;

    struct TOptions {
        // How often to check when netlink events are not available (or not wanted).
        std::chrono::milliseconds poll_interval{std::chrono::seconds(5)};
        bool use_netlink = true;
        // What "reachable now" means; tests replace it.
        Probe probe = HasReachableInterface;
        // Also report a moved path (same verdict, other addresses); a poll
        // never reports one, only a kernel event or a recheck does.
        bool report_path_changes = false;
        std::function<std::string()> path = ReachableAddresses;
    };

    explicit CReachabilityMonitor(Listener listener);
    CReachabilityMonitor(Listener listener, TOptions options);
    ~CReachabilityMonitor();
    CReachabilityMonitor(const CReachabilityMonitor&) = delete;
    CReachabilityMonitor& operator=(const CReachabilityMonitor&) = delete;

    // Takes the current state (without calling the listener) and starts
    // watching. False when the thread's wake-up channel cannot be made.
    bool Start();
    void Stop();

    bool IsReachable() const { return m_reachable.load(); }
    // Whether the running monitor follows kernel events (else it polls).
    bool UsesNetlink() const { return m_netlink_fd >= 0; }
    // Asks the monitor thread to check again now (any thread, while started).
    void Recheck();

private:
    void Run();
    void Check(bool event);

    Listener m_listener;
    TOptions m_options;
    std::atomic<bool> m_reachable{false};
    std::string m_path;  // the monitor thread's (and Start's, before it runs)
    int m_netlink_fd = -1;
    int m_wake_fd = -1;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

}  // namespace platform
