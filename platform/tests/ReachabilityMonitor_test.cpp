#include "platform/ReachabilityMonitor.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::CReachabilityMonitor;

// Collects the listener's reports; waits have a generous bound only so that a
// broken monitor fails instead of hanging.
class CReports {
public:
    CReachabilityMonitor::Listener Listener() {
        return [this](bool reachable) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reports.push_back(reachable);
            m_changed.notify_all();
        };
    }
    bool WaitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 20s, [&] { return m_reports.size() >= count; });
    }
    std::vector<bool> Reports() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<bool> m_reports;
};

TEST(ReachabilityThreaded, ReportsOnlyChangesAfterARecheck) {
    std::atomic<bool> up{true};
    std::atomic<int> probes{0};
    CReports reports;
    CReachabilityMonitor::TOptions options;
    options.use_netlink = false;
    options.poll_interval = 1h;  // only rechecks wake it
    options.probe = [&] {
        ++probes;
        return up.load();
    };
    CReachabilityMonitor monitor(reports.Listener(), options);
    ASSERT_TRUE(monitor.Start());
    EXPECT_TRUE(monitor.IsReachable());
    EXPECT_FALSE(monitor.UsesNetlink());

    up = false;
    monitor.Recheck();
    ASSERT_TRUE(reports.WaitFor(1));
    EXPECT_FALSE(monitor.IsReachable());
    const int before = probes;
    monitor.Recheck();  // unchanged: probed, not reported
    up = true;
    monitor.Recheck();
    ASSERT_TRUE(reports.WaitFor(2));
    EXPECT_GT(probes, before);
    monitor.Stop();
    EXPECT_EQ(reports.Reports(), (std::vector<bool>{false, true}));

    up = false;
    monitor.Recheck();  // stopped: nothing more
    EXPECT_EQ(reports.Reports().size(), 2u);
}

// Another interface or address while still reachable is a moved path: reported with the
// same verdict when asked for, never while unreachable and never without the option.
TEST(ReachabilityThreaded, ReportsAMovedPathWithTheSameVerdict) {
    for (const bool wanted : {true, false}) {
        std::atomic<bool> up{true};
        std::mutex m;
        std::string path = "eth0 192.0.2.10\n";
        CReports reports;
        CReachabilityMonitor::TOptions options;
        options.use_netlink = false;
        options.poll_interval = 1h;
        options.probe = [&] { return up.load(); };
        options.report_path_changes = wanted;
        options.path = [&] {
            std::lock_guard<std::mutex> lock(m);
            return path;
        };
        CReachabilityMonitor monitor(reports.Listener(), options);
        ASSERT_TRUE(monitor.Start());
        monitor.Recheck();  // same addresses: nothing
        {
            std::lock_guard<std::mutex> lock(m);
            path = "wlan0 198.51.100.7\n";
        }
        monitor.Recheck();
        // Rechecks in a row may be taken in one pass: wait for each report that must come.
        if (wanted) {
            ASSERT_TRUE(reports.WaitFor(1));
        }
        up = false;
        monitor.Recheck();
        ASSERT_TRUE(reports.WaitFor(wanted ? 2 : 1));
        {
            std::lock_guard<std::mutex> lock(m);
            path = "wlan0 198.51.100.8\n";
        }
        up = true;
        monitor.Recheck();  // back, on other addresses: one flip, not a move as well
        const std::vector<bool> expected =
            wanted ? std::vector<bool>{true, false, true} : std::vector<bool>{false, true};
        ASSERT_TRUE(reports.WaitFor(expected.size())) << wanted;
        monitor.Recheck();  // nothing moved since
        monitor.Stop();
        EXPECT_EQ(reports.Reports(), expected) << wanted;
    }
}

TEST(ReachabilityThreaded, PollsWhenNotFollowingEvents) {
    std::atomic<bool> up{false};
    CReports reports;
    CReachabilityMonitor::TOptions options;
    options.use_netlink = false;
    options.poll_interval = 2ms;
    options.probe = [&] { return up.load(); };
    CReachabilityMonitor monitor(reports.Listener(), options);
    ASSERT_TRUE(monitor.Start());
    up = true;
    ASSERT_TRUE(reports.WaitFor(1));
    EXPECT_EQ(reports.Reports(), std::vector<bool>{true});
}

TEST(ReachabilityThreaded, StopsCleanlyWhileFollowingEvents) {
    CReports reports;
    for (int i = 0; i < 3; ++i) {
        CReachabilityMonitor monitor(reports.Listener());
        ASSERT_TRUE(monitor.Start());
        EXPECT_EQ(monitor.IsReachable(), platform::HasReachableInterface());
    }  // destructor stops and joins
    EXPECT_TRUE(reports.Reports().empty());
}

// End to end in a private network namespace: bringing a veth pair with an
// address up and down there must be seen through netlink events alone.
TEST(ReachabilityNetlink, FollowsInterfacesInAPrivateNetworkNamespace) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNET) != 0) ::_exit(77);
        CReports reports;
        CReachabilityMonitor::TOptions options;
        options.poll_interval = 1h;  // a change can only arrive as an event
        CReachabilityMonitor monitor(reports.Listener(), options);
        if (!monitor.Start() || !monitor.UsesNetlink() || monitor.IsReachable()) ::_exit(2);
        if (std::system("ip link add tvx0 type veth peer name tvx1 2>/dev/null") != 0) ::_exit(77);
        if (std::system("ip link set tvx1 up && ip link set tvx0 up && "
                        "ip addr add 10.213.7.1/24 dev tvx0") != 0) {
            ::_exit(3);
        }
        if (!reports.WaitFor(1) || reports.Reports().back() != true) ::_exit(4);
        if (std::system("ip link set tvx0 down") != 0) ::_exit(5);
        if (!reports.WaitFor(2) || reports.Reports().back() != false) ::_exit(6);
        monitor.Stop();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "step that failed";
}

}  // namespace
