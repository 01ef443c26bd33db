// One TCP relay attempt: a connection to a relay server that the server joins to the peer's.
//
// Sending side (Allocate): Shared Secret with the relay credential, Allocate (the relay hands out
// a session key), the offer of server and key to the peer, Channel Bind, then the peer's
// ConnCheck through the relay, answered with a ConnConfirm that echoes the key. Receiving side
// (Bind): Channel Bind with the offered key, a ConnCheck, and a ConnConfirm that must echo it.
// Either way the connection becomes a CQzftTcpSocket handed to the session's connection.
//
// Contract:
// - Each attempt runs at most one allocate and one bind thread; a new start joins the previous.
//   The race thread reads ToRelayFail, GetTcpSocket and GetStartTime, the guard thread
//   GetSessionKey, while the relay thread writes them: flags are atomic, the rest is published
//   under the attempt's mutex.
// - The exchange runs blocking on the attempt's thread, each read bounded by a time-out, and the
//   socket is non-blocking again before the connection gets it. A server that refuses is skipped
//   for the next (the connect's SO_ERROR is read); a proxy is crossed with CONNECT.
// - Descriptors: a failed server's descriptor is closed at once; the attempt's own descriptor is
//   closed when the attempt fails, or when it is destroyed (after its threads have joined: a
//   shutdown wakes a blocked read first); a won descriptor belongs to its socket. Sends never
//   raise SIGPIPE.
// - The credential and the session key never reach a log.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qzftlib/FileTransferV5.h"

namespace qzftlib {

class CQzftTcpSocket;
class CTransferConnectManager;
class TransferMethodEntry;

struct TTcpRelayEnvironment {
    std::int64_t ownId = 0;
    std::int64_t peerId = 0;  // the sending session's peer
    std::wstring credential;
    std::vector<std::wstring> servers;  // the sending side's list, "a.b.c.d:port"
    std::wstring proxy;                 // "host:port", empty: none
    std::wstring proxyUser, proxyPassword;
    std::function<void(const std::wstring& peer, const TTcpRelay&)> offer;
    std::function<void(const std::shared_ptr<CQzftTcpSocket>&)> connected;
    std::function<void(const std::string&)> socketLog;
    std::function<void(const std::string&)> generalLog;
    int connectTimeoutMs = 5000;
    int readTimeoutMs = 30000;
};

class CTcpRelay {
public:
    CTcpRelay();
    ~CTcpRelay();
    CTcpRelay(const CTcpRelay&) = delete;
    CTcpRelay& operator=(const CTcpRelay&) = delete;

    void SetManager(CTransferConnectManager* manager, TransferMethodEntry* actor);
    void SetEnvironment(TTcpRelayEnvironment env);

    void Allocate(const std::wstring& peer);
    void Bind(const std::wstring& peer, const std::vector<std::wstring>& servers,
              const std::wstring& keyText);

    std::int64_t GetStartTime() const { return m_startTime.load(); }
    std::wstring GetSessionKey() const;
    std::shared_ptr<CQzftTcpSocket> GetTcpSocket() const;
    bool ToRelayFail() const { return m_finished.load(); }
    std::wstring GetServerUsed() const;

    // Helpers of the exchange, public for their tests.
    static std::wstring KeyText(const std::vector<std::uint8_t>& key);
    static bool DecodeKeyText(const std::wstring& text, std::vector<std::uint8_t>& key);
    static std::string MakeHTTPProxyConnectStr(const std::string& server, const std::string& proxy,
                                               const std::string& user,
                                               const std::string& password);
    static bool ProxyAnswerAccepted(const std::string& answer);

private:
    void AllocateImp();
    void BindImp();
    int Connect2Transfer(const std::vector<std::wstring>& servers);
    int ConnectTo(const std::string& server);
    int TCPConnect(const std::string& text);
    bool TcpRelayBind();
    bool SendAll(int fd, const std::uint8_t* data, std::size_t n);
    bool ReadExactly(int fd, std::uint8_t* data, std::size_t n);
    int ReadOnce(int fd, std::uint8_t* data, std::size_t room);
    void Won(int fd, const struct TCompressType& type, const char* side);
    void CloseDescriptor();
    void SocketLog(const std::string& text);

    TTcpRelayEnvironment m_env;
    mutable std::mutex m_mutex;  // key, key text, socket, server used, descriptor
    std::vector<std::uint8_t> m_key;
    std::wstring m_keyText;
    std::wstring m_peer;
    std::atomic<bool> m_finished{false};
    int m_fd = -1;
    std::shared_ptr<CQzftTcpSocket> m_socket;
    std::atomic<std::int64_t> m_startTime{0};
    std::wstring m_serverUsed;
    std::vector<std::wstring> m_servers;
    std::thread m_allocateThread;
    std::thread m_bindThread;
};

}  // namespace qzftlib
