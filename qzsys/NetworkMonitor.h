// How the core learns that the network has gone. (The system's proxy settings are read
// by platform/SystemProxy.h.)
//
// Contract:
// - g_network_changed carries one flag: true when the network is available,
//   false when it is lost. Its slots run synchronously on the thread that
//   raises it. The only raiser is senddisconnect_network_signal, which the
//   client interface calls on the main thread when the desktop shell reports
//   that the network is gone; so the listeners (sign-in) run on the main thread.
// - The core does not watch the network itself: start_network_monitor and
//   stop_network_monitor do nothing here, in any order and any number of times.
//   The shell watches reachability (platform/ReachabilityMonitor.h) and calls
//   the client interface's disconnect entry.
#pragma once

#include <boost/signals2/signal.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qzsys::network {

using network_changed_signal = boost::signals2::signal<void(bool)>;

// Created at start-up, destroyed at process exit.
extern network_changed_signal g_network_changed;

// The platform's part behind CNetworkMonitor.
class CNetworkMonitorImpl {
public:
    virtual ~CNetworkMonitorImpl() = default;
    virtual void start_network_monitor() = 0;
    virtual void stop_network_monitor() = 0;
    // Raises g_network_changed with false on the calling thread.
    virtual void senddisconnect_network_signal() = 0;
};

class CNetworkMonitor {
public:
    // The process-wide monitor, created on first use and never destroyed.
    static CNetworkMonitor& Instance();

    // Connects the function for the life of the process (the connection is not kept).
    void bind_network_changed_signal(const std::function<void(bool)>& slot);
    // The signal itself, for callers that manage their own connection.
    network_changed_signal& get_network_signal();

    void start_network_monitor();
    void stop_network_monitor();
    void senddisconnect_network_signal();

private:
    CNetworkMonitor();

    std::shared_ptr<CNetworkMonitorImpl> m_impl;
};

}  // namespace qzsys::network
