// Misbehaving loopback peers for the transport tests: a TCP peer that accepts and then does what
// the test says (stays silent, never reads, floods), and an HTTP server for the tunnel that
// answers, drops, stays silent or trickles, as the test switches it. Both record what they got
// and stop, closing every socket, when they go.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace talvex::testing {

// Open file descriptors and threads of this process, and its resident memory in bytes.
inline std::size_t CountEntries(const char* dir) {
    std::size_t n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}
inline std::size_t OpenFds() { return CountEntries("/proc/self/fd"); }
inline std::size_t Threads() { return CountEntries("/proc/self/task"); }
inline std::string FdTargets() {
    std::string out;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            char target[256] = {};
            const std::string path = std::string("/proc/self/fd/") + e->d_name;
            ::readlink(path.c_str(), target, sizeof target - 1);
            out += std::string(e->d_name) + "->" + target + " ";
        }
        ::closedir(d);
    }
    return out;
}
inline std::size_t AddressSpaceBytes() {
    std::ifstream in("/proc/self/statm");
    std::size_t size = 0;
    in >> size;
    return size * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}
inline std::size_t ResidentBytes() {
    // Freed memory the allocator still keeps is not what a test of leaks asks about.
    ::malloc_trim(0);
    std::ifstream in("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    in >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Polls a condition other threads set (by default at most ten seconds: a hang, not a deadline).
inline bool PollUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class CFaultPeerBase {
public:
    CFaultPeerBase() {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 64) != 0)
            throw std::runtime_error("listen");
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    virtual ~CFaultPeerBase() { Stop(); }
    CFaultPeerBase(const CFaultPeerBase&) = delete;
    CFaultPeerBase& operator=(const CFaultPeerBase&) = delete;

    int Port() const { return m_port; }
    int Accepted() const { return m_accepted; }
    std::size_t BytesReceived() const { return m_bytesReceived; }
    // Connections whose far end (the client) has closed.
    int ClosedByClient() const { return m_closedByClient; }

protected:
    void Start() {
        m_acceptor = std::thread([this] { AcceptLoop(); });
    }
    void Stop() {
        if (m_stop.exchange(true)) return;
        ::shutdown(m_listen, SHUT_RDWR);
        if (m_acceptor.joinable()) m_acceptor.join();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (int fd : m_fds) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : m_threads) t.join();
        for (int fd : m_fds) ::close(fd);
        ::close(m_listen);
    }
    bool Stopping() const { return m_stop; }

    // Runs on a thread of its own for each accepted peer; returns when done with it.
    virtual void Serve(int fd) = 0;

    // Waits for bytes (or the stop); false at end of stream or stop.
    bool ReadSome(int fd, std::string& into) {
        char buf[65536];
        for (;;) {
            if (m_stop) return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                if (n == 0) ++m_closedByClient;
                return false;
            }
            into.append(buf, static_cast<std::size_t>(n));
            m_bytesReceived += static_cast<std::size_t>(n);
            return true;
        }
    }
    // Blocks until the client closes or the peer stops, reading and dropping what comes.
    void Drain(int fd) {
        std::string ignored;
        while (ReadSome(fd, ignored)) ignored.clear();
    }
    bool SendAll(int fd, const std::string& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            if (m_stop) return false;
            ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }

    std::mutex m_mutex;

private:
    void AcceptLoop() {
        while (!m_stop) {
            int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0) return;
            ++m_accepted;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_fds.push_back(fd);
            m_threads.emplace_back([this, fd] {
                Serve(fd);
                // Closed as soon as served: a test counting its sockets sees only the client's.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_fds.erase(std::find(m_fds.begin(), m_fds.end(), fd));
                ::close(fd);
            });
        }
    }

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::atomic<std::size_t> m_bytesReceived{0};
    std::atomic<int> m_closedByClient{0};
    std::thread m_acceptor;
    std::vector<int> m_fds;
    std::vector<std::thread> m_threads;
};

// A TCP peer that, once it has accepted, sends what it is given and then stays silent (reading
// and dropping what comes) or closes.
class CTcpFaultPeer : public CFaultPeerBase {
public:
    // greeting: sent on accept; closeAfter: close once it is sent; readNothing: never read.
    explicit CTcpFaultPeer(std::string greeting = {}, bool closeAfter = false,
                           bool readNothing = false)
        : m_greeting(std::move(greeting)), m_closeAfter(closeAfter), m_readNothing(readNothing) {
        Start();
    }
    ~CTcpFaultPeer() override { Stop(); }

private:
    void Serve(int fd) override {
        if (m_readNothing) {
            int small = 4096;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        if (!m_greeting.empty() && !SendAll(fd, m_greeting)) return;
        if (m_closeAfter) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        if (m_readNothing) {
            while (!Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return;
        }
        Drain(fd);
    }

    std::string m_greeting;
    bool m_closeAfter, m_readNothing;
};

// A TCP peer that, once it has accepted, sends one message over and over for as long as the
// client takes it (and reads and drops what the client sends on a thread of its own).
class CFloodPeer : public CFaultPeerBase {
public:
    explicit CFloodPeer(std::string message) : m_message(std::move(message)) { Start(); }
    ~CFloodPeer() override { Stop(); }
    std::size_t Sent() const { return m_sent; }

private:
    void Serve(int fd) override {
        std::thread reader([this, fd] { Drain(fd); });
        while (SendAll(fd, m_message)) ++m_sent;
        ::shutdown(fd, SHUT_RDWR);
        reader.join();
    }

    std::string m_message;
    std::atomic<std::size_t> m_sent{0};
};

// The tunnel's server, by mode: each request is served as the mode says when it arrives.
class CTunnelFaultPeer : public CFaultPeerBase {
public:
    // eOversized answers 200 with a body of 64 KiB and its length; eOversizedUnannounced sends
    // the same body without a length and closes after it.
    // eFlood answers every POST with five server requests of 1 MiB each.
    enum EMode { eAnswer, eDrop, eSilent, eTrickle, eOversized, eOversizedUnannounced, eFlood };
    static constexpr std::size_t kOversizedBody = 64 * 1024;

    CTunnelFaultPeer() { Start(); }
    ~CTunnelFaultPeer() override { Stop(); }

    void Mode(EMode mode) { m_mode = mode; }
    // Close requests (t=d) get no answer, whatever the mode.
    void SilentOnClose(bool silent) { m_silentOnClose = silent; }
    // The request lines and bodies received, in order.
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    std::wstring Url() const {
        const std::string url = "http://127.0.0.1:" + std::to_string(Port()) + "/tunnel";
        return std::wstring(url.begin(), url.end());
    }

private:
    void Serve(int fd) override {
        std::string in;
        for (;;) {
            std::size_t end;
            while ((end = in.find("\r\n\r\n")) == std::string::npos)
                if (!ReadSome(fd, in)) return;
            const std::string head = in.substr(0, end);
            std::size_t length = 0;
            const auto at = head.find("Content-Length: ");
            if (at != std::string::npos) length = std::stoul(head.substr(at + 16));
            while (in.size() < end + 4 + length)
                if (!ReadSome(fd, in)) return;
            const std::string body = in.substr(end + 4, length);
            in.erase(0, end + 4 + length);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(head.substr(0, head.find("\r\n")) + "\n" + body);
            }
            if (m_silentOnClose && head.find("t=d") != std::string::npos) {
                Drain(fd);
                return;
            }
            switch (m_mode.load()) {
                case eAnswer:
                    if (!SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nSIPP")) return;
                    break;
                case eDrop:
                    ::shutdown(fd, SHUT_RDWR);
                    return;
                case eSilent:
                    Drain(fd);
                    return;
                case eOversized:
                case eOversizedUnannounced: {
                    const bool announced = m_mode.load() == eOversized;
                    const std::string reply =
                        std::string("HTTP/1.1 200 OK\r\n") +
                        (announced ? "Content-Length: " + std::to_string(kOversizedBody)
                                   : std::string("Connection: close")) +
                        "\r\n\r\n" + std::string(kOversizedBody - 4, 'x') + "SIPP";
                    if (!SendAll(fd, reply) || !announced) {
                        ::shutdown(fd, SHUT_RDWR);
                        return;
                    }
                    break;
                }
                case eFlood: {
                    const std::string body(1024 * 1024, 'x');
                    std::string messages;
                    for (int i = 0; i < 5; ++i)
                        messages += "BN pelq.me PELQ/4.0\r\nI: 7\r\nQ: 1 BN\r\nL: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
                    messages += "SIPP";
                    if (!SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " +
                                         std::to_string(messages.size()) + "\r\n\r\n" + messages))
                        return;
                    break;
                }
                case eTrickle:
                    if (!SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n")) return;
                    while (!Stopping() && SendAll(fd, "xx"))
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    return;
            }
        }
    }

    std::atomic<EMode> m_mode{eAnswer};
    std::atomic<bool> m_silentOnClose{false};
    std::vector<std::string> m_requests;
};

}  // namespace talvex::testing
