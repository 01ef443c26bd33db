/*
 * Connects two peers through a relay server, one side calling Allocate and the other Bind, each
 * working on a thread of its own. AllocateImp presents its id and credential, gets a session key,
 * reports it with the server's address through the offer callback, binds, and waits for the peer's
 * check. BindImp binds its own connection with that key, sends the check and expects a confirm
 * tied to the key. Both end in Won, which passes the socket to the connected callback. The
 * environment must be set before either call; m_mutex guards the descriptor, key and socket.
 */
#include "qzftlib/TcpRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "qzftlib/ConnProof.h"
#include "qzftlib/FileSessionHelper.h"
#include "qzftlib/FileTransferManager.h"
#include "qzftlib/QzftTcpSocket.h"
#include "qzftlib/SingalManager.h"
#include "qzftlib/TransferConnectManager.h"
#include "qzftlib/TransferLog.h"
#include "qzftlib/stunMessage.h"
#include "qzsys/TxtUtil.h"

namespace qzftlib {
namespace {

// Holds one whole message; ReadOnce refuses an answer that would not fit.
constexpr std::size_t kStunBuffer = 1500;

std::string Narrow(const std::wstring& text) { return qzsys::txtutil::convert_wcs_to_utf8(text); }

// Fills the bytes from the last to the first: 0x0102 gives six zero bytes, then 01 02. The shift
// is done unsigned so that a negative value brings in zeros.
std::vector<std::uint8_t> BigEndian64(std::int64_t value) {
    std::vector<std::uint8_t> out(8);
    for (int i = 7; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xFF);
        value = static_cast<std::int64_t>(static_cast<std::uint64_t>(value) >> 8);
    }
    return out;
}

// F_SETFL replaces the whole flag set, so the present flags are read first and only O_NONBLOCK is
// changed.
bool SetBlockingMode(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags == -1) return false;
    return ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

// Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. A value of 0
// removes the limit, which is how the finished connection is handed over.
void SetTimeouts(int fd, int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

CTcpRelay::CTcpRelay() = default;

CTcpRelay::~CTcpRelay() {
    // Set before the lock is taken: the waiting loops look at it, and Connect2Transfer relies on
    // this order.
    m_finished = true;
    {
        // Wakes a thread blocked on the descriptor; it is closed only after the join, so no
        // thread can act on a number the system has handed out again.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fd != -1) ::shutdown(m_fd, SHUT_RDWR);
    }
    if (m_allocateThread.joinable()) m_allocateThread.join();
    if (m_bindThread.joinable()) m_bindThread.join();
    CloseDescriptor();
}

// Copies the engine's settings as they are now; later changes there do not reach this relay.
// Without a manager, peerId and the offer and connected callbacks are not set here, and the code
// that calls the two tests them first.
void CTcpRelay::SetManager(CTransferConnectManager* manager, TransferMethodEntry* actor) {
    auto& engine = CFileTransferManager::GetInstance();
    TTcpRelayEnvironment env;
    env.ownId = engine.LocalSid();
    env.credential = engine.GetCredential();
    env.servers = engine.GetTcpRelayServers();
    env.proxy = engine.GetProxyAddress();
    env.proxyUser = engine.GetProxyUser();
    env.proxyPassword = engine.GetProxyPassword();
    if (manager) {
        env.peerId = manager->GetPeerSid();
        env.offer = [](const std::wstring& peer, const TTcpRelay& relay) {
            TTransferConnectionExchangeArgs args;
            args.tcpRelay = &relay;
            InvokeSenderTransferConnectionExchange(peer, args);
        };
        // Called later on a worker thread with raw pointers, so manager and actor must outlive
        // this relay's threads. It must not destroy the relay either, since the destructor joins
        // that thread.
        env.connected = [manager, actor](const std::shared_ptr<CQzftTcpSocket>& socket) {
            manager->PushSocketToConnection(socket, actor);
        };
    }
    env.socketLog = [](const std::string& text) {
        CTransferLog::GetInstance().WriteSocketLog("%s", text.c_str());
    };
    env.generalLog = [](const std::string& text) {
        CTransferLog::GetInstance().WriteGeneralLog("%s", text.c_str());
    };
    SetEnvironment(std::move(env));
}

// Takes no lock, and the worker threads read m_env without one, so this belongs before Allocate or
// Bind.
void CTcpRelay::SetEnvironment(TTcpRelayEnvironment env) { m_env = std::move(env); }

void CTcpRelay::SocketLog(const std::string& text) {
    if (m_env.socketLog) m_env.socketLog(text);
}

void CTcpRelay::Allocate(const std::wstring& peer) {
    m_peer = peer;
    SocketLog("CTcpAllocate " + Narrow(peer));
    m_startTime = static_cast<std::int64_t>(std::time(nullptr));
    if (m_env.servers.empty()) {
        m_finished = true;
        return;
    }
    // Waits for an earlier attempt to end, as assigning to a thread object that is still joinable
    // terminates the program.
    if (m_allocateThread.joinable()) m_allocateThread.join();
    m_allocateThread = std::thread([this] { AllocateImp(); });
}

void CTcpRelay::Bind(const std::wstring& peer, const std::vector<std::wstring>& servers,
                     const std::wstring& keyText) {
    m_peer = peer;
    SocketLog("CTcpRelay::Bind");
    if (servers.empty() || keyText.empty()) return;
    std::vector<std::uint8_t> key;
    // Decoded before the key members change: bad text starts no thread and leaves the earlier key
    // as it was.
    if (!DecodeKeyText(keyText, key)) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_servers = servers;
        m_key = key;
        m_keyText = keyText;
    }
    if (m_bindThread.joinable()) m_bindThread.join();
    m_bindThread = std::thread([this] { BindImp(); });
}

std::wstring CTcpRelay::GetSessionKey() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_keyText;
}

std::shared_ptr<CQzftTcpSocket> CTcpRelay::GetTcpSocket() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_socket;
}

std::wstring CTcpRelay::GetServerUsed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_serverUsed;
}

std::wstring CTcpRelay::KeyText(const std::vector<std::uint8_t>& key) {
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring text;
    for (std::uint8_t b : key) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0xF]);
    }
    return text;
}

// Reverse of KeyText, taking lower case too: 0bF0 gives the bytes 0B F0. On odd length or a
// character that is no hex digit it returns false and leaves key untouched; empty text gives an
// empty key.
bool CTcpRelay::DecodeKeyText(const std::wstring& text, std::vector<std::uint8_t>& key) {
    if (text.size() % 2 != 0) return false;
    auto nibble = [](wchar_t c) -> int {
        if (c >= L'0' && c <= L'9') return c - L'0';
        if (c >= L'a' && c <= L'f') return c - L'a' + 10;
        if (c >= L'A' && c <= L'F') return c - L'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]);
        const int lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    key.swap(out);
    return true;
}

// An empty result means the server text has no port, and ConnectTo then gives up before
// connecting. A user name switches the request to HTTP/1.0 and adds the credentials in Base64.
std::string CTcpRelay::MakeHTTPProxyConnectStr(const std::string& server, const std::string& proxy,
                                               const std::string& user,
                                               const std::string& password) {
    if (server.find(':') == std::string::npos) return std::string();
    std::string s = "CONNECT " + server + (user.empty() ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n");
    s += "Host: " + proxy + "\r\n";
    s += "Content-Length: 0\r\n";
    s += "Proxy-Connection: Keep-Alive\r\n";
    s += "Pragma: no-cache\r\n";
    if (!user.empty())
        s += "Proxy-Authorization: Basic " +
             qzsys::txtutil::convert_to_base64(user + ":" + password) + "\r\n";
    s += "\r\n";
    return s;
}

// rfind with position 0 tests the start of the text only. A 407 answer is refused, and so is a 200
// whose closing blank line has not arrived in the same read.
bool CTcpRelay::ProxyAnswerAccepted(const std::string& answer) {
    return (answer.rfind("HTTP/1.0 200", 0) == 0 || answer.rfind("HTTP/1.1 200", 0) == 0) &&
           answer.find("\r\n\r\n") != std::string::npos;
}

bool CTcpRelay::SendAll(int fd, const std::uint8_t* data, std::size_t n) {
    // One send as the exchange has it; in blocking mode a short count is a failure.
    const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
    return sent == static_cast<ssize_t>(n);
}

bool CTcpRelay::ReadExactly(int fd, std::uint8_t* data, std::size_t n) {
    std::size_t have = 0;
    while (have < n) {
        const ssize_t r = ::recv(fd, data + have, n - have, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        have += static_cast<std::size_t>(r);
    }
    return true;
}

int CTcpRelay::ReadOnce(int fd, std::uint8_t* data, std::size_t room) {
    // A whole message: its header, then as many attribute bytes as it announces (a stream may
    // split it, and a read past it would take bytes of the relayed stream).
    if (room < stun::kHeaderSize || !ReadExactly(fd, data, stun::kHeaderSize)) return -1;
    // The length is big-endian in bytes 2 and 3 and does not count the header: 00 14 announces 20
    // more bytes. It is checked against the room left before any of them is read.
    const std::size_t length = (static_cast<std::size_t>(data[2]) << 8) | data[3];
    if (length > room - stun::kHeaderSize) return -1;
    if (length && !ReadExactly(fd, data + stun::kHeaderSize, length)) return -1;
    return static_cast<int>(stun::kHeaderSize + length);
}

int CTcpRelay::TCPConnect(const std::string& text) {
    SocketLog("TCPConnect :" + text);
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    const std::string host = text.substr(0, colon);
    char* end = nullptr;
    const long port = std::strtol(text.c_str() + colon + 1, &end, 10);
    // Numeric IPv4 only, no name lookup. The port must use up the rest of the text and lie in 1 to
    // 65535, so 443x and 0 are refused.
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 || !end || *end != '\0' ||
        port <= 0 || port > 65535)
        return -1;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd == -1) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    // Waited in short slices so that a destroyed attempt stops at once.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_env.connectTimeoutMs);
    while (!m_finished) {
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, 100);
        if (r > 0) {
            // A refused connect turns writable too: its error decides (the next server is tried).
            int error = 0;
            socklen_t len = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) break;
            return fd;
        }
        if (r < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    ::close(fd);
    return -1;
}

// Returns a connected descriptor that is still non-blocking, or -1. With a proxy, the proxy's
// address is the one connected to, and the tunnel to server is ready once the proxy has accepted.
int CTcpRelay::ConnectTo(const std::string& server) {
    if (m_env.proxy.empty()) return TCPConnect(server);
    const std::string proxy = Narrow(m_env.proxy);
    const std::string request = MakeHTTPProxyConnectStr(server, proxy, Narrow(m_env.proxyUser),
                                                        Narrow(m_env.proxyPassword));
    if (request.empty()) return -1;
    const int fd = TCPConnect(proxy);
    if (fd == -1) return -1;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
        pollfd p{fd, POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int r = 0;
        // Ends when the socket reports an event, poll fails, the relay is finished or five seconds
        // have passed; only the first case leaves r above zero.
        while (!m_finished && (r = ::poll(&p, 1, 100)) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
        }
        if (r > 0) {
            // Read once, as the proxy's whole answer; a CONNECT answer carries no body.
            char answer[4096];
            const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
            if (n > 0 && ProxyAnswerAccepted(std::string(answer, static_cast<std::size_t>(n))))
                return fd;
        }
    }
    ::close(fd);
    return -1;
}

int CTcpRelay::Connect2Transfer(const std::vector<std::wstring>& servers) {
    for (const auto& server : servers) {
        if (m_finished) return -1;
        const int fd = ConnectTo(Narrow(server));
        if (fd == -1) continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Asked again under the lock: the destructor sets m_finished before it locks to shut m_fd
        // down. A descriptor stored earlier is seen there, and one that comes later is closed
        // here, so the join does not wait on a descriptor the destructor missed.
        if (m_finished) {
            ::close(fd);
            return -1;
        }
        m_fd = fd;
        m_serverUsed = server;
        return fd;
    }
    return -1;
}

// Does nothing after Won, which has set m_fd to -1 as it gave the descriptor away; a second call
// finds -1 as well.
void CTcpRelay::CloseDescriptor() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd != -1) ::close(m_fd);
    m_fd = -1;
}

bool CTcpRelay::TcpRelayBind() {
    int fd;
    std::vector<std::uint8_t> key;
    {
        // Copied so that the blocking send and receive run without the lock, which the destructor
        // needs in order to shut the descriptor down.
        std::lock_guard<std::mutex> lock(m_mutex);
        fd = m_fd;
        key = m_key;
    }
    stun::StunMessage bind(stun::kChannelBindRequest);
    bind.addAttribute(new stun::StringAttrUserName(BigEndian64(m_env.ownId)));
    bind.addAttribute(new stun::StringAttrPassword(key));
    std::uint8_t buffer[kStunBuffer];
    const int n = bind.EncodeMessage(buffer, sizeof buffer);
    bool ok = n > 0 && SendAll(fd, buffer, static_cast<std::size_t>(n));
    if (!ok) SocketLog("Send channel bind failed");
    ok = ok && ReadOnce(fd, buffer, sizeof buffer) >= 2 && buffer[0] == 0x01 && buffer[1] == 0x09;
    if (!ok) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_key.clear();
    }
    return ok;
}

void CTcpRelay::Won(int fd, const TCompressType& type, const char* side) {
    auto socket = std::make_shared<CQzftTcpSocket>(fd);
    socket->SetCompression(type);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fd = -1;  // the socket owns it now
        m_socket = socket;
    }
    // Runs without the lock held: GetServerUsed takes it itself, and the connected callback may
    // ask this relay for its socket or key.
    if (m_env.generalLog)
        m_env.generalLog(std::string(side) + " TcpRelay 链接 " + Narrow(GetServerUsed()) +
                         " 成功。\r\n");
    if (m_env.connected) m_env.connected(socket);
}

void CTcpRelay::AllocateImp() {
    SocketLog("CTcpRelay::AllocateImp");
    auto fail = [this] {
        m_finished = true;
        CloseDescriptor();
    };
    const int fd = Connect2Transfer(m_env.servers);
    // TCPConnect leaves the socket non-blocking, but the exchange below needs blocking calls,
    // bounded by the read timeout.
    if (fd == -1 || !SetBlockingMode(fd, true)) return fail();
    SetTimeouts(fd, m_env.readTimeoutMs);
    std::uint8_t buffer[kStunBuffer];

    stun::StunMessage secret(stun::kSharedSecretRequest);
    secret.addAttribute(new stun::StringAttrUserName(BigEndian64(m_env.ownId)));
    const std::string credential = Narrow(m_env.credential);
    secret.addAttribute(new stun::StringAttrPassword(
        std::vector<std::uint8_t>(credential.begin(), credential.end())));
    int n = secret.EncodeMessage(buffer, sizeof buffer);
    if (n <= 0 || !SendAll(fd, buffer, static_cast<std::size_t>(n))) {
        SocketLog("Send sharesecret err " + std::to_string(errno));
        return fail();
    }
    if (ReadOnce(fd, buffer, sizeof buffer) < 2 || buffer[0] != 0x01 || buffer[1] != 0x02) {
        SocketLog("Recv sharesecret err " + std::to_string(errno));
        return fail();
    }

    stun::StunMessage allocate(stun::kAllocateRequest);
    allocate.addAttribute(
        new stun::StunUInt64Attribute(stun::kAttrPeerId, static_cast<std::uint64_t>(m_env.peerId)));
    allocate.addAttribute(new stun::StunUInt32Attribute(stun::kAttrUInt32, 1));
    n = allocate.EncodeMessage(buffer, sizeof buffer);
    if (n <= 0 || !SendAll(fd, buffer, static_cast<std::size_t>(n))) {
        SocketLog("Send allocate err " + std::to_string(errno));
        return fail();
    }
    n = ReadOnce(fd, buffer, sizeof buffer);
    if (n < 2 || buffer[0] != 0x01 || buffer[1] != 0x03) {
        SocketLog("Recv allocate err " + std::to_string(errno));
        return fail();
    }
    stun::StunMessage answer;
    if (answer.ParseMessage(buffer, static_cast<std::size_t>(n))) {
        // Without a password attribute of this type m_key stays as it is; if no key text results,
        // the attempt fails below.
        if (const auto* password =
                dynamic_cast<const stun::StringAttr*>(answer.GetAttrByType(stun::kAttrPassword))) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_key = password->GetValue();
        }
    }
    std::wstring keyText;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_key.empty()) m_keyText = KeyText(m_key);
        keyText = m_keyText;
    }
    // No offer is made once the relay is being given up.
    if (m_finished) return CloseDescriptor();
    if (keyText.empty()) return fail();

    TTcpRelay offer;
    offer.address = GetServerUsed();
    offer.sessionKey = keyText;
    // Offered before the bind, as the peer needs this address and key to join the session while
    // this side waits for its check. offer is a local, valid only during the call.
    if (m_env.offer) m_env.offer(m_peer, offer);

    if (m_finished) return CloseDescriptor();
    if (!TcpRelayBind()) return fail();
    if (m_finished) return CloseDescriptor();

    // The peer's ConnCheck through the relay: its header, then exactly its payload.
    auto unit = std::make_unique<TPoolData>();
    std::uint8_t* raw = reinterpret_cast<std::uint8_t*>(unit.get());
    // The tests run left to right: length is known only after the header has been read, and it
    // must be within kMaxPayload before that many bytes go into payload.
    if (!ReadExactly(fd, raw, kHeaderSize) || unit->length > kMaxPayload ||
        !ReadExactly(fd, unit->payload, unit->length))
        return fail();
    std::wstring auth;
    bool firstCheck = false;
    const TCompressType type = CFileSessionHelper::ParseConfirm(*unit, auth, firstCheck);
    if (unit->kind != kKindConnControl || unit->command != kCmdConnCheck || auth != keyText)
        return fail();  // not the peer: dropped at once rather than by age
    auto confirm = std::make_unique<TPoolData>();
    MakeKeyedConnConfirm(*confirm, type, firstCheck, keyText);
    // The socket leaves this exchange non-blocking and without timeouts, the state in which both
    // sides hand it to Won.
    if (!SendAll(fd, confirm->Bytes(), confirm->WireSize()) || !SetBlockingMode(fd, false))
        return fail();
    SetTimeouts(fd, 0);
    Won(fd, type, "Sender");
    m_finished = true;
}

void CTcpRelay::BindImp() {
    SocketLog("CTcpRelay::BindImp");
    std::vector<std::wstring> servers;
    std::wstring keyText;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        servers = m_servers;
        keyText = m_keyText;
    }
    const int fd = Connect2Transfer(servers);
    if (fd == -1 || !SetBlockingMode(fd, true)) return CloseDescriptor();
    SetTimeouts(fd, m_env.readTimeoutMs);
    if (!TcpRelayBind()) return CloseDescriptor();

    auto check = std::make_unique<TPoolData>();
    CFileSessionHelper::MakeConfirm(*check, keyText);
    if (!SendAll(fd, check->Bytes(), check->WireSize())) return CloseDescriptor();
    // Exactly the confirm: what follows it belongs to the connection.
    auto unit = std::make_unique<TPoolData>();
    std::uint8_t* raw = reinterpret_cast<std::uint8_t*>(unit.get());
    // Kind, command and length are checked before the payload is read, and the key echo after it,
    // so a confirm for another key ends the attempt.
    if (!ReadExactly(fd, raw, kHeaderSize) || unit->kind != kKindConnControl ||
        unit->command != kCmdConnConfirm || unit->length > kMaxPayload ||
        !ReadExactly(fd, unit->payload, unit->length) || !ConnConfirmEchoesKey(*unit, keyText))
        return CloseDescriptor();
    if (!SetBlockingMode(fd, false)) return CloseDescriptor();
    SetTimeouts(fd, 0);
    // The compression comes from the peer's confirm, while the other side took it from the check
    // it received.
    Won(fd, CFileSessionHelper::ParseConnConfirm(*unit), "Receiver");
}

}  // namespace qzftlib
