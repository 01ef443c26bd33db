/*
 * Checks the process-wide network monitor: a disconnect calls the connected slots with false,
 * directly on the calling thread. Slots stay in the shared signal from one test to the next unless
 * they are removed.
 */
#include "qzsys/NetworkMonitor.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using qzsys::network::CNetworkMonitor;

TEST(NetworkMonitor, RaisingWithoutSlotsDoesNothing) {
    CNetworkMonitor::Instance().senddisconnect_network_signal();
    EXPECT_TRUE(CNetworkMonitor::Instance().get_network_signal().empty());
}

TEST(NetworkMonitor, DisconnectRaisesFalseOnTheCallingThreadToEverySlot) {
    auto& monitor = CNetworkMonitor::Instance();
    std::vector<bool> bound_seen;
    std::vector<std::thread::id> threads;
    // This slot has no connection object here to end it, unlike the scoped one below.
    monitor.bind_network_changed_signal([&](bool available) {
        bound_seen.push_back(available);
        threads.push_back(std::this_thread::get_id());
    });
    std::vector<bool> own_seen;
    boost::signals2::scoped_connection own = monitor.get_network_signal().connect(
        [&](bool available) { own_seen.push_back(available); });

    // The start and stop calls change nothing, whatever their order or number.
    monitor.stop_network_monitor();
    monitor.start_network_monitor();
    monitor.start_network_monitor();
    monitor.senddisconnect_network_signal();
    monitor.stop_network_monitor();

    EXPECT_EQ(bound_seen, std::vector<bool>{false});
    EXPECT_EQ(own_seen, std::vector<bool>{false});
    EXPECT_EQ(threads, std::vector<std::thread::id>{std::this_thread::get_id()});
    // The accessor must return the global signal itself, not a copy.
    EXPECT_EQ(&monitor.get_network_signal(), &qzsys::network::g_network_changed);
    // The slots hold references to this test's locals; left connected, a later signal would write
    // to dead variables, and the test for an empty signal could fail.
    monitor.get_network_signal().disconnect_all_slots();
}

TEST(NetworkMonitorThreaded, InstanceIsOneObjectWhenFirstUsedFromTwoThreads) {
    CNetworkMonitor* seen[2] = {};
    std::thread a([&] { seen[0] = &CNetworkMonitor::Instance(); });
    std::thread b([&] { seen[1] = &CNetworkMonitor::Instance(); });
    a.join();
    b.join();
    EXPECT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
}

}  // namespace
