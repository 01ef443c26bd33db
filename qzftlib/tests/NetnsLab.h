// Network namespaces joined by veth pairs, for tests and benchmarks that need two machines:
// "a" and "b" on one link (10.77.0.0/24), or "a" and "b" each linked only to a third, "r"
// (10.77.1.0/24 and 10.77.2.0/24, no forwarding in "r": a and b cannot reach each other).
// Needs root (ip netns); Available() says why not otherwise. A thread enters a namespace with
// Enter(): the sockets it makes from then on live there.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qzftlib_test {

class CNetnsLab {
public:
    enum EShape { kDirect, kJoinedThroughR };

    explicit CNetnsLab(EShape shape) : m_tag(std::to_string(getpid() % 100000)) {
        if (geteuid() != 0) {
            m_why = "network namespaces need root";
            return;
        }
        Remove();
        bool ok = Ns("a") && Ns("b");
        if (shape == kDirect) {
            ok = ok && Link("a", "10.77.0.1", "b", "10.77.0.2");
        } else {
            ok = ok && Ns("r") && Link("a", "10.77.1.1", "r", "10.77.1.2") &&
                 Link("b", "10.77.2.1", "r", "10.77.2.2");
        }
        if (!ok) {
            m_why = "ip netns could not build the lab";
            Remove();
        }
    }
    ~CNetnsLab() { Remove(); }
    CNetnsLab(const CNetnsLab&) = delete;
    CNetnsLab& operator=(const CNetnsLab&) = delete;

    bool Available() const { return m_why.empty(); }
    const std::string& Why() const { return m_why; }
    std::string Name(const std::string& ns) const { return "tvx" + ns + m_tag; }

    // Moves the calling thread into the namespace.
    bool Enter(const std::string& ns) const {
        const std::string path = "/var/run/netns/" + Name(ns);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool ok = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
        return ok;
    }

private:
    bool Run(const std::string& cmd) const {
        return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
    }
    bool Ns(const std::string& ns) {
        m_made.push_back(ns);
        return Run("ip netns add " + Name(ns)) && Run("ip -n " + Name(ns) + " link set lo up");
    }
    bool Link(const std::string& x, const std::string& xip, const std::string& y,
              const std::string& yip) {
        const std::string vx = "v" + x + y + m_tag, vy = "v" + y + x + m_tag;
        return Run("ip link add " + vx + " netns " + Name(x) + " type veth peer name " + vy +
                   " netns " + Name(y)) &&
               Run("ip -n " + Name(x) + " addr add " + xip + "/24 dev " + vx) &&
               Run("ip -n " + Name(y) + " addr add " + yip + "/24 dev " + vy) &&
               Run("ip -n " + Name(x) + " link set " + vx + " up") &&
               Run("ip -n " + Name(y) + " link set " + vy + " up");
    }
    void Remove() {
        for (const char* ns : {"a", "b", "r"}) Run("ip netns del " + Name(ns));
    }

    std::string m_tag;
    std::string m_why;
    std::vector<std::string> m_made;
};

}  // namespace qzftlib_test
