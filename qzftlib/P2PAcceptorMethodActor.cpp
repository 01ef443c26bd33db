/*
 * Accepts direct TCP connections from a peer and hands the one that proves a listener's key to the
 * transfer connection. BeStartAction opens the listening socket, adds a listener with its key and
 * starts the accept thread, which collects each connection's first unit and lets CheckUnit match
 * it. m_mutex guards the listener list shared with the other threads, while m_accepted is touched
 * by the accept thread alone. That thread takes m_mutex, so it must never be joined by a caller
 * holding it. The listening socket outlives EndAction and is closed only in the destructor, so
 * later starts keep the same port.
 */
#include "qzftlib/P2PAcceptorMethodActor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "qzftlib/ConnProof.h"
#include "qzftlib/FileSessionHelper.h"
#include "qzftlib/QzftTcpSocket.h"

namespace qzftlib {

// The thread is joined first because it polls m_listenFd and reads m_listeners until it ends.
CP2PAcceptorMethodActor::~CP2PAcceptorMethodActor() {
    StopAcceptThread();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listeners.clear();
    }
    if (m_listenFd != -1) ::close(m_listenFd);
}

void CP2PAcceptorMethodActor::SetManager(CTransferConnectManager* manager) {
    TransferMethodEntry::SetManager(manager);
    m_env = TDirectEnvironment::ForManager(manager, this);
}

std::int64_t CP2PAcceptorMethodActor::Now() const {
    return m_clock ? m_clock() : static_cast<std::int64_t>(std::time(nullptr));
}

bool CP2PAcceptorMethodActor::MakeListenSocket() {
    // Already listening from an earlier start: the socket and its port are reused.
    if (m_listenFd != -1) return true;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the kernel choose a free port; getsockname then writes the chosen one back into
    // `a`, from where m_port is taken.
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::listen(fd, 10) != 0) {
        ::close(fd);  // discarded: a later start tries again instead of announcing no port
        return false;
    }
    m_port = ntohs(a.sin_port);
    m_listenFd = fd;
    return true;
}

void CP2PAcceptorMethodActor::BeStartAction(const std::wstring& key) {
    if (!MakeListenSocket()) {
        MethodStatus(kMethodIdle);
        return;
    }
    CountTry();
    MethodStatus(kMethodRunning);
    // The listener has to be on the list before the thread starts, since ThreadAccepting ends as
    // soon as it finds the list empty.
    auto listener = std::make_shared<CTcpP2PListener>(Now());
    listener->StartListener(m_env, m_port, key);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listeners.push_back(std::move(listener));
    }
    StartAcceptThread();
}

void CP2PAcceptorMethodActor::StartAcceptThread() {
    // A thread that ended by itself is still joinable, and assigning over a joinable std::thread
    // terminates the process. The old thread also closes its pending connections on the way out,
    // so a restart drops peers that have not matched yet.
    StopAcceptThread();
    m_stop = false;
    m_acceptThread = std::thread([this] { ThreadAccepting(); });
}

void CP2PAcceptorMethodActor::StopAcceptThread() {
    m_stop = true;
    if (m_acceptThread.joinable()) m_acceptThread.join();
}

// Runs each time a connection has delivered all the bytes wanted so far: first with the bare
// header, which sets how much payload to wait for, then with the whole unit. Returns true only
// when a listener has taken over fd. On false the connection is kept, unless `drop` is set.
bool CP2PAcceptorMethodActor::CheckUnit(int fd, TAccepted& a, bool& drop) {
    if (a.bytes.size() == kHeaderSize) {
        TPoolData head;
        std::memcpy(static_cast<void*>(&head), a.bytes.data(), kHeaderSize);
        if (head.kind != kKindConnControl || head.command != kCmdConnCheck ||
            head.length > kMaxPayload) {
            drop = true;
            return false;
        }
        a.wanted = head.length;
        if (a.wanted > 0) return false;
        // A check without payload carries no key: it can match nothing. The connection stays
        // until the peer sends more or closes.
        return false;
    }
    auto unit = std::make_unique<TPoolData>();
    std::memcpy(unit.get(), a.bytes.data(), std::min(a.bytes.size(), kUnitBufferSize));
    if (unit->kind != kKindConnControl || unit->command != kCmdConnCheck) {
        drop = true;
        return false;
    }
    std::wstring key;
    bool firstCheck = false;
    const TCompressType type = CFileSessionHelper::ParseConfirm(*unit, key, firstCheck);
    // Held from the search to the hand-over, so that no other thread can erase the listener in
    // between. The connected hook runs under it too and must not call back into a method here that
    // locks m_mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_listeners.begin(), m_listeners.end(),
                           [&](const auto& l) { return !key.empty() && l->GetAuth() == key; });
    // An empty key matches nothing, not even a listener whose own key is empty.
    if (it == m_listeners.end()) return false;  // unanswered; stays until it closes or sends more
    auto confirm = std::make_unique<TPoolData>();
    MakeKeyedConnConfirm(*confirm, type, firstCheck, key);
    const ssize_t sent = ::send(fd, confirm->Bytes(), confirm->WireSize(), MSG_NOSIGNAL);
    // A partly sent confirm is useless to the peer, so it counts as a failure. A listener holds
    // one socket; a further connection with the same key is dropped.
    if (sent != static_cast<ssize_t>(confirm->WireSize()) || (*it)->GetValueableSocket()) {
        drop = true;
        return false;
    }
    (*it)->ValueableSocket(fd);
    auto socket = (*it)->GetValueableSocket();
    socket->SetCompression(type);
    if (m_env.connected) m_env.connected(socket);
    if (m_env.generalLog) m_env.generalLog("P2P 监听链接成功。\r\n");
    return true;
}

void CP2PAcceptorMethodActor::ThreadAccepting() {
    while (!m_stop) {
        {
            // With no listener left no key can match, so the thread ends by itself.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_listeners.empty()) {
                m_stop = true;
                break;
            }
        }
        std::vector<pollfd> fds;
        fds.push_back({m_listenFd, POLLIN, 0});
        for (const auto& [fd, a] : m_accepted) fds.push_back({fd, POLLIN, 0});
        // The 100 ms timeout bounds how long StopAcceptThread waits for m_stop to be noticed.
        // Timeouts and errors both just start another pass.
        const int ready = ::poll(fds.data(), fds.size(), 100);
        if (ready <= 0) continue;
        std::vector<int> dropped;
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const int fd = fds[i].fd;
            TAccepted& a = m_accepted[fd];
            char buffer[kUnitBufferSize];
            // Never reads past the current unit. For a 40-byte payload, wanted is 40 after the
            // header; a read of 25 leaves 15, and the next 15 bring it to 0 and CheckUnit runs
            // again. Once wanted stays 0, a single byte is read merely to tell a close from
            // surplus data.
            const std::size_t room =
                std::min<std::size_t>(static_cast<std::size_t>(a.wanted), kUnitBufferSize);
            const ssize_t n = room ? ::recv(fd, buffer, room, 0) : ::recv(fd, buffer, 1, 0);
            if (n <= 0 || room == 0) {
                // Closed, failed, or more bytes after a check that matched nothing.
                if (!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) dropped.push_back(fd);
                continue;
            }
            a.bytes.append(buffer, static_cast<std::size_t>(n));
            a.wanted -= static_cast<int>(n);
            if (a.wanted > 0) continue;
            bool drop = false;
            if (CheckUnit(fd, a, drop)) {
                // Erased without closing, as the descriptor now belongs to the listener's socket.
                // Other readable connections are not lost: poll reports them again in the next
                // pass.
                m_accepted.erase(fd);
                break;  // the pass ends with a win
            }
            if (drop) dropped.push_back(fd);
        }
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd != -1) {
                m_accepted[fd] = TAccepted{};
                ++m_acceptedCount;
            }
        }
        // Closed only after accept4, so a new connection cannot be given a descriptor number that
        // is still waiting in `dropped`.
        for (int fd : dropped) {
            if (m_accepted.erase(fd)) ::close(fd);
        }
    }
    for (const auto& [fd, a] : m_accepted) ::close(fd);
    m_accepted.clear();
}

void CP2PAcceptorMethodActor::Clear() {
    // Joined before locking: the thread may be waiting for m_mutex, and holding it here would
    // deadlock.
    StopAcceptThread();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listeners.clear();
}

void CP2PAcceptorMethodActor::EndAction() {
    // Cleared first, as the connector: nothing that ends with the listeners may leave the
    // method idle once it has been made ready again.
    Clear();
    MethodStatus(kMethodReady);
}

void CP2PAcceptorMethodActor::CheckingBySession() {
    const auto status = MethodStatus();
    if (status == kMethodRestart) return;
    bool won = false;
    bool expired = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& l : m_listeners) {
            if (l->GetValueableSocket()) won = true;
            if (Now() - l->GetStartTime() > kListenerSeconds) expired = true;
        }
    }
    // A win outranks expiry: a listener that has its socket keeps the method connected even if
    // another one has run out of time.
    if (won) {
        MethodStatus(kMethodConnected);
        return;
    }
    if (status == kMethodRunning && expired) MethodStatus(kMethodIdle);
    // Also catches the idle set by BanConnectionByPelq, which cannot join the thread itself
    // because it holds m_mutex. Clear is called here with the lock released.
    if (MethodStatus() == kMethodIdle) Clear();
}

// Listeners still without a socket stay, so restart is reported only when nothing remains that
// could carry the transfer.
void CP2PAcceptorMethodActor::RemoveSocketBase(const std::shared_ptr<CQzftSocketBase>& socket) {
    bool empty = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listeners.erase(std::remove_if(m_listeners.begin(), m_listeners.end(),
                                         [&](const auto& l) {
                                             const auto s = l->GetValueableSocket();
                                             return s && s.get() == socket.get();
                                         }),
                          m_listeners.end());
        empty = m_listeners.empty();
    }
    if (empty) MethodStatus(kMethodRestart);
}

void CP2PAcceptorMethodActor::BanConnectionByPelq(const std::wstring& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_listeners.begin(), m_listeners.end(),
                           [&](const auto& l) { return l->GetAuth() == key; });
    if (it == m_listeners.end()) return;
    m_listeners.erase(it);
    if (m_listeners.empty()) MethodStatus(kMethodIdle);
}

void CP2PAcceptorMethodActor::NotifyBackupAction() {
    if (MethodStatus() != kMethodConnected) return;
    // Starts with an empty key, unlike BeStartAction. No thread is started here: the accept thread
    // runs on while the list holds the connected listener.
    auto listener = std::make_shared<CTcpP2PListener>(Now());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_listeners.size() >= kMaxListeners) return;
    }
    CountTry();
    listener->StartListener(m_env, m_port, std::wstring());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listeners.push_back(std::move(listener));
}

// Leaves the status alone even when the list becomes empty; the accept thread then ends on its
// next pass.
void CP2PAcceptorMethodActor::RemoveListenTunnel(const std::shared_ptr<CTcpP2PListener>& listener) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener),
                      m_listeners.end());
}

}  // namespace qzftlib

namespace qzftlib {

std::vector<std::shared_ptr<CTcpP2PListener>> CP2PAcceptorMethodActor::Listeners() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listeners;
}

}  // namespace qzftlib
