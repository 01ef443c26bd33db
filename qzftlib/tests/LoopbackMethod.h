// A loopback connection method for engine tests and benchmarks: in place of the real methods,
// the sending side's acceptor listens on 127.0.0.1 and announces its address through the
// sender connection exchange; the receiving side's connector connects to the addresses it is
// given. Both open every socket with the connection handshake (check with the key and the
// LZ-77 offer, confirm with the answer) and read exactly one unit of it, so no byte of the
// stream that follows is lost or taken for the handshake. All other kinds give up at once.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qzftlib/FileSessionHelper.h"
#include "qzftlib/QzftTcpSocket.h"
#include "qzftlib/SingalManager.h"
#include "qzftlib/SysHelper.h"
#include "qzftlib/TransferConnectManager.h"
#include "qzftlib/TransferMethodEntry.h"

namespace qzftlib_test {

// send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a write to a closed peer into a false return instead of a SIGPIPE that would end the
// process.
inline bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads exactly `size` bytes within `limitMs` for each read.
inline bool ReadExact(int fd, void* out, std::size_t size, int limitMs = 10000) {
    char* p = static_cast<char*>(out);
    while (size > 0) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, limitMs) <= 0) return false;
        // Asks for no more than what is still missing, so later bytes stay in the kernel's buffer.
        // A return of 0 means the peer closed early and counts as failure.
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One unit of the handshake: its header, then exactly its payload.
inline bool ReadUnit(int fd, qzftlib::TPoolData& unit) {
    unit = qzftlib::TPoolData{};
    // The header is read straight over the start of the struct, so this relies on the first
    // kHeaderSize bytes of TPoolData being laid out as on the wire.
    if (!ReadExact(fd, &unit, qzftlib::kHeaderSize)) return false;
    // The length comes from the peer and sizes the next read, so it is checked first; a larger
    // value would write past payload.
    if (unit.length > qzftlib::kMaxPayload) return false;
    return ReadExact(fd, unit.payload, unit.length);
}

inline bool SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    return flags != -1 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// One class plays both ends, chosen by m_type and the manager's side. Each object runs at most one
// worker thread, AcceptLoop or ConnectAll, which ends in Hand when the handshake succeeds.
class CLoopbackMethod : public qzftlib::TransferMethodEntry {
public:
    CLoopbackMethod(qzftlib::EMethodEntryActorType type, std::int32_t window, bool offerLz)
        : m_type(type), m_window(window), m_offerLz(offerLz) {}
    ~CLoopbackMethod() override { Stop(); }

    qzftlib::EMethodEntryActorType GetType() const override { return m_type; }
    std::int32_t GetActorStartTime() const override { return m_window; }

    void StartAction() override {
        CountTry();
        if (m_type != qzftlib::kMethodDirectAccept || !Manager()->IsSenderSide()) return;
        // Joins an earlier acceptor before m_key and m_thread are assigned: that thread reads
        // m_key, and assigning over a joinable std::thread terminates the process.
        Stop();
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The port was left 0, so bind picks a free one and getsockname reads it back for the
        // announcement.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            if (fd >= 0) ::close(fd);
            MethodStatus(qzftlib::kMethodIdle);
            return;
        }
        m_key = qzftlib::CSysHelper::GenerateUUID();
        std::wstring key;
        qzftlib::CSysHelper::UTF_8ToUnicode(m_key, key);
        // Cleared after Stop, which set it, and before the thread starts; otherwise AcceptLoop
        // would leave at once.
        m_stop = false;
        // The listener now belongs to AcceptLoop, which closes it. It is already listening, so a
        // peer that connects right after the announcement waits in the backlog.
        m_thread = std::thread([this, fd] { AcceptLoop(fd); });
        qzftlib::TDirectConn conn;
        conn.Ip = L"127.0.0.1";
        conn.Port = ntohs(addr.sin_port);
        conn.Key = key;
        qzftlib::TTransferConnectionExchangeArgs args;
        args.count = 1;
        // Points to a local, so the pointer is valid only until this function returns.
        args.ListenningItems = &conn;
        qzftlib::InvokeSenderTransferConnectionExchange(Manager()->GetPeerUri(), args);
    }
    void EndAction() override {
        // Only a method that is not carrying the transfer starts over.
        if (MethodStatus() != qzftlib::kMethodConnected) {
            Stop();
            MethodStatus(qzftlib::kMethodReady);
        }
    }
    void CheckingBySession() override {
        // The kinds this method does not stand in for give up at once.
        if (!Serves() && MethodStatus() == qzftlib::kMethodRunning)
            MethodStatus(qzftlib::kMethodIdle);
    }
    void NotifyBackupAction() override {}
    void RemoveSocketBase(const std::shared_ptr<qzftlib::CQzftSocketBase>&) override {
        MethodStatus(qzftlib::kMethodRestart);
    }
    void BanConnectionByPelq(const std::wstring&) override {}

    void BeStartAction(const qzftlib::TInnderConnectionArgs& args) override {
        if (m_type != qzftlib::kMethodDirectConnect) return;
        CountTry();
        Stop();
        // Set before the thread starts, so that it cannot overwrite the Connected or Idle status
        // the thread reports.
        MethodStatus(qzftlib::kMethodRunning);
        m_stop = false;
        // args is captured by copy because the thread can outlive the caller's object.
        m_thread = std::thread([this, args] { ConnectAll(args); });
    }

private:
    bool Serves() const {
        return (m_type == qzftlib::kMethodDirectAccept && Manager()->IsSenderSide()) ||
               (m_type == qzftlib::kMethodDirectConnect && !Manager()->IsSenderSide());
    }

    // Does nothing more than set the flag when no thread was started or it is already joined, so
    // repeated calls are fine. It must not run on m_thread itself, which cannot join itself.
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

    void Hand(int fd, const qzftlib::TCompressType& type) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Only now, after the handshake: WriteAll takes a full send buffer on a non-blocking
        // socket for a failure.
        SetNonBlocking(fd);
        auto socket = std::make_shared<qzftlib::CQzftTcpSocket>(fd);
        socket->SetCompression(type);
        // The compression and the status are set before the push, so the session receives a
        // configured socket, and an EndAction arriving meanwhile sees a connected method and does
        // not stop it.
        MethodStatus(qzftlib::kMethodConnected);
        Manager()->PushSocketToConnection(socket, this);
    }

    void AcceptLoop(int listener) {
        while (!m_stop) {
            pollfd pfd{listener, POLLIN, 0};
            // Waits at most 20 ms at a time, so a Stop during this wait is noticed soon.
            if (::poll(&pfd, 1, 20) <= 0) continue;
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            qzftlib::TPoolData unit;
            std::wstring auth;
            bool withBody = false;
            qzftlib::TCompressType offered;
            if (ReadUnit(fd, unit))
                offered = qzftlib::CFileSessionHelper::ParseConfirm(unit, auth, withBody);
            std::string authUtf8;
            qzftlib::CSysHelper::UnicodeToUTF_8(auth, authUtf8);
            // auth stays empty when ReadUnit fails, so the empty test also turns away broken or
            // silent peers. The loop then waits for the next connection.
            if (authUtf8.empty() || authUtf8 != m_key) {
                ::close(fd);  // a wrong key gets no confirm
                continue;
            }
            qzftlib::TCompressType answer;
            // LZ-77 is used only if both ends want it: offered 1 with m_offerLz false gives 0. The
            // same answer goes to the peer and to this end's socket.
            answer.lz77 = offered.lz77 && m_offerLz ? 1 : 0;
            qzftlib::CFileSessionHelper::MakeConnConfirm(unit, answer, withBody);
            if (!WriteAll(fd, unit.Bytes(), unit.WireSize())) {
                ::close(fd);
                continue;
            }
            Hand(fd, answer);
            break;
        }
        ::close(listener);
    }

    // Tries the addresses in order and keeps the first that completes the handshake; with an empty
    // list the method goes idle at once.
    void ConnectAll(const qzftlib::TInnderConnectionArgs& args) {
        for (const auto& item : args.items) {
            std::string ip;
            qzftlib::CSysHelper::UnicodeToUTF_8(item.Ip, ip);
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(item.Port);
            if (fd < 0 || ::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1 ||
                ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                if (fd >= 0) ::close(fd);
                continue;
            }
            qzftlib::TPoolData unit;
            qzftlib::CFileSessionHelper::MakeConfirm(unit, item.Key);
            if (!m_offerLz) {
                // Without the offer: the same check with an empty Compression element.
                qzftlib::CFileSessionHelper::MakeConfirm(unit, item.Key);
                std::string text(reinterpret_cast<const char*>(unit.payload), unit.length);
                const auto at = text.find("<LZ-77/>");
                if (at != std::string::npos) text.erase(at, 8);
                // The text is 8 bytes shorter after the erase, for example 92 instead of 100, so
                // the old tail is cleared and the length set anew.
                std::memset(unit.payload, 0, qzftlib::kMaxPayload);
                std::memcpy(unit.payload, text.data(), text.size());
                unit.length = static_cast<std::uint16_t>(text.size());
            }
            qzftlib::TPoolData confirm;
            // An acceptor that refuses the key closes without a reply; ReadUnit then fails and the
            // next address is tried.
            if (!WriteAll(fd, unit.Bytes(), unit.WireSize()) || !ReadUnit(fd, confirm) ||
                confirm.kind != qzftlib::kKindConnControl ||
                confirm.command != qzftlib::kCmdConnConfirm) {
                ::close(fd);
                continue;
            }
            // Takes the type from the answer, not from the offer, so both ends use the same
            // setting.
            Hand(fd, qzftlib::CFileSessionHelper::ParseConnConfirm(confirm));
            return;
        }
        MethodStatus(qzftlib::kMethodIdle);
    }

    qzftlib::EMethodEntryActorType m_type;
    std::int32_t m_window;
    bool m_offerLz;
    std::string m_key;
    // Atomic because Stop sets it on the caller's thread while AcceptLoop reads it on the worker.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Installs loopback methods in every session made from now on.
inline void InstallLoopbackMethods(bool offerLz = true) {
    // The factory runs after this function has returned, so offerLz is captured by value.
    qzftlib::CTransferConnectManager::SetMethodFactory(
        [offerLz](qzftlib::CTransferConnectManager&) {
            std::vector<std::unique_ptr<qzftlib::TransferMethodEntry>> list;
            // Each kind is paired with the value GetActorStartTime returns. All six get an object,
            // though only the two direct kinds ever open a socket.
            const std::pair<qzftlib::EMethodEntryActorType, int> table[] = {
                {qzftlib::kMethodDirectAccept, 1}, {qzftlib::kMethodDirectConnect, 3},
                {qzftlib::kMethodUpnpAccept, 5},   {qzftlib::kMethodUpnpConnect, 5},
                {qzftlib::kMethodTcpRelay, 8},     {qzftlib::kMethodHttpRelay, 30}};
            for (auto [type, window] : table)
                list.push_back(std::make_unique<CLoopbackMethod>(type, window, offerLz));
            return list;
        });
}

}  // namespace qzftlib_test
