/*
 * Watches the kernel's network state on a separate thread and calls a listener when reachability
 * flips or, if asked, when the usable addresses move. Start opens the descriptors and takes the
 * first state before the thread exists. Run then sleeps in poll, drains what woke it and lets
 * Check compare a fresh probe with the remembered state. Stop wakes the thread through the same
 * descriptor as Recheck, joins it and only then closes the descriptors.
 */
#include "platform/ReachabilityMonitor.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Judges the address alone; the callers test the interface flags. getifaddrs can list an interface
// without an address, hence the null test, and families other than IPv4 and IPv6 count as
// unusable.
bool IsUsableAddress(const sockaddr* address) {
    if (address == nullptr) return false;
    if (address->sa_family == AF_INET) {
        const std::uint32_t ip =
            ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
        const bool link_local = (ip & 0xFFFF0000u) == 0xA9FE0000u;  // 169.254/16
        const bool loopback = (ip >> 24) == 127;
        return ip != 0 && !link_local && !loopback;
    }
    if (address->sa_family == AF_INET6) {
        const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        return !IN6_IS_ADDR_LINKLOCAL(&ip) && !IN6_IS_ADDR_LOOPBACK(&ip) &&
               !IN6_IS_ADDR_UNSPECIFIED(&ip);
    }
    return false;
}

// A route socket that receives link, address and route changes; -1 when refused.
int OpenNetlink() {
    // DrainNetlink reads until nothing is left, so a blocking socket would hang the monitor thread
    // there.
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return -1;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                      RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads every pending event; their content does not matter, since the state is
// checked afresh afterwards. An overrun (ENOBUFS) also just means "check".
void DrainNetlink(int fd) {
    char buffer[8192];
    for (;;) {
        // A message longer than the buffer is cut short, which costs nothing because the bytes are
        // not parsed. An empty queue (EAGAIN) ends the loop.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0 || (n < 0 && (errno == EINTR || errno == ENOBUFS))) continue;
        return;
    }
}

void DrainEventFd(int fd) {
    std::uint64_t count;
    // One successful read returns the whole counter and resets it to zero, so several Recheck
    // calls made before the thread wakes merge into one check.
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

}  // namespace

bool HasReachableInterface() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool reachable = false;
    for (const ifaddrs* entry = list; entry != nullptr && !reachable; entry = entry->ifa_next) {
        const unsigned flags = entry->ifa_flags;
        reachable = (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK) &&
                    IsUsableAddress(entry->ifa_addr);
    }
    ::freeifaddrs(list);
    return reachable;
}

std::string ReachableAddresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::vector<std::string> lines;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        const unsigned flags = entry->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK) ||
            !IsUsableAddress(entry->ifa_addr))
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw =
            entry->ifa_addr->sa_family == AF_INET
                ? static_cast<const void*>(
                      &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr)
                : static_cast<const void*>(
                      &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr);
        if (!::inet_ntop(entry->ifa_addr->sa_family, raw, text, sizeof text)) continue;
        lines.push_back(std::string(entry->ifa_name ? entry->ifa_name : "") + " " + text);
    }
    ::freeifaddrs(list);
    // getifaddrs promises no order. Sorting makes an unchanged set of addresses the same text,
    // which Check relies on when it compares paths.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

CReachabilityMonitor::CReachabilityMonitor(Listener listener)
    : CReachabilityMonitor(std::move(listener), TOptions()) {}

CReachabilityMonitor::CReachabilityMonitor(Listener listener, TOptions options)
    : m_listener(std::move(listener)), m_options(std::move(options)) {}

CReachabilityMonitor::~CReachabilityMonitor() { Stop(); }

bool CReachabilityMonitor::Start() {
    if (m_thread.joinable()) return true;
    m_wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake_fd < 0) return false;
    // Subscribe before taking the state, so no change falls between the two.
    m_netlink_fd = m_options.use_netlink ? OpenNetlink() : -1;
    // State and path are taken on the caller's thread before the new thread starts, so m_path
    // needs no lock.
    m_reachable = m_options.probe();
    if (m_options.report_path_changes && m_reachable) m_path = m_options.path();
    m_stopping = false;
    m_thread = std::thread(&CReachabilityMonitor::Run, this);
    return true;
}

void CReachabilityMonitor::Stop() {
    if (!m_thread.joinable()) return;
    // The flag has to be set before the wake-up; otherwise the thread could wake, still read false
    // and go back to an endless poll.
    m_stopping = true;
    Recheck();
    m_thread.join();
    if (m_netlink_fd >= 0) ::close(m_netlink_fd);
    ::close(m_wake_fd);
    m_netlink_fd = m_wake_fd = -1;
}

void CReachabilityMonitor::Recheck() {
    if (m_wake_fd < 0) return;
    const std::uint64_t one = 1;
    while (::write(m_wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void CReachabilityMonitor::Run() {
    pollfd fds[2] = {{m_wake_fd, POLLIN, 0}, {m_netlink_fd, POLLIN, 0}};
    const nfds_t count = m_netlink_fd >= 0 ? 2 : 1;
    // With netlink the poll has no time limit and ends only on an event or a wake-up. Without it
    // the interval is the limit, 5000 ms by default, and a time-out leads to Check(false).
    const int timeout = m_netlink_fd >= 0 ? -1 : static_cast<int>(m_options.poll_interval.count());
    while (!m_stopping) {
        const int ready = ::poll(fds, count, timeout);
        if (ready < 0 && errno != EINTR) break;
        const bool woken = ready > 0 && (fds[0].revents & POLLIN);
        // revents is meaningful only when poll returned a positive count. After EINTR both flags
        // are false and the loop just makes one plain check.
        const bool kernel = count > 1 && ready > 0 && (fds[1].revents & POLLIN);
        if (woken) DrainEventFd(m_wake_fd);
        if (kernel) DrainNetlink(m_netlink_fd);
        // Tested again after the wake-up, so that stopping does not run one more probe and
        // listener call.
        if (m_stopping) break;
        Check(woken || kernel);
    }
}

void CReachabilityMonitor::Check(bool event) {
    const bool now = m_options.probe();
    // exchange stores the new state and returns the old one in one step: old false and now true
    // gives flipped.
    const bool flipped = m_reachable.exchange(now) != now;
    bool moved = false;
    if (m_options.report_path_changes && (event || flipped)) {
        // Only a kernel event (or a recheck) can move the path; a timed poll keeps the
        // last one, so a lifetime refresh of the same addresses reports nothing.
        std::string path = now ? m_options.path() : std::string();
        moved = now && !flipped && path != m_path;
        m_path = std::move(path);
    }
    if ((flipped || moved) && m_listener) m_listener(now);
}

}  // namespace platform
