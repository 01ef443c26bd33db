// Small counterparts for the engine's connection tests: a socket whose results a test scripts
// (for faults a real socket cannot be made to show on demand), a method that records what the
// connection tells it, real socket pairs, and bounded waits for events on engine threads.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qzftlib/FileSessionHelper.h"
#include "qzftlib/QzftSocketBase.h"
#include "qzftlib/QzftTcpSocket.h"
#include "qzftlib/SysHelper.h"
#include "qzftlib/TransferMethodEntry.h"

namespace qzftlib_test {

// Paths and peer names in the engine's wide form and back.
inline std::wstring W(const std::string& s) {
    std::wstring w;
    qzftlib::CSysHelper::UTF_8ToUnicode(s, w);
    return w;
}
inline std::string U(const std::wstring& w) {
    std::string s;
    qzftlib::CSysHelper::UnicodeToUTF_8(w, s);
    return s;
}

// Waits for an event on another thread; false when it did not happen within `limit`.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// A connected stream pair: the engine side non-blocking, the test side blocking.
struct SocketPair {
    int engine = -1;
    int peer = -1;
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            engine = fds[0];
            peer = fds[1];
            ::fcntl(engine, F_SETFL, ::fcntl(engine, F_GETFL) | O_NONBLOCK);
        }
    }
    ~SocketPair() {
        if (peer != -1) ::close(peer);
    }
    // Hands the engine end to a socket object (which then owns it).
    std::shared_ptr<qzftlib::CQzftTcpSocket> Take() {
        auto s = std::make_shared<qzftlib::CQzftTcpSocket>(engine);
        engine = -1;
        return s;
    }
    void Write(const void* data, std::size_t size) const {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = ::send(peer, p, size, MSG_NOSIGNAL);
            if (n <= 0) return;
            p += n;
            size -= static_cast<std::size_t>(n);
        }
    }
    // Reads exactly `size` bytes, waiting at most `limit` for each; short on time-out or close.
    std::string Read(std::size_t size, int limitMs = 10000) const {
        std::string out;
        while (out.size() < size) {
            pollfd p{peer, POLLIN, 0};
            if (::poll(&p, 1, limitMs) <= 0) break;
            char buf[65536];
            const ssize_t n = ::recv(peer, buf, std::min(sizeof buf, size - out.size()), 0);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    // One whole unit from the stream: header, then its payload.
    bool ReadUnit(qzftlib::TPoolData& unit, int limitMs = 10000) const {
        const std::string head = Read(qzftlib::kHeaderSize, limitMs);
        if (head.size() != qzftlib::kHeaderSize) return false;
        unit = qzftlib::TPoolData{};
        std::memcpy(&unit, head.data(), head.size());
        if (unit.length > qzftlib::kMaxPayload) return false;
        const std::string body = Read(unit.length, limitMs);
        std::memcpy(unit.payload, body.data(), body.size());
        return body.size() == unit.length;
    }
    bool Readable(int waitMs) const {
        pollfd p{peer, POLLIN, 0};
        return ::poll(&p, 1, waitMs) > 0;
    }
};

// A channel whose every Send and Recv result the test scripts; all it was given is kept.
class ScriptSocket : public qzftlib::CQzftSocketBase {
public:
    // Send: accept at most `sendLimit` bytes in all, then would-block, or fail with `sendError`.
    std::atomic<std::size_t> sendLimit{static_cast<std::size_t>(-1)};
    std::atomic<int> sendError{0};
    std::atomic<int> recvError{0};
    // Bytes the pretend kernel still holds of what Send accepted.
    std::atomic<std::int64_t> queued{0};
    std::int64_t QueuedUnsent() const override { return queued.load(); }

    int Send(const char* data, int length) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (sendError.load()) {
            errno = sendError.load();
            return -1;
        }
        const std::size_t room = sendLimit.load() - std::min(sendLimit.load(), m_sent.size());
        const int n =
            static_cast<int>(std::min<std::size_t>(room, static_cast<std::size_t>(length)));
        if (n == 0) {
            errno = EAGAIN;
            return -1;
        }
        m_sent.append(data, static_cast<std::size_t>(n));
        CountSent(n);
        return n;
    }
    int Recv(char* buffer, int room) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (recvError.load()) {
            errno = recvError.load();
            return -1;
        }
        if (m_inbound.empty()) {
            errno = EAGAIN;
            return -1;
        }
        const int n = static_cast<int>(
            std::min<std::size_t>(m_inbound.size(), static_cast<std::size_t>(room)));
        std::memcpy(buffer, m_inbound.data(), static_cast<std::size_t>(n));
        m_inbound.erase(0, static_cast<std::size_t>(n));
        CountReceived(n);
        return n;
    }
    bool Invaild() override { return false; }
    int GetEvents() override { return 0; }

    void Inbound(const void* data, std::size_t size) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inbound.append(static_cast<const char*>(data), size);
    }
    std::string Sent() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    // Pretends `bytes` were sent already, to place the socket inside a rate window.
    void PretendSent(std::int64_t bytes) { CountSent(static_cast<int>(bytes)); }

private:
    std::mutex m_mutex;
    std::string m_inbound;
    std::string m_sent;
};

// A method that records the sockets the connection gave back.
class RecordingMethod : public qzftlib::TransferMethodEntry {
public:
    std::atomic<int> removed{0};
    qzftlib::EMethodEntryActorType GetType() const override {
        return qzftlib::kMethodDirectConnect;
    }
    void StartAction() override {}
    void EndAction() override {}
    void CheckingBySession() override {}
    void NotifyBackupAction() override {}
    void RemoveSocketBase(const std::shared_ptr<qzftlib::CQzftSocketBase>&) override {
        ++removed;
        MethodStatus(qzftlib::kMethodRestart);
    }
    void BanConnectionByPelq(const std::wstring&) override {}
    std::int32_t GetActorStartTime() const override { return 3; }
};

}  // namespace qzftlib_test
